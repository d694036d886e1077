#include "WireValue.h"

#include "DoorService.h"
#include "HUXComponent.h"

namespace platsim {

WireValue WireValue::Int(int v) {
    WireValue w;
    w.type = 'i';
    w.i = v;
    return w;
}
WireValue WireValue::Unsigned(unsigned v) {
    WireValue w;
    w.type = 'u';
    w.u = v;
    return w;
}
WireValue WireValue::UChar(unsigned char v) {
    WireValue w;
    w.type = 'b';
    w.u = v;
    return w;
}
WireValue WireValue::Char(char v) {
    WireValue w;
    w.type = 'c';
    w.i = v;
    return w;
}
WireValue WireValue::LongLong(long long v) {
    WireValue w;
    w.type = 'L';
    w.i = v;
    return w;
}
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
    case 'B':
    case 'H':
        return "[" + std::to_string(bytes.size()) + "]";
    }
    return "?";
}

namespace {

// Tries one type after the other; a failed getParam leaves the value in
// place, so the next type can be tried.
bool readOne(DoorService& sv, WireValue& w) {
    long long blockLength = sv.peekVoidParamLength();
    if (blockLength >= 0) {
        w.type = 'B';
        w.bytes.resize(static_cast<std::size_t>(blockLength));
        return sv.getVoidParam(w.bytes.data(), blockLength) == 0;
    }
    int iv = 0;
    if (sv.getParam(iv) == 0) {
        w = WireValue::Int(iv);
        return true;
    }
    unsigned uv = 0;
    if (sv.getParam(uv) == 0) {
        w = WireValue::Unsigned(uv);
        return true;
    }
    unsigned char bv = 0;
    if (sv.getParam(bv) == 0) {
        w = WireValue::UChar(bv);
        return true;
    }
    char cv = 0;
    if (sv.getParam(cv) == 0) {
        w = WireValue::Char(cv);
        return true;
    }
    long long lv = 0;
    if (sv.getParam(lv) == 0) {
        w = WireValue::LongLong(lv);
        return true;
    }
    unsigned long long qv = 0;
    if (sv.getParam(qv) == 0) {
        w.type = 'Q';
        w.u = qv;
        return true;
    }
    double dv = 0;
    if (sv.getParam(dv) == 0) {
        w = WireValue::Double(dv);
        return true;
    }
    std::string sv2;
    if (sv.getParam(sv2) == 0) {
        w = WireValue::String(std::move(sv2));
        return true;
    }
    HUXComponent comp;
    if (sv.getParam(comp) == 0) {
        w.type = 'H';
        w.bytes.resize(HUXComponent::WIRE_SIZE);
        comp.marshal(w.bytes.data());
        return true;
    }
    return false;
}

}  // namespace

bool readRequest(DoorService& service, std::vector<WireValue>& values) {
    while (service.getNumParams() > 0) {
        WireValue w;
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
        if (w.bytes.size() == HUXComponent::WIRE_SIZE) comp.unmarshal(w.bytes.data());
        return sv.setReturn(comp);
    }
    }
    return DOORERR_TYPE;
}

}  // namespace platsim
