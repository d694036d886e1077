// Which container the FRU data service reads for a component: the record
// of any component (door method 33) and the kind of a cassette, over an
// in-memory container store that records every container it is asked for.
#include <gtest/gtest.h>

#include <cstring>

#include "FRUData.h"
#include "FakeContainerReader.h"
#include "HUXComponent.h"
#include "MsgLib.h"

namespace {

// The type goes into bits 24 to 31, the instance into 16 to 23 and the sub-unit into 8 to 15, with
// the low byte zero: instance 2 and sub-unit 15 give 0x020F00 below the type. The casts come
// before the shifts so that a type of 128 or more cannot shift into the sign bit of an int.
unsigned word(int type, int inst, int sub) {
    return (static_cast<unsigned>(type) << 24) | (static_cast<unsigned>(inst) << 16) | (static_cast<unsigned>(sub) << 8);
}

// b0, b1 and b2 become sub-numbers 0, 1 and 2. A carrier that is left out becomes COMP_NONE, which
// the "carrier unknown" case relies on.
HUXComponent component(int location, int type, int number, int b0 = 0, int b1 = 0, int b2 = 0,
                       int carrier = COMP_NONE) {
    HUXComponent c(location, type, number);
    c.setSub(0, b0);
    c.setSub(1, b1);
    c.setSub(2, b2);
    c.setCarrier(carrier);
    return c;
}

// expectedWord is the container that must be opened. The refusal test fills it with 0 and does not
// compare it.
struct PlaceCase {
    const char* what;
    HUXComponent component;
    unsigned expectedWord;
};

// The stores are empty, so every read fails, but the store still logs the container it was asked
// for, and that log is compared. E-cache 3/0 must give sub-unit 7 and 0/1 must give 0, which both
// fit 2 * first + 1 - second. The zrax DIMM at 5/5/1 gives its third number, 1, while a cassette
// gives its first. A 3V cassette without a carrier falls back to the HPCI container.
TEST(ComponentRecord, EachComponentKindReadsItsContainer) {
    const PlaceCase cases[] = {
        {"slot-0 CPU board", component(LOC_SLOT0, COMP_CPU_BOARD, 3), word(CT_CPU_BOARD, 3, 0)},
        {"HPCI board", component(LOC_SLOT1, COMP_HPCI_BOARD, 3), word(CT_HPCI_BOARD, 3, 0)},
        {"slot-1 CPU board", component(LOC_SLOT1, COMP_KCPU_BOARD, 4), word(CT_DCPU_BOARD, 4, 0)},
        {"zpci board", component(LOC_SLOT1, COMP_ZPCI_BOARD, 5), word(CT_ZPCI_BOARD, 5, 0)},
        {"HPCIX board", component(LOC_SLOT1, COMP_HPCIX_BOARD, 6), word(CT_HPCIX_BOARD, 6, 0)},
        {"expander", component(LOC_EXPANDER, COMP_EXPANDER, 17), word(CT_EXPANDER, 17, 0)},
        {"CSB", component(LOC_CSB, COMP_CSB, 1), word(CT_CSB, 1, 0)},
        {"centerplane", component(LOC_CENTERPLANE, COMP_CENTERPLANE, 0), word(CT_CENTERPLANE, 0, 0)},
        {"SC", component(LOC_SC, COMP_SC_BOARD, 1), word(CT_SC, 1, 0)},
        {"fan tray", component(LOC_FAN_TRAY, COMP_FAN_TRAY, 7), word(CT_FAN_TRAY, 7, 0)},
        {"power supply", component(LOC_POWER_SUPPLY, COMP_POWER_SUPPLY, 5), word(CT_POWER_SUPPLY, 5, 0)},
        {"DIMM 1/3/2", component(LOC_SLOT0, COMP_DIMM, 2, 1, 3, 2), word(CT_DIMM, 2, 15)},
        {"DIMM 3/7/0", component(LOC_SLOT0, COMP_DIMM, 2, 3, 7, 0), word(CT_DIMM, 2, 31)},
        {"slot-0 E-cache 3/0", component(LOC_SLOT0, COMP_ECACHE, 8, 3, 0), word(CT_CPU_ECACHE, 8, 7)},
        {"slot-1 E-cache 0/1", component(LOC_SLOT1, COMP_ECACHE, 8, 0, 1), word(CT_DCPU_ECACHE, 8, 0)},
        {"3V cassette on HPCIX", component(LOC_SLOT1, COMP_C3V_CASSETTE, 9, 2, 0, 0, COMP_HPCIX_BOARD),
         word(CT_HPCIX_C3V, 9, 2)},
        {"3V cassette on zpci", component(LOC_SLOT1, COMP_C3V_CASSETTE, 9, 0, 0, 0, COMP_ZPCI_BOARD),
         word(CT_ZPCI_C3V, 9, 0)},
        {"3V cassette on HPCI", component(LOC_SLOT1, COMP_C3V_CASSETTE, 9, 1, 0, 0, COMP_HPCI_BOARD),
         word(CT_HPCI_C3V, 9, 1)},
        {"3V cassette, carrier unknown", component(LOC_SLOT1, COMP_C3V_CASSETTE, 9, 1), word(CT_HPCI_C3V, 9, 1)},
        {"5V cassette on HPCIX", component(LOC_SLOT1, COMP_C5V_CASSETTE, 9, 0, 0, 0, COMP_HPCIX_BOARD),
         word(CT_HPCIX_C5V, 9, 0)},
        {"5V cassette on zpci", component(LOC_SLOT1, COMP_C5V_CASSETTE, 9, 0, 0, 0, COMP_ZPCI_BOARD),
         word(CT_ZPCI_C5V, 9, 0)},
        {"5V cassette on HPCI", component(LOC_SLOT1, COMP_C5V_CASSETTE, 9, 1, 0, 0, COMP_HPCI_BOARD),
         word(CT_HPCI_C5V, 9, 1)},
        {"3VX cassette", component(LOC_SLOT1, COMP_C3VX_CASSETTE, 9, 2), word(CT_HPCIX_C3VX, 9, 2)},
        {"optical link card", component(LOC_SLOT1, COMP_OPTLINK, 9, 1), word(CT_ZPCI_OPTLINK, 9, 1)},
        {"HPCI mezzanine", component(LOC_SLOT1, COMP_HPCI_MEZZANINE, 10), word(CT_HPCI_MEZZANINE, 10, 0)},
        {"PROM 10", component(LOC_SLOT1, 32, 10), word(CT_HPCI_PROM10, 10, 0)},
        {"SC peripheral board", component(LOC_SC_PERIPHERAL, COMP_SC_PERIPHERAL, 1), word(CT_SC_PERIPHERAL, 1, 0)},
        {"zrax DIMM", component(LOC_SLOT1, COMP_ZRAX_DIMM, 11, 5, 5, 1), word(CT_ZPCI_ZRAX_DIMM, 11, 1)},
        {"expander cache unit", component(LOC_EXPANDER, COMP_EXPANDER_CACHE, 12, 3, 3, 0),
         word(CT_EXPANDER_CACHE, 12, 0)},
        // Kinds without a record through this path name the invalid type,
        // which the container layer refuses.
        {"SPCI board", component(LOC_SLOT1, COMP_SPCI_BOARD, 13), word(CT_INVALID, 13, 0)},
        {"code 1", component(LOC_SLOT0, 1, 13), word(CT_INVALID, 13, 0)},
        {"code 33", component(LOC_SLOT1, 33, 13), word(CT_INVALID, 13, 0)},
        {"no kind", component(LOC_SLOT1, COMP_NONE, 13), word(CT_INVALID, 13, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case keeps the log to one entry, so the size check below also
        // catches a second container being tried after the first fails.
        FakeContainerReader store;
        FRUData data(store);
        man_rec rec;
        // The marker byte fills the whole record first, so a write to the checked byte on the
        // failing path would show.
        std::memset(&rec, 0x19, sizeof rec);
        EXPECT_EQ(data.getManRec(c.component, rec), KIPD_READ_SEEPROM_FAILED);
        ASSERT_EQ(store.opened().size(), 1u);
        EXPECT_EQ(store.opened()[0], c.expectedWord) << std::hex << store.opened()[0];
        EXPECT_EQ(rec.description[0], 0x19) << "a failed read leaves the record alone";
    }
}

// These components are refused before the store is asked for anything. The limits lie just past
// accepted values: expander 17 is read in the test above and 18 is refused here. Only a non-zero
// result is required, since the test does not fix which code each refusal gives.
TEST(ComponentRecord, InvalidComponentsReadNothing) {
    const PlaceCase cases[] = {
        {"expander 18", component(LOC_EXPANDER, COMP_EXPANDER, 18), 0},
        {"negative kind", component(LOC_SLOT0, -3, 1), 0},
        {"no location", component(-1, COMP_EXPANDER, 1), 0},
        {"cassette outside slot 1", component(LOC_SLOT0, COMP_C3V_CASSETTE, 1), 0},
        {"cassette place 4", component(LOC_SLOT1, COMP_C3V_CASSETTE, 1, 4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeContainerReader store;
        FRUData data(store);
        man_rec rec{};
        EXPECT_NE(data.getManRec(c.component, rec), 0);
        EXPECT_TRUE(store.opened().empty());
    }
}

// The payload has 183 bytes and the record 184: bytes 0 to 160 keep their place, record byte 161
// is padding, and payload bytes 161 to 182 move up by one to 162 to 183.
TEST(ComponentRecord, RecordOfAComponentIsTheManufacturingRecord) {
    FakeContainerReader store;
    const auto payload = patternPayload(77);
    store.add(word(CT_DIMM, 2, 15), manRecContainer(payload));
    FRUData data(store);
    man_rec rec;
    // The record is filled with 0x5E rather than zeroed, so that a pad byte left alone can be told
    // from one that was cleared.
    std::memset(&rec, 0x5E, sizeof rec);
    ASSERT_EQ(data.getManRec(component(LOC_SLOT0, COMP_DIMM, 2, 1, 3, 2), rec), 0);
    const auto* b = reinterpret_cast<const unsigned char*>(&rec);
    EXPECT_EQ(std::memcmp(b, payload.data(), 161), 0);
    EXPECT_EQ(b[161], 0x5E) << "in process the pad byte keeps the caller's value";
    EXPECT_EQ(std::memcmp(b + 162, payload.data() + 161, 22), 0);
}

// The cassette container by carrier board and component kind; 0 where the
// combination names none.
unsigned cassetteWord(int type, int carrier, int exp, int b0) {
    // -1 stands for no container. The optical link card has one only on a ZPCI board.
    // COMP_C3VX_CASSETTE falls through to -1 on every carrier, although a record lookup by
    // component does find a container for it.
    const int t = type == COMP_C3V_CASSETTE   ? (carrier == COMP_HPCI_BOARD    ? CT_HPCI_C3V
                                                 : carrier == COMP_HPCIX_BOARD ? CT_HPCIX_C3V
                                                 : carrier == COMP_ZPCI_BOARD  ? CT_ZPCI_C3V
                                                                               : -1)
                  : type == COMP_C5V_CASSETTE ? (carrier == COMP_HPCI_BOARD    ? CT_HPCI_C5V
                                                 : carrier == COMP_HPCIX_BOARD ? CT_HPCIX_C5V
                                                 : carrier == COMP_ZPCI_BOARD  ? CT_ZPCI_C5V
                                                                               : -1)
                  : type == COMP_OPTLINK      ? (carrier == COMP_ZPCI_BOARD ? CT_ZPCI_OPTLINK : -1)
                                              : -1;
    // 0 cannot be mistaken for a real container here, because the caller passes expander 6, which
    // alone sets bits in the word.
    return t < 0 ? 0 : word(t, exp, b0);
}

// Five kinds on seven carriers make 35 pairs, of which seven name a container: three for 3V, three
// for 5V and one for the optical link card. The other 28 must be refused without a read. Unlike
// the record lookup, the kind lookup has no fallback for an unknown carrier, so a 3V cassette on
// COMP_NONE is refused too.
TEST(CassetteKind, CarrierAndKindChooseTheContainer) {
    const int types[] = {COMP_C3V_CASSETTE, COMP_C5V_CASSETTE, COMP_C3VX_CASSETTE, COMP_OPTLINK, COMP_DIMM};
    const int carriers[] = {COMP_CPU_BOARD, COMP_HPCI_BOARD, COMP_KCPU_BOARD, COMP_ZPCI_BOARD,
                            COMP_SPCI_BOARD, COMP_HPCIX_BOARD, COMP_NONE};
    for (int type : types) {
        for (int carrier : carriers) {
            SCOPED_TRACE("type " + std::to_string(type) + " on carrier " + std::to_string(carrier));
            FakeContainerReader store;
            FRUData data(store);
            // The starting kind is not a cassette kind, so a value written on either failing path
            // would be noticed.
            hux::HUXComponentType_t kind = COMP_EXPANDER;
            const int rc = data.getSubFRUType(component(LOC_SLOT1, type, 6, 1, 0, 0, carrier), kind);
            const unsigned want = cassetteWord(type, carrier, 6, 1);
            EXPECT_EQ(kind, COMP_EXPANDER) << "the kind is written only on success";
            // A refused pair and a failed read give different codes, so a caller can tell a wrong
            // question from a container that did not answer.
            if (want == 0) {
                EXPECT_EQ(rc, INVALID_ARG_RECEIVED);
                EXPECT_TRUE(store.opened().empty());
            } else {
                EXPECT_EQ(rc, KIPD_READ_SEEPROM_FAILED) << "the lookup's result as it is";
                ASSERT_EQ(store.opened().size(), 1u);
                EXPECT_EQ(store.opened()[0], want);
            }
        }
    }
}

struct ShortNameCase {
    const char* shortName;
    int expectedKind;
};

// The name in the record decides, not the kind asked for: the lookup asks for a 3V cassette in a
// 3V container, and "C5V" still gives COMP_C5V_CASSETTE. The cases need a match on the start of
// the name that ignores case, with C3VX tried before C3V, since "C3VX" also begins with "C3V". A
// name that matches nothing is still a success and gives COMP_NONE.
TEST(CassetteKind, ShortNameDecidesTheKind) {
    const ShortNameCase cases[] = {
        {"C3VX", COMP_C3VX_CASSETTE}, {"c3vx-2", COMP_C3VX_CASSETTE}, {"C3V", COMP_C3V_CASSETTE},
        {"C3V ", COMP_C3V_CASSETTE},  {"C5V", COMP_C5V_CASSETTE},     {"PARS", COMP_OPTLINK},
        {"C3", COMP_NONE},            {"", COMP_NONE},                {"XC3V", COMP_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortName);
        FakeContainerReader store;
        auto payload = patternPayload(1);
        // The short name takes the last 16 payload bytes, 167 to 182. They are cleared first so
        // that no pattern bytes follow a shorter name.
        std::memset(payload.data() + 167, 0, 16);
        // strlen leaves out the terminator, which the cleared field supplies. A name used here
        // must stay within 16 bytes.
        std::memcpy(payload.data() + 167, c.shortName, std::strlen(c.shortName));
        store.add(word(CT_HPCI_C3V, 6, 0), manRecContainer(payload));
        FRUData data(store);
        hux::HUXComponentType_t kind = COMP_EXPANDER;
        EXPECT_EQ(data.getSubFRUType(component(LOC_SLOT1, COMP_C3V_CASSETTE, 6, 0, 0, 0, COMP_HPCI_BOARD), kind), 0);
        EXPECT_EQ(kind, c.expectedKind);
    }
}

}  // namespace
