/*
 * Sends event frames through a door and returns the receiver's own result. sendIt connects on
 * first use through bind, keeps that client for later frames, and holds callMutex_ from connecting
 * until the reply is read; bind takes no lock itself.
 */
#include "HUXSendEvent.h"

#include "DoorClient.h"
#include "DoorStatus.h"
#include "HUXEventFrame.h"

HUXSendEvent::HUXSendEvent(const char* door, unsigned object, unsigned flags)
    : door_(door ? door : ""), object_(object), flags_(flags) {}

HUXSendEvent::~HUXSendEvent() = default;

int HUXSendEvent::bind() {
    if (client_ && client_->isBound()) {
        return 0;
    }
    if (door_.empty()) {
        return DOORERR_INVALID;
    }
    client_ = std::make_unique<DoorClient>();
    if (client_->doorClientInit(door_.c_str(), object_) != 0) {
        client_.reset();
        return DOORERR_CONNECT;
    }
    return 0;
}

int HUXSendEvent::sendIt(const HUXEventFrame* frame) {
    if (!frame) {
        return DOORERR_INVALID;
    }
    // One call at a time on the shared client keeps the request whole.
    std::lock_guard<std::mutex> lock(callMutex_);
    if (int r = bind(); r != 0) {
        return r;
    }
    int r = client_->setMethodID(0);
    if (r == 0) {
        r = frame->packInto(*client_);
    }
    if (r == 0) {
        r = client_->MakeDoorCall();
    }
    if (r != 0) {
        // Door statuses pass unchanged; a failure with another code, from packing for instance,
        // becomes DOORERR_SEND.
        return isDoorStatus(r) ? r : DOORERR_SEND;
    }
    int result = 0;
    if (int f = client_->getReturn(result); f != 0) {
        return f;
    }
    return result;
}
