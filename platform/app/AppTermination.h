// How the process ends once the application terminates. Only one thread
// ends it: the first to claim termination; any other thread that tries
// meanwhile waits for the end (the claiming thread may claim again, from
// cleanup code, without waiting for itself).
#pragma once

namespace appTermination {

// True when the calling thread now holds (or already held) the claim.
bool claim();
// Never returns: the process is ending on another thread.
[[noreturn]] void waitForEnd();
// True the first time only, so cleanup runs once even when it terminates.
bool startCleanup();
// Flushes the standard streams and ends the process with `status` without
// running static destructors, which other threads may still be using.
[[noreturn]] void endProcess(int status);

}  // namespace appTermination
