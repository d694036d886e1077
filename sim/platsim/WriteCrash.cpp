/*
 * Counts writes and picks one of them to crash at. arm sets a countdown that onWrite runs down;
 * the write that brings it to zero gets an Action, which the caller has to carry out, since
 * nothing here writes or kills. One mutex guards the countdown, the counter and the record of the
 * last firing.
 */
#include "WriteCrash.h"

namespace platsim {

bool WriteCrash::parseMode(const std::string& text, Mode& mode) {
    for (const auto& m : CRASH_MODES) {
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    }
    return false;
}

std::size_t WriteCrash::bytesWritten(Mode mode, std::size_t n) {
    switch (mode) {
    case Mode::NONE: return 0;
    // Integer division rounds down: 5 bytes give 2, and a single byte gives 0.
    case Mode::HALF: return n / 2;
    case Mode::FULL: return n;
    }
    return 0;
}

void WriteCrash::arm(unsigned long long k, Mode mode, pid_t victim) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = k;
    mode_ = mode;
    victim_ = victim;
}

void WriteCrash::disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = 0;
}

std::optional<WriteCrash::Action> WriteCrash::onWrite(pid_t caller, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    // After arm(2, ...) the first write lowers left_ to 1 and passes; the second lowers it to 0
    // and fires. At 0 the crash is disarmed, so it fires once per arm.
    if (left_ == 0 || --left_ > 0) return std::nullopt;
    firedAt_ = writes_;
    firedMode_ = mode_;
    firedPid_ = victim_ == CALLER ? caller : victim_;
    firedWhat_ = what;
    return Action{mode_, firedPid_};
}

unsigned long long WriteCrash::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::string WriteCrash::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A newly armed crash hides the record of an earlier one, which shows again after disarm.
    if (left_ > 0) {
        return "armed " + std::to_string(left_) + " " + crashModeName(mode_) + " " +
               (victim_ == CALLER ? std::string("caller") : std::to_string(victim_));
    }
    if (firedAt_ > 0) {
        return "fired " + std::to_string(firedAt_) + " " + crashModeName(firedMode_) + " " + std::to_string(firedPid_) + " " +
               firedWhat_;
    }
    return "none";
}

}  // namespace platsim
