/*
 * Checks how HUXComponent turns a platform name such as "7 IO3/C3V2" into fields, and how those
 * fields are validated, displayed, copied and sent. The parse tests run over tables of names, the
 * validate tests set fields directly, and the wire tests compare marshalled bytes and spoil them
 * one at a time. The last test sends descriptors through a real door to an echo service, which
 * joins marshal and unmarshal with DoorClient and DoorServer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "HUXComponent.h"
#include "TempDir.h"

namespace {

// For a cassette name, number is the IO slot, sub0 the cassette's own number and carrier the kind
// given by the leading digit. "7 IO3/C3V2" therefore expects number 3, sub0 2 and carrier
// COMP_HPCIX_BOARD. Without a cassette, the leading digit decides type instead, as in "2 IO3".
struct GoodName {
    const char* name;
    int location, type, number, sub0, carrier;
    const char* fruID;
    const char* slotID;
    const char* msgString;
};

// One line per kind of name the platform sends, with what it must give.
const GoodName kGood[] = {
    {"FT0", LOC_FAN_TRAY, COMP_FAN_TRAY, 0, 0, COMP_NONE, "ft", "FT0", "FT0"},
    {"ft7", LOC_FAN_TRAY, COMP_FAN_TRAY, 7, 0, COMP_NONE, "ft", "FT7", "FT7"},
    {"PS5", LOC_POWER_SUPPLY, COMP_POWER_SUPPLY, 5, 0, COMP_NONE, "ps", "PS5", "PS5"},
    {"CS1", LOC_CSB, COMP_CSB, 1, 0, COMP_NONE, "cs", "CS1", "CS1"},
    {"EX17", LOC_EXPANDER, COMP_EXPANDER, 17, 0, COMP_NONE, "ex", "EX17", "EX17"},
    {"Ex007", LOC_EXPANDER, COMP_EXPANDER, 7, 0, COMP_NONE, "ex", "EX7", "EX7"},
    {"SC0", LOC_SC, COMP_SC_BOARD, 0, 0, COMP_NONE, "sc", "SC0", "SC0"},
    {"SCPER1", LOC_SC_PERIPHERAL, COMP_SC_PERIPHERAL, 1, 0, COMP_NONE, "scper", "SCPER1", "SCPER1"},
    {"scper0", LOC_SC_PERIPHERAL, COMP_SC_PERIPHERAL, 0, 0, COMP_NONE, "scper", "SCPER0", "SCPER0"},
    {"SB5", LOC_SLOT0, COMP_CPU_BOARD, 5, 0, COMP_NONE, "sb", "SB5", "SB5"},
    {"0 SB5", LOC_SLOT0, COMP_CPU_BOARD, 5, 0, COMP_NONE, "sb", "SB5", "SB5"},
    {"IO3", LOC_SLOT1, COMP_NONE, 3, 0, COMP_NONE, "io", "IO3", "IO3"},
    {"2 IO3", LOC_SLOT1, COMP_HPCI_BOARD, 3, 0, COMP_NONE, "io", "IO3", "2 IO3"},
    {"4\tIO0", LOC_SLOT1, COMP_KCPU_BOARD, 0, 0, COMP_NONE, "io", "IO0", "4 IO0"},
    {"7 IO3/C3V2", LOC_SLOT1, COMP_C3V_CASSETTE, 3, 2, COMP_HPCIX_BOARD, "c3v", "IO3", "7 IO3/C3V2"},
    {"7 IO3/C5V", LOC_SLOT1, COMP_C5V_CASSETTE, 3, 0, COMP_HPCIX_BOARD, "c5v", "IO3", "7 IO3/C5V0"},
    {"2 io4/c5v1", LOC_SLOT1, COMP_C5V_CASSETTE, 4, 1, COMP_HPCI_BOARD, "c5v", "IO4", "2 IO4/C5V1"},
    {"5 IO4/PARS1", LOC_SLOT1, COMP_OPTLINK, 4, 1, COMP_ZPCI_BOARD, "pars", "IO4", "5 IO4/PARS1"},
    {"5 IO4/C3V", LOC_SLOT1, COMP_C3V_CASSETTE, 4, 0, COMP_ZPCI_BOARD, "c3v", "IO4", "5 IO4/C3V0"},
    {"IO9/C3V2", LOC_SLOT1, COMP_C3V_CASSETTE, 9, 2, COMP_NONE, "c3v", "IO9", "IO9/C3V2"},
    {"CP", LOC_CENTERPLANE, COMP_CENTERPLANE, 0, 0, COMP_NONE, "cp", "CP", "CP"},
    {"  CP0  ", LOC_CENTERPLANE, COMP_CENTERPLANE, 0, 0, COMP_NONE, "cp", "CP", "CP"},
};

TEST(HUXComponentParse, GoodNamesGiveTheirFields) {
    for (const auto& g : kGood) {
        SCOPED_TRACE(g.name);
        HUXComponent c;
        ASSERT_EQ(c.initComponent(g.name), 0);
        EXPECT_EQ(c.getLocation(), g.location);
        EXPECT_EQ(c.getType(), g.type);
        EXPECT_EQ(c.getNumber(), g.number);
        EXPECT_EQ(c.getSub(0), g.sub0);
        EXPECT_EQ(c.getCarrier(), g.carrier);
        EXPECT_EQ(c.fruID(), g.fruID);
        EXPECT_EQ(c.slotID(), g.slotID);
        EXPECT_EQ(c.msgString(), g.msgString);
        EXPECT_EQ(c.validate(), 0);
        // getText() gives the name as it was passed in, so "  CP0  " keeps its blanks and "ft7"
        // its lower case, while msgString() gives the normal forms "CP" and "FT7".
        EXPECT_STREQ(c.getText(), g.name);

        // The display text names the same component again.
        HUXComponent again;
        // The display form may differ from the input but must lose nothing: "7 IO3/C5V" shows as
        // "7 IO3/C5V0", and parsing that has to give an equal component.
        ASSERT_EQ(again.initComponent(c.msgString().c_str()), 0);
        EXPECT_TRUE(again == c);
    }
}

// Names that must be refused: numbers past their kind's range, kinds that
// do not fit the name, and text that is not a name at all.
const char* const kBad[] = {
    // out of range
    "FT8", "PS6", "CS2", "SC2", "SCPER2", "EX18", "SB18", "IO18", "CP1",
    "2 IO3/C3V2", "2 IO3/C5V2", "7 IO3/C3V3", "7 IO3/C5V1", "5 IO3/PARS2", "5 IO3/C3V1",
    "IO3/C3V3", "IO3/PARS2", "EX9999999", "EX4294967296", "99999999999 IO3",
    // kinds that do not fit
    "2 IO3/PARS0", "4 IO3/C3V0", "6 IO3/C5V0", "0 IO3/C3V0", "3 IO3", "41 IO3", "9 IO3",
    "2 SB3", "0 IO3", "2IO3",
    // not names
    "", "   ", "FT", "EX", "IO", "SB", "FT-1", "FT+1", "EX 7", "EX7x", "EX7 junk",
    "SCP0", "SCPERX0", "IO3/", "IO3/C4V0", "IO3/C3V-1", "IO3C3V0", "IO3//C3V0",
    "XX3", "-2 IO3", "2 ", "2",
};

TEST(HUXComponentParse, BadNamesAreRefusedAndLeaveNoKind) {
    for (const char* name : kBad) {
        SCOPED_TRACE(name);
        HUXComponent c;
        // Starting from a good name makes leftovers visible: a refused name must clear the fields
        // of EX3, not just return -1.
        ASSERT_EQ(c.initComponent("EX3"), 0);
        EXPECT_EQ(c.initComponent(name), -1);
        EXPECT_EQ(c.fruID(), "");
        EXPECT_EQ(c.getLocation(), -1);
        EXPECT_NE(c.validate(), 0);
        EXPECT_STREQ(c.getText(), "");
    }
}

TEST(HUXComponentParse, NullAndOverlongTextAreRefused) {
    HUXComponent c;
    EXPECT_EQ(c.initComponent(nullptr), -1);

    // A name padded to the limit is still read; one past it is refused
    // without reading further than the limit.
    std::string atLimit = "EX3" + std::string(HUXComponent::MAX_NAME - 3, ' ');
    // The three letters and MAX_NAME - 3 blanks make exactly MAX_NAME characters, so the limit
    // does not count the terminator.
    EXPECT_EQ(c.initComponent(atLimit.c_str()), 0);
    std::string overLimit = atLimit + " ";
    EXPECT_EQ(c.initComponent(overLimit.c_str()), -1);

    // An unterminated buffer longer than the limit is not read to its end.
    char raw[HUXComponent::MAX_NAME + 8];
    std::memset(raw, 'A', sizeof raw);
    // The terminator is the last byte of the array, which leaves MAX_NAME + 7 characters before
    // it, seven past the limit.
    raw[sizeof raw - 1] = '\0';
    EXPECT_EQ(c.initComponent(raw), -1);
}

TEST(HUXComponentValidate, FieldsOutOfRangeForTheirLocation) {
    struct Case {
        int location, type, number, sub0, carrier, result;
    };
    // Setting the fields directly goes round the parser, so validate() has to judge the
    // combination itself. A sub of 1 passes for a DIMM in LOC_SLOT0, for example, while a cassette
    // there fails even with sub 0 and a known carrier.
    const Case cases[] = {
        {LOC_FAN_TRAY, COMP_FAN_TRAY, 7, 0, COMP_NONE, 0},
        {LOC_FAN_TRAY, COMP_FAN_TRAY, 8, 0, COMP_NONE, -1},
        {LOC_POWER_SUPPLY, COMP_POWER_SUPPLY, -1, 0, COMP_NONE, -1},
        {LOC_SLOT1, COMP_HPCIX_BOARD, 17, 0, COMP_NONE, 0},
        {LOC_SLOT1, COMP_C3V_CASSETTE, 3, 2, COMP_HPCIX_BOARD, 0},
        {LOC_SLOT1, COMP_C3V_CASSETTE, 3, 4, COMP_HPCIX_BOARD, -1},
        {LOC_SLOT1, COMP_C3V_CASSETTE, 3, -1, COMP_HPCIX_BOARD, -1},
        {LOC_SLOT0, COMP_C3V_CASSETTE, 3, 0, COMP_HPCIX_BOARD, -1},
        {LOC_SLOT0, COMP_DIMM, 3, 1, COMP_NONE, 0},
        {LOC_CENTERPLANE, COMP_CENTERPLANE, 1, 0, COMP_NONE, -1},
        {8, COMP_NONE, 0, 0, COMP_NONE, -1},
        {LOC_EXPANDER, 42, 0, 0, COMP_NONE, -1},
        {LOC_EXPANDER, COMP_EXPANDER, 0, 0, 99, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.location << "/" << k.type << "/" << k.number << "/"
                                        << k.sub0 << "/" << k.carrier);
        HUXComponent c(k.location, k.type, k.number);
        c.setSub(0, k.sub0);
        c.setCarrier(k.carrier);
        EXPECT_EQ(c.validate(), k.result);
    }
    // A component that was never given a name or fields does not validate.
    EXPECT_NE(HUXComponent().validate(), 0);
}

TEST(HUXComponentWire, MarshalIsLittleEndianInFixedPlaces) {
    HUXComponent c;
    ASSERT_EQ(c.initComponent("7 IO3/C3V2"), 0);
    // No name in these tests sets the second and third subs, so they are set by hand; -1 shows
    // that a sub travels as one signed byte, 0xFF at offset 13.
    c.setSub(1, -1);
    c.setSub(2, 5);
    unsigned char b[HUXComponent::WIRE_SIZE];
    // The filler shows up any byte that marshal() leaves unwritten, the pad byte at offset 15
    // included.
    std::memset(b, 0xEE, sizeof b);
    c.marshal(b);
    // Location, type and number are four bytes each at offsets 0, 4 and 8, low byte first. The
    // three subs follow at 12 to 14, then a zero pad byte, then the four-byte carrier at 16. Here
    // that gives 1, 25, 3, the subs 2, -1 and 5, and carrier 7.
    const unsigned char want[HUXComponent::WIRE_SIZE] = {
        1, 0, 0, 0, 25, 0, 0, 0, 3, 0, 0, 0, 2, 0xFF, 5, 0, 7, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, want, sizeof b), 0);
}

TEST(HUXComponentWire, RoundTripKeepsEveryField) {
    const char* names[] = {"FT3", "SCPER1", "0 SB17", "6 IO2", "5 IO4/PARS1", "2 IO0/C5V1", "CP"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        HUXComponent c;
        ASSERT_EQ(c.initComponent(name), 0);
        // A negative sub has to come back negative, which fails if the byte is widened without its
        // sign.
        c.setSub(2, -7);
        unsigned char b[HUXComponent::WIRE_SIZE];
        c.marshal(b);
        HUXComponent d;
        ASSERT_EQ(d.unmarshal(b), 0);
        EXPECT_TRUE(d == c);
        EXPECT_EQ(d.fruID(), c.fruID());
        EXPECT_EQ(d.msgString(), c.msgString());
    }
    // A default descriptor travels too; validation is the receiver's matter.
    unsigned char b[HUXComponent::WIRE_SIZE];
    HUXComponent().marshal(b);
    HUXComponent d;
    EXPECT_EQ(d.unmarshal(b), 0);
    EXPECT_TRUE(d == HUXComponent());
}

TEST(HUXComponentWire, ImpossibleBytesAreRefusedAndFieldsKept) {
    HUXComponent good;
    ASSERT_EQ(good.initComponent("EX3"), 0);
    unsigned char base[HUXComponent::WIRE_SIZE];
    good.marshal(base);

    struct Spoil {
        int offset;
        unsigned char value;
    };
    // Each entry overwrites one byte of the good EX3 image, so a refusal can only come from that
    // byte. Offsets 3, 7 and 11 are the high bytes of their fields, where 0x80 sets the sign; a 1
    // at offset 9 adds 256 to the number 3.
    const Spoil spoils[] = {
        {0, 8},      // unknown location
        {3, 0x80},   // location negative
        {4, 42},     // type past the last code
        {7, 0xFF},   // type negative
        {9, 1},      // number 259
        {11, 0x80},  // number very negative
        {15, 1},     // pad byte set
        {16, 42},    // carrier past the last code
    };
    for (const auto& s : spoils) {
        SCOPED_TRACE(s.offset);
        unsigned char b[HUXComponent::WIRE_SIZE];
        std::memcpy(b, base, sizeof b);
        b[s.offset] = s.value;
        HUXComponent target;
        // The target already holds another name, so an unmarshal() that stored fields before
        // finding the bad byte would no longer give FT1.
        ASSERT_EQ(target.initComponent("FT1"), 0);
        EXPECT_EQ(target.unmarshal(b), -1);
        EXPECT_EQ(target.slotID(), "FT1");
    }
}

TEST(HUXComponentCopy, CopyTakesFieldsAndText) {
    HUXComponent c;
    ASSERT_EQ(c.initComponent("2 IO3/C3V1"), 0);
    HUXComponent copy(c);
    EXPECT_TRUE(copy == c);
    EXPECT_STREQ(copy.getText(), "2 IO3/C3V1");
    HUXComponent assigned;
    assigned = c;
    EXPECT_STREQ(assigned.getText(), "2 IO3/C3V1");
    // The copy is independent of its source.
    ASSERT_EQ(c.initComponent("FT0"), 0);
    EXPECT_STREQ(copy.getText(), "2 IO3/C3V1");
}

TEST(HUXComponentText, EachThreadHasItsOwnCopy) {
    HUXComponent c;
    ASSERT_EQ(c.initComponent("EX5"), 0);
    // This pointer is taken before the other thread calls getText(), and it is read again after
    // the join to see that the call there left this thread's text alone.
    const char* mine = c.getText();
    std::string seenThere;
    std::thread t([&] {
        // A failed ASSERT leaves only the lambda, not the test; seenThere then stays empty and the
        // check after the join fails as well.
        ASSERT_EQ(std::string(c.getText()), "EX5");
        seenThere = c.getText();
    });
    t.join();
    EXPECT_EQ(seenThere, "EX5");
    EXPECT_STREQ(mine, "EX5");
}

}  // namespace

namespace {

// Reads one descriptor and answers it back with its kind word.
class ComponentEcho : public DoorService {
public:
    // The status goes first, and the component and its kind follow only when the status is 0. The
    // client must read in the same order and stop at a nonzero status.
    void methodDispatch() override {
        HUXComponent c;
        int r = getParam(c);
        setReturn(r);
        if (r == 0) {
            setReturn(c);
            setReturn(c.fruID());
        }
    }
};

TEST(HUXComponentWire, ADescriptorCrossesADoorWhole) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("component_door");
    ComponentEcho echo;
    DoorServer server(path.c_str());
    ASSERT_EQ(server.registerObj(0, &echo), 0);
    ASSERT_EQ(server.doorCreate(0), 0);
    DoorClient client;
    ASSERT_EQ(client.doorClientInit(path.c_str(), 0), 0);

    for (const char* name : {"5 IO4/PARS1", "SCPER1", "CP"}) {
        SCOPED_TRACE(name);
        HUXComponent sent;
        ASSERT_EQ(sent.initComponent(name), 0);
        ASSERT_EQ(client.setMethodID(0), 0);
        ASSERT_EQ(client.setParam(sent), 0);
        ASSERT_EQ(client.MakeDoorCall(), 0);
        // Starting at -1 keeps a getReturn() that stores nothing from looking like a status of 0.
        int r = -1;
        HUXComponent back;
        std::string kind;
        ASSERT_EQ(client.getReturn(r), 0);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(client.getReturn(back), 0);
        ASSERT_EQ(client.getReturn(kind), 0);
        EXPECT_TRUE(back == sent);
        EXPECT_EQ(kind, sent.fruID());
    }
}

}  // namespace
