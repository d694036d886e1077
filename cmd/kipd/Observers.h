// A small observer pair through which other code follows the FRU changes
// the daemon applies: an Observable keeps a table of observers and calls
// each one's update() with the event code and the event text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "QVADEvent.h"

class Observable;

class Observer {
public:
    virtual ~Observer() = default;
    // Called on the door thread that handled the event; several threads may
    // call it at once. `text` is the caller's buffer, valid only during the call.
    virtual void update(Observable* source, QVADEvent_t code, const char* text) = 0;
};

class Observable {
public:
    // The table holds one observer.
    static constexpr int MAX_OBSERVERS = 1;

    Observable() = default;
    // Observers are not owned: nothing is freed here.
    virtual ~Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Stores `o` in the first empty slot; nothing when it is already there
    // or no slot is empty.
    void addObserver(Observer* o);
    // Empties the first slot holding `o`; nothing when it is not there.
    // Returns once no other thread is still inside `o`'s update, so `o` is
    // never called after this returns (an update that removes its own
    // observer is not waited for).
    void removeObserver(Observer* o);
    // Empties every slot; returns, like removeObserver, once no other
    // thread is inside an update.
    void removeObservers();
    // Calls update(this, code, text) on every registered observer in slot
    // order, whatever the changed flag says, then clears the flag.
    void notifyObservers(QVADEvent_t code, const char* text);

    int hasChanged() const { return changed_.load(); }
    void setChanged() { changed_.store(1); }
    void clearChanged() { changed_.store(0); }
    int countObservers() const;

private:
    // Waits (lock held) until no thread but this one runs an update of `o`
    // (of any observer when null).
    void waitForOtherCalls(std::unique_lock<std::mutex>& lock, const Observer* o);

    std::atomic<std::int32_t> changed_{0};
    // Guards the table and the calls in progress: notifications run outside
    // it, so an observer may run on several threads at once and may change
    // the table itself.
    mutable std::mutex tableMutex_;
    std::condition_variable callDone_;
    Observer* observers_[MAX_OBSERVERS] = {};
    // The updates running now, with the thread running each.
    std::vector<std::pair<Observer*, std::thread::id>> calls_;
};
