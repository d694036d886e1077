// The proxy frame against a scripted in-process daemon: the wire form of
// every level-1, SEEPROM and ID-PROM method, constructors, margin filters,
// the methods a board does not define, and the result rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BulkPowerCSRProxy.h"
#include "CSBCSRProxy.h"
#include "DevPresentProxy.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "CapturedLog.h"
#include "MsgLib.h"
#include "RegBusProxy.h"
#include "SCCSRProxy.h"
#include "ScriptedNokd.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

using proxytest::Captured;
using Bytes = std::vector<std::uint8_t>;

// Fixture shared by the tests below. GoogleTest builds a new fixture object for each test, so
// replies scripted, requests recorded and failures switched on in one test do not carry over to
// the next. The usual pattern is to script a reply, call a proxy method, then compare the result,
// the outputs and the recorded request.
class ProxyFrame : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no proxy call runs against
    // a daemon that did not start.
    void SetUp() override { ASSERT_TRUE(nokd.ok()); }
    // The one request the daemon saw.
    Seen only() {
        // The size check is non-fatal because a function that returns a value cannot use ASSERT.
        // The empty fallback keeps front() from being called on an empty vector, and the caller's
        // comparisons then fail as well. A loop that uses this must clear the recorded requests
        // before each call, or the count grows past one.
        auto s = nokd.seen();
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? Seen{} : s.front();
    }
    ScriptedNokd nokd;
};

// ---- SEEPROM and ID-PROM reads and writes, every method of the library ----

struct ReadOp {
    // Used as the SCOPED_TRACE label, so a failure inside the shared loop names the row it came
    // from.
    const char* name;
    unsigned object;
    unsigned method;
    // Arguments in wire order, each a type letter followed by its value: u16 is an unsigned 16, i4
    // a signed 4, and t the calling thread, which withThread deals with before the comparison. The
    // offset and length are fixed here because the lambdas hard-code offset 16 and the tests that
    // check the request pass length 4.
    const char* request;  // for offset 16, length 4
    // Takes the buffer and length and returns the proxy's result code. The offset, and any device
    // selector, are bound inside the lambda.
    std::function<int(unsigned char*, int)> read;
};

// The table is built once, on first use, and shared by all tests. That works because the lambdas
// hold no proxy: each one constructs its proxy when called, so it binds while the current test's
// daemon is running. Signedness differs between rows and is part of the check: the CSB centerplane
// copy sends its offset as i16 where the others send u16, and the ID-PROM sends its length as u4
// where the others send i4.
const std::vector<ReadOp>& readOps() {
    static const std::vector<ReadOp> ops = {
        {"SC board", 591, 0, "u16 i4 t", [](unsigned char* b, int n) { return SCCSRProxy(591).boardSeepromRead(16, b, n); }},
        {"CSB board", 594, 0, "u16 i4 t", [](unsigned char* b, int n) { return CSBCSRProxy(594).boardSeepromRead(16, b, n); }},
        {"Exp board", 612, 0, "u16 i4 t", [](unsigned char* b, int n) { return ExpCSRProxy(612).boardSeepromRead(16, b, n); }},
        {"Slot0 board", 613, 0, "u16 i4 t", [](unsigned char* b, int n) { return Slot0CSRProxy(613).boardSeepromRead(16, b, n); }},
        {"Slot1 board", 648, 0, "u16 i4 t", [](unsigned char* b, int n) { return Slot1CSRProxy(648).boardSeepromRead(16, b, n); }},
        {"FanTray board", 703, 0, "u16 i4 t", [](unsigned char* b, int n) { return FanTrayCSRProxy(703).boardSeepromRead(16, b, n); }},
        {"BulkPower board", 716, 0, "u16 i4 t", [](unsigned char* b, int n) { return BulkPowerCSRProxy(716).boardSeepromRead(16, b, n); }},
        {"CSB centerplane copy", 593, 154, "i16 i4 t", [](unsigned char* b, int n) { return CSBCSRProxy(593).readLocalSeeprom(16, b, n); }},
        {"Exp cache unit", 600, 162, "u16 i4 t", [](unsigned char* b, int n) { return ExpCSRProxy(600).readPZQSeeprom(16, b, n); }},
        {"SC peripheral ID-PROM", 592, 93, "u16 u4 t",
         [](unsigned char* b, int n) { return SCCSRProxy(592).scPerIDPromRead(16, b, static_cast<unsigned>(n)); }},
        {"Slot0 ecache", 620, 122, "i2 u16 i4 t",
         [](unsigned char* b, int n) { return Slot0CSRProxy(620).readLocalSeeprom(hux::SEEPR2, 16, b, n); }},
        {"Slot0 DIMM", 621, 124, "i7 u16 i4 t",
         [](unsigned char* b, int n) { return Slot0CSRProxy(621).readDIMMSeeprom(static_cast<hux::HUX_Dimm>(7), 16, b, n); }},
        {"Slot1 HPCI prom", 632, 152, "i11 u16 i4 t",
         [](unsigned char* b, int n) { return Slot1CSRProxy(632).readHPCISeeprom(static_cast<hux::HpciProm>(11), 16, b, n); }},
        {"Slot1 Dunlin ecache", 633, 156, "i1 u16 i4 t",
         [](unsigned char* b, int n) { return Slot1CSRProxy(633).readDunlSeeprom(hux::SEEPR1, 16, b, n); }},
        {"Slot1 ZPCI prom", 634, 185, "i8 u16 i4 t",
         [](unsigned char* b, int n) { return Slot1CSRProxy(634).readZPCISeeprom(static_cast<hux::HpciProm>(8), 16, b, n); }},
    };
    return ops;
}

// Counterpart of ReadOp. In each pair of rows the write method number is the read number plus one,
// for example 154 and 155 for the CSB centerplane copy.
struct WriteOp {
    const char* name;
    unsigned object;
    unsigned method;
    // B is followed by the block's bytes in hex, so a three-byte write at offset 8 reads u8 i3
    // B0a0b0c t. The length travels as a value of its own ahead of the block.
    const char* request;  // for offset 8 and the bytes 0a 0b 0c
    std::function<int(const unsigned char*, int)> write;
};

// Object ids differ from those in the read table for the same class, such as SC board 592 here and
// 591 there, so between them the two tables exercise more than one id per class. The selectors
// include the values 0 and 31, which go out as i0 and i31.
const std::vector<WriteOp>& writeOps() {
    static const std::vector<WriteOp> ops = {
        {"SC board", 592, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return SCCSRProxy(592).boardSeepromWrite(8, b, n); }},
        {"CSB board", 593, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return CSBCSRProxy(593).boardSeepromWrite(8, b, n); }},
        {"Exp board", 595, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return ExpCSRProxy(595).boardSeepromWrite(8, b, n); }},
        {"Slot0 board", 630, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return Slot0CSRProxy(630).boardSeepromWrite(8, b, n); }},
        {"Slot1 board", 631, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return Slot1CSRProxy(631).boardSeepromWrite(8, b, n); }},
        {"FanTray board", 710, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return FanTrayCSRProxy(710).boardSeepromWrite(8, b, n); }},
        {"BulkPower board", 711, 1, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return BulkPowerCSRProxy(711).boardSeepromWrite(8, b, n); }},
        {"CSB centerplane copy", 594, 155, "i8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return CSBCSRProxy(594).writeLocalSeeprom(8, b, n); }},
        {"Exp cache unit", 601, 163, "u8 i3 B0a0b0c t", [](const unsigned char* b, int n) { return ExpCSRProxy(601).writePZQSeeprom(8, b, n); }},
        {"SC peripheral ID-PROM", 591, 94, "u8 u3 B0a0b0c t",
         [](const unsigned char* b, int n) { return SCCSRProxy(591).scPerIDPromWrite(8, b, static_cast<unsigned>(n)); }},
        {"Slot0 ecache", 614, 123, "i3 u8 i3 B0a0b0c t",
         [](const unsigned char* b, int n) { return Slot0CSRProxy(614).writeLocalSeeprom(hux::SEEPR3, 8, b, n); }},
        {"Slot0 DIMM", 615, 125, "i31 u8 i3 B0a0b0c t",
         [](const unsigned char* b, int n) { return Slot0CSRProxy(615).writeDIMMSeeprom(hux::DIMM31, 8, b, n); }},
        {"Slot1 HPCI prom", 640, 153, "i0 u8 i3 B0a0b0c t",
         [](const unsigned char* b, int n) { return Slot1CSRProxy(640).writeHPCISeeprom(hux::HPCI_PROM0, 8, b, n); }},
        {"Slot1 Dunlin ecache", 641, 157, "i5 u8 i3 B0a0b0c t",
         [](const unsigned char* b, int n) { return Slot1CSRProxy(641).writeDunlSeeprom(hux::SEEPR5, 8, b, n); }},
        {"Slot1 ZPCI prom", 642, 186, "i9 u8 i3 B0a0b0c t",
         [](const unsigned char* b, int n) { return Slot1CSRProxy(642).writeZPCISeeprom(static_cast<hux::HpciProm>(9), 8, b, n); }},
    };
    return ops;
}

// The reply carries the outputs first and the result last. The buffer is two bytes longer than the
// requested length of 4, so the trailing 9s show that nothing is written past the length.
TEST_F(ProxyFrame, ReadsSendTheirValuesAndFillExactlyTheBuffer) {
    for (const auto& op : readOps()) {
        SCOPED_TRACE(op.name);
        // Drops the previous row's request, since only() expects exactly one.
        nokd.clear();
        nokd.script({vBlock({1, 2, 3, 4}), vInt(0)});
        unsigned char buf[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(op.read(buf, 4), 0);
        Seen s = only();
        EXPECT_EQ(s.object, op.object);
        EXPECT_EQ(s.method, op.method);
        EXPECT_EQ(s.text(), withThread(op.request));
        EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 2, 3, 4, 9, 9}));
    }
}

// A result reported by the daemon differs from a failed call: the reply decodes, so the block is
// copied and NOKDERR is handed back unchanged. Callers therefore cannot take a nonzero result to
// mean that the buffer is untouched.
TEST_F(ProxyFrame, ReadWithDaemonErrorStillFillsTheBuffer) {
    for (const auto& op : readOps()) {
        SCOPED_TRACE(op.name);
        nokd.script({vBlock({5, 6, 7, 8}), vInt(NOKDERR)});
        unsigned char buf[4] = {0, 0, 0, 0};
        EXPECT_EQ(op.read(buf, 4), NOKDERR);
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{5, 6, 7, 8}));
    }
}

// A write has no output, so its reply is the result alone. Using a nonzero code shows that the
// daemon's answer is passed through and not replaced by 0.
TEST_F(ProxyFrame, WritesSendLengthThenBlockThenThread) {
    const unsigned char data[3] = {0x0a, 0x0b, 0x0c};
    for (const auto& op : writeOps()) {
        SCOPED_TRACE(op.name);
        nokd.clear();
        nokd.script({vInt(CANNOT_ACCESS_IF_BOARD_OFF)});
        EXPECT_EQ(op.write(data, 3), CANNOT_ACCESS_IF_BOARD_OFF);
        Seen s = only();
        EXPECT_EQ(s.object, op.object);
        EXPECT_EQ(s.method, op.method);
        EXPECT_EQ(s.text(), withThread(op.request));
    }
}

// The length check sits in the proxy, ahead of the door call. No reply is scripted, and the final
// checks confirm that the daemon saw nothing and the buffer kept its contents.
TEST_F(ProxyFrame, NegativeLengthIsRefusedBeforeAnyRequest) {
    unsigned char buf[4] = {1, 1, 1, 1};
    for (const auto& op : readOps()) {
        // The lambda for method 93 casts its length to unsigned, so -1 would become 4294967295, a
        // huge length and not a negative one.
        if (op.method == 93) continue;  // its length is unsigned
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.read(buf, -1), PASSED_WRONG_PARAM);
    }
    for (const auto& op : writeOps()) {
        // Method 94 is skipped for the same reason: its lambda also casts the length to unsigned.
        if (op.method == 94) continue;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.write(buf, -5), PASSED_WRONG_PARAM);
    }
    EXPECT_TRUE(nokd.seen().empty());
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 1, 1, 1}));
}

TEST_F(ProxyFrame, ReplyBlockOfAnotherLengthCopiesNothing) {
    // One byte short, one byte long and empty, against a requested length of 4.
    const std::vector<Bytes> wrong = {{1, 2, 3}, {1, 2, 3, 4, 5}, {}};
    for (const auto& op : readOps()) {
        for (const auto& block : wrong) {
            SCOPED_TRACE(std::string(op.name) + " block of " + std::to_string(block.size()));
            nokd.script({vBlock(block), vInt(0)});
            // Larger than the longest wrong block, so an unwanted copy of five bytes would still
            // land inside the array and show up in the comparison.
            unsigned char buf[8] = {7, 7, 7, 7, 7, 7, 7, 7};
            int rc = op.read(buf, 4);
            EXPECT_NE(rc, 0);
            // The daemon's own result in this reply is 0, so the proxy has to replace it with a
            // door status. Returning the 0 would report success for a buffer that was never
            // filled.
            EXPECT_TRUE(isDoorStatus(rc)) << rc;
            // Bytes(8, 7) with parentheses is eight bytes of value 7; braces would make the two
            // bytes 8 and 7.
            EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 7));
        }
    }
}

// A reply the proxy cannot decode is never taken for success.
TEST_F(ProxyFrame, UndecodableReplyIsNeverSuccess) {
    // The wrongly typed results hold zero, as the string "0" and as an unsigned 0, so a decoder
    // that ignored the type would read them as success. The last row has a valid result but lacks
    // the block that must come before it.
    const std::vector<std::pair<const char*, std::vector<Val>>> replies = {
        {"no result", {vBlock({1, 2, 3, 4})}},
        {"result as a string", {vBlock({1, 2, 3, 4}), vStr("0")}},
        {"result as unsigned", {vBlock({1, 2, 3, 4}), vUns(0)}},
        {"nothing at all", {}},
        {"block missing", {vInt(0)}},
    };
    for (const auto& [what, reply] : replies) {
        SCOPED_TRACE(what);
        nokd.script(reply);
        unsigned char buf[4] = {0, 0, 0, 0};
        int rc = SCCSRProxy(591).boardSeepromRead(0, buf, 4);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        unsigned char num = 42;
        // getSCNum needs two values, an unsigned char and then the result. Sending at most the
        // last value of the reply leaves it short in each row, even where that value is a valid
        // int 0.
        nokd.script(reply.empty() ? reply : std::vector<Val>{reply.back()});
        rc = SCCSRProxy(591).getSCNum(num);
        EXPECT_NE(rc, 0);
    }
}

// With failCalls on, the call itself fails and there is no reply to decode. The buffer starts as
// 3, 1, 4, 1 and the scripted block is 1, 2, 3, 4, so any copied reply data would be visible.
// Outputs of the non-buffer methods must keep their starting values too.
TEST_F(ProxyFrame, FailedCallLeavesEveryBufferAndOutputAlone) {
    nokd.script({vBlock({1, 2, 3, 4}), vInt(0), vUChar(1)});
    nokd.failCalls(true);
    for (const auto& op : readOps()) {
        SCOPED_TRACE(op.name);
        unsigned char buf[4] = {3, 1, 4, 1};
        int rc = op.read(buf, 4);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{3, 1, 4, 1}));
    }
    unsigned char num = 77;
    int rc = SCCSRProxy(592).getSCNum(num);
    EXPECT_TRUE(isDoorStatus(rc)) << rc;
    EXPECT_EQ(num, 77);
    hux::Margin margin = hux::MARGIN_HIGH;
    int value = 13;
    rc = FanTrayCSRProxy(704).getBoardMargin(hux::MARGIN_PWR_1, margin, value);
    EXPECT_TRUE(isDoorStatus(rc)) << rc;
    EXPECT_EQ(margin, hux::MARGIN_HIGH);
    EXPECT_EQ(value, 13);
}

// ---- the other methods of the frame: level 1, the SC number, the level-3
// operations every CSB and expander proxy must define ----

struct CallCase {
    // One row per method whose signature does not fit the shared read and write shapes. The lambda
    // makes the call and renders its output parameters as text, so a single loop can check methods
    // with different output types.
    const char* name;
    unsigned object;
    unsigned method;
    const char* request;
    // Values in the order the method decodes them: outputs first, result last.
    std::vector<Val> reply;
    std::function<int(std::string& outs)> call;
    // Expected text of the outputs, empty for methods that have none.
    const char* outs;
    int result;
};

TEST_F(ProxyFrame, MethodsSendTheirValuesAndTakeTheirReplies) {
    const std::vector<CallCase> cases = {
        {"getLED", 593, 2, "i1 t", {vInt(1), vInt(0)},
         [](std::string& o) {
             // Starts at a value other than the reply's. ON travels as 0 and OFF as 1, as the
             // setBoardPowerState and setLED rows show, so reading back 1 proves that the reply
             // was stored.
             hux::OnOff s = hux::ON;
             int rc = CSBCSRProxy(593).getLED(hux::LED_FAULT, s);
             o = std::to_string(s);
             return rc;
         },
         "1", 0},
        {"setLED", 710, 3, "i2 i1 t", {vInt(0)},
         [](std::string&) { return FanTrayCSRProxy(710).setLED(hux::LED_OK_TO_REMOVE, hux::OFF); }, "", 0},
        {"getBoardMargin on a fan tray", 705, 4, "i1 t", {vInt(2), vInt(-5), vInt(0)},
         [](std::string& o) {
             // The two ints must be assigned in order, margin state first and then the value; 2
             // and -5 differ, so a swap would change the text. The negative number also checks
             // that the value stays signed.
             hux::Margin m = hux::MARGIN_NOMINAL;
             int v = 0;
             int rc = FanTrayCSRProxy(705).getBoardMargin(hux::MARGIN_PWR_1, m, v);
             o = std::to_string(m) + " " + std::to_string(v);
             return rc;
         },
         "2 -5", 0},
        {"setBoardMargin on a power supply, daemon error", 712, 5, "i3 i1 t", {vInt(9), vInt(NOKDERR)},
         [](std::string& o) {
             // The value 9 is stored even though the result is NOKDERR, the same rule the SEEPROM
             // reads follow.
             int v = 0;
             int rc = BulkPowerCSRProxy(712).setBoardMargin(hux::MARGIN_PWR_3, hux::MARGIN_LOW, v);
             o = std::to_string(v);
             return rc;
         },
         "9", NOKDERR},
        {"getSCNum sends nothing", 592, 74, "", {vUChar(1), vInt(0)},
         [](std::string& o) {
             // std::to_string promotes the unsigned char to int, so the text is the number 1 and
             // not a control character. The empty request in this row also means that, unlike its
             // neighbours, this method does not send the thread.
             unsigned char n = 9;
             int rc = SCCSRProxy(592).getSCNum(n);
             o = std::to_string(n);
             return rc;
         },
         "1", 0},
        {"getLocalSysClockFreq", 591, 75, "t", {vInt(1), vDouble(75.5), vInt(0)},
         [](std::string& o) {
             // The reply mixes types: an int for the device, a double for the frequency, then the
             // result. std::to_string prints a double with six decimals, hence 75.500000.
             hux::ClockDevice d = hux::CLOCK_DEV_0;
             double f = 0;
             int rc = SCCSRProxy(591).getLocalSysClockFreq(d, f);
             o = std::to_string(d) + " " + std::to_string(f);
             return rc;
         },
         "1 75.500000", 0},
        {"setLocalSysClockFreq", 591, 76, "i1 d0 t", {vInt(0)},
         [](std::string&) { return SCCSRProxy(591).setLocalSysClockFreq(hux::CLOCK_DEV_1, 0.0); }, "", 0},
        {"CSB setBoardPowerState", 594, 156, "i2 i1 t", {vInt(0)},
         [](std::string&) { return CSBCSRProxy(594).setBoardPowerState(hux::BPS_2, hux::OFF); }, "", 0},
        {"CSB getASICVoltage", 593, 158, "i1 t", {vInt(1200), vInt(0)},
         [](std::string& o) {
             int v = 0;
             int rc = CSBCSRProxy(593).getASICVoltage(hux::CSB_ASIC_1, v);
             o = std::to_string(v);
             return rc;
         },
         "1200", 0},
        {"Exp setBoardPowerState", 605, 155, "i0 i0 t", {vInt(0)},
         [](std::string&) { return ExpCSRProxy(605).setBoardPowerState(hux::BPS_0, hux::ON); }, "", 0},
        {"Exp getASICVoltage", 606, 154, "i0 t", {vInt(-3), vInt(0)},
         [](std::string& o) {
             int v = 0;
             int rc = ExpCSRProxy(606).getASICVoltage(hux::EXP_ASIC_0, v);
             o = std::to_string(v);
             return rc;
         },
         "-3", 0},
        {"CSB centerplane copy offset above the int range", 593, 154, "i-2147483648 i1 t", {vBlock({0x5a}), vInt(0)},
         [](std::string& o) {
             // The method takes an unsigned offset but sends it as a signed int. 0x80000000 is
             // 2147483648, one above the int maximum, and goes out with the same bits as
             // -2147483648. The byte read back, 0x5a, is 90 in decimal.
             unsigned char b = 0;
             int rc = CSBCSRProxy(593).readLocalSeeprom(0x80000000u, &b, 1);
             o = std::to_string(b);
             return rc;
         },
         "90", 0},
    };
    // Recorded requests are cleared before each row so that only() sees just that row's call. The
    // result, the outputs and the wire form are all compared, so a method that returns the right
    // code but sends the wrong arguments still fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nokd.clear();
        nokd.script(c.reply);
        std::string outs;
        EXPECT_EQ(c.call(outs), c.result);
        EXPECT_EQ(outs, c.outs);
        Seen s = only();
        EXPECT_EQ(s.object, c.object);
        EXPECT_EQ(s.method, c.method);
        EXPECT_EQ(s.text(), withThread(c.request));
    }
}

// ---- margin filters ----

using MarginCall = std::function<int(int supply, hux::Margin& m, int& v, bool set)>;

// Wraps get and set for one board class behind a single signature, so boards of different types
// can share a table. A new proxy is built on each call. With set true, MARGIN_LOW is sent and only
// v can be filled; m is left alone.
template <class P>
MarginCall marginOf(unsigned id) {
    return [id](int supply, hux::Margin& m, int& v, bool set) {
        P p(id);
        const L1CSRProxy& base = p;  // through the virtual table, as callers do
        auto s = static_cast<hux::MarginPower>(supply);
        return set ? base.setBoardMargin(s, hux::MARGIN_LOW, v) : base.getBoardMargin(s, m, v);
    };
}

// Each board class accepts its own subset of supplies and rejects the rest with NOSUCHPWRSUPPLY
// before any request is made. For Slot0, supply 2 produces i2 t for a get and i2 i1 t for a set,
// while supply 1 sends nothing.
TEST_F(ProxyFrame, MarginFiltersPassOnlyTheBoardsSupplies) {
    struct Row {
        const char* cls;
        unsigned object;
        MarginCall call;
        // Supplies that must reach the daemon. Values from the loop below that are absent here
        // must be refused, so the list has to change together with the class's filter.
        std::vector<int> passed;
    };
    const std::vector<Row> rows = {
        {"SCCSRProxy", 591, marginOf<SCCSRProxy>(591), {0, 2, 3}},
        {"CSBCSRProxy", 593, marginOf<CSBCSRProxy>(593), {0, 1, 2}},
        {"ExpCSRProxy", 610, marginOf<ExpCSRProxy>(610), {0, 1, 2}},
        {"Slot0CSRProxy", 625, marginOf<Slot0CSRProxy>(625), {0, 2}},
        {"Slot1CSRProxy", 645, marginOf<Slot1CSRProxy>(645), {0, 1, 2, 3}},
        {"FanTrayCSRProxy", 707, marginOf<FanTrayCSRProxy>(707), {0, 1, 2, 3, 4, 7}},
        {"BulkPowerCSRProxy", 713, marginOf<BulkPowerCSRProxy>(713), {0, 1, 2, 3, 4, 7}},
    };
    for (const auto& r : rows) {
        // The fan tray and power supply rows pass all of these values, 7 included, so those two
        // classes are expected to forward supplies that the other boards refuse.
        for (int supply : {0, 1, 2, 3, 4, 7}) {
            bool passes = std::find(r.passed.begin(), r.passed.end(), supply) != r.passed.end();
            for (bool set : {false, true}) {
                SCOPED_TRACE(std::string(r.cls) + (set ? " set" : " get") + " supply " + std::to_string(supply));
                nokd.clear();
                // A set returns one output and the result, a get returns two outputs and the
                // result. The value is 4 in both, so one check on v serves either direction.
                nokd.script(set ? std::vector<Val>{vInt(4), vInt(0)} : std::vector<Val>{vInt(2), vInt(4), vInt(0)});
                hux::Margin m = hux::MARGIN_NOMINAL;
                int v = -1;
                int rc = r.call(supply, m, v, set);
                auto seen = nokd.seen();
                if (passes) {
                    EXPECT_EQ(rc, 0);
                    // Fatal, because seen[0] is indexed next and would be out of range if no
                    // request had arrived.
                    ASSERT_EQ(seen.size(), 1u);
                    EXPECT_EQ(seen[0].object, r.object);
                    EXPECT_EQ(seen[0].method, set ? 5u : 4u);
                    EXPECT_EQ(seen[0].text(), withThread("i" + std::to_string(supply) + (set ? " i1 t" : " t")));
                    EXPECT_EQ(v, 4);
                } else {
                    EXPECT_EQ(rc, NOSUCHPWRSUPPLY);
                    EXPECT_TRUE(seen.empty());
                    // A refused supply leaves both outputs at their starting values, so a caller
                    // that ignores the code sees its own data and not a reading.
                    EXPECT_EQ(m, hux::MARGIN_NOMINAL);
                    EXPECT_EQ(v, -1);
                }
            }
        }
    }
}

// Each board answers for its own ASICs only. Asked through the common L3CSRProxy interface about
// the other board's ASIC, it returns METHOD_NOTDEFINED by itself: v stays 55 and the daemon gets
// no request.
TEST_F(ProxyFrame, OtherBoardsAsicVoltageIsNotDefined) {
    int v = 55;
    CSBCSRProxy csb(593);
    const L3CSRProxy& l3csb = csb;
    EXPECT_EQ(l3csb.getASICVoltage(hux::EXP_ASIC_1, v), METHOD_NOTDEFINED);
    ExpCSRProxy exp(611);
    const L3CSRProxy& l3exp = exp;
    EXPECT_EQ(l3exp.getASICVoltage(hux::CSB_ASIC_0, v), METHOD_NOTDEFINED);
    EXPECT_EQ(v, 55);
    EXPECT_TRUE(nokd.seen().empty());
}

// ---- constructors ----

using Factory = std::function<std::unique_ptr<DoorClient>(unsigned id, const char* door)>;

// Adapts constructors taking an id and a door path to the common Factory signature. An exception
// thrown by the constructor passes through to the test.
template <class P>
Factory board() {
    return [](unsigned id, const char* door) { return std::make_unique<P>(id, door); };
}
// Same adapter for the two classes whose constructor is given a third argument, passed here as
// null.
template <class P>
Factory root() {
    return [](unsigned id, const char* door) { return std::make_unique<P>(id, door, nullptr); };
}

// Drives the three constructor tests. The module string must equal the source the class puts in
// its log message. The accepted list must not be empty, because the binding tests use its first
// id.
struct ClassRow {
    const char* module;
    Factory make;
    std::vector<unsigned> accepted;
    std::vector<unsigned> refused;
    // Tells which number the class logs as the second argument when the door cannot be bound:
    // errno if true, otherwise the binding's result.
    bool logsErrno;
};

// Refused ids sit just outside each class's range, to catch off-by-one bounds. Several ranges
// adjoin, so a refused id is often valid for a neighbour: 613 is refused by ExpCSRProxy and
// accepted by Slot0CSRProxy. The value 0xffffffff checks the far end of the unsigned range.
const std::vector<ClassRow>& classRows() {
    static const std::vector<ClassRow> rows = {
        {"RegBusProxy", root<RegBusProxy>(), {587, 588}, {0, 586, 589, 719}, false},
        {"DevPresentProxy", root<DevPresentProxy>(), {719}, {718, 720, 587}, false},
        {"SCCSRProxy", board<SCCSRProxy>(), {591, 592}, {590, 593, 0xffffffffu}, true},
        {"CSBCSRProxy", board<CSBCSRProxy>(), {593, 594}, {592, 595}, true},
        {"ExpCSRProxy", board<ExpCSRProxy>(), {595, 603, 612}, {594, 613}, true},
        {"Slot0CSRProxy", board<Slot0CSRProxy>(), {613, 630}, {612, 631}, true},
        {"Slot1CSRProxy", board<Slot1CSRProxy>(), {631, 648}, {630, 649}, true},
        {"FanTrayCSRProxy", board<FanTrayCSRProxy>(), {703, 710}, {702, 711}, true},
        {"BulkPowerCSRProxy", board<BulkPowerCSRProxy>(), {711, 716}, {710, 717}, true},
    };
    return rows;
}

// A bad id makes the constructor log one message and then throw the negated code as an int.
// Constructing a proxy, whether it succeeds or fails, sends no request to the daemon.
TEST_F(ProxyFrame, ConstructorsAcceptExactlyTheirIds) {
    for (const auto& row : classRows()) {
        for (unsigned id : row.accepted) {
            SCOPED_TRACE(std::string(row.module) + " " + std::to_string(id));
            // Scoped to one id, so the list starts empty each time and the message count below
            // belongs to this constructor alone.
            Captured cap;
            EXPECT_NO_THROW(row.make(id, NOKD_DOOR));
            EXPECT_TRUE(cap.msgs.empty());
        }
        for (unsigned id : row.refused) {
            SCOPED_TRACE(std::string(row.module) + " " + std::to_string(id));
            Captured cap;
            // Zero stands for no exception, so a constructor that wrongly accepts the id fails the
            // comparison below.
            int thrown = 0;
            try {
                row.make(id, NOKD_DOOR);
            } catch (int e) {
                thrown = e;
            }
            EXPECT_EQ(thrown, -PASSED_WRONG_PARAM);
            ASSERT_EQ(cap.msgs.size(), 1u);
            EXPECT_EQ(cap.msgs[0].id, PASSED_WRONG_PARAM);
            EXPECT_EQ(cap.msgs[0].severity, 4);
            EXPECT_EQ(cap.msgs[0].source, row.module);
            ASSERT_EQ(cap.msgs[0].args.size(), 1u);
            // The message carries the rejected id as an unsigned argument, which keeps 0xffffffff
            // from turning into -1.
            EXPECT_EQ(cap.msgs[0].args[0].u, id);
        }
    }
    EXPECT_TRUE(nokd.seen().empty());
}

// An accepted id is used so that the id check passes and the binding is what fails. The path lies
// in the daemon's directory but names no existing file, which is why ENOENT is the expected errno.
// The code is logged as it is and thrown negated.
TEST_F(ProxyFrame, UnbindableDoorIsLoggedAndThrown) {
    const std::string door = nokd.dir() + "/no-such-door";
    for (const auto& row : classRows()) {
        SCOPED_TRACE(row.module);
        Captured cap;
        int thrown = 0;
        try {
            row.make(row.accepted.front(), door.c_str());
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(thrown, -DOORCLIENTINIT_FAILED);
        ASSERT_EQ(cap.msgs.size(), 1u);
        EXPECT_EQ(cap.msgs[0].id, DOORCLIENTINIT_FAILED);
        EXPECT_EQ(cap.msgs[0].source, row.module);
        ASSERT_EQ(cap.msgs[0].args.size(), 2u);
        EXPECT_EQ(cap.msgs[0].args[0].s, door);
        // The board classes log errno, the other two the binding's result.
        EXPECT_EQ(cap.msgs[0].args[1].i, row.logsErrno ? ENOENT : -1);
    }
}

// A null path must end in the same logged and thrown failure as a missing door. The log shows the
// text (null) in place of the path; the second argument must be present, but its value is not
// checked.
TEST_F(ProxyFrame, NullDoorPathIsAFailedBinding) {
    for (const auto& row : classRows()) {
        SCOPED_TRACE(row.module);
        Captured cap;
        int thrown = 0;
        try {
            row.make(row.accepted.front(), nullptr);
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(thrown, -DOORCLIENTINIT_FAILED);
        ASSERT_EQ(cap.msgs.size(), 1u);
        ASSERT_EQ(cap.msgs[0].args.size(), 2u);
        EXPECT_EQ(cap.msgs[0].args[0].s, "(null)");
    }
}

// The expander number is the id's distance from the first id of the class: 620 - 613 = 7 for slot
// 0 and 640 - 631 = 9 for slot 1. Both ranges hold 18 ids, so the numbers run from 0 to 17, and
// the first and last are checked for each class.
TEST_F(ProxyFrame, SlotBoardsKnowTheirExpander) {
    const std::vector<std::pair<unsigned, int>> slot0 = {{613, 0}, {620, 7}, {630, 17}};
    for (auto [id, exp] : slot0) EXPECT_EQ(Slot0CSRProxy(id).getExpNum(), exp) << id;
    const std::vector<std::pair<unsigned, int>> slot1 = {{631, 0}, {640, 9}, {648, 17}};
    for (auto [id, exp] : slot1) EXPECT_EQ(Slot1CSRProxy(id).getExpNum(), exp) << id;
}

}  // namespace
