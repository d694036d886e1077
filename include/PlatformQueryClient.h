// What the clients of the platform's configuration services share: a door
// client bound on first use (so construction never fails), one synchronous
// call per query, the reply's int result first and the values after it.
#pragma once

#include <bitset>
#include <string>

#include "DoorBinding.h"
#include "DoorClient.h"

class PlatformQueryClient {
public:
    PlatformQueryClient(const char* door, unsigned object);
    virtual ~PlatformQueryClient() = default;
    PlatformQueryClient(const PlatformQueryClient&) = delete;
    PlatformQueryClient& operator=(const PlatformQueryClient&) = delete;

protected:
    // Starts a request: 0, or the door status when the service is not there.
    int begin(unsigned method) const;
    // Sends it and takes the int result: the service's result, or a door status.
    int finish() const;
    const DoorClient& client() const { return binding_.client(); }

    // The common shapes: a query without values of its own but those that
    // begin() callers add, answering one value.
    template <class T>
    int take(T& out) const {
        T v{};
        if (int st = client().getReturn(v); st != 0) return st;
        out = v;
        return 0;
    }
    int takeSet(std::bitset<18>& out) const {
        unsigned mask = 0;
        if (int st = client().getReturn(mask); st != 0) return st;
        out = std::bitset<18>(mask & 0x3FFFFu);
        return 0;
    }

private:
    std::string door_;
    DoorBinding binding_;
};
