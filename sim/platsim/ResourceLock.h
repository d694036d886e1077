// One resource lock of the simulated hardware access daemon: held by one
// process, its registrations counted, with the mode and time-out of that
// registration. A registration ends when its time-out (seconds, 0 for none)
// passes or when the holding process is gone, so a crashed client never
// keeps the lock.
#pragma once

#include <chrono>
#include <string>

namespace platsim {

class ResourceLock {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FREE_MODE = 3;

    // Ends the registration when its time-out has passed or its holder is
    // gone. Called before every look at the lock.
    void expire(Clock::time_point now);

    bool free() const { return holder_ == -1; }
    bool heldBy(long long pid) const { return holder_ != -1 && holder_ == pid; }
    long long holder() const { return holder_; }
    int mode() const { return mode_; }
    int timeout() const { return timeout_; }

    // A registration of `pid` (the lock must be free or already its own).
    void registerClient(long long pid, int mode, int timeout, Clock::time_point now);
    // One registration fewer; the lock is free after the last.
    void unregisterClient();
    void setMode(int mode) { mode_ = mode; }
    // The time-out counts again from now.
    void setTimeout(int timeout, Clock::time_point now);
    // The lock given to another process with no time-out.
    void hold(long long pid);
    void release() { *this = ResourceLock{}; }

    // "HOLDER REGISTRATIONS MODE TIMEOUT LEFT": LEFT is the milliseconds
    // until the registration expires, -1 when it has no time-out.
    std::string state(Clock::time_point now) const;

private:
    long long holder_ = -1;  // the holding process, -1 when free
    unsigned long long holderStart_ = 0;  // its start time, against pid reuse
    int registrations_ = 0;
    int mode_ = FREE_MODE;
    int timeout_ = 0;
    Clock::time_point expiry_{};
};

}  // namespace platsim
