// The container lock: a reader among a steady stream of writers, and a
// writer among a steady stream of readers, each get in after a bounded
// number of the other side's entries; exclusion holds under a parallel
// hammer of every kind of acquisition; a waiting writer keeps new readers
// out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "ReadWriteMutex.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a side may wait for its turn before the test gives up on it: far
// beyond any bounded wait, short of the test's time limit.
constexpr auto kPatience = 20s;

// Threads of one side entering the lock in a loop, each holding it for
// `hold`, until stopped; `entries` counts their entries.
class Stream {
public:
    Stream(int threads, std::function<void()> enter, std::function<void()> leave, std::chrono::microseconds hold)
        : enter_(std::move(enter)), leave_(std::move(leave)), hold_(hold) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Stream() { stop(); }
    void stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    long long entries() const { return entries_.load(); }

private:
    void run() {
        while (!stop_) {
            enter_();
            entries_.fetch_add(1);
            std::this_thread::sleep_for(hold_);
            leave_();
        }
    }
    std::function<void()> enter_, leave_;
    std::chrono::microseconds hold_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> entries_{0};
    std::vector<std::thread> threads_;
};

// Runs `rounds` acquisitions by `threads` threads of the other side while
// `stream` runs, then stops the stream: the most entries of the stream seen
// between one acquisition's start and its entry, or -1 when some
// acquisition was not done within the patience.
long long mostOvertaken(Stream& stream, int threads, int rounds, const std::function<void()>& enter,
                        const std::function<void()>& leave) {
    std::atomic<long long> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> side;
    for (int i = 0; i < threads; ++i) {
        side.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                const long long before = stream.entries();
                enter();
                const long long overtaken = stream.entries() - before;
                leave();
                long long seen = most.load();
                while (overtaken > seen && !most.compare_exchange_weak(seen, overtaken)) {
                }
                std::this_thread::sleep_for(200us);
            }
            done.fetch_add(1);
        });
    }
    const auto deadline = Clock::now() + kPatience;
    while (done.load() < threads && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const bool finished = done.load() == threads;
    // A side still kept out gets in once the stream stops.
    stream.stop();
    for (std::thread& t : side) t.join();
    return finished ? most.load() : -1;
}

TEST(ReadWriteMutex, EachSideGetsInAmongAStreamOfTheOther) {
    // A reader waits for the write inside (or at the head) when it arrives,
    // then enters before any later writer; a writer waits for the reads
    // inside when it comes to the head, and for the writers before it, with
    // one read phase after each. An entry is counted once the acquirer runs
    // again, so the entries of the phase inside at an arrival may be counted
    // after it; one more allows for an acquirer preempted between counting
    // and arriving.
    struct Case {
        const char* what;
        bool readersStream;  // which side streams; the other side is measured
        int streamThreads;
        int measuredThreads;
        long long bound;
    };
    const Case cases[] = {
        // The write inside and the one at the head.
        {"readers among 8 writers", false, 8, 4, 1 + 1 + 1},
        // The read phase inside, and the one after the other measured writer.
        {"writers among 8 readers", true, 8, 2, 8 + 8 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadWriteMutex m;
        std::function<void()> lockW = [&m] { m.lock(); }, unlockW = [&m] { m.unlock(); };
        std::function<void()> lockR = [&m] { m.lock_shared(); }, unlockR = [&m] { m.unlock_shared(); };
        Stream stream(c.streamThreads, c.readersStream ? lockR : lockW, c.readersStream ? unlockR : unlockW, 1ms);
        const long long most = c.readersStream ? mostOvertaken(stream, c.measuredThreads, 20, lockW, unlockW)
                                               : mostOvertaken(stream, c.measuredThreads, 20, lockR, unlockR);
        ASSERT_NE(most, -1) << "the measured side was kept out for " << kPatience.count() << " s";
        EXPECT_LE(most, c.bound);
        EXPECT_GT(stream.entries(), 0);
    }
}

TEST(ReadWriteMutex, ExclusionHoldsUnderAParallelHammerAndReadersShare) {
    ReadWriteMutex m;
    std::atomic<int> writersIn{0}, readersIn{0}, mostReaders{0};
    std::atomic<bool> broken{false};
    long long shared = 0;  // written only under the lock: a fault shows as a race to the sanitizer
    constexpr int kThreads = 8;
    constexpr int kOps = 3000;
    auto write = [&] {
        if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) broken = true;
        ++shared;
        writersIn.fetch_sub(1);
    };
    auto read = [&] {
        const int now = readersIn.fetch_add(1) + 1;
        int seen = mostReaders.load();
        while (now > seen && !mostReaders.compare_exchange_weak(seen, now)) {
        }
        if (writersIn.load() != 0) broken = true;
        volatile long long v = shared;
        (void)v;
        // Long enough for other readers to join.
        std::this_thread::sleep_for(20us);
        readersIn.fetch_sub(1);
    };
    std::atomic<long long> writes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            for (int i = 0; i < kOps; ++i) {
                switch (rng() % 4) {
                    case 0:
                        m.lock();
                        write();
                        writes.fetch_add(1);
                        m.unlock();
                        break;
                    case 1:
                        if (m.try_lock()) {
                            write();
                            writes.fetch_add(1);
                            m.unlock();
                        }
                        break;
                    case 2:
                        m.lock_shared();
                        read();
                        m.unlock_shared();
                        break;
                    default:
                        if (m.try_lock_shared()) {
                            read();
                            m.unlock_shared();
                        }
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(broken.load());
    m.lock();
    EXPECT_EQ(shared, writes.load());
    m.unlock();
    EXPECT_GE(mostReaders.load(), 2) << "readers never held the lock together";
}

TEST(ReadWriteMutex, TryLocksFollowWhoHoldsOrWaits) {
    ReadWriteMutex m;
    EXPECT_TRUE(m.try_lock_shared());
    EXPECT_TRUE(m.try_lock_shared()) << "readers share";
    EXPECT_FALSE(m.try_lock()) << "a writer waits for the readers";
    m.unlock_shared();
    m.unlock_shared();

    ASSERT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.try_lock_shared());
    m.unlock();

    // A writer waiting behind a reader keeps new readers out, and enters
    // when the reader leaves.
    m.lock_shared();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        m.lock();
        wrote = true;
        m.unlock();
    });
    bool keptOut = false;
    for (const auto deadline = Clock::now() + kPatience; !keptOut && Clock::now() < deadline;) {
        if (m.try_lock_shared()) {
            m.unlock_shared();
            std::this_thread::sleep_for(1ms);
        } else {
            keptOut = true;
        }
    }
    EXPECT_TRUE(keptOut);
    EXPECT_FALSE(wrote.load());
    m.unlock_shared();
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_TRUE(m.try_lock_shared()) << "free again";
    m.unlock_shared();
}

}  // namespace
