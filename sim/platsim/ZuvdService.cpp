// The simulated platform configuration daemon on ZUVD_DOOR: its event
// receiver (object 56) takes the frames other daemons send it, such as the
// chassis host id, records each one and answers a settable result.
//
// Commands: "frames" (one line per frame received: source, code, priority,
// time stamp, async flag and the text in double quotes, or - without one),
// "clear", "result N" (what every later frame is answered).
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "DoorStatus.h"
#include "HUXRecvEvent.h"
#include "HuxDoors.h"
#include "PlatsimService.h"

namespace platsim {
namespace {

constexpr const char* kName = "zuvd";
constexpr unsigned kEventObject = 56;

class ZuvdService : public PlatsimService, public HUXRecvEvent {
public:
    ZuvdService() : HUXRecvEvent(SYNCHRONOUS, 100, nullptr, ALL_SOURCES) {}
    ~ZuvdService() override { stop(); }

    bool start(ServiceContext& context, std::string& error) override {
        context_ = &context;
        server_ = std::make_unique<DoorServer>(ZUVD_DOOR);
        int rc = server_->registerObj(kEventObject, this);
        if (rc == 0) rc = server_->doorCreate();
        if (rc != 0) {
            error = std::string("cannot create ") + ZUVD_DOOR + ": " + doorStatusText(rc);
            server_.reset();
            return false;
        }
        return true;
    }

    void stop() override { server_.reset(); }

    int handleEvent(HUXEventFrame* frame) override {
        JournalRecord record;
        record.service = kName;
        record.object = kEventObject;
        record.method = DELIVER_EVENT;
        record.values = {WireValue::Int(frame->getEventSource()), WireValue::Int(frame->getEventCode()),
                         WireValue::Int(frame->getPriorityLevel()), WireValue::LongLong(frame->getTimeStamp()),
                         WireValue::String(frame->hasEventText() ? frame->getEventText() : "")};
        record.note = frame->getAsynchronous() ? "async" : "sync";
        context_->journal.add(std::move(record));
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(*frame);
        return result_;
    }

    int control(const std::string& command, std::string& reply) override {
        std::istringstream in(command);
        std::string verb, extra;
        in >> verb;
        std::lock_guard<std::mutex> lock(mutex_);
        if (verb == "frames" && !(in >> extra)) {
            std::ostringstream out;
            for (const auto& f : frames_) {
                out << f.getEventSource() << ' ' << f.getEventCode() << ' ' << f.getPriorityLevel() << ' '
                    << f.getTimeStamp() << ' ' << (f.getAsynchronous() ? 1 : 0) << ' ';
                if (f.hasEventText())
                    out << '"' << f.getEventText() << '"';
                else
                    out << '-';
                out << '\n';
            }
            reply = out.str();
            return 0;
        }
        if (verb == "clear" && !(in >> extra)) {
            frames_.clear();
            reply = "ok";
            return 0;
        }
        int value = 0;
        if (verb == "result" && (in >> value) && !(in >> extra)) {
            result_ = value;
            reply = "ok";
            return 0;
        }
        reply = "usage: frames | clear | result N";
        return CTL_ERR_COMMAND;
    }

private:
    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
    std::mutex mutex_;
    std::vector<HUXEventFrame> frames_;
    int result_ = 0;
};

}  // namespace

PLATSIM_SERVICE("zuvd", ZuvdService);

}  // namespace platsim
