// The sending end of events: delivers event frames to the event service
// `object` on `door` and returns the receiver's result.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class DoorClient;
class HUXEventFrame;

class HUXSendEvent {
public:
    // `flags`: no flag is defined yet; pass 0.
    HUXSendEvent(const char* door, unsigned object, unsigned flags);
    ~HUXSendEvent();
    HUXSendEvent(const HUXSendEvent&) = delete;
    HUXSendEvent& operator=(const HUXSendEvent&) = delete;

    // Sends `frame` and waits for the receiver: the handler's int result
    // (0 when handled), or a door status when the frame could not be
    // delivered or no result came back (never 0 then). A null frame or one
    // whose text is too long gives DOORERR_INVALID.
    int sendIt(const HUXEventFrame* frame);

    const std::string& getDoor() const { return door_; }
    unsigned getObject() const { return object_; }
    unsigned getFlags() const { return flags_; }

private:
    int bind();

    std::string door_;
    unsigned object_;
    unsigned flags_;
    std::mutex callMutex_;
    std::unique_ptr<DoorClient> client_;
};
