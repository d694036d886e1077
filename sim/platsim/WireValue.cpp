/*
 * Turns the values of a door call into tagged WireValue objects and back. readRequest drains the
 * service's parameters through readOne, which finds a value's type by trial. The tag then decides
 * which member holds the data: i for signed types, u for unsigned ones, d, s or bytes for the
 * rest. writeReply and text switch on the same tag, so a new type letter needs a case in both as
 * well as a reader.
 */
#include "WireValue.h"

#include "DoorService.h"
#include "HUXComponent.h"

namespace platsim {

namespace {

// A value of one of the integer types, kept signed or unsigned.
WireValue withSigned(char type, long long v) {
    WireValue w;
    w.type = type;
    w.i = v;
    return w;
}
WireValue withUnsigned(char type, unsigned long long v) {
    WireValue w;
    w.type = type;
    w.u = v;
    return w;
}

}  // namespace

WireValue WireValue::Int(int v) { return withSigned('i', v); }
WireValue WireValue::Unsigned(unsigned v) { return withUnsigned('u', v); }
WireValue WireValue::UChar(unsigned char v) { return withUnsigned('b', v); }
WireValue WireValue::Char(char v) { return withSigned('c', v); }
WireValue WireValue::LongLong(long long v) { return withSigned('L', v); }
WireValue WireValue::Double(double v) {
    WireValue w;
    w.type = 'd';
    w.d = v;
    return w;
}
WireValue WireValue::String(std::string v) {
    WireValue w;
    w.type = 'S';
    w.s = std::move(v);
    return w;
}
WireValue WireValue::Block(std::vector<std::uint8_t> v) {
    WireValue w;
    w.type = 'B';
    w.bytes = std::move(v);
    return w;
}

std::string WireValue::text() const {
    switch (type) {
    case 'i':
    case 'c':
    case 'L':
        return std::to_string(i);
    case 'u':
    case 'b':
    case 'Q':
        return std::to_string(u);
    case 'd':
        return std::to_string(d);
    case 'S':
        return s;
    // A block or component shows only its size, so three bytes give "[3]". The character types
    // print as numbers too: Char('A') gives "65" on an ASCII platform.
    case 'B':
    case 'H':
        return "[" + std::to_string(bytes.size()) + "]";
    }
    return "?";
}

namespace {

// Reads the next value as a T; a failed getParam leaves the value in place,
// so the next type can be tried.
template <class T, class Make>
bool readAs(DoorService& sv, WireValue& w, Make make) {
    T v{};
    // w is assigned only after a successful read, so a failed attempt leaves nothing behind for
    // the next type.
    if (sv.getParam(v) != 0) return false;
    w = make(std::move(v));
    return true;
}

WireValue component(const HUXComponent& comp) {
    WireValue w;
    w.type = 'H';
    w.bytes.resize(HUXComponent::WIRE_SIZE);
    comp.marshal(w.bytes.data());
    return w;
}

// Tries one type after the other.
bool readOne(DoorService& sv, WireValue& w) {
    // Blocks are recognised by their length before the typed reads start. A negative length means
    // the next value is no block, while 0 still yields a 'B' with empty bytes.
    long long blockLength = sv.peekVoidParamLength();
    if (blockLength >= 0) {
        w.type = 'B';
        w.bytes.resize(static_cast<std::size_t>(blockLength));
        return sv.getVoidParam(w.bytes.data(), blockLength) == 0;
    }
    // The || chain stops at the first type that getParam accepts, so the order decides the letter.
    // Q has no named factory and is built by the lambda.
    return readAs<int>(sv, w, WireValue::Int) || readAs<unsigned>(sv, w, WireValue::Unsigned) ||
           readAs<unsigned char>(sv, w, WireValue::UChar) || readAs<char>(sv, w, WireValue::Char) ||
           readAs<long long>(sv, w, WireValue::LongLong) ||
           readAs<unsigned long long>(sv, w, [](unsigned long long v) { return withUnsigned('Q', v); }) ||
           readAs<double>(sv, w, WireValue::Double) || readAs<std::string>(sv, w, WireValue::String) ||
           readAs<HUXComponent>(sv, w, component);
}

}  // namespace

bool readRequest(DoorService& service, std::vector<WireValue>& values) {
    while (service.getNumParams() > 0) {
        WireValue w;
        // On failure the values already decoded stay in the caller's vector; only the result tells
        // that the list is incomplete.
        if (!readOne(service, w)) return false;
        values.push_back(std::move(w));
    }
    return true;
}

std::string typeString(const std::vector<WireValue>& values) {
    std::string t;
    for (const auto& v : values) t += v.type;
    return t;
}

int writeReply(DoorService& sv, const WireValue& w) {
    switch (w.type) {
    case 'i':
        return sv.setReturn(static_cast<int>(w.i));
    case 'u':
        return sv.setReturn(static_cast<unsigned>(w.u));
    case 'b':
        return sv.setReturn(static_cast<unsigned char>(w.u));
    case 'c':
        return sv.setReturn(static_cast<char>(w.i));
    case 'L':
        return sv.setReturn(w.i);
    case 'Q':
        return sv.setReturn(w.u);
    case 'd':
        return sv.setReturn(w.d);
    case 'S':
        return sv.setReturn(w.s);
    case 'B':
        return sv.setVoidReturn(w.bytes.data(), static_cast<long long>(w.bytes.size()));
    case 'H': {
        HUXComponent comp;
        // Bytes of any other size are not unmarshalled, and the reply then carries a
        // default-constructed component.
        if (w.bytes.size() == HUXComponent::WIRE_SIZE) comp.unmarshal(w.bytes.data());
        return sv.setReturn(comp);
    }
    }
    // An unknown letter sets no reply value.
    return DOORERR_TYPE;
}

}  // namespace platsim
