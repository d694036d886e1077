// The simulated senders of events: the environmental monitor, the failover
// manager and the refresh requesters deliver event frames to a daemon's
// event object (object 2 of KIPD_DOOR by default) when a test asks through
// the control door. Each delivery is journalled under "events" with the
// receiver's result. Every request is sent on its own, with a sender of
// its own, so that requests made at once reach the receiver at once.
//
// Commands:
//   send-event SOURCE CODE [TEXT...]   a frame with the text (the rest of the
//                                      line, leading blanks kept after the
//                                      first), answered "result R"
//   send-event-notext SOURCE CODE      a frame without a text
//   target DOOR-NAME OBJECT            where frames go ("kipd" is KIPD_DOOR)
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>

#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "HuxDoors.h"
#include "PlatsimProtocol.h"
#include "PlatsimService.h"
#include "WireValue.h"

namespace platsim {
namespace {

constexpr unsigned kEventObject = 2;

class EventSenderService : public PlatsimService {
public:
    bool start(ServiceContext& context, std::string&) override {
        context_ = &context;
        return true;
    }
    void stop() override {}

    int control(const std::string& command, std::string& reply) override {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "target") {
            std::string door;
            unsigned object = 0;
            if (!(in >> door >> object)) return refuse(reply, "usage: target DOOR-PATH OBJECT");
            std::lock_guard<std::mutex> lock(mutex_);
            door_ = door == "kipd" ? std::string(KIPD_DOOR) : door;
            object_ = object;
            reply = "ok";
            return 0;
        }
        if (verb != "send-event" && verb != "send-event-notext") return refuse(reply, "unknown command: " + verb);
        int source = 0, code = 0;
        if (!(in >> source >> code)) return refuse(reply, "usage: " + verb + " SOURCE CODE [TEXT...]");
        HUXEventFrame frame(source, code);
        frame.setTimeStamp(static_cast<long long>(std::time(nullptr)));
        if (verb == "send-event") {
            std::string text;
            if (in.peek() == ' ') in.get();
            std::getline(in, text);
            if (frame.setEventText(text.c_str()) != 0) return refuse(reply, "text too long");
        }
        const int result = send(frame);
        JournalRecord record;
        record.service = "events";
        record.object = kEventObject;
        record.method = static_cast<unsigned>(code);
        record.values = {WireValue::Int(source), WireValue::Int(code),
                         WireValue::String(frame.getEventText() ? frame.getEventText() : ""), WireValue::Int(result)};
        context_->journal.add(std::move(record));
        reply = "result " + std::to_string(result);
        return 0;
    }

private:
    static int refuse(std::string& reply, const std::string& why) {
        reply = why;
        return CTL_ERR_COMMAND;
    }

    // The target is read under the mutex; the send is made outside it.
    int send(const HUXEventFrame& frame) {
        std::string door;
        unsigned object = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            door = door_.empty() ? std::string(KIPD_DOOR) : door_;
            object = object_;
        }
        HUXSendEvent sender(door.c_str(), object, 0);
        return sender.sendIt(&frame);
    }

    ServiceContext* context_ = nullptr;
    std::mutex mutex_;
    std::string door_;
    unsigned object_ = kEventObject;
};

}  // namespace

PLATSIM_SERVICE("events", EventSenderService);

}  // namespace platsim
