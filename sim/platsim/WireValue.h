// One typed value of a door request or reply, as the simulator sees it, and
// the generic reading and writing of such values through a DoorService.
// Services decode a whole request first, so that it can be journalled and
// checked against a signature before anything acts on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DoorService;

namespace platsim {

struct WireValue {
    // i int, u unsigned, b unsigned char, c char, L long long,
    // Q unsigned long long, d double, S string, H component, B byte block
    char type = 'i';
    long long i = 0;              // i, b, c, L (and u, Q as unsigned)
    unsigned long long u = 0;
    double d = 0;
    std::string s;                // S
    std::vector<std::uint8_t> bytes;  // B, and H's marshalled form

    static WireValue Int(int v);
    static WireValue Unsigned(unsigned v);
    static WireValue UChar(unsigned char v);
    static WireValue Char(char v);
    static WireValue LongLong(long long v);
    static WireValue Double(double v);
    static WireValue String(std::string v);
    static WireValue Block(std::vector<std::uint8_t> v);

    // The value as journal text: numbers in decimal, a block as "[n]".
    std::string text() const;
};

// Reads every value left in the request in order. False when a value could
// not be read as any type (the request is then refused whole).
bool readRequest(DoorService& service, std::vector<WireValue>& values);

// The type letters of a list of values ("uiuB").
std::string typeString(const std::vector<WireValue>& values);

// Sets one reply value; 0 or a door status.
int writeReply(DoorService& service, const WireValue& value);

}  // namespace platsim
