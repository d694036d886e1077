// Types of the hardware access daemon that the proxies carry: codes sent as
// ints and the raw records of the PCI slot methods, moved as byte blocks of
// their exact size and never converted field by field.
#pragma once

#include <cstdint>

#include "hux.h"

// Which slot of an expander a board query names.
enum qmzbrdtype_t : int { QMZ_SLOT0_BOARD = 0, QMZ_SLOT1_BOARD = 1 };

// The board kind in a slot, as a component type code.
enum qmzl1bt_t : int {
    QMZ_CPU_BOARD = COMP_CPU_BOARD,
    QMZ_HPCI_BOARD = COMP_HPCI_BOARD,
    QMZ_KCPU_BOARD = COMP_KCPU_BOARD,
    QMZ_ZPCI_BOARD = COMP_ZPCI_BOARD,
    QMZ_SPCI_BOARD = COMP_SPCI_BOARD,
    QMZ_HPCIX_BOARD = COMP_HPCIX_BOARD,
    QMZ_NO_BOARD = COMP_NONE,
};

// The raw bus a byte access goes to; the daemon's business.
enum jtnm_t : int { JTNM_0 = 0, JTNM_1 = 1, JTNM_2 = 2, JTNM_3 = 3 };

// The role the hardware access daemon is told to take.
enum NOKDRoleType : int { NOKD_ROLE_UNKNOWN = 0, NOKD_ROLE_MAIN = 1, NOKD_ROLE_SPARE = 2 };

// Processor type code of a CPU board.
enum qmzp_cpu_type_t : int { QMZP_CPU_UNKNOWN = 0 };

// Status of one PCI slot, 4 bytes as the daemon sends them.
struct pci_getslot_t {
    unsigned char bytes[4];
};
// Control of one PCI slot, 4 bytes sent as they lie in memory.
struct pci_setslot_t {
    unsigned char bytes[4];
};
// One PCI slot event, 2 bytes.
struct pci_slotevent_t {
    unsigned char bytes[2];
};
static_assert(sizeof(pci_getslot_t) == 4 && sizeof(pci_setslot_t) == 4 && sizeof(pci_slotevent_t) == 2);
