// Container numbering: which words are containers, that every container has
// a slot of its own, and that handles and words agree on the slot.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ContainerNum.h"
#include "MsgIds.h"

namespace {

// Checks that a container's packed info word, its slot in a dense table and the handle carrying
// that slot agree with one another. A table of types with their instance and sub-unit counts
// drives the full walk: numbers become a word, the word a slot, the slot a handle, and the handle
// must give the same slot back. The other tests cover the word's byte layout, refusals that leave
// output arguments untouched, and the display text.
struct Range {
    int type;
    int instances;
    int subUnits;
};

// Every container of the platform, by type.
constexpr Range kAll[] = {
    {CT_CENTERPLANE, 1, 1},   {CT_FAN_TRAY, 8, 1},       {CT_POWER_SUPPLY, 6, 1},  {CT_CSB, 2, 1},
    {CT_EXPANDER, 18, 1},     {CT_SC, 2, 1},             {CT_SC_PERIPHERAL, 2, 1}, {CT_EXPANDER_CACHE, 18, 1},
    {CT_CPU_BOARD, 18, 1},    {CT_DCPU_BOARD, 18, 1},    {CT_SPCI_BOARD, 18, 1},   {CT_HPCI_BOARD, 18, 1},
    {CT_ZPCI_BOARD, 18, 1},   {CT_CPU_ECACHE, 18, 8},    {CT_DIMM, 18, 32},        {CT_DCPU_ECACHE, 18, 4},
    {CT_HPCI_MEZZANINE, 18, 1}, {CT_HPCI_C3V, 18, 2},    {CT_HPCI_C5V, 18, 2},     {CT_ZPCI_ZRAX_DIMM, 18, 2},
    {CT_ZPCI_OPTLINK, 18, 2}, {CT_ZPCI_C3V, 18, 1},      {CT_ZPCI_C5V, 18, 1},     {CT_HPCIX_BOARD, 18, 1},
    {CT_HPCI_PROM10, 18, 1},  {CT_HPCIX_C3VX, 18, 3},    {CT_HPCIX_C3V, 18, 3},    {CT_HPCIX_C5V, 18, 1},
};

// The type sits in bits 24 to 31, the instance in 16 to 23 and the sub-unit in 8 to 15. Sub-unit 5
// of DIMM instance 3 is type 14 (0x0E), hence 0x0E030500. The getters get a low byte of 0x77 to
// show that it does not leak into the sub-unit.
TEST(ContainerNum, WordLayout) {
    EXPECT_EQ(ContainerNum::getContainerNumInfo(CT_DIMM, 3, 5), 0x0E030500u);
    EXPECT_EQ(ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 7, 0), 0x01070000u);
    EXPECT_EQ(ContainerNum::getType(0x0E030577u), 14u);
    EXPECT_EQ(ContainerNum::getInstance(0x0E030577u), 3u);
    EXPECT_EQ(ContainerNum::getSubUnit(0x0E030577u), 5u);
}

// Every container gets a slot inside the table, no two share one, and the
// slot's container handle gives the same slot back.
TEST(ContainerNum, EveryContainerHasItsOwnSlot) {
    std::set<unsigned short> seen;
    for (const Range& r : kAll) {
        for (int i = 0; i < r.instances; ++i) {
            for (int s = 0; s < r.subUnits; ++s) {
                ContainerInfo_t ci = 0;
                ASSERT_EQ(ContainerNum::getContainerNumInfo(r.type, i, s, ci), 0) << r.type << " " << i << " " << s;
                // 0xFFFF lies outside the table, so a call that returned 0 without storing a slot
                // would fail the bound check below.
                unsigned short slot = 0xFFFF;
                ASSERT_EQ(ContainerNum::calcContainerNum(ci, slot), 0);
                ASSERT_LT(slot, ContainerNum::NUM_SLOTS);
                EXPECT_TRUE(seen.insert(slot).second) << "slot " << slot << " shared, word " << std::hex << ci;
                unsigned short back = 0xFFFF;
                // The low 48 bits are filled with non-zero values, so the slot must be taken from
                // the top 16 bits alone.
                OmbrixHdl_t packet = ContainerNum::containerHandle(slot) | 0x0000020003010701ull;
                ASSERT_EQ(ContainerNum::calcContainerNum(packet, back), 0);
                EXPECT_EQ(back, slot);
            }
        }
    }
    // With no slot shared and none past the end, an equal count means that no slot is unused. The
    // counts in kAll add up to 1299, of which the DIMMs take 18 * 32 = 576, so a new type or a
    // changed count must move NUM_SLOTS with it.
    EXPECT_EQ(seen.size(), ContainerNum::NUM_SLOTS);
}

TEST(ContainerNum, LowByteIsIgnored) {
    // The two start out different, so calls that stored nothing could not make them equal.
    unsigned short a = 0, b = 1;
    ASSERT_EQ(ContainerNum::calcContainerNum(0x0E030500u, a), 0);
    ASSERT_EQ(ContainerNum::calcContainerNum(0x0E0305FFu, b), 0);
    EXPECT_EQ(a, b);
}

// Words that name no device are refused, and the slot is left alone.
TEST(ContainerNum, RefusedWords) {
    struct Case {
        int type, instance, subUnit;
    };
    const Case cases[] = {
        {28, 0, 0},                  {255, 0, 0},                {CT_CENTERPLANE, 1, 0},
        {CT_CENTERPLANE, 0, 1},      {CT_FAN_TRAY, 8, 0},        {CT_POWER_SUPPLY, 6, 0},
        {CT_CSB, 2, 0},              {CT_SC, 2, 0},              {CT_SC_PERIPHERAL, 2, 0},
        {CT_EXPANDER, 18, 0},        {CT_EXPANDER, 0, 1},        {CT_CPU_ECACHE, 0, 8},
        {CT_DIMM, 17, 32},           {CT_DIMM, 18, 0},           {CT_DCPU_ECACHE, 0, 4},
        {CT_HPCI_MEZZANINE, 0, 1},   {CT_HPCI_C3V, 0, 2},        {CT_HPCI_C5V, 0, 2},
        {CT_ZPCI_ZRAX_DIMM, 0, 2},   {CT_ZPCI_OPTLINK, 0, 2},    {CT_ZPCI_C3V, 0, 1},
        {CT_HPCIX_C3VX, 0, 3},       {CT_HPCIX_C3V, 0, 3},       {CT_HPCIX_C5V, 0, 1},
        {CT_HPCI_PROM10, 0, 1},      {CT_SPCI_BOARD, 255, 0},
    };
    for (const Case& c : cases) {
        // This form packs the numbers without checking them, which is how a refused word can be
        // built here. The form with an output argument, used below, has to refuse the same numbers
        // itself.
        ContainerInfo_t ci = ContainerNum::getContainerNumInfo(c.type, c.instance, c.subUnit);
        EXPECT_EQ(ContainerNum::validateContainerInfo(ci), KIPD_INVALID_CONTAINER_TYPE) << std::hex << ci;
        unsigned short slot = 4321;
        EXPECT_EQ(ContainerNum::calcContainerNum(ci, slot), KIPD_INVALID_CONTAINER_TYPE) << std::hex << ci;
        EXPECT_EQ(slot, 4321);
        ContainerInfo_t out = 77;
        EXPECT_EQ(ContainerNum::getContainerNumInfo(c.type, c.instance, c.subUnit, out), KIPD_INVALID_CONTAINER_TYPE);
        EXPECT_EQ(out, 77u);
    }
    ContainerInfo_t out = 77;
    EXPECT_EQ(ContainerNum::getContainerNumInfo(-1, 0, 0, out), KIPD_INVALID_CONTAINER_TYPE);
    // Cut down to one byte, 259 would become 3 and name a real DIMM board, so the range must be
    // checked before packing.
    EXPECT_EQ(ContainerNum::getContainerNumInfo(CT_DIMM, 256 + 3, 0, out), KIPD_INVALID_CONTAINER_TYPE);
    EXPECT_EQ(out, 77u);
}

TEST(ContainerNum, HandleOutsideTheTableIsRefused) {
    unsigned short slot = 9;
    EXPECT_EQ(ContainerNum::calcContainerNum(ContainerNum::containerHandle(ContainerNum::NUM_SLOTS - 1), slot), 0);
    EXPECT_EQ(slot, ContainerNum::NUM_SLOTS - 1);
    // The successful lookup above overwrote the slot, so it is set again before the refusals are
    // checked.
    slot = 9;
    // The slot field starts at bit 48, so this handle names the slot one past the end.
    EXPECT_EQ(ContainerNum::calcContainerNum(static_cast<OmbrixHdl_t>(ContainerNum::NUM_SLOTS) << 48, slot),
              KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(ContainerNum::calcContainerNum(~0ull, slot), KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(slot, 9);
}

TEST(ContainerNum, DisplayText) {
    struct Case {
        ContainerInfo_t ci;
        const char* text;
    };
    const Case cases[] = {
        {ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0), "CP"},
        {ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 7, 0), "FT7"},
        {ContainerNum::getContainerNumInfo(CT_CSB, 1, 0), "CS1"},
        {ContainerNum::getContainerNumInfo(CT_SC_PERIPHERAL, 0, 0), "SCPER0"},
        {ContainerNum::getContainerNumInfo(CT_CPU_BOARD, 4, 0), "SB4"},
        {ContainerNum::getContainerNumInfo(CT_DIMM, 3, 5), "SB3 DIMM 5"},
        {ContainerNum::getContainerNumInfo(CT_HPCI_PROM10, 17, 0), "IO17 PROM 10"},
        {ContainerNum::getContainerNumInfo(CT_HPCIX_C3VX, 2, 1), "IO2 HPCI+ C3VX cassette 1"},
        {0x1C000000u, "unknown container 0x1c000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainerNum::buildFRUTextString(c.ci), c.text);
    std::string t;
    // For an unknown type the form returning a string still yields a text with the word in hex,
    // while this one reports the failure through its result.
    EXPECT_EQ(ContainerNum::buildFRUTextString(0x1C000000u, t), KIPD_INVALID_CONTAINER_TYPE);
    EXPECT_EQ(ContainerNum::buildFRUTextString(0x01020000u, t), 0);
}

}  // namespace
