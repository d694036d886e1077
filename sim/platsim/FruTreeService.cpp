// The simulated FRU tree service on FRU_EVENT_DOOR, object 0: records every
// operation it receives (in its own journal, which the "journal" command
// returns as text, and in the simulator's shared journal), answers the
// faults injected for service "fru_tree", and can be taken down and brought
// back up so that tests see the daemon without it.
//
// Platform description: "fru_tree": {"served": false} starts it down,
// {"strict": true} makes its tree refuse what a real one may refuse.
// Commands: those of FruTreeRecorder, and "down", "up", "status".
#include <memory>
#include <mutex>
#include <string>

#include "DoorServer.h"
#include "DoorStatus.h"
#include "FRUTreeProxy.h"
#include "FruTreeRecorder.h"
#include "HuxDoors.h"
#include "PlatsimService.h"

namespace platsim {
namespace {

constexpr const char* kName = "fru_tree";
constexpr unsigned kObject = 0;

class FruTreeService : public PlatsimService {
public:
    ~FruTreeService() override { stop(); }

    bool start(ServiceContext& context, std::string& error) override {
        context_ = &context;
        recorder_.setFaultSource([this](unsigned method) { return faultFor(method); });
        recorder_.setRequestObserver(
            [this](unsigned method, const FruTreeRecorder::Entry& e, bool accepted) {
                journal(method, e, accepted);
            });
        bool served = true;
        const auto& d = context.description;
        if (d.is_object() && d.contains(kName) && d[kName].is_object()) {
            served = d[kName].value("served", true);
            recorder_.setStrict(d[kName].value("strict", false));
        }
        return !served || up(error);
    }

    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        server_.reset();
    }

    int control(const std::string& command, std::string& reply) override {
        std::string error;
        if (command == "down") {
            stop();
            reply = "ok";
        } else if (command == "up") {
            reply = up(error) ? "ok" : "error: " + error;
        } else if (command == "status") {
            std::lock_guard<std::mutex> lock(mutex_);
            reply = server_ ? "up" : "down";
        } else {
            reply = recorder_.command(command);
        }
        // Failure is recognised by the reply's text alone, so the recorder's replies must also
        // begin with "error:" to count as failed commands.
        return reply.rfind("error:", 0) == 0 ? CTL_ERR_COMMAND : 0;
    }

private:
    bool up(std::string& error) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second "up" succeeds and keeps the present server.
        if (server_) {
            return true;
        }
        // Built in a local variable and moved to server_ only once the door exists. After a
        // failure server_ stays null, so "status" answers "down" and "up" can be tried again.
        auto server = std::make_unique<DoorServer>(FRU_EVENT_DOOR);
        int rc = server->registerObj(kObject, &recorder_);
        if (rc == 0) {
            rc = server->doorCreate();
        }
        if (rc != 0) {
            error = std::string("cannot create ") + FRU_EVENT_DOOR + ": " + doorStatusText(rc);
            return false;
        }
        server_ = std::move(server);
        return true;
    }

    // Translates a fault of the shared table into the recorder's own type. With no match, the
    // default-constructed Fault is returned.
    FruTreeRecorder::Fault faultFor(unsigned method) {
        FruTreeRecorder::Fault out;
        auto f = context_->faults.take(kName, kObject, method);
        if (!f) {
            return out;
        }
        switch (f->kind) {
        case FAULT_RESULT: out.kind = FruTreeRecorder::Fault::RESULT; break;
        case FAULT_DROP: out.kind = FruTreeRecorder::Fault::DROP; break;
        case FAULT_SHORT: out.kind = FruTreeRecorder::Fault::SHORT; break;
        case FAULT_MISTYPE: out.kind = FruTreeRecorder::Fault::MISTYPE; break;
        case FAULT_DELAY: out.kind = FruTreeRecorder::Fault::DELAY; break;
        }
        out.code = f->code;
        out.delayMs = f->delayMs;
        return out;
    }

    void journal(unsigned method, const FruTreeRecorder::Entry& e, bool accepted) {
        JournalRecord record;
        record.service = kName;
        record.object = kObject;
        record.method = method;
        const FRUTreeOpInfo* info = fruTreeOpInfo(method);
        for (std::size_t i = 0; i < e.args.size(); ++i) {
            // The first info->numbers arguments are journalled as signed and the rest as unsigned
            // masks. With numbers 2 and three arguments, indexes 0 and 1 are Int and index 2 is
            // Unsigned. A method without an info entry has them all as Int.
            bool mask = info && static_cast<int>(i) >= info->numbers;
            record.values.push_back(mask ? WireValue::Unsigned(static_cast<unsigned>(e.args[i]))
                                         : WireValue::Int(static_cast<int>(e.args[i])));
        }
        record.accepted = accepted;
        record.note = e.text();
        context_->journal.add(std::move(record));
    }

    ServiceContext* context_ = nullptr;
    FruTreeRecorder recorder_;
    // Guards server_, which control commands replace; a null server_ means the door is down.
    std::mutex mutex_;
    std::unique_ptr<DoorServer> server_;
};

}  // namespace

PLATSIM_SERVICE("fru_tree", FruTreeService);

}  // namespace platsim
