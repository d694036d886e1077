#include "ResourceLock.h"

#include <fstream>
#include <sstream>

namespace platsim {

namespace {

// The state letter and start time of a process from /proc; false when it
// has no entry.
bool processStat(long long pid, char& state, unsigned long long& start) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces: fields count
    // from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    fields >> state;
    std::string skip;
    for (int field = 4; field < 22 && fields >> skip; ++field) {
    }
    return static_cast<bool>(fields >> start);
}

// A process that has exited (a zombie included) or was replaced by another
// with the same id holds nothing.
bool alive(long long pid, unsigned long long start) {
    char state = 0;
    unsigned long long now = 0;
    if (!processStat(pid, state, now)) return false;
    return state != 'Z' && state != 'X' && now == start;
}

unsigned long long startOf(long long pid) {
    char state = 0;
    unsigned long long start = 0;
    processStat(pid, state, start);
    return start;
}

}  // namespace

void ResourceLock::expire(Clock::time_point now) {
    if (free()) return;
    if ((timeout_ > 0 && now >= expiry_) || !alive(holder_, holderStart_)) release();
}

void ResourceLock::registerClient(long long pid, int mode, int timeout, Clock::time_point now) {
    if (holder_ != pid) {
        holder_ = pid;
        holderStart_ = startOf(pid);
    }
    ++registrations_;
    mode_ = mode;
    setTimeout(timeout, now);
}

void ResourceLock::unregisterClient() {
    if (--registrations_ <= 0) release();
}

void ResourceLock::setTimeout(int timeout, Clock::time_point now) {
    timeout_ = timeout;
    expiry_ = now + std::chrono::seconds(timeout);
}

void ResourceLock::hold(long long pid) {
    release();
    holder_ = pid;
    holderStart_ = startOf(pid);
    registrations_ = 1;
    mode_ = 0;
}

std::string ResourceLock::state(Clock::time_point now) const {
    long long left = -1;
    if (!free() && timeout_ > 0) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(expiry_ - now).count();
    }
    return std::to_string(holder_) + " " + std::to_string(registrations_) + " " + std::to_string(mode_) + " " +
           std::to_string(timeout_) + " " + std::to_string(left);
}

}  // namespace platsim
