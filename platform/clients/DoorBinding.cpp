#include "DoorBinding.h"

#include <memory>

namespace {

// Made at load, never bound: what an unbound binding hands out.
const DoorClient unboundClient;

}  // namespace

DoorBinding::~DoorBinding() { delete client_.load(std::memory_order_acquire); }

DoorClient* DoorBinding::bind(const char* door) const {
    if (DoorClient* bound = client_.load(std::memory_order_acquire)) return bound;
    auto fresh = std::make_unique<DoorClient>();
    if (fresh->doorClientInit(door, objectId_, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR) != 0)
        return nullptr;
    DoorClient* expected = nullptr;
    if (client_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return expected;  // another thread bound first: ours is dropped
}

const DoorClient& DoorBinding::client() const {
    const DoorClient* bound = client_.load(std::memory_order_acquire);
    return bound != nullptr ? *bound : unboundClient;
}
