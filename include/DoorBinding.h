// A proxy's door client, bound on first use without holding a lock over the
// connect: a thread that finds no client connects one of its own and
// publishes it with one atomic exchange; of two racing binders one wins and
// the other's connection is dropped. A fork while another thread binds thus
// leaves the child nothing locked: it sees no client, or a whole one.
#pragma once

#include <atomic>

#include "DoorClient.h"

class DoorBinding {
public:
    explicit DoorBinding(unsigned objectId) : objectId_(objectId) {}
    ~DoorBinding();
    DoorBinding(const DoorBinding&) = delete;
    DoorBinding& operator=(const DoorBinding&) = delete;

    // The bound client, binding it to `door` first when there is none; null
    // (errno set) when the door takes no connection.
    DoorClient* bind(const char* door) const;
    bool isBound() const { return client_.load(std::memory_order_acquire) != nullptr; }
    // The bound client, or one never bound, whose every call fails with
    // DOORERR_NOT_BOUND.
    const DoorClient& client() const;

private:
    unsigned objectId_;
    mutable std::atomic<DoorClient*> client_{nullptr};
};
