// The event receiver of the simulated platform configuration daemon.
#include "ZuvdEvents.h"

#include "PlatsimProtocol.h"
#include "WireValue.h"

namespace platsim {

namespace {
constexpr const char* kName = "zuvd";
}  // namespace

ZuvdEvents::ZuvdEvents() : HUXRecvEvent(SYNCHRONOUS, 100, nullptr, ALL_SOURCES) {}

int ZuvdEvents::handleEvent(HUXEventFrame* frame) {
    // Without an attached context the frame is not journalled, but it is still stored and
    // answered.
    if (context_ != nullptr) {
        JournalRecord record;
        record.service = kName;
        record.object = EVENT_OBJECT;
        record.method = DELIVER_EVENT;
        record.values = {WireValue::Int(frame->getEventSource()), WireValue::Int(frame->getEventCode()),
                         WireValue::Int(frame->getPriorityLevel()), WireValue::LongLong(frame->getTimeStamp()),
                         WireValue::String(frame->hasEventText() ? frame->getEventText() : "")};
        record.note = frame->getAsynchronous() ? "async" : "sync";
        // The journal entry is added before mutex_ is taken, so this lock is not held during the
        // journal call. Frames arriving at the same time may therefore stand in a different order
        // in the journal and in frames_.
        context_->journal.add(std::move(record));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Stores a copy, so the list does not depend on the caller's frame object staying alive.
    frames_.push_back(*frame);
    return result_;
}

bool ZuvdEvents::control(const std::string& verb, std::istringstream& in, std::string& reply, int& rc) {
    std::string extra;
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "frames") {
        // A further word after the verb makes the command a usage error, yet the answer is true
        // because the verb was recognised.
        if (in >> extra) {
            reply = "usage: frames";
            rc = CTL_ERR_COMMAND;
            return true;
        }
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
        // Needs exactly one integer: "result 5" passes, while "result" and "result 5 x" are
        // refused and leave result_ as it was.
        if (!(in >> value) || (in >> extra)) {
            reply = "usage: result N";
            rc = CTL_ERR_COMMAND;
            return true;
        }
        result_ = value;
        reply = "ok";
        rc = 0;
        return true;
    }
    // For an unknown verb reply and rc stay untouched, so the caller can still handle the command
    // itself.
    return false;
}

void ZuvdEvents::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the frames go; the answer set by "result N" stays in force.
    frames_.clear();
}

}  // namespace platsim
