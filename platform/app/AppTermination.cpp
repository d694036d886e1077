#include "AppTermination.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace appTermination {
namespace {

std::mutex claimMutex;
bool claimed = false;
std::thread::id claimer;
std::atomic<bool> cleanupStarted{false};

void flushStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// Only the output streams: flushing every stream (fflush(nullptr)) takes
// the standard input's lock too, which a thread blocked reading an answer
// holds until a line comes. The main thread flushes to the end, as any
// program's exit does. Any other thread ends the process on the main
// thread's behalf, which may hold an output stream's lock while its write
// waits (a terminal on hold, a full pipe): it gives the flush a grace
// period on a thread of its own, then ends without it.
void flushOutput() {
    if (gettid() == getpid()) {
        flushStreams();
        return;
    }
    auto flushed = std::make_shared<std::promise<void>>();
    std::future<void> done = flushed->get_future();
    try {
        std::thread([flushed] {
            flushStreams();
            flushed->set_value();
        }).detach();
    } catch (const std::exception&) {
        // No thread to spare: only the streams nobody holds.
        for (std::FILE* f : {stdout, stderr}) {
            if (ftrylockfile(f) == 0) {
                std::fflush(f);
                funlockfile(f);
            }
        }
        return;
    }
    done.wait_for(FLUSH_GRACE);
}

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
    flushOutput();
    _exit(status);
}

}  // namespace appTermination
