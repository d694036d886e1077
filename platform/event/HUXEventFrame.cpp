/*
 * Carries one event across a door call: packInto() adds its fields as request parameters, and
 * unpackFrom() takes them back in the same order and types, so the two must change together. The
 * text is optional, and a separate flag keeps "no text" distinct from an empty text. Both
 * setEventText() and unpackFrom() hold the text to MAX_TEXT bytes.
 */
#include "HUXEventFrame.h"

#include <cstring>

#include "DoorClient.h"
#include "DoorService.h"

HUXEventFrame::HUXEventFrame(int source, int code, const char* text) : source_(source), code_(code) {
    setEventText(text);
}

// Null removes the text, while "" stores an empty one. A text over MAX_TEXT is refused with -1 and
// the previous text stays.
int HUXEventFrame::setEventText(const char* text) {
    if (!text) {
        text_.reset();
        return 0;
    }
    std::size_t len = strnlen(text, MAX_TEXT + 1);
    if (len > MAX_TEXT) {
        return -1;
    }
    text_.emplace(text, len);
    return 0;
}

// The request: int32 source, int32 code, int32 priority, int64 time stamp,
// uint8 asynchronous, uint8 has-text, string text (empty when none).
int HUXEventFrame::packInto(const DoorClient& client) const {
    // Stops at the first parameter that fails and returns its status. The casts pick the
    // setParam() overload, and with it the type the receiver must ask for.
    int r = 0;
    if ((r = client.setParam(source_)) != 0 || (r = client.setParam(code_)) != 0 ||
        (r = client.setParam(priority_)) != 0 ||
        (r = client.setParam(static_cast<long long>(timeStamp_))) != 0 ||
        (r = client.setParam(static_cast<unsigned char>(asynchronous_ ? 1 : 0))) != 0 ||
        (r = client.setParam(static_cast<unsigned char>(text_ ? 1 : 0))) != 0 ||
        (r = client.setParam(text_ ? *text_ : std::string())) != 0) {
        return r;
    }
    return 0;
}

int HUXEventFrame::unpackFrom(DoorService& service, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) {
            *why = reason;
        }
        return -1;
    };
    // Everything is read into locals first, so a refused request leaves the frame's members as
    // they were.
    int source = 0, code = 0, priority = 0;
    long long stamp = 0;
    unsigned char async = 0, hasText = 0;
    std::string text;
    if (service.getParam(source) != 0 || service.getParam(code) != 0 ||
        service.getParam(priority) != 0 || service.getParam(stamp) != 0 ||
        service.getParam(async) != 0 || service.getParam(hasText) != 0 ||
        service.getParam(text) != 0) {
        return refuse("missing or mistyped value");
    }
    if (service.getNumParams() != 0) {
        return refuse("values left over");
    }
    if (async > 1 || hasText > 1) {
        return refuse("flag out of range");
    }
    if (text.size() > MAX_TEXT) {
        return refuse("text too long");
    }
    // Such a text would end early when read as a C string, and setEventText() cannot produce one.
    if (text.find('\0') != std::string::npos) {
        return refuse("text holds a zero byte");
    }
    // The reverse, a set flag with an empty text, is valid.
    if (!hasText && !text.empty()) {
        return refuse("text without its flag");
    }
    source_ = source;
    code_ = code;
    priority_ = priority;
    timeStamp_ = stamp;
    asynchronous_ = async != 0;
    if (hasText) {
        text_ = std::move(text);
    } else {
        text_.reset();
    }
    return 0;
}
