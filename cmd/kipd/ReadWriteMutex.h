// A phase-fair reader/writer lock: reads and writes take turns, so neither a
// stream of updates nor a stream of reads keeps the other side out.
//
//  - A reader that arrives while no writer holds or waits for the lock
//    enters at once, beside the readers inside.
//  - A reader that arrives while a writer holds or waits for the lock waits
//    for the end of the next write, and then enters with every reader that
//    waited with it, before any other writer. So a reader waits behind one
//    write at most, never behind a write that arrived after it.
//  - Writers enter one at a time in the order they arrived, each once the
//    readers inside when it came to the head have left; a reader arriving
//    meanwhile waits for the next read phase. So a writer waits behind the
//    writers before it and one read phase between each two of them.
//
// Waiting threads sleep (updates hold the lock across device writes).
// Meets the standard's SharedMutex requirements.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ReadWriteMutex {
public:
    ReadWriteMutex() = default;
    ReadWriteMutex(const ReadWriteMutex&) = delete;
    ReadWriteMutex& operator=(const ReadWriteMutex&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(state_);
        const std::uint64_t ticket = nextWriter_++;
        writers_.wait(guard, [&] { return servingWriter_ == ticket && !writing_ && readers_ == 0; });
        writing_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(state_);
        if (writerPresent() || readers_ != 0) return false;
        ++nextWriter_;
        writing_ = true;
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> guard(state_);
        writing_ = false;
        ++servingWriter_;
        if (waitingReaders_ != 0) {
            // The readers that arrived during this write (or while it
            // waited) go in before the next writer.
            readers_ += waitingReaders_;
            waitingReaders_ = 0;
            ++readPhase_;
            readersWake_.notify_all();
        }
        if (writerPresent()) writers_.notify_all();
    }

    void lock_shared() {
        std::unique_lock<std::mutex> guard(state_);
        if (!writerPresent()) {
            ++readers_;
            return;
        }
        // Counted in by the writer that ends the wait.
        ++waitingReaders_;
        const std::uint64_t phase = readPhase_;
        readersWake_.wait(guard, [&] { return readPhase_ != phase; });
    }
    bool try_lock_shared() {
        std::lock_guard<std::mutex> guard(state_);
        if (writerPresent()) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        std::lock_guard<std::mutex> guard(state_);
        if (--readers_ == 0 && writerPresent()) writers_.notify_all();
    }

private:
    // A writer holds the lock or waits for it.
    bool writerPresent() const { return nextWriter_ != servingWriter_; }

    std::mutex state_;
    std::condition_variable writers_;
    std::condition_variable readersWake_;
    // Writers take tickets in arrival order; the one at the head is served.
    std::uint64_t nextWriter_ = 0;
    std::uint64_t servingWriter_ = 0;
    bool writing_ = false;
    // Readers inside, and readers waiting for the next read phase.
    std::uint64_t readers_ = 0;
    std::uint64_t waitingReaders_ = 0;
    // Counts read phases begun by a writer's release.
    std::uint64_t readPhase_ = 0;
};
