// A PCI slot of an expander's slot-1 board: its status bits and whether an
// adapter sits in it, through the slot-1 board proxy.
#include "HuxDoors.h"
#include "Slot1CSRProxy.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

constexpr unsigned SLOT1_FIRST_OBJECT = 631;
constexpr int EXPANDERS = 18;
// Bits 15-12, 9-8 and 7-6 of the status word.
constexpr std::uint16_t STATUS_BITS = 0xF3C0;
constexpr std::uint16_t ADAPTER_FLAG = 0x8000;

unsigned exb2nokdslot1csr(int expander) { return SLOT1_FIRST_OBJECT + static_cast<unsigned>(expander); }

bool validExpander(int expander) { return expander >= 0 && expander < EXPANDERS; }

// 1 with `present` set (1 when the daemon answered non-zero), 0 when the
// question could not be asked or was refused.
int kvx_getPCIAdapterStatus(int expander, int slot, int& present) {
    return kvx::guarded([&] {
        if (!validExpander(expander)) return false;
        Slot1CSRProxy proxy(exb2nokdslot1csr(expander), NOKD_DOOR);
        hux::YesNo answer = hux::NO;
        if (proxy.getAdapterStatus(static_cast<hux::Slot>(slot), answer) != 0) return false;
        present = answer != 0 ? 1 : 0;
        return true;
    });
}

}  // namespace

extern "C" int kvx_getPCICassetteStatus(int exp, int slot, kvx_pci_getslot* status) {
    const kvx::QueryLimit limit;
    if (status == nullptr) return 0;
    return kvx::guarded([&] {
        if (!validExpander(exp)) return false;
        pci_getslot_t raw{};
        {
            Slot1CSRProxy proxy(exb2nokdslot1csr(exp), NOKD_DOOR);
            if (proxy.getPCIStatus(static_cast<hux::Slot>(slot), raw) != 0) return false;
        }
        // The status word is the record's first two bytes, most significant first.
        const auto word = static_cast<std::uint16_t>(raw.bytes[0] << 8 | raw.bytes[1]);
        status->word0 = static_cast<std::uint16_t>((status->word0 & ~STATUS_BITS) | (word & STATUS_BITS));
        status->word1 = static_cast<std::uint16_t>(status->word1 & ~ADAPTER_FLAG);
        int present = 0;
        // The adapter flag is set when the daemon answers 0.
        if (kvx_getPCIAdapterStatus(exp, slot, present) == 1 && present == 0)
            status->word1 = static_cast<std::uint16_t>(status->word1 | ADAPTER_FLAG);
        return true;
    });
}
