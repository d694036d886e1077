/*
 * Lets one thread end the process: a mutex guards the record of which thread claimed termination,
 * and a separate atomic flag admits cleanup once.
 */
#include "AppTermination.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace appTermination {
namespace {

std::mutex claimMutex;
bool claimed = false;
std::thread::id claimer;
std::atomic<bool> cleanupStarted{false};

}  // namespace

bool claim() {
    std::lock_guard<std::mutex> lock(claimMutex);
    if (!claimed) {
        claimed = true;
        claimer = std::this_thread::get_id();
        return true;
    }
    return claimer == std::this_thread::get_id();
}

void waitForEnd() {
    // pause returns after a handled signal, so it must be repeated.
    for (;;) {
        pause();
    }
}

bool startCleanup() { return !cleanupStarted.exchange(true); }

void endProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace appTermination
