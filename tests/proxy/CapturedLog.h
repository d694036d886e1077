// Collects what the message library logs while it is alive.
#pragma once

#include <vector>

#include "MsgLib.h"

namespace proxytest {

class Captured {
public:
    Captured() {
        setMsgCaptureHook([this](const MsgCapture& m) { msgs.push_back(m); });
    }
    ~Captured() { setMsgCaptureHook({}); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::vector<MsgCapture> msgs;
};

}  // namespace proxytest
