// The IOSRAM client: reads entries of a domain's IOSRAM, which the hardware
// access daemon serves as objects 545 + domain (domains 0 to 17) on
// NOKD_DOOR. An entry is named by a 32-bit key whose four bytes, most
// significant first, are four characters.
#pragma once

#include <cstdint>

#include "DoorClient.h"

class IosramCommProxy : public DoorClient {
public:
    static constexpr unsigned FIRST_OBJECT = 545;
    static constexpr unsigned LAST_OBJECT = 562;
    enum Method : unsigned { READ = 0 };
    // Longest range one read may ask for.
    static constexpr std::uint32_t MAX_READ = 65536;

    // Binds to `door` (null: NOKD_DOOR) as `object`. Throws the negated
    // message id as an int: -PASSED_WRONG_PARAM for an object outside 545 to
    // 562, -DOORCLIENTINIT_FAILED when the door cannot be bound. The third
    // argument is not used.
    explicit IosramCommProxy(unsigned object, const char* door = nullptr, char* reserved = nullptr);
    ~IosramCommProxy() override;

    // Reads `length` bytes from `offset` of the entry `key` into `buffer`:
    // 0 when exactly that range was read; otherwise the daemon's result or a
    // door status, with the buffer untouched.
    int read(std::uint32_t key, std::uint32_t offset, std::uint32_t length, void* buffer);

    // The IOSRAM object of a domain.
    static constexpr unsigned objectOf(unsigned domain) { return FIRST_OBJECT + domain; }
};
