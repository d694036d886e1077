// How the process ends once the application terminates. Only one thread
// ends it: the first to claim termination; any other thread that tries
// meanwhile waits for the end (the claiming thread may claim again, from
// cleanup code, without waiting for itself).
#pragma once

#include <chrono>

namespace appTermination {

// How long a thread other than the main one waits for the standard output
// and error to be flushed before it ends the process without them.
inline constexpr std::chrono::milliseconds FLUSH_GRACE{200};

// True when the calling thread now holds (or already held) the claim.
bool claim();
// Never returns: the process is ending on another thread.
[[noreturn]] void waitForEnd();
// True the first time only, so cleanup runs once even when it terminates.
bool startCleanup();
// Flushes the standard output and error (never the input: see the
// definition) and ends the process with `status` without running static
// destructors, which other threads may still be using.
[[noreturn]] void endProcess(int status);

}  // namespace appTermination
