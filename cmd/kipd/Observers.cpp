/*
 * Keeps a small table of observers and runs their updates outside the table's lock, so an update
 * may itself add or remove observers. Each update in progress is listed in calls_ with its thread.
 * Removal empties the slot first and then sleeps on callDone_ until the other threads have left
 * the update.
 */
#include "Observers.h"

#include <algorithm>
#include <array>

void Observable::addObserver(Observer* o) {
    if (!o) {
        return;
    }
    std::lock_guard<std::mutex> lock(tableMutex_);
    if (std::find(std::begin(observers_), std::end(observers_), o) != std::end(observers_)) {
        return;
    }
    // With a single slot, a second observer is dropped without notice while the first one is
    // registered.
    auto slot = std::find(std::begin(observers_), std::end(observers_), nullptr);
    if (slot != std::end(observers_)) {
        *slot = o;
    }
}

void Observable::removeObserver(Observer* o) {
    if (!o) {
        return;
    }
    std::unique_lock<std::mutex> lock(tableMutex_);
    auto slot = std::find(std::begin(observers_), std::end(observers_), o);
    if (slot != std::end(observers_)) {
        *slot = nullptr;
    }
    // Waits even when the slot was not found: another thread may have emptied it while an update
    // of `o` still runs.
    waitForOtherCalls(lock, o);
}

void Observable::removeObservers() {
    std::unique_lock<std::mutex> lock(tableMutex_);
    std::fill(std::begin(observers_), std::end(observers_), nullptr);
    waitForOtherCalls(lock, nullptr);
}

void Observable::waitForOtherCalls(std::unique_lock<std::mutex>& lock, const Observer* o) {
    const auto self = std::this_thread::get_id();
    callDone_.wait(lock, [&] {
        return std::none_of(calls_.begin(), calls_.end(), [&](const auto& call) {
            // Counting this thread's own calls would deadlock an update that removes its observer,
            // as it would wait for its own return.
            return (o == nullptr || call.first == o) && call.second != self;
        });
    });
}

void Observable::notifyObservers(QVADEvent_t code, const char* text) {
    const auto self = std::this_thread::get_id();
    for (int i = 0; i < MAX_OBSERVERS; ++i) {
        Observer* o = nullptr;
        {
            // Taken from the table at the moment of its call, and counted
            // as running until it returns, for removeObserver to wait on.
            std::lock_guard<std::mutex> lock(tableMutex_);
            o = observers_[i];
            if (!o) continue;
            // Listed under the same lock that read the slot, so a removal either empties the slot
            // first or finds the call here.
            calls_.emplace_back(o, self);
        }
        // Ends the call's count however update leaves.
        struct CallEnd {
            Observable& table;
            std::pair<Observer*, std::thread::id> call;
            ~CallEnd() {
                {
                    std::lock_guard<std::mutex> lock(table.tableMutex_);
                    // Erases one entry only: a nested notification on the same thread lists an
                    // equal pair of its own.
                    table.calls_.erase(std::find(table.calls_.begin(), table.calls_.end(), call));
                }
                table.callDone_.notify_all();
            }
        } end{*this, {o, self}};
        o->update(this, code, text);
    }
    clearChanged();
}

int Observable::countObservers() const {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return static_cast<int>(std::count_if(std::begin(observers_), std::end(observers_),
                                          [](const Observer* o) { return o != nullptr; }));
}
