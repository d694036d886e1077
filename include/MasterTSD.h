// The base of every thread-specific-data holder. It gives each holder an
// identity of its own and keeps, for every thread that asked, that thread's
// private value. The values are owned by the holder and freed with it; a
// thread finds its own value again through a thread-local index keyed by the
// holder's serial number, which is never reused, so a holder created later at
// the same address never sees a value of an earlier one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MasterTSD {
public:
    MasterTSD();
    // A copy is a new holder: it gets its own serial number and no values.
    MasterTSD(const MasterTSD&);
    MasterTSD& operator=(const MasterTSD&) { return *this; }
    virtual ~MasterTSD();

    // The holder's serial number (distinct for every holder of the process).
    std::uint64_t getSerial() const { return serial_; }
    // How many threads hold a value of this holder.
    std::size_t getThreadValueCount() const;

protected:
    // The calling thread's value, or null when it has none yet.
    void* getThreadValue() const;
    // Makes `value` the calling thread's value; the holder owns it from now
    // on. Returns the stored pointer.
    void* setThreadValue(std::shared_ptr<void> value) const;

private:
    std::uint64_t serial_;
    mutable std::mutex valuesMutex_;
    mutable std::vector<std::shared_ptr<void>> values_;
};
