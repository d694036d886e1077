// Container numbering: how a FRU SEEPROM container is named.
//
// A container-info word carries the container type in its most significant
// byte, then the instance (the board or unit number: the expander for every
// slot-board and sub-unit type, the CSB for a CSB, ...), then the sub-unit; the
// least significant byte carries nothing and is ignored.
//
// Every valid word maps to a cache slot of its own, and a container handle is
// that slot in its two most significant bytes, so a container's word and all
// of its handles give the same slot. No two containers share a slot, not even
// containers of the mutually exclusive slot-1 board kinds of one expander: a
// tree cached for one board kind can never answer for another.
#pragma once

#include <string>

#include "ContainerType.h"

class ContainerNum {
public:
    // Containers that are not on an expander: the centerplane, 8 fan trays,
    // 6 power supplies, 2 CSBs, 2 SCs and 2 SC peripheral boards.
    static constexpr unsigned NUM_CHASSIS_SLOTS = 21;
    // Containers of one expander: the expander and its cache unit, the slot-0
    // board with 8 E-cache modules and 32 DIMMs, and every container of every
    // slot-1 board kind.
    static constexpr unsigned NUM_EXPANDER_SLOTS = 71;
    static constexpr unsigned NUM_EXPANDERS = 18;
    // Cache slots in all: 0 to NUM_SLOTS - 1.
    static constexpr unsigned NUM_SLOTS = NUM_CHASSIS_SLOTS + NUM_EXPANDERS * NUM_EXPANDER_SLOTS;

    // The parts of a word (no check).
    static constexpr unsigned getType(ContainerInfo_t ci) { return (ci >> 24) & 0xFFu; }
    static constexpr unsigned getInstance(ContainerInfo_t ci) { return (ci >> 16) & 0xFFu; }
    static constexpr unsigned getSubUnit(ContainerInfo_t ci) { return (ci >> 8) & 0xFFu; }

    // The word of (type, instance, sub-unit): 0, or KIPD_INVALID_CONTAINER_TYPE
    // when they name no container (out is then left untouched).
    static int getContainerNumInfo(int type, int instance, int subUnit, ContainerInfo_t& out);
    // The same word without the check (each part is taken modulo 256).
    static ContainerInfo_t getContainerNumInfo(int type, int instance, int subUnit);

    // 0 when the word names a container that exists on this platform: a type
    // up to 27, an instance within the unit count of its kind and a sub-unit
    // within the device count of its type. KIPD_INVALID_CONTAINER_TYPE
    // otherwise.
    static int validateContainerInfo(ContainerInfo_t ci);

    // The cache slot of a word: 0 and the slot, or KIPD_INVALID_CONTAINER_TYPE
    // for a word that names no container (slot untouched).
    static int calcContainerNum(unsigned ci, unsigned short& slot);
    static int calcContainerNum(int ci, unsigned short& slot) {
        return calcContainerNum(static_cast<unsigned>(ci), slot);
    }
    // The cache slot of a handle (its two most significant bytes): 0 and the
    // slot, or KIPD_INVAL_CACHE_HANDLE for a slot outside the table.
    static int calcContainerNum(unsigned long long handle, unsigned short& slot);
    static int calcContainerNum(unsigned long handle, unsigned short& slot) {
        return calcContainerNum(static_cast<unsigned long long>(handle), slot);
    }

    // The container handle of a slot.
    static constexpr OmbrixHdl_t containerHandle(unsigned short slot) {
        return static_cast<OmbrixHdl_t>(slot) << 48;
    }

    // The display text of the container a word names, for messages ("EX3
    // DIMM 5"); a word naming no container gets a text that shows the word.
    // 0, or KIPD_INVALID_CONTAINER_TYPE for such a word.
    static int buildFRUTextString(ContainerInfo_t ci, std::string& text);
    static std::string buildFRUTextString(ContainerInfo_t ci);
};
