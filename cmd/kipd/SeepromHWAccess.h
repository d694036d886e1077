// SEEPROM device access of the container store: turns a container-info word
// into a call on the hardware access proxy of the board that carries the
// container, reads, writes and tests byte ranges, and keeps the centerplane's
// two copies (one behind each CSB) in step.
//
// Reads build a proxy for the call; writes go through one of 72 proxies built
// once, when the singleton is created, and kept for the life of the process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ContainerNum.h"
#include "hux.h"

class L1CSRProxy;
class SCCSRProxy;

class SeepromHWAccess {
public:
    static constexpr int NUM_PROXIES = 72;
    // Bytes of every container device; no access reaches past it.
    static constexpr unsigned SEEPROM_SIZE = 8192;
    // Retries of a write that the daemon answered with NOKDERR (so at most
    // MAX_WRITE_RETRY + 1 calls).
    static constexpr int MAX_WRITE_RETRY = 5;
    // The daemon's answers that mean "busy, try again": returned unchanged by
    // writeSeeprom, repeated by writeSeepromWhileBusy.
    static constexpr int NOKD_BUSY = 82;
    static constexpr int NOKD_LOCKED = 2;
    static constexpr bool isBusy(int rc) { return rc == NOKD_BUSY || rc == NOKD_LOCKED; }
    // How long writeSeepromWhileBusy keeps repeating (seconds).
    static constexpr int BUSY_RETRY_LIMIT = 60;

    // Where the centerplane copies keep the time stamp of their last write,
    // and how much of each copy the synchronisation copies.
    static constexpr unsigned CP_STAMP_OFFSET = 6140;
    static constexpr int CP_SYNC_LENGTH = 6104;

    // The singleton, built on first use (start-up, before any door is
    // served). Throws the int of MEM_ALLOC_FAILED when it cannot be
    // allocated, and passes on the int a proxy constructor throws.
    static SeepromHWAccess* Instance();

    // The physical SC number that SC proxy `index` (0 or 1) stands for;
    // SCB_UNKNOWN for another index or when the SC cannot tell.
    hux::SCBNum getScNumber(unsigned char index);

    // Reads `length` bytes at `offset` of the container's device. 0, or
    // KIPD_INVALID_CONTAINER_TYPE (a word naming no container),
    // KIPD_INVALID_ARGUMENT (a negative length, a null buffer),
    // KIPD_NOKD_CALL_FAILED (the read failed, or its range reaches past the
    // device's end; logged with the FRU unless `quiet`).
    int readSeeprom(unsigned containerInfo, unsigned offset, void* buffer, int length, hux::YesNo quiet);
    // Writes `length` bytes at `offset`, repeating at once on NOKDERR. 0, the
    // busy answers 82 and 2 unchanged, or the refusals and
    // KIPD_NOKD_CALL_FAILED as for a read.
    int writeSeeprom(unsigned containerInfo, unsigned offset, const void* data, int length);
    // writeSeeprom repeated while the daemon answers busy, pausing between
    // tries, for at most the busy limit; a device still busy then counts as a
    // failed write (KIPD_NOKD_CALL_FAILED).
    int writeSeepromWhileBusy(unsigned containerInfo, unsigned offset, const void* data, int length);
    // Destructive test of a range: writes and reads back all ones, then all
    // zeros. 0 (the range then holds zeros), the failing access's result,
    // KIPD_BLOCK_TEST_FAILED or KIPD_MEM_ALLOC_FAILED.
    int testSeeprom(unsigned containerInfo, unsigned offset, int length);
    // Copies the centerplane copy with the newer time stamp over the older.
    int syncUpCP();

    // The CSB power states as the centerplane logic last recorded them.
    unsigned char lastCS0PowerOn() const { return lastCSPowerOn_[0].load(); }
    unsigned char lastCS1PowerOn() const { return lastCSPowerOn_[1].load(); }

    // Tests: how long the busy repetition lasts and how long it pauses.
    void setBusyRetryLimit(std::chrono::milliseconds limit, std::chrono::milliseconds pause);

    ~SeepromHWAccess();
    SeepromHWAccess(const SeepromHWAccess&) = delete;
    SeepromHWAccess& operator=(const SeepromHWAccess&) = delete;

private:
    SeepromHWAccess();

    struct CSBStates {
        int rc[2] = {-1, -1};
        bool on[2] = {false, false};
        bool usable(int i) const { return rc[i] == 0 && on[i]; }
    };

    bool unitOf(unsigned containerInfo, unsigned& unit);
    int deviceRead(unsigned containerInfo, unsigned offset, unsigned char* buffer, int length);
    int deviceWrite(unsigned containerInfo, unsigned offset, const unsigned char* data, int length);
    int writeWithRetry(const L1CSRProxy& proxy, unsigned containerInfo, unsigned offset, const unsigned char* data,
                       int length);
    int readCP(unsigned offset, unsigned char* buffer, int length);
    int writeCP(unsigned offset, const unsigned char* data, int length);
    int writeCPCopy(int copy, unsigned offset, const unsigned char* data, int length, std::int32_t stamp);
    int syncUpCPLocked();
    int syncIfBothCameOn(const CSBStates& st);
    CSBStates queryCSBs() const;
    std::int32_t nextStamp();
    // The first centerplane write of the process starts its stamps above
    // those the copies hold, so that a restart after a burst of writes
    // (stamps running ahead of the clock) cannot stamp a copy older.
    void seedStamp(const CSBStates& st);
    void reportFailure(unsigned containerInfo, int result) const;

    std::array<std::unique_ptr<L1CSRProxy>, NUM_PROXIES> proxies_;
    // Physical SC number of SC proxy 0 and 1; SCB_UNKNOWN until asked.
    std::array<std::atomic<int>, 2> scMap_;
    std::array<std::atomic<unsigned char>, 2> lastCSPowerOn_;
    // Serialises the centerplane read, write and synchronisation.
    std::mutex cpMutex_;
    std::int32_t lastStamp_ = 0;   // guarded by cpMutex_
    bool stampSeeded_ = false;     // guarded by cpMutex_
    std::atomic<long long> busyLimitMs_{BUSY_RETRY_LIMIT * 1000LL};
    std::atomic<long long> busyPauseMs_{50};
};
