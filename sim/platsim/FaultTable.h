// Faults injected by tests: each matches calls of one service on one object
// and method (or any), and applies to the next `count` of them or to all.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatsimProtocol.h"

namespace platsim {

struct Fault {
    std::string service;
    unsigned object = ANY_OBJECT;
    int method = ANY_METHOD;
    FaultKind kind = FAULT_RESULT;
    int code = 0;
    int count = 1;
    int delayMs = 0;
};

class FaultTable {
public:
    // Longest delay a fault may ask for, so that no test waits unbounded.
    static constexpr int MAX_DELAY_MS = 30000;

    // False for a fault that makes no sense (unknown kind, bad count).
    bool add(const Fault& fault);
    // The first fault that matches this call, used up by one.
    std::optional<Fault> take(const std::string& service, unsigned object, unsigned method);
    void clear();

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace platsim
