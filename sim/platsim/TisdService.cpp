// The failover manager (TISD_DOOR): its role and state queries
// (FailoverMgrObject) and its checkpoint service, whose sessions are kept
// under <state>/chkpt, so they outlive a restart of the simulator and of
// its clients.
//
// Control commands (service "tisd"):
//   sessions [APP]              one line per open session:
//                               "APP ID KEY PRIORITY HEX-RECORD"
//   inject APP KEY PRIO [HEX]   a session holding the given record; replies the id
//   remove APP ID               ends a session without its client
//   fault OP RC COUNT [SKIP]    after SKIP calls of OP (init, open, write,
//                               read, close, list), the next COUNT ones
//                               (COUNT -1: every one) answer RC; RC 0 clears
//   role VALUE [RC [SECONDARY]]     what the role query answers
//   fostate VALUE [RC [SECONDARY]]  what the failover state query answers
// The control door's generic faults (service "tisd", object 1, by method)
// apply too, and every request is journalled (without its values).
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <memory>
#include <sstream>

#include "ChkptService.h"
#include "ChkptStore.h"
#include "DoorServer.h"
#include "FailoverMgrObject.h"
#include "FailoverMgrProxy.h"
#include "HuxDoors.h"
#include "PlatsimProtocol.h"
#include "PlatsimService.h"

namespace {

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool fromHex(const std::string& s, std::vector<std::uint8_t>& out) {
    if (s.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// The checkpoint object with the simulator's journal and generic faults.
class TisdChkptObject : public ChkptService {
public:
    TisdChkptObject(ChkptStore& store, platsim::ServiceContext& context) : ChkptService(store), context_(context) {}

    void methodDispatch() override {
        platsim::JournalRecord record;
        record.service = "tisd";
        record.object = getObjectID();
        record.method = getMethodID();
        auto fault = context_.faults.take("tisd", record.object, record.method);
        if (fault)
            record.note = "fault " + std::to_string(fault->kind);
        context_.journal.add(std::move(record));
        if (fault && fault->kind == platsim::FAULT_DELAY)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        if (fault && fault->kind == platsim::FAULT_DROP)
            throw std::runtime_error("injected: call dropped");
        if (fault && fault->kind == platsim::FAULT_RESULT) {
            setReturn(fault->code);   // the result leads every reply
            return;
        }
        if (fault && (fault->kind == platsim::FAULT_SHORT || fault->kind == platsim::FAULT_MISTYPE)) {
            // A reply that breaks the protocol: nothing, or a string result.
            if (fault->kind == platsim::FAULT_MISTYPE)
                setReturn("mistyped");
            return;
        }
        ChkptService::methodDispatch();
    }

private:
    platsim::ServiceContext& context_;
};

class TisdService : public platsim::PlatsimService {
public:
    bool start(platsim::ServiceContext& context, std::string& error) override {
        log_ = &context.log;
        store_ = std::make_unique<ChkptStore>(context.stateDir);
        service_ = std::make_unique<TisdChkptObject>(*store_, context);
        failover_ = std::make_unique<platsim::FailoverMgrObject>(context);
        door_ = std::make_unique<DoorServer>(TISD_DOOR);
        if (door_->registerObj(ChkptProxy::CHKPT_OBJECT, service_.get()) != 0 ||
            door_->registerObj(FailoverMgrProxy::FOMGR_OBJECT, failover_.get()) != 0 || door_->doorCreate() != 0) {
            error = std::string("cannot serve ") + TISD_DOOR;
            door_.reset();
            return false;
        }
        log_->log("tisd: %zu checkpoint sessions kept from before", store_->allSessions().size());
        return true;
    }

    void stop() override { door_.reset(); }

    int control(const std::string& command, std::string& reply) override {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "sessions") {
            std::string app;
            in >> app;
            std::ostringstream out;
            for (const auto& s : store_->allSessions(app))
                out << s.app << ' ' << s.id << ' ' << s.key << ' ' << s.priority << ' ' << toHex(s.record) << '\n';
            reply = out.str();
            return 0;
        }
        if (verb == "inject") {
            std::string app, hex;
            int key = 0, priority = 0;
            std::vector<std::uint8_t> record;
            if (!(in >> app >> key >> priority) || ((in >> hex) && !fromHex(hex, record)))
                return refuse(reply, "usage: inject APP KEY PRIORITY [HEX]");
            int id = 0;
            if (int rc = store_->inject(app, key, priority, record, id); rc != 0)
                return refuse(reply, "inject failed: " + std::to_string(rc));
            reply = std::to_string(id);
            return 0;
        }
        if (verb == "remove") {
            std::string app;
            int id = 0;
            if (!(in >> app >> id))
                return refuse(reply, "usage: remove APP ID");
            if (int rc = store_->remove(app, id); rc != 0)
                return refuse(reply, "remove failed: " + std::to_string(rc));
            reply = "removed";
            return 0;
        }
        if (verb == "fault") {
            std::string op;
            int rc = 0, count = 0, skip = 0;
            if (!(in >> op >> rc >> count))
                return refuse(reply, "usage: fault OP RC COUNT [SKIP]");
            if (!(in >> skip))
                skip = 0;
            const auto which = ChkptStore::opByName(op);
            if (!which || skip < 0)
                return refuse(reply, !which ? "unknown operation " + op : "usage: fault OP RC COUNT [SKIP]");
            store_->setFault(*which, rc, count, skip);
            reply = "ok";
            return 0;
        }
        if (int rc = 0; failover_ && failover_->control(verb, in, reply, rc))
            return rc;
        return refuse(reply, "unknown command: " + verb);
    }

private:
    static int refuse(std::string& reply, const std::string& why) {
        reply = why;
        return platsim::CTL_ERR_COMMAND;
    }

    platsim::SimLog* log_ = nullptr;
    std::unique_ptr<ChkptStore> store_;
    std::unique_ptr<TisdChkptObject> service_;
    std::unique_ptr<platsim::FailoverMgrObject> failover_;
    std::unique_ptr<DoorServer> door_;
};

}  // namespace

PLATSIM_SERVICE("tisd", TisdService);
