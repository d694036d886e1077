#include "MasterTSD.h"

#include <atomic>
#include <unordered_map>

namespace {

std::atomic<std::uint64_t> nextSerial{1};

// Per thread: holder serial -> that thread's value. The holder owns the
// value; the index only refers to it, so an entry of a destroyed holder is
// expired and is dropped the next time the index is swept.
struct ThreadIndex {
    std::unordered_map<std::uint64_t, std::weak_ptr<void>> entries;
    std::size_t sweepAt = 64;

    void sweep() {
        for (auto it = entries.begin(); it != entries.end();) {
            it = it->second.expired() ? entries.erase(it) : std::next(it);
        }
        sweepAt = entries.size() * 2 + 64;
    }
};

ThreadIndex& threadIndex() {
    thread_local ThreadIndex index;
    return index;
}

}  // namespace

MasterTSD::MasterTSD() : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

MasterTSD::MasterTSD(const MasterTSD&) : MasterTSD() {}

MasterTSD::~MasterTSD() = default;

std::size_t MasterTSD::getThreadValueCount() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return values_.size();
}

void* MasterTSD::getThreadValue() const {
    auto& index = threadIndex();
    auto it = index.entries.find(serial_);
    if (it == index.entries.end()) {
        return nullptr;
    }
    // The holder is alive while a member function runs, so the value is too.
    auto value = it->second.lock();
    return value.get();
}

void* MasterTSD::setThreadValue(std::shared_ptr<void> value) const {
    void* raw = value.get();
    auto& index = threadIndex();
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        // A thread replacing its value frees the old one here.
        auto old = index.entries.find(serial_);
        if (old != index.entries.end()) {
            auto previous = old->second.lock();
            std::erase(values_, previous);
        }
        values_.push_back(value);
    }
    index.entries[serial_] = value;
    if (index.entries.size() >= index.sweepAt) {
        index.sweep();
    }
    return raw;
}
