// Raw register bus access of the hardware access daemon (objects 587, 588).
// Every reply may carry a log record from the daemon, which the proxy writes
// to the client's own log.
#pragma once

#include "DoorClient.h"
#include "NokdTypes.h"

class RegBusProxy : public DoorClient {
public:
    RegBusProxy(unsigned id, const char* door = NOKD_DOOR, char* unused = nullptr);
    ~RegBusProxy() override;

    int getByte(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                unsigned char& value, int last) const;
    int setByte(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                const unsigned char value, int last) const;
    int getBytes(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                 unsigned char* buffer, unsigned count, int last) const;
    int setBytes(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                 const unsigned char* buffer, unsigned count, int last) const;
    int setTimeout(long long timeout);
    int getTimeout(long long& timeout);
};
