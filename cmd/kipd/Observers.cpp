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
    auto slot = std::find(std::begin(observers_), std::end(observers_), nullptr);
    if (slot != std::end(observers_)) {
        *slot = o;
    }
}

void Observable::removeObserver(Observer* o) {
    if (!o) {
        return;
    }
    std::lock_guard<std::mutex> lock(tableMutex_);
    auto slot = std::find(std::begin(observers_), std::end(observers_), o);
    if (slot != std::end(observers_)) {
        *slot = nullptr;
    }
}

void Observable::removeObservers() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    std::fill(std::begin(observers_), std::end(observers_), nullptr);
}

void Observable::notifyObservers(QVADEvent_t code, const char* text) {
    std::array<Observer*, MAX_OBSERVERS> current;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        std::copy(std::begin(observers_), std::end(observers_), current.begin());
    }
    for (Observer* o : current) {
        if (o) {
            o->update(this, code, text);
        }
    }
    clearChanged();
}

int Observable::countObservers() const {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return static_cast<int>(std::count_if(std::begin(observers_), std::end(observers_),
                                          [](const Observer* o) { return o != nullptr; }));
}
