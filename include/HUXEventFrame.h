// An event frame: who sent it (source), what happened (code), its priority,
// when (time stamp, seconds), an optional text naming what it concerns and
// whether the sender waits for it to be handled. Frames travel over a door
// as one request of typed values (see packInto / unpackFrom).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class DoorClient;
class DoorService;

class HUXEventFrame {
public:
    // Longest event text a frame carries; a longer one is refused, never cut.
    static constexpr std::size_t MAX_TEXT = 1024;

    HUXEventFrame() = default;
    HUXEventFrame(int source, int code, const char* text = nullptr);

    int getEventSource() const { return source_; }
    void setEventSource(int v) { source_ = v; }
    int getEventCode() const { return code_; }
    void setEventCode(int v) { code_ = v; }
    int getPriorityLevel() const { return priority_; }
    void setPriorityLevel(int v) { priority_ = v; }
    long long getTimeStamp() const { return timeStamp_; }
    void setTimeStamp(long long seconds) { timeStamp_ = seconds; }
    bool isAsynchronous() const { return asynchronous_; }
    bool getAsynchronous() const { return asynchronous_; }
    void setAsynchronous(bool v) { asynchronous_ = v; }

    // The zero-terminated text, or nullptr when the frame has none.
    const char* getEventText() const { return text_ ? text_->c_str() : nullptr; }
    bool hasEventText() const { return text_.has_value(); }
    // Sets the text (nullptr removes it): 0, or -1 for a text longer than
    // MAX_TEXT, which leaves the frame unchanged.
    int setEventText(const char* text);

    // Appends the frame's values to the request being built on `client`.
    // Returns 0 or the door status of the value that could not be set.
    int packInto(const DoorClient& client) const;

    // Reads a frame from the request `service` is serving. The request is
    // outside input: a missing or mistyped value, a text that is too long or
    // holds a zero byte, a text flag other than 0 or 1, a text without its
    // flag or values left over all refuse it. Returns 0, or -1 with the frame
    // unchanged and `why` (when given) saying what was wrong.
    int unpackFrom(DoorService& service, std::string* why = nullptr);

    bool operator==(const HUXEventFrame& o) const = default;

private:
    int source_ = 0;
    int code_ = 0;
    int priority_ = 0;
    long long timeStamp_ = 0;
    bool asynchronous_ = false;
    std::optional<std::string> text_;
};
