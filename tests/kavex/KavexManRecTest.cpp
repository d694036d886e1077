// The manufacturing-record query against a stand-in FRU data service on
// KIPD_DOOR: which door method each component kind asks with which values,
// and how the received record is converted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "FakeFRUData.h"
#include "HuxDoors.h"
#include "KavexUnitEnv.h"

namespace {

// The field is zeroed over its whole width before the copy, so a short text is NUL padded. A text
// as long as the field fills it with no terminator at all, which the cases "ABCDEFG" and
// "ABCDEFGHIJKLMNOP" rely on, and a longer one is cut at the width.
void setText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}
// The width comes from sizeof, so the field must be a char array member; with a pointer it would
// be the pointer's size.
#define SET(rec, field, text) setText((rec).field, sizeof (rec).field, text)

// A record as a FRU's SEEPROM holds it: numbers most significant byte
// first, texts padded with NULs.
man_rec sampleRecord() {
    // Value initialisation leaves no stray bytes in what is sent through the door.
    man_rec m{};
    // The bytes are copied in rather than assigned as an integer, so they lie in this order on any
    // host. Read directly on a little-endian machine they would be 0x00ca9a3b, which is how a
    // missing conversion would show.
    const unsigned char ts[4] = {0x3b, 0x9a, 0xca, 0x00};  // 1000000000
    std::memcpy(&m.timestamp, ts, 4);
    const unsigned char cw[2] = {0x12, 0x34};
    std::memcpy(&m.code_word, cw, 2);
    SET(m, description, "CPU/Memory board, 4 x 1.2 GHz");
    SET(m, extra_text, "Rev 3");
    SET(m, part_number, "5014362");
    SET(m, serial_number, "A1B2C3");
    SET(m, code_a, "50");
    SET(m, code_b, "01");
    SET(m, short_name, "SB CPU 4X");
    return m;
}

// Each test calls the library in this process; the library goes through KIPD_DOOR to server_,
// which hands the request to fru_. The fake plays back the record and result set with answer() and
// keeps the requests for take().
class KavexManRec : public ::testing::Test {
protected:
    // The fake is registered as object 0 before the door is created, so no request can meet a door
    // without its object. A test that sets no answer of its own gets the sample record with result
    // 0.
    void SetUp() override {
        server_ = std::make_unique<DoorServer>(KIPD_DOOR);
        ASSERT_EQ(server_->registerObj(0, &fru_), 0);
        ASSERT_EQ(server_->doorCreate(), 0);
        fru_.answer(sampleRecord(), 0);
    }
    // The door goes away before the fake it serves. In the test that has already closed the door,
    // this second reset does nothing.
    void TearDown() override { server_.reset(); }

    // The defaults let the kinds that use only type and number leave out the rest. Sub-numbers are
    // narrowed to eight bits.
    static kvx_ComponentID component(int type, int number, int sub0 = 0, int sub1 = 0, int sub2 = 0, int carrier = 0) {
        kvx_ComponentID id{};
        // The generic requests below are expected to carry location 1, so a 99 passed through from
        // here would be noticed.
        id.location = 99;  // not read
        id.type = type;
        id.number = number;
        id.other.sub0 = static_cast<std::int8_t>(sub0);
        id.other.sub1 = static_cast<std::int8_t>(sub1);
        id.other.sub2 = static_cast<std::int8_t>(sub2);
        id.other.carrier = carrier;
        return id;
    }

    // Declared before server_, hence destroyed after it: the server refers to this object by
    // address.
    FakeFRUData fru_;
    std::unique_ptr<DoorServer> server_;
};

// Filled by position: {33, {}, 1, 25, 6, 2, 5} means method 33, no plain integers, location 1,
// type 25, number 6, sub0 2, carrier 5. With carrier left at -1 neither carrier nor sub0 is
// compared, as for the HPCIX board.
struct Expected {
    unsigned method;
    std::vector<int> ints;  // per-kind methods
    // method 33: the descriptor's fields
    int location = 0, type = 0, number = 0, sub0 = 0, carrier = -1;  // carrier -1: not checked
};

TEST_F(KavexManRec, EachKindAsksItsOwnMethod) {
    // The DIMM rows pin the numbering sub0 * 8 + sub2 * 2 + sub1: 3,1,2 gives 24 + 4 + 1 = 29 and
    // 1,0,3 gives 8 + 6 + 0 = 14. The middle sub-number is therefore the lowest bit, not the last
    // one. Two other rows change a value on the way: centerplane 1 becomes number 0, and type 29
    // is sent as 28.
    const struct {
        const char* what;
        kvx_ComponentID id;
        Expected want;
    } cases[] = {
        {"slot-0 CPU board", component(0, 3), {20, {3}}},
        {"HPCI board", component(2, 4), {25, {4}}},
        {"Dunlin board", component(4, 5), {21, {5}}},
        {"ZPCI board", component(5, 6), {29, {6}}},
        {"HPCIX board", component(7, 4), {33, {}, 1, 7, 4}},
        {"expander", component(9, 17), {18, {17}}},
        {"CSB", component(10, 1), {15, {1}}},
        {"centerplane numbered 1 asks CSB 0", component(11, 1), {14, {0}}},
        {"SC", component(12, 1), {16, {1}}},
        {"fan tray", component(13, 7), {31, {7}}},
        {"power supply", component(14, 5), {32, {5}}},
        {"DIMM 3,1,2 is DIMM 29", component(17, 2, 3, 1, 2), {24, {2, 29}}},
        {"DIMM 0,1,0 is DIMM 1", component(17, 0, 0, 1, 0), {24, {0, 1}}},
        {"DIMM 1,0,3 is DIMM 14", component(17, 9, 1, 0, 3), {24, {9, 14}}},
        {"3V cassette", component(25, 6, 2, 0, 0, 5), {33, {}, 1, 25, 6, 2, 5}},
        {"5V cassette", component(26, 3, 1, 0, 0, 7), {33, {}, 1, 26, 3, 1, 7}},
        {"Optlink card 28", component(28, 8, 1, 0, 0, 5), {33, {}, 1, 28, 8, 1, 5}},
        {"Optlink card 29 asks as 28", component(29, 8, 0, 0, 0, 7), {33, {}, 1, 28, 8, 0, 7}},
        {"SC peripheral board", component(34, 0), {17, {0}}},
    };
    for (const auto& c : cases) {
        kvx_ManRec rec{};
        EXPECT_EQ(KVX(kvx_getFruManRec)(&c.id, &rec), 1) << c.what;
        EXPECT_STREQ(rec.part_number, "5014362") << c.what;
        // take() also empties the fake's list, so each case sees only the request it caused.
        const auto requests = fru_.take();
        // Fatal on purpose, since requests[0] is read next.
        ASSERT_EQ(requests.size(), 1u) << c.what;
        const auto& r = requests[0];
        EXPECT_EQ(r.method, c.want.method) << c.what;
        // The generic method carries a whole component descriptor, the others just a list of
        // integers, so the two are compared in different ways.
        if (c.want.method == FRUDATA_GET_MANREC) {
            ASSERT_TRUE(r.hasComponent) << c.what;
            EXPECT_EQ(r.component.getLocation(), c.want.location) << c.what;
            EXPECT_EQ(r.component.getType(), c.want.type) << c.what;
            EXPECT_EQ(r.component.getNumber(), c.want.number) << c.what;
            if (c.want.carrier >= 0) {
                EXPECT_EQ(r.component.getSub(0), c.want.sub0) << c.what;
                EXPECT_EQ(r.component.getCarrier(), c.want.carrier) << c.what;
            }
        } else {
            EXPECT_EQ(r.ints, c.want.ints) << c.what;
        }
    }
}

TEST_F(KavexManRec, KindsWithoutARecordAskNothingAndClear) {
    // The list holds the types that have no row in the table above, and -1 and 1000 stand for
    // values outside the range of types.
    for (int type : {1, 3, 6, 8, 15, 16, 18, 19, 20, 21, 22, 23, 24, 27, 30, 31, 32, 33, 35, 36, 37, 38, 39, 40, 41, -1,
                     1000}) {
        const kvx_ComponentID id = component(type, 0);
        kvx_ManRec rec;
        // Filled with a visible byte first; otherwise a call that never touched the record could
        // not be told from one that cleared it.
        std::memset(&rec, 'x', sizeof rec);
        EXPECT_EQ(KVX(kvx_getFruManRec)(&id, &rec), 0) << type;
        EXPECT_EQ(rec.timestamp, 0u) << type;
        EXPECT_STREQ(rec.description, "") << type;
        EXPECT_STREQ(rec.short_name, "") << type;
        // The refusal comes from the library itself, before the door is used.
        EXPECT_TRUE(fru_.take().empty()) << type;
    }
}

TEST_F(KavexManRec, ServiceFailureLeavesAClearedRecord) {
    // The fake still supplies a full record beside the non-zero result, so the test shows that the
    // result decides and the record that came with it is dropped.
    fru_.answer(sampleRecord(), 6042);
    for (int type : {9, 7, 25}) {  // a per-kind method and the generic one
        const kvx_ComponentID id = component(type, 1, 0, 0, 0, 5);
        kvx_ManRec rec;
        std::memset(&rec, 'x', sizeof rec);
        EXPECT_EQ(KVX(kvx_getFruManRec)(&id, &rec), 0) << type;
        EXPECT_EQ(rec.timestamp, 0u);
        EXPECT_EQ(rec.code_word, 0u);
        for (const char* t : {rec.description, rec.extra_text, rec.part_number, rec.serial_number, rec.code_a,
                              rec.code_b, rec.short_name})
            EXPECT_STREQ(t, "") << type;
        // One request per call means that a failure is not retried; taking it also empties the
        // list for the next type.
        EXPECT_EQ(fru_.take().size(), 1u);
    }
}

TEST_F(KavexManRec, ServiceThatIsDownLeavesAClearedRecord) {
    // Closing the door makes the call itself fail, as opposed to a service that answers with an
    // error.
    server_.reset();
    const kvx_ComponentID id = component(13, 2);
    kvx_ManRec rec;
    std::memset(&rec, 'x', sizeof rec);
    EXPECT_EQ(KVX(kvx_getFruManRec)(&id, &rec), 0);
    EXPECT_STREQ(rec.part_number, "");
    EXPECT_EQ(rec.code_word, 0u);
}

// The conversion: numbers into host order, each text terminated and let
// through by its first byte's class (description: letters, digits, white
// space, punctuation; extra text and short name: letters, digits, white
// space; the codes: letters and digits).
TEST_F(KavexManRec, RecordIsConvertedFieldByField) {
    using Edit = std::function<void(man_rec&)>;
    using Check = std::function<void(const kvx_ManRec&, const char*)>;
    // Each edit changes one aspect of the sample record and its check looks at the converted
    // result. Literals such as "\x07" "Board" are split because a hex escape takes in every hex
    // digit that follows, so the B would become part of the number.
    const struct {
        const char* what;
        Edit edit;
        Check check;
    } cases[] = {
        {"numbers in host order", [](man_rec&) {},
         [](const kvx_ManRec& r, const char* w) {
             EXPECT_EQ(r.timestamp, 1000000000u) << w;
             EXPECT_EQ(r.code_word, 0x1234u) << w;
             EXPECT_STREQ(r.description, "CPU/Memory board, 4 x 1.2 GHz") << w;
             EXPECT_STREQ(r.extra_text, "Rev 3") << w;
             EXPECT_STREQ(r.serial_number, "A1B2C3") << w;
             EXPECT_STREQ(r.code_a, "50") << w;
             EXPECT_STREQ(r.code_b, "01") << w;
             EXPECT_STREQ(r.short_name, "SB CPU 4X") << w;
         }},
        {"description starting with a control character", [](man_rec& m) { SET(m, description, "\x07" "Board"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.description, "") << w; }},
        {"control character after the first byte is kept", [](man_rec& m) { SET(m, description, "A\x07" "BC"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.description, "A\x07" "BC") << w; }},
        {"description may start with punctuation", [](man_rec& m) { SET(m, description, "-48V supply"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.description, "-48V supply") << w; }},
        {"extra text may not start with punctuation", [](man_rec& m) { SET(m, extra_text, "-rev"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.extra_text, "") << w; }},
        {"extra text may start with white space", [](man_rec& m) { SET(m, extra_text, " rev"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.extra_text, " rev") << w; }},
        {"part number of seven letters without a terminator", [](man_rec& m) { SET(m, part_number, "ABCDEFG"); },
         [](const kvx_ManRec& r, const char* w) {
             EXPECT_STREQ(r.part_number, "ABCDEFG") << w;
             // The source field is seven bytes wide with no NUL, and rec was filled with 0x5a
             // beforehand, so this zero must have been written by the conversion.
             EXPECT_EQ(r.part_number[7], '\0') << w;
         }},
        {"part number may not start with white space", [](man_rec& m) { SET(m, part_number, " 501436"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.part_number, "") << w; }},
        {"serial number with a high byte after the first", [](man_rec& m) { SET(m, serial_number, "12345\xff"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.serial_number, "12345\xff") << w; }},
        {"serial number starting with a high byte", [](man_rec& m) { SET(m, serial_number, "\xc3" "12345"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.serial_number, "") << w; }},
        {"empty code", [](man_rec& m) { SET(m, code_b, ""); },
         [](const kvx_ManRec& r, const char* w) {
             EXPECT_STREQ(r.code_b, "") << w;
             // An empty field must not disturb its neighbour.
             EXPECT_STREQ(r.code_a, "50") << w;
         }},
        {"full short name", [](man_rec& m) { SET(m, short_name, "ABCDEFGHIJKLMNOP"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.short_name, "ABCDEFGHIJKLMNOP") << w; }},
        {"short name starting with punctuation", [](man_rec& m) { SET(m, short_name, ".hidden"); },
         [](const kvx_ManRec& r, const char* w) { EXPECT_STREQ(r.short_name, "") << w; }},
        {"full description and extra text", [](man_rec& m) {
             // Both fields are filled to the last byte, so the source has no NUL between them and
             // the lengths must come from the field widths, 80 and 64.
             std::memset(m.description, 'd', sizeof m.description);
             std::memset(m.extra_text, 'e', sizeof m.extra_text);
         },
         [](const kvx_ManRec& r, const char* w) {
             EXPECT_EQ(std::string(r.description), std::string(80, 'd')) << w;
             EXPECT_EQ(std::string(r.extra_text), std::string(64, 'e')) << w;
         }},
        {"largest numbers", [](man_rec& m) {
             std::memset(&m.timestamp, 0xff, 4);
             // A code word taken over unconverted on a little-endian host would read 0x0100, that
             // is 256, instead of 1.
             const unsigned char cw[2] = {0x00, 0x01};
             std::memcpy(&m.code_word, cw, 2);
         },
         [](const kvx_ManRec& r, const char* w) {
             EXPECT_EQ(r.timestamp, 0xffffffffu) << w;
             EXPECT_EQ(r.code_word, 1u) << w;
         }},
    };
    const kvx_ComponentID id = component(9, 0);
    for (const auto& c : cases) {
        // A fresh copy for each case, so that edits do not pile up.
        man_rec m = sampleRecord();
        c.edit(m);
        fru_.answer(m, 0);
        kvx_ManRec rec;
        // The fill value makes unwritten bytes recognisable; the two pad checks below depend on
        // it.
        std::memset(&rec, 0x5a, sizeof rec);
        ASSERT_EQ(KVX(kvx_getFruManRec)(&id, &rec), 1) << c.what;
        c.check(rec, c.what);
        EXPECT_EQ(static_cast<unsigned char>(rec.pad1), 0x5a) << c.what << ": pad bytes are not written";
        EXPECT_EQ(static_cast<unsigned char>(rec.pad2), 0x5a) << c.what;
        // The requests are of no interest here and are only drained.
        fru_.take();
    }
}

}  // namespace

namespace {

// The library's one FRU data client serves every thread of the calling
// program: each thread gets the answer to its own request.
TEST_F(KavexManRec, ThreadsSharingTheClientGetTheirOwnAnswers) {
    // In this mode the part number of the answer names the unit that was asked for, which lets a
    // thread recognise an answer meant for another.
    fru_.echoUnit(true);
    constexpr int THREADS = 8, CALLS = 30;  // units up to 239: a descriptor carries at most 255
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread alone, so no lock is needed; they are
    // read after the join.
    std::vector<int> wrong(THREADS, 0), failed(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                // No two calls share a unit: thread 3, call 5 asks for 3 * 30 + 5 = 95 and expects
                // "U000095".
                const int unit = t * CALLS + i;
                const kvx_ComponentID id = component(t % 2 ? 13 : 7, unit);  // a per-kind method and the generic one
                kvx_ManRec rec{};
                if (KVX(kvx_getFruManRec)(&id, &rec) != 1) {
                    ++failed[t];
                    continue;
                }
                char want[16];
                // One letter and six digits fill the seven bytes of the part number exactly.
                std::snprintf(want, sizeof want, "U%06d", unit);
                if (std::string(rec.part_number) != want) ++wrong[t];
            }
        });
    }
    // All threads must be done before the fake's mode is switched back and the counters are read.
    for (auto& th : threads) th.join();
    fru_.echoUnit(false);
    fru_.take();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(failed[t], 0) << "thread " << t;
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

}  // namespace
