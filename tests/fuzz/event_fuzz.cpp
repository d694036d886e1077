// libFuzzer target: event frames and the component names their texts carry.
// The input is read three ways:
//  - as the values of a door request, unpacked as an event frame: an
//    accepted frame keeps the limits the receiver relies on, and its text is
//    parsed as a component name;
//  - as the text of a well-formed frame: accepted exactly when it is short
//    enough and holds no zero byte, and then kept byte for byte;
//  - as a component name and as a marshalled descriptor: a name that parses
//    gives a valid descriptor whose display text parses back to it, and a
//    descriptor survives marshalling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DoorServerCall.h"
#include "DoorService.h"
#include "DoorWire.h"
#include "HUXComponent.h"
#include "HUXEventFrame.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A service to read requests through; nothing dispatches to it.
class FrameReader : public DoorService {
public:
    void methodDispatch() override {}
};

// Unpacks a frame from a request payload, as the event receiver does.
bool unpack(const unsigned char* payload, std::size_t size, HUXEventFrame& frame) {
    doorwire::ValueReader request;
    if (!request.load(payload, size)) return false;
    doorwire::ValueWriter reply;
    DoorServerCall call;
    call.request = &request;
    call.reply = &reply;
    setCurrentDoorCall(&call);
    FrameReader reader;
    std::string why;
    const bool ok = frame.unpackFrom(reader, &why) == 0;
    setCurrentDoorCall(nullptr);
    check(ok == why.empty());
    return ok;
}

void checkName(const std::string& name) {
    HUXComponent c;
    if (c.initComponent(name.c_str()) == 0) {
        check(c.validate() == 0);
        HUXComponent again;
        check(again.initComponent(c.msgString().c_str()) == 0 && again == c);
    } else {
        check(c.fruID().empty());
    }
}

void checkDescriptor(const std::uint8_t* data, std::size_t size) {
    if (size < static_cast<std::size_t>(HUXComponent::WIRE_SIZE)) return;
    HUXComponent d;
    if (d.unmarshal(data) != 0) return;
    unsigned char out[HUXComponent::WIRE_SIZE];
    d.marshal(out);
    (void)d.validate();
    (void)d.msgString();
    HUXComponent e;
    check(e.unmarshal(out) == 0 && e == d);
}

void checkRequest(const std::uint8_t* data, std::size_t size) {
    HUXEventFrame frame;
    if (!unpack(data, size, frame)) {
        check(frame == HUXEventFrame());  // a refused frame is left as it was
        return;
    }
    if (!frame.hasEventText()) return;
    const std::string text = frame.getEventText();
    check(text.size() <= HUXEventFrame::MAX_TEXT);
    checkName(text);
}

void checkText(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    doorwire::ValueWriter w;
    w.putInt32(3);
    w.putInt32(0);
    w.putInt32(1);
    w.putInt64(1234);
    w.putUint8(1);
    w.putUint8(1);
    w.putString(text);
    if (w.spoiled()) return;
    const std::vector<unsigned char>& whole = w.finish(doorwire::Header{});
    HUXEventFrame frame;
    const bool ok = unpack(whole.data() + doorwire::kHeaderSize, whole.size() - doorwire::kHeaderSize, frame);
    check(ok == (text.size() <= HUXEventFrame::MAX_TEXT && text.find('\0') == std::string::npos));
    if (ok) check(frame.hasEventText() && frame.getEventText() == text && frame.getEventSource() == 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkRequest(data, size);
    checkText(data, size);
    checkName(std::string(reinterpret_cast<const char*>(data), size));
    checkDescriptor(data, size);
    return 0;
}
