/*
 * Checks the contract between Observable and Observer: who is told, what they are told, and when
 * the changed flag clears. Recorder keeps each update it gets for later comparison, Leaver removes
 * itself from inside an update, and Holder blocks inside one so that a removal on another thread
 * can be made to overlap it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Observers.h"

namespace {

struct Note {
    Observable* source;
    QVADEvent_t code;
    std::string text;
};

struct Recorder : Observer {
    std::vector<Note> notes;
    void update(Observable* source, QVADEvent_t code, const char* text) override {
        // The text is copied, so a note does not depend on the caller's buffer, and a null is
        // stored as "(null)" because a std::string cannot be built from a null pointer.
        notes.push_back({source, code, text ? text : "(null)"});
    }
};

TEST(Observers, OneObserverIsToldCodeTextAndSource) {
    Observable subject;
    Recorder r;
    subject.addObserver(&r);
    subject.setChanged();
    subject.notifyObservers(QVAD_EVENT_BOARD_POWER_ON, "2 IO3");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].source, &subject);
    EXPECT_EQ(r.notes[0].code, QVAD_EVENT_BOARD_POWER_ON);
    EXPECT_EQ(r.notes[0].text, "2 IO3");
    EXPECT_EQ(subject.hasChanged(), 0);
}

TEST(Observers, TheTableHoldsOneAndASecondIsNotAdded) {
    Observable subject;
    Recorder first, second;
    subject.addObserver(&first);
    subject.addObserver(&first);
    EXPECT_EQ(subject.countObservers(), 1);
    // The one place is taken, so this add changes nothing and second hears nothing. Adding first
    // twice does not make it hear twice either.
    subject.addObserver(&second);
    EXPECT_EQ(subject.countObservers(), 1);
    // setChanged() was not called here, yet the observer is told: notifying does not depend on the
    // flag.
    subject.notifyObservers(QVAD_EVENT_COMPONENT_INSERT, "FT0");
    EXPECT_EQ(first.notes.size(), 1u);
    EXPECT_TRUE(second.notes.empty());
}

TEST(Observers, ReplacedObserverIsToldInsteadOfTheOldOne) {
    Observable subject;
    Recorder oldOne, newOne;
    subject.addObserver(&oldOne);
    // The old observer has to leave first, since adding to a full table has no effect.
    subject.removeObserver(&oldOne);
    subject.addObserver(&newOne);
    subject.notifyObservers(QVAD_EVENT_COMPONENT_REMOVE, "EX3");
    EXPECT_TRUE(oldOne.notes.empty());
    ASSERT_EQ(newOne.notes.size(), 1u);
    EXPECT_EQ(newOne.notes[0].code, QVAD_EVENT_COMPONENT_REMOVE);
}

TEST(Observers, RemovedObserversAreNotToldAndTheFlagStillClears) {
    Observable subject;
    Recorder r;
    subject.addObserver(&r);
    subject.removeObserver(nullptr);
    Recorder stranger;
    subject.removeObserver(&stranger);  // not there: the table keeps r
    EXPECT_EQ(subject.countObservers(), 1);
    subject.removeObservers();
    EXPECT_EQ(subject.countObservers(), 0);
    subject.setChanged();
    EXPECT_EQ(subject.hasChanged(), 1);
    subject.notifyObservers(QVAD_EVENT_BOARD_POWER_OFF, "PS1");
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(subject.hasChanged(), 0);
}

// An observer that leaves the table while it is being told must not
// deadlock or be told twice.
struct Leaver : Recorder {
    void update(Observable* source, QVADEvent_t code, const char* text) override {
        Recorder::update(source, code, text);
        // This runs on the notifying thread, inside notifyObservers(), so a removal that simply
        // waited for the running update to end would wait for itself.
        source->removeObserver(this);
    }
};

TEST(Observers, AnObserverMayRemoveItselfDuringUpdate) {
    Observable subject;
    Leaver l;
    subject.addObserver(&l);
    subject.notifyObservers(QVAD_EVENT_COMPONENT_INSERT, "CS0");
    subject.notifyObservers(QVAD_EVENT_COMPONENT_INSERT, "CS1");
    ASSERT_EQ(l.notes.size(), 1u);
    EXPECT_EQ(l.notes[0].text, "CS0");
    EXPECT_EQ(subject.countObservers(), 0);
}

// An observer whose update holds until the test lets it go.
struct Holder : Observer {
    std::promise<void> entered;
    std::promise<void> release;
    // Members are initialised in order of declaration, so this must stay below release, whose
    // future it takes.
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> calls{0};
    void update(Observable*, QVADEvent_t, const char*) override {
        // Only the first call signals and waits; a second set_value() on the same promise would
        // throw.
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            // The time limit lets the notifying thread finish even if the test never releases it.
            released.wait_for(std::chrono::seconds(10));
        }
    }
};

// Whether removing the observer (or all of them) while its update runs on
// another thread returns only after that update, and no call follows.
TEST(Observers, RemovalDuringAnUpdateReturnsAfterItAndNoCallFollows) {
    using namespace std::chrono_literals;
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "removeObservers" : "removeObserver");
        Observable subject;
        Holder h;
        subject.addObserver(&h);
        std::thread notifier([&] { subject.notifyObservers(QVAD_EVENT_BOARD_POWER_ON, "EX1"); });
        // The removal must not start before the update is running, or there would be nothing for
        // it to wait on.
        ASSERT_EQ(h.entered.get_future().wait_for(10s), std::future_status::ready);
        // The async policy forces a thread of its own; a deferred task would not start during the
        // timed wait below.
        auto removed = std::async(std::launch::async, [&] {
            if (all)
                subject.removeObservers();
            else
                subject.removeObserver(&h);
        });
        EXPECT_EQ(removed.wait_for(200ms), std::future_status::timeout) << "returned while the update ran";
        h.release.set_value();
        EXPECT_EQ(removed.wait_for(10s), std::future_status::ready);
        notifier.join();
        subject.notifyObservers(QVAD_EVENT_BOARD_POWER_ON, "EX1");
        EXPECT_EQ(h.calls.load(), 1);
    }
}

}  // namespace
