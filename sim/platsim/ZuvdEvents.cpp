#include "ZuvdEvents.h"

#include "PlatsimProtocol.h"

namespace platsim {

ZuvdEventReceiver::ZuvdEventReceiver(ServiceContext& context)
    : HUXRecvEvent(SYNCHRONOUS, 100, nullptr, ALL_SOURCES), context_(context) {}

int ZuvdEventReceiver::handleEvent(HUXEventFrame* frame) {
    JournalRecord record;
    record.service = "zuvd";
    record.object = EVENT_OBJECT;
    record.method = DELIVER_EVENT;
    record.values = {WireValue::Int(frame->getEventSource()), WireValue::Int(frame->getEventCode()),
                     WireValue::Int(frame->getPriorityLevel()), WireValue::LongLong(frame->getTimeStamp()),
                     WireValue::String(frame->hasEventText() ? frame->getEventText() : "")};
    record.note = frame->getAsynchronous() ? "async" : "sync";
    context_.journal.add(std::move(record));
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(*frame);
    return result_;
}

bool ZuvdEventReceiver::control(const std::string& verb, std::istringstream& in, std::string& reply, int& rc) {
    std::string extra;
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "frames") {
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
        rc = 0;
        return true;
    }
    if (verb == "result") {
        int value = 0;
        if ((in >> value) && !(in >> extra)) {
            result_ = value;
            reply = "ok";
            rc = 0;
        } else {
            reply = "usage: result N";
            rc = CTL_ERR_COMMAND;
        }
        return true;
    }
    return false;
}

void ZuvdEventReceiver::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

}  // namespace platsim
