/*
 * Keeps injected faults in the order they were added and hands each call the earliest one that
 * matches, under one mutex.
 */
#include "FaultTable.h"

namespace platsim {

bool FaultTable::add(const Fault& fault) {
    if (fault.kind < FAULT_RESULT || fault.kind > FAULT_DELAY) return false;
    if (fault.count == 0 || fault.count < ALWAYS) return false;
    if (fault.delayMs < 0 || fault.delayMs > MAX_DELAY_MS) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
    return true;
}

std::optional<Fault> FaultTable::take(const std::string& service, unsigned object, unsigned method) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->service != service) continue;
        if (it->object != ANY_OBJECT && it->object != object) continue;
        if (it->method != ANY_METHOD && it->method != static_cast<int>(method)) continue;
        // Copied first because erase destroys the entry. With count 2, the first match leaves 1
        // and the second removes the fault after copying it.
        Fault f = *it;
        if (it->count != ALWAYS && --it->count == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

}  // namespace platsim
