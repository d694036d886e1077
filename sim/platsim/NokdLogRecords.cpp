/*
 * Builds fixed-size log records as raw bytes and hands them out per object, oldest first. A record
 * waits in its object's queue until take() removes it, and one mutex covers both ends.
 */
#include "NokdLogRecords.h"

#include <chrono>
#include <cstring>

#include "MsgLib.h"

namespace platsim {

void NokdLogRecords::add(unsigned object, int severity, int line, const std::string& source,
                         const std::string& text) {
    MsgParts_t r;
    // The whole struct is copied out as bytes, so padding and unused text must be zero. Copying at
    // most size - 1 characters below then leaves each string terminated.
    std::memset(&r, 0, sizeof r);
    r.timeStamp = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    std::strncpy(r.sourceFile, source.c_str(), sizeof r.sourceFile - 1);
    std::strncpy(r.text, text.c_str(), sizeof r.text - 1);
    r.severity = severity;
    r.line = line;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    std::lock_guard<std::mutex> lock(mutex_);
    queued_[object].emplace_back(p, p + sizeof r);
}

std::optional<std::vector<std::uint8_t>> NokdLogRecords::take(unsigned object) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queued_.find(object);
    if (it == queued_.end() || it->second.empty()) return std::nullopt;
    auto record = std::move(it->second.front());
    it->second.pop_front();
    return record;
}

}  // namespace platsim
