/*
 * Receives events: methodDispatch checks the method id, unpacks the request into a frame, applies
 * the source filter and passes the frame to handleEvent, whose result becomes the reply. A request
 * refused at one step is logged, answered with EVENT_FRAME_REFUSED and goes no further. Apart from
 * that path, admitCaller and allowUid share the list of admitted users under uidMutex_.
 */
#include "HUXRecvEvent.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "MsgLib.h"

HUXRecvEvent::HUXRecvEvent(int mode, int queueSize, ChkptProxy* chkpt, unsigned sourceMask)
    : mode_(mode), queueSize_(queueSize), chkpt_(chkpt), sourceMask_(sourceMask) {}

HUXRecvEvent::~HUXRecvEvent() = default;

bool HUXRecvEvent::acceptsSource(int source) const {
    // Only sources 0 to 31 have a bit, and a larger shift would be undefined: mask 0x5 accepts
    // sources 0 and 2. Other numbers pass only when the mask is exactly ALL_SOURCES.
    if (source >= 0 && source < 32) {
        return (sourceMask_ & (1u << source)) != 0;
    }
    return sourceMask_ == ALL_SOURCES;
}

bool HUXRecvEvent::admitCaller(const door_cred_t& cred, unsigned) const {
    // Root and the user this process runs as pass without an entry in the list.
    if (cred.dc_euid == 0 || cred.dc_euid == geteuid()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(uidMutex_);
    return std::find(allowedUids_.begin(), allowedUids_.end(), cred.dc_euid) != allowedUids_.end();
}

void HUXRecvEvent::allowUid(uid_t uid) {
    std::lock_guard<std::mutex> lock(uidMutex_);
    if (std::find(allowedUids_.begin(), allowedUids_.end(), uid) == allowedUids_.end()) {
        allowedUids_.push_back(uid);
    }
}

std::unique_ptr<HUXEventFrame> HUXRecvEvent::createAndUnpackEventFrame(std::string& why) {
    auto frame = std::make_unique<HUXEventFrame>();
    if (frame->unpackFrom(*this, &why) != 0) {
        return nullptr;
    }
    return frame;
}

int HUXRecvEvent::insertEventFrameCheckpoint(const HUXEventFrame&) { return chkpt_ ? -1 : 0; }

int HUXRecvEvent::extractEventFrameCheckpoint(HUXEventFrame&) { return chkpt_ ? -1 : 0; }

void HUXRecvEvent::methodDispatch() {
    const int pid = getCallerCred().dc_pid;
    auto refuse = [&](const std::string& why) {
        MSG_LOG("HUXRecvEvent", MSG_ERROR, EVENT_FRAME_REFUSED, pid, why);
        setReturn(static_cast<int>(EVENT_FRAME_REFUSED));
    };

    if (getMethodID() != DELIVER_EVENT) {
        refuse("unknown method " + std::to_string(getMethodID()));
        return;
    }
    std::string why;
    std::unique_ptr<HUXEventFrame> frame = createAndUnpackEventFrame(why);
    if (!frame) {
        refuse(why);
        return;
    }
    if (!acceptsSource(frame->getEventSource())) {
        refuse("source " + std::to_string(frame->getEventSource()) + " not accepted");
        return;
    }

    int result;
    try {
        result = handleEvent(frame.get());
    } catch (int thrown) {
        // A handler that throws a message id reports that id.
        MSG_LOG("HUXRecvEvent", MSG_ERROR, EVENT_HANDLER_FAILED, frame->getEventSource(),
                frame->getEventCode(), "threw " + std::to_string(thrown));
        // A thrown 0 would read as success at the sender, so it is replaced.
        result = thrown != 0 ? thrown : static_cast<int>(EVENT_HANDLER_FAILED);
    } catch (const std::exception& e) {
        MSG_LOG("HUXRecvEvent", MSG_ERROR, EVENT_HANDLER_FAILED, frame->getEventSource(),
                frame->getEventCode(), e.what());
        result = EVENT_HANDLER_FAILED;
    }
    setReturn(result);
}
