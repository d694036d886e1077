// A small observer pair through which other code follows the FRU changes
// the daemon applies: an Observable keeps a table of observers and calls
// each one's update() with the event code and the event text.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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
    void removeObserver(Observer* o);
    // Empties every slot.
    void removeObservers();
    // Calls update(this, code, text) on every registered observer in slot
    // order, whatever the changed flag says, then clears the flag.
    void notifyObservers(QVADEvent_t code, const char* text);

    int hasChanged() const { return changed_.load(); }
    void setChanged() { changed_.store(1); }
    void clearChanged() { changed_.store(0); }
    int countObservers() const;

private:
    std::atomic<std::int32_t> changed_{0};
    // Guards the table only: notifications run outside it, so an observer
    // may run on several threads at once and may change the table itself.
    mutable std::mutex tableMutex_;
    Observer* observers_[MAX_OBSERVERS] = {};
};
