#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MsgLib.h"
#include "TSD.h"

namespace {

TEST(TSD, CopyTakesTheInitialValueAndOwnsItsOwn) {
    TSD<std::string> a;
    EXPECT_FALSE(a.hasInitializer());
    TSD<std::string> emptyCopy(a);
    EXPECT_FALSE(emptyCopy.hasInitializer());

    a.setInitializer("first");
    TSD<std::string> b(a);
    EXPECT_EQ(b.getInitializer(), "first");
    a.setInitializer("second");
    EXPECT_EQ(b.getInitializer(), "first");
    EXPECT_NE(a.getSerial(), b.getSerial());

    b = a;
    EXPECT_EQ(b.getInitializer(), "second");
    TSD<std::string>& alias = b;
    b = alias;  // assigning a holder to itself keeps its value
    EXPECT_EQ(b.getInitializer(), "second");
}

TEST(TSD, ThreadsStartFromTheInitialValueAndKeepTheirOwn) {
    TSD<std::string> holder;
    holder.setInitializer("seed");
    holder.set("main's");

    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            seen[i] = holder.get();
            holder.set("thread " + std::to_string(i));
            EXPECT_EQ(holder.get(), "thread " + std::to_string(i));
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& s : seen) {
        EXPECT_EQ(s, "seed");
    }
    EXPECT_EQ(holder.get(), "main's");
    EXPECT_EQ(holder.getThreadValueCount(), 5u);
}

TEST(TSD, ANewHolderAtAnOldAddressSeesNoStaleValue) {
    // Holders made and dropped in turn on one thread: each must start from
    // its own initial value, never from a value an earlier holder left.
    for (int i = 0; i < 200; ++i) {
        auto holder = std::make_unique<TSD<std::string>>();
        holder->setInitializer("round " + std::to_string(i));
        ASSERT_EQ(holder->get(), "round " + std::to_string(i));
        holder->set("changed");
    }
}

// A holder that can hold its own mutex, as a destructor running while a
// copy is being made from it would find it.
struct HeldTSD : TSD<int> {
    void hold() { ASSERT_EQ(pthread_mutex_lock(&nativeMutex()), 0); }
};

TEST(TSD, DestroyingAHeldHolderLogsAndDoesNotThrow) {
    std::vector<int> ids;
    setMsgCaptureHook([&](const MsgCapture& m) { ids.push_back(m.id); });
    auto holder = std::make_unique<HeldTSD>();
    holder->setInitializer(1);
    holder->hold();
    EXPECT_NO_THROW(holder.reset());
    setMsgCaptureHook({});
    EXPECT_NE(std::find(ids.begin(), ids.end(), PTHREAD_MUTEX_DESTROY_FAILED), ids.end());
}

}  // namespace
