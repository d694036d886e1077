// The journal of every request the simulated services received, in arrival
// order, for tests to read through the control door.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "WireValue.h"

namespace platsim {

struct JournalRecord {
    unsigned seq = 0;
    std::string service;
    unsigned object = 0;
    unsigned method = 0;
    std::vector<WireValue> values;
    bool accepted = true;
    std::string note;
};

class Journal {
public:
    // Most entries kept; the oldest go first.
    static constexpr std::size_t MAX_ENTRIES = 100000;

    // Adds an entry and returns its sequence number.
    unsigned add(JournalRecord record);
    // The entries with a sequence number >= first, as a JSON array text of at
    // most `maxBytes` characters; later entries are left for the next read.
    // The array always holds the first such entry, its value and note texts
    // cut short (and the entry marked "cut") when it alone would not fit, so
    // that a reader paging on always moves forward.
    std::string toJson(unsigned first, std::size_t maxBytes) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<JournalRecord> entries_;
    unsigned next_ = 0;
};

}  // namespace platsim
