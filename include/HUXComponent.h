// The component descriptor: the identity of one FRU (location code,
// component type, unit number, a per-kind sub-unit field and the carrier
// board kind), built from a component name such as "EX7", "SCPER0",
// "2 IO3" or "7 IO3/C3V2", and marshalled whole by the door classes.
#pragma once

#include <cstdint>
#include <string>

#include "TSD.h"
#include "hux.h"

class HUXComponent {
public:
    // Wire size of a marshalled descriptor.
    static constexpr int WIRE_SIZE = 20;
    // Longest component name initComponent reads; a longer one is refused.
    static constexpr int MAX_NAME = 64;

    HUXComponent();
    HUXComponent(int location, int type, int number);

    // Parses a component name (an optional leading type number, then the
    // name): 0, or -1 for a name that does not parse or is out of range.
    // A refused name leaves the descriptor as a default one (no location,
    // so its kind word is empty) rather than half filled.
    //
    //   name  := [kind ws+] ( unit num | ("SB"|"IO") num
    //                       | "IO" num "/" ("C3V"|"C5V"|"PARS") [num] | "CP" ["0"] )
    //   unit  := "FT" | "PS" | "CS" | "EX" | "SC" | "SCPER"
    //   kind  := a slot board kind (0, 2, 4, 5, 6, 7); on an IO board it is
    //            the board's type, on a cassette or card its carrier
    // Letters are taken in either case; white space may surround the name.
    int initComponent(const char* name);
    // Range checks of the fields for their location: 0 when valid, else -1.
    int validate() const;

    int getLocation() const { return location_; }
    int getType() const { return type_; }
    int getNumber() const { return number_; }
    int getSub(int i) const { return (i >= 0 && i < 3) ? sub_[i] : -1; }
    int getCarrier() const { return carrier_; }
    void setLocation(int v) { location_ = v; }
    void setType(int v) { type_ = v; }
    void setNumber(int v) { number_ = v; }
    void setSub(int i, int v) { if (i >= 0 && i < 3) sub_[i] = static_cast<std::int8_t>(v); }
    void setCarrier(int v) { carrier_ = v; }

    // The kind word: "ft", "ps", "cs", "ex", "sc", "scper", "sb", "io",
    // "c3v", "c5v", "pars", "cp" (empty when the location is unknown).
    std::string fruID() const;
    // The slot text ("SB5", "IO3", "EX7", ...).
    std::string slotID() const;
    // The display text used in messages; for a slot-1 board or a cassette
    // of known kind it carries the kind in front ("7 IO3/C3V2"), so it parses
    // back to the same descriptor.
    std::string msgString() const;
    // The name the descriptor was built from (empty when none), as the
    // calling thread's own copy: the pointer stays valid on this thread
    // until its next getText on this descriptor, whatever other threads do.
    const char* getText() const;

    // Door marshalling: WIRE_SIZE bytes, little-endian.
    void marshal(unsigned char out[WIRE_SIZE]) const;
    // 0, or -1 when the bytes do not describe a component (fields kept).
    int unmarshal(const unsigned char in[WIRE_SIZE]);

    bool operator==(const HUXComponent& o) const;

private:
    std::int32_t location_ = -1;
    std::int32_t type_ = COMP_NONE;
    std::int32_t number_ = -1;
    std::int8_t sub_[3] = {0, 0, 0};
    std::int32_t carrier_ = COMP_NONE;
    TSD<std::string> text_;
};
