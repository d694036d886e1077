// Thread-specific data over a value type: a shared initial value, guarded by
// a mutex, and for every thread that asks a private copy made from it. Used
// with strings by the component descriptor, whose inline copy and
// destruction run this code.
//
// Failures of the mutex or of an allocation are logged and thrown as an int
// holding the message id, except in the destructor, which never throws: a
// failure there is only logged.
#pragma once

#include <pthread.h>

#include <exception>
#include <memory>
#include <new>

#include "MasterTSD.h"
#include "MsgLib.h"

template <class T>
class TSD : public MasterTSD {
public:
    TSD() { initMutex(); }

    TSD(const TSD& source) : MasterTSD(source) {
        initMutex();
        Lock lock(source.mutex_);
        if (source.initial_) {
            setInitializer(*source.initial_);
        }
    }

    TSD& operator=(const TSD& source) {
        if (this != &source) {
            std::unique_ptr<T> copy;
            {
                Lock lock(source.mutex_);
                if (source.initial_) {
                    copy = allocate(*source.initial_);
                }
            }
            Lock lock(mutex_);
            initial_ = std::move(copy);
        }
        return *this;
    }

    ~TSD() override {
        int err = pthread_mutex_destroy(&mutex_);
        if (err != 0) {
            MSG_LOG("TSD", MSG_ERROR, PTHREAD_MUTEX_DESTROY_FAILED, "TSD<T>::~TSD", err);
        }
    }

    // Stores a copy of `value` as the shared initial value.
    void setInitializer(const T& value) {
        Lock lock(mutex_);
        if (!initial_) {
            initial_ = allocate(T());
        }
        *initial_ = value;
    }

    bool hasInitializer() const {
        Lock lock(mutex_);
        return initial_ != nullptr;
    }

    // A copy of the shared initial value (a default value when none is set).
    T getInitializer() const {
        Lock lock(mutex_);
        return initial_ ? *initial_ : T();
    }

    // The calling thread's own value, made from the initial value the first
    // time the thread asks.
    T& get() const {
        if (void* mine = getThreadValue()) {
            return *static_cast<T*>(mine);
        }
        std::shared_ptr<T> fresh(allocate(getInitializer()).release());
        return *static_cast<T*>(setThreadValue(std::move(fresh)));
    }

    // Replaces the calling thread's own value.
    void set(const T& value) const { get() = value; }

protected:
    // The mutex guarding the initial value, for a derived holder that must
    // hold it across several steps.
    pthread_mutex_t& nativeMutex() const { return mutex_; }

private:
    // Holds a pthread mutex for one scope; a failure is thrown as an int.
    class Lock {
    public:
        explicit Lock(pthread_mutex_t& m) : m_(m) {
            int err = pthread_mutex_lock(&m_);
            if (err != 0) {
                MSG_LOG("TSD", MSG_ERROR, PTHREAD_MUTEX_LOCK_FAILED, "TSD<T>", err);
                throw static_cast<int>(PTHREAD_MUTEX_LOCK_FAILED);
            }
        }
        ~Lock() noexcept(false) {
            int err = pthread_mutex_unlock(&m_);
            if (err != 0) {
                MSG_LOG("TSD", MSG_ERROR, PTHREAD_MUTEX_UNLOCK_FAILED, "TSD<T>", err);
                if (std::uncaught_exceptions() == 0) {
                    throw static_cast<int>(PTHREAD_MUTEX_UNLOCK_FAILED);
                }
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pthread_mutex_t& m_;
    };

    void initMutex() {
        int err = pthread_mutex_init(&mutex_, nullptr);
        if (err != 0) {
            MSG_LOG("TSD", MSG_ERROR, PTHREAD_MUTEX_INIT_FAILED, "TSD<T>", err);
            throw static_cast<int>(PTHREAD_MUTEX_INIT_FAILED);
        }
    }

    static std::unique_ptr<T> allocate(const T& value) {
        std::unique_ptr<T> p(new (std::nothrow) T(value));
        if (!p) {
            MSG_LOG("TSD", MSG_ERROR, MEM_ALLOC_FAILED, "TSD<T>::init");
            throw static_cast<int>(MEM_ALLOC_FAILED);
        }
        return p;
    }

    std::unique_ptr<T> initial_;
    mutable pthread_mutex_t mutex_;
};
