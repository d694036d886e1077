// The application object's FRU-kind mutexes and state table.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "HuxDoors.h"
#include "KIPDApp.h"
#include "MsgIds.h"

namespace {

// The one mutex the test lock function refuses. It is a global because the lock function receives
// only the mutex and has no other way to learn which one to fail; null refuses no real mutex.
pthread_mutex_t* gFailOn = nullptr;

// A refused mutex is never passed to pthread_mutex_lock, so it stays free and held() reports false
// for it.
int lockFailingOnOne(pthread_mutex_t* m) { return m == gFailOn ? EINVAL : pthread_mutex_lock(m); }

class KIPDAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/kipd-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        huxSetRuntimeDir(dir_.c_str());
        app_ = std::make_unique<KIPDApp>("KIPD", KIPDApp::NUM_DOOR_OBJECTS);
    }
    void TearDown() override {
        gFailOn = nullptr;
        // The application goes before its runtime directory, and the error_code overload keeps a
        // failed removal from throwing out of the teardown.
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Whether mutex n is held (by anyone): a try-lock that succeeds is undone.
    bool held(int n) {
        pthread_mutex_t* m = app_->fruKindMutex(n);
        // The tests lock and probe from the same thread, so this relies on the mutexes not being
        // recursive: a recursive one would let its owner in again and look free.
        if (pthread_mutex_trylock(m) == 0) {
            pthread_mutex_unlock(m);
            return false;
        }
        return true;
    }

    std::string dir_;
    std::unique_ptr<KIPDApp> app_;
};

TEST_F(KIPDAppFixture, MutexOrderIsFanTrayPowerSupplyCsbsThenExpanders) {
    EXPECT_EQ(app_->fruKindMutex(0), app_->fanTrayMutex());
    EXPECT_EQ(app_->fruKindMutex(1), app_->powerSupplyMutex());
    EXPECT_EQ(app_->fruKindMutex(2), app_->csbMutex(0));
    EXPECT_EQ(app_->fruKindMutex(3), app_->csbMutex(1));
    for (int e = 0; e < KIPDApp::NUM_EXPANDERS; ++e) EXPECT_EQ(app_->fruKindMutex(4 + e), app_->expanderMutex(e));
    EXPECT_EQ(app_->fruKindMutex(KIPDApp::NUM_FRU_KIND_MUTEXES), nullptr);
}

TEST_F(KIPDAppFixture, LockAllAndUnlockAllTakeAndReleaseEveryMutex) {
    // Starts at a value no count can have, so a match below proves that the call wrote it.
    int done = -1;
    ASSERT_EQ(app_->lockAllMutex(&done), 0);
    EXPECT_EQ(done, KIPDApp::NUM_FRU_KIND_MUTEXES);
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) EXPECT_TRUE(held(n)) << n;
    ASSERT_EQ(app_->unlockAllMutex(&done), 0);
    EXPECT_EQ(done, KIPDApp::NUM_FRU_KIND_MUTEXES);
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) EXPECT_FALSE(held(n)) << n;
}

// A failure part-way leaves the mutexes before it taken and the rest free;
// the caller can release exactly the ones taken.
TEST_F(KIPDAppFixture, LockAllFailingAtExpanderFiveKeepsTheEarlierOnes) {
    gFailOn = app_->expanderMutex(5);
    app_->setLockFunctionForTest(lockFailingOnOne);
    int done = -1;
    EXPECT_EQ(app_->lockAllMutex(&done), KIPD_PTHREAD_MUTEX_LOCK_FAILED);
    // Two fan tray and power supply mutexes and two CSB mutexes come first, so expander 5 has
    // index 4 + 5 = 9. The same 9 is the number of mutexes taken before it, indices 0 to 8.
    const int firstFailed = 4 + 5;
    EXPECT_EQ(done, firstFailed);
    // Index 10 and up must be free too: locking stops at the first failure instead of skipping it.
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) EXPECT_EQ(held(n), n < firstFailed) << n;

    app_->unlockFirstMutexes(done);
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) EXPECT_FALSE(held(n)) << n;
}

TEST_F(KIPDAppFixture, LockMutexReportsAFailure) {
    gFailOn = app_->fanTrayMutex();
    app_->setLockFunctionForTest(lockFailingOnOne);
    // The caller sees the kipd message id, not the EINVAL that the lock function returned.
    EXPECT_EQ(app_->lockMutex(app_->fanTrayMutex()), KIPD_PTHREAD_MUTEX_LOCK_FAILED);
    EXPECT_FALSE(held(0));
    EXPECT_EQ(app_->lockMutex(app_->powerSupplyMutex()), 0);
    EXPECT_EQ(app_->unlockMutex(app_->powerSupplyMutex()), 0);
}

// The table holds its reset values from construction, before any rebuild:
// states absent, board and sub-unit kinds none.
TEST_F(KIPDAppFixture, StateTableStartsReset) {
    for (int i = 0; i < KIPDApp::FRU_STATE_TABLE_SIZE; ++i) {
        // The kind entries start at SUB_KIND_BASE and run to the end of the table, with the state
        // entries below it. A new group has to go on the side that matches its reset value.
        const int expect = i < KIPDApp::SUB_KIND_BASE ? KIPDApp::FRU_ABSENT : KIPDApp::NO_BOARD_TYPE;
        EXPECT_EQ(app_->getFRUStateEntry(i), expect) << i;
    }
    EXPECT_EQ(app_->getFRUStateEntry(-1), -1);
    EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::FRU_STATE_TABLE_SIZE), -1);
}

TEST_F(KIPDAppFixture, InitKIPDResetsTheTableAndReleasesTheMutexes) {
    app_->setFRUStateEntry(KIPDApp::FT_STATE_BASE + 3, KIPDApp::FRU_POWERED_ON);
    app_->setFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + 2, 5);
    // initKIPD is entered with every mutex held and gives them all back itself, so the test does
    // not unlock.
    ASSERT_EQ(app_->lockAllMutex(), 0);
    app_->initKIPD();
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) EXPECT_FALSE(held(n)) << n;
    EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::FT_STATE_BASE + 3), KIPDApp::FRU_ABSENT);
    EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + 2), KIPDApp::NO_BOARD_TYPE);
}

}  // namespace
