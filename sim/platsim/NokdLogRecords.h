// Log records that the simulated raw bus objects hand back to their
// clients: a test queues a record for an object, and that object's next
// reply carries it after the log flag.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platsim {

class NokdLogRecords {
public:
    // Queues a 2200-byte record for `object` with these fields.
    void add(unsigned object, int severity, int line, const std::string& source, const std::string& text);
    // The next record queued for `object`, removed from the queue.
    std::optional<std::vector<std::uint8_t>> take(unsigned object);

private:
    std::mutex mutex_;
    std::map<unsigned, std::deque<std::vector<std::uint8_t>>> queued_;
};

}  // namespace platsim
