/*
 * Sends FRU tree operations through a door and returns one int for each. A table built at compile
 * time holds the argument counts of each operation; request() looks the operation up there,
 * refuses a call of the wrong shape, binds, then sends the id, the numbers and the masks in that
 * order. Door errors and the service's own result share the returned int.
 */
#include "FRUTreeProxy.h"

#include <array>

#include "DoorClient.h"
#include "DoorStatus.h"

namespace {

constexpr std::array kOps{
#define FRU_TREE_INFO(name, id, numbers, masks) FRUTreeOpInfo{FRUTreeOp::name, #name, numbers, masks},
    FRU_TREE_OPERATIONS(FRU_TREE_INFO)
#undef FRU_TREE_INFO
};

// The list is indexed by method id: keep ids dense and in order.
constexpr bool idsAreDense() {
    // With ids 0, 1, 3 the check fails at i = 2, where the lookup by id would give the wrong
    // entry.
    for (std::size_t i = 0; i < kOps.size(); ++i) {
        if (static_cast<std::size_t>(kOps[i].op) != i) {
            return false;
        }
    }
    return true;
}
static_assert(idsAreDense(), "FRU tree operation ids must be 0, 1, 2, ... in list order");

}  // namespace

const FRUTreeOpInfo* fruTreeOpInfo(unsigned id) { return id < kOps.size() ? &kOps[id] : nullptr; }

unsigned fruTreeOpCount() { return static_cast<unsigned>(kOps.size()); }

FRUTreeProxy::FRUTreeProxy(unsigned object, const char* door) : door_(door ? door : ""), binding_(object) {
    int status = 0;
    // The status is dropped on purpose of the signature: request() binds again and reports a
    // failure to its caller.
    bind(status);
}

FRUTreeProxy::~FRUTreeProxy() = default;

const DoorClient* FRUTreeProxy::bind(int& status) {
    status = 0;
    if (door_.empty()) {
        status = DOORERR_INVALID;
        return nullptr;
    }
    const DoorClient* client = binding_.bind(door_.c_str());
    if (client == nullptr) status = DOORERR_CONNECT;
    return client;
}

int FRUTreeProxy::request(FRUTreeOp op, std::initializer_list<int> numbers,
                          std::initializer_list<unsigned> masks) {
    const FRUTreeOpInfo* info = fruTreeOpInfo(static_cast<unsigned>(op));
    if (!info || static_cast<int>(numbers.size()) != info->numbers ||
        static_cast<int>(masks.size()) != info->masks) {
        return DOORERR_INVALID;
    }
    int r = 0;
    const DoorClient* client = bind(r);
    if (!client) {
        return r;
    }
    // The client keeps each thread's call apart, so calls need no lock here.
    const DoorClient& c = *client;
    r = c.setMethodID(static_cast<unsigned>(op));
    // The first non-zero status skips the remaining parameters and the call, and is what the
    // caller gets.
    for (int n : numbers) {
        if (r == 0) {
            r = c.setParam(n);
        }
    }
    for (unsigned m : masks) {
        if (r == 0) {
            r = c.setParam(m);
        }
    }
    if (r == 0) {
        r = c.MakeDoorCall();
    }
    if (r != 0) {
        return r;
    }
    int result = 0;
    // A reply that cannot be read returns the read status, not the zero in result.
    if (int f = c.getReturn(result); f != 0) {
        return f;
    }
    return result;
}
