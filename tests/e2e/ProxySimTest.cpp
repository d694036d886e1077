// The proxies against platsim running as a separate process: SEEPROM
// devices of every kind written and read back (and kept in their image
// files), the SC number, injected daemon errors, a board that is off, a
// request of the wrong shape, and a daemon that died.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CSBCSRProxy.h"
#include "DoorClient.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "BulkPowerCSRProxy.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "SCCSRProxy.h"
#include "SimProcess.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs every test against a simulator process started by its own fixture. The tests reach that
// process through the proxies, through PlatsimControl or through a raw DoorClient, and some stop,
// kill or restart it through the sim member. gtest builds a new fixture object for each test, so
// no test may count on what another one did to its SimProcess.
class ProxySim : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no proxy is called when the
    // simulator did not come up.
    void SetUp() override { ASSERT_TRUE(sim.start()) << sim.error(); }

    // Asks the simulator for the path of a device's image file and reads that file from disk, so
    // the bytes are seen without going through a proxy. A negative selector is left out of the
    // command: 594 with "cp" sends "image 594 cp", while 618 with "dimm" and 12 sends "image 618
    // dimm 12". A file that cannot be opened gives an empty vector, so callers check the size
    // before they index.
    Bytes imageBytes(unsigned object, const std::string& device, int selector = -1) {
        platsim::PlatsimControl ctl;
        std::string path;
        std::string cmd = "image " + std::to_string(object) + " " + device;
        if (selector >= 0) cmd += " " + std::to_string(selector);
        // ASSERT_EQ needs a function that returns void, so a failed lookup is recorded here and
        // the read goes on with whatever path holds.
        EXPECT_EQ(ctl.serviceControl("nokd", cmd, path), 0);
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    SimProcess sim;
};

// One SEEPROM device reached through a proxy method pair.
struct Device {
    const char* name;
    unsigned object;
    const char* device;  // its image in the simulator
    // -1 when the device needs no selector, otherwise the same index that the two functions hand
    // to the proxy.
    int selector;
    // Offset, buffer and length in that order, with 0 as the result of a good write.
    std::function<int(unsigned, const unsigned char*, int)> write;
    std::function<int(unsigned, unsigned char*, int)> read;
};

// Flattens the differing proxy signatures into one shape, with casts where a method wants an
// unsigned length and a bound selector where it wants one first. Object and selector stand in each
// row as data for imageBytes and again inside both lambdas. Change them together, or the test will
// write to one device and inspect the image of another.
std::vector<Device> devices() {
    return {
        {"SC board", 591, "board", -1, [](unsigned o, const unsigned char* b, int n) { return SCCSRProxy(591).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return SCCSRProxy(591).boardSeepromRead(o, b, n); }},
        {"SC peripheral ID-PROM", 592, "idprom", -1,
         [](unsigned o, const unsigned char* b, int n) { return SCCSRProxy(592).scPerIDPromWrite(o, b, static_cast<unsigned>(n)); },
         [](unsigned o, unsigned char* b, int n) { return SCCSRProxy(592).scPerIDPromRead(o, b, static_cast<unsigned>(n)); }},
        {"CSB board", 593, "board", -1, [](unsigned o, const unsigned char* b, int n) { return CSBCSRProxy(593).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return CSBCSRProxy(593).boardSeepromRead(o, b, n); }},
        {"centerplane copy", 594, "cp", -1, [](unsigned o, const unsigned char* b, int n) { return CSBCSRProxy(594).writeLocalSeeprom(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return CSBCSRProxy(594).readLocalSeeprom(o, b, n); }},
        {"expander board", 599, "board", -1, [](unsigned o, const unsigned char* b, int n) { return ExpCSRProxy(599).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return ExpCSRProxy(599).boardSeepromRead(o, b, n); }},
        {"expander cache unit", 612, "pzq", -1, [](unsigned o, const unsigned char* b, int n) { return ExpCSRProxy(612).writePZQSeeprom(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return ExpCSRProxy(612).readPZQSeeprom(o, b, n); }},
        {"slot-0 board", 616, "board", -1, [](unsigned o, const unsigned char* b, int n) { return Slot0CSRProxy(616).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot0CSRProxy(616).boardSeepromRead(o, b, n); }},
        {"slot-0 ecache 3", 617, "ecache", 3,
         [](unsigned o, const unsigned char* b, int n) { return Slot0CSRProxy(617).writeLocalSeeprom(hux::SEEPR3, o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot0CSRProxy(617).readLocalSeeprom(hux::SEEPR3, o, b, n); }},
        {"slot-0 DIMM 12", 618, "dimm", 12,
         [](unsigned o, const unsigned char* b, int n) { return Slot0CSRProxy(618).writeDIMMSeeprom(static_cast<hux::HUX_Dimm>(12), o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot0CSRProxy(618).readDIMMSeeprom(static_cast<hux::HUX_Dimm>(12), o, b, n); }},
        {"slot-1 board", 635, "board", -1, [](unsigned o, const unsigned char* b, int n) { return Slot1CSRProxy(635).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot1CSRProxy(635).boardSeepromRead(o, b, n); }},
        {"slot-1 HPCI prom 10", 636, "hpci", 10,
         [](unsigned o, const unsigned char* b, int n) { return Slot1CSRProxy(636).writeHPCISeeprom(static_cast<hux::HpciProm>(10), o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot1CSRProxy(636).readHPCISeeprom(static_cast<hux::HpciProm>(10), o, b, n); }},
        {"slot-1 Dunlin ecache 1", 637, "dunl", 1,
         [](unsigned o, const unsigned char* b, int n) { return Slot1CSRProxy(637).writeDunlSeeprom(hux::SEEPR1, o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot1CSRProxy(637).readDunlSeeprom(hux::SEEPR1, o, b, n); }},
        {"slot-1 ZPCI prom 6", 638, "zpci", 6,
         [](unsigned o, const unsigned char* b, int n) { return Slot1CSRProxy(638).writeZPCISeeprom(static_cast<hux::HpciProm>(6), o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return Slot1CSRProxy(638).readZPCISeeprom(static_cast<hux::HpciProm>(6), o, b, n); }},
        {"fan tray", 708, "board", -1, [](unsigned o, const unsigned char* b, int n) { return FanTrayCSRProxy(708).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return FanTrayCSRProxy(708).boardSeepromRead(o, b, n); }},
        {"power supply", 714, "board", -1, [](unsigned o, const unsigned char* b, int n) { return BulkPowerCSRProxy(714).boardSeepromWrite(o, b, n); },
         [](unsigned o, unsigned char* b, int n) { return BulkPowerCSRProxy(714).boardSeepromRead(o, b, n); }},
    };
}

// Checks each write twice, by reading it back through the proxy and by looking in the image file
// while the simulator is still running.
TEST_F(ProxySim, EveryDeviceKindWritesAndReadsBack) {
    const Bytes data = {0xde, 0xad, 0xbe, 0xef, 0x01};
    for (const auto& d : devices()) {
        SCOPED_TRACE(d.name);
        // ASSERT leaves the whole test, so the devices after a failing one are not tried.
        ASSERT_EQ(d.write(100, data.data(), static_cast<int>(data.size())), 0);
        // Five bytes are written at 100 and seven are read from 99, so back[0] is byte 99 and
        // back[6] is byte 105. Both neighbours must still be 0xff, which catches a write that is
        // shifted or too long.
        Bytes back(7, 0);
        ASSERT_EQ(d.read(99, back.data(), 7), 0);
        // A fresh image is 0xff; the write lands at its offset only.
        EXPECT_EQ(back, (Bytes{0xff, 0xde, 0xad, 0xbe, 0xef, 0x01, 0xff}));
        Bytes image = imageBytes(d.object, d.device, d.selector);
        // The size must be known to be right before begin() + 105 is formed below.
        ASSERT_EQ(image.size(), 8192u);
        EXPECT_EQ(Bytes(image.begin() + 100, image.begin() + 105), data);
    }
    // Devices are separate: the DIMM next to the one written is untouched.
    Bytes other(5, 0);
    // Same object and same offset as the DIMM write above, with selector 11 instead of 12. If the
    // selector were ignored, this read would return the 0xde 0xad bytes.
    ASSERT_EQ(Slot0CSRProxy(618).readDIMMSeeprom(static_cast<hux::HUX_Dimm>(11), 100, other.data(), 5), 0);
    EXPECT_EQ(other, Bytes(5, 0xff));
}

TEST_F(ProxySim, AccessOutsideTheImageAnswersNokderr) {
    // 8190 + 4 ends at 8194 and so crosses the end of the 8192-byte image; 8192 + 1 starts exactly
    // at the end; 9000 + 0 shows that an empty range is refused too when its offset lies outside;
    // 0 + 8193 is one byte longer than the whole image.
    const std::vector<std::pair<unsigned, int>> ranges = {{8190, 4}, {8192, 1}, {9000, 0}, {0, 8193}};
    for (auto [offset, length] : ranges) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
        // The spare byte keeps the vector from being empty, so data() is a real pointer even for
        // the range of length 0.
        Bytes buf(static_cast<std::size_t>(length) + 1, 0x11);
        EXPECT_EQ(ExpCSRProxy(596).boardSeepromRead(offset, buf.data(), length), NOKDERR);
        EXPECT_EQ(ExpCSRProxy(596).boardSeepromWrite(offset, buf.data(), length), NOKDERR);
    }
    // A selector the board does not have.
    unsigned char b = 0;
    // Offset 0 and length 1 are in range, so only the selector can cause this refusal.
    EXPECT_EQ(Slot0CSRProxy(613).readDIMMSeeprom(static_cast<hux::HUX_Dimm>(32), 0, &b, 1), NOKDERR);
}

TEST_F(ProxySim, PreloadedImageIsServed) {
    std::string file = sim.dir() + "/preload.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the simulator starts again.
    std::ofstream(file, std::ios::binary) << "ZQ-record";
    // SetUp has already started a simulator with the default platform, so it is stopped, the
    // platform is changed and a new process is started with it.
    sim.stop();
    sim.platform()["seeproms"] = {{{"object", 597}, {"device", "board"}, {"file", file}, {"size", 4096}}};
    ASSERT_TRUE(sim.start()) << sim.error();
    Bytes buf(11, 0);
    // The file holds 9 bytes and 11 are read: the part of the image that the file does not cover
    // must read as 0xff.
    ASSERT_EQ(ExpCSRProxy(597).boardSeepromRead(0, buf.data(), 11), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 9), "ZQ-record");
    EXPECT_EQ(buf[9], 0xff);
    // The configured size of 4096 is the limit here, not the 8192 of the other images: 4095 + 2
    // ends at 4097.
    EXPECT_EQ(ExpCSRProxy(597).boardSeepromRead(4095, buf.data(), 2), NOKDERR);
}

TEST_F(ProxySim, ScNumberFollowsThePlatform) {
    // Starts at a value that neither controller answers, so a getter that left it alone would fail
    // the first check.
    unsigned char n = 9;
    ASSERT_EQ(SCCSRProxy(591).getSCNum(n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(SCCSRProxy(592).getSCNum(n), 0);
    EXPECT_EQ(n, 1);
    platsim::PlatsimControl ctl;
    // Swaps the two numbers one call at a time. After the first call both objects have number 1,
    // so the setter has to accept a duplicate for the swap to work.
    ASSERT_EQ(ctl.setSCNum(591, 1), 0);
    ASSERT_EQ(ctl.setSCNum(592, 0), 0);
    ASSERT_EQ(SCCSRProxy(591).getSCNum(n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(SCCSRProxy(592).getSCNum(n), 0);
    EXPECT_EQ(n, 0);
    // 593 is addressed through CSBCSRProxy elsewhere and is no system controller, so it has no
    // number to set.
    EXPECT_NE(ctl.setSCNum(593, 0), 0);
    // getSCNum sends its method id alone.
    auto calls = ctl.journalFor("nokd", 592, 74);
    // back() on an empty vector is undefined, so the test must stop here if nothing was
    // journalled.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().types, "");
    EXPECT_TRUE(calls.back().accepted);
}

TEST_F(ProxySim, InjectedNokderrThenSuccess) {
    platsim::PlatsimControl ctl;
    platsim::FaultSpec f;
    f.object = 602;
    f.method = 1;
    f.code = NOKDERR;
    // The fault uses itself up after two matching calls, so the third write goes through without
    // anything being cleared.
    f.count = 2;
    ASSERT_EQ(ctl.injectFault(f), 0);
    // The refused bytes go to offset 0 and the accepted ones to offset 2. The image therefore
    // shows 0xff 0xff 1 2 only if the refused writes left no trace.
    const unsigned char lost[2] = {9, 9};
    const unsigned char data[2] = {1, 2};
    ExpCSRProxy exp(602);
    EXPECT_EQ(exp.boardSeepromWrite(0, lost, 2), NOKDERR);
    EXPECT_EQ(exp.boardSeepromWrite(0, lost, 2), NOKDERR);
    EXPECT_EQ(exp.boardSeepromWrite(2, data, 2), 0);
    // The failed writes changed nothing; the third one landed.
    Bytes image = imageBytes(602, "board");
    ASSERT_GE(image.size(), 4u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{0xff, 0xff, 1, 2}));
    // The journal has the three writes with their typed values.
    auto calls = ctl.journalFor("nokd", 602, 1);
    // Calls answered by an injected fault are journalled as well, so two failures and one success
    // make three entries.
    ASSERT_EQ(calls.size(), 3u);
    // One letter for each value in the order sent: unsigned offset, int length, the block, and the
    // unsigned thread id.
    EXPECT_EQ(calls[0].types, "uiBu");
}

// A reply that fails at the door or cannot be decoded is never success.
TEST_F(ProxySim, BrokenRepliesAreNeverSuccess) {
    const std::vector<std::pair<const char*, platsim::FaultKind>> kinds = {
        {"dropped", platsim::FAULT_DROP},
        {"short", platsim::FAULT_SHORT},
        {"mistyped", platsim::FAULT_MISTYPE},
    };
    platsim::PlatsimControl ctl;
    for (const auto& [what, kind] : kinds) {
        SCOPED_TRACE(what);
        // A fresh spec for each kind. The count keeps its default, and the good read of 619 after
        // the loop depends on these faults being used up by then.
        platsim::FaultSpec f;
        f.object = 619;
        f.method = 124;
        f.kind = kind;
        ASSERT_EQ(ctl.injectFault(f), 0);
        Bytes buf(4, 0x5c);
        int rc = Slot0CSRProxy(619).readDIMMSeeprom(hux::DIMM0, 0, buf.data(), 4);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        // A call that failed at the door touched nothing.
        if (kind == platsim::FAULT_DROP) {
            // Checked for the dropped reply only. With the other two kinds a reply does come back,
            // and the test makes no demand on the buffer.
            EXPECT_EQ(buf, Bytes(4, 0x5c));
        }
        unsigned char n = 3;
        // Reuses the spec with the same kind for a method that returns a single value instead of a
        // block, so both ways of decoding a reply are covered.
        f.object = 591;
        f.method = 74;
        ASSERT_EQ(ctl.injectFault(f), 0);
        rc = SCCSRProxy(591).getSCNum(n);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
    }
    // A delayed reply is an ordinary one.
    platsim::FaultSpec delay;
    // The method is left at its default here. No time is measured; the test only asks that the
    // result and the data are those of a normal read.
    delay.object = 619;
    delay.kind = platsim::FAULT_DELAY;
    delay.delayMs = 50;
    ASSERT_EQ(ctl.injectFault(delay), 0);
    Bytes buf(4, 0);
    EXPECT_EQ(Slot0CSRProxy(619).readDIMMSeeprom(hux::DIMM0, 0, buf.data(), 4), 0);
    EXPECT_EQ(buf, Bytes(4, 0xff));
}

TEST_F(ProxySim, BoardThatIsOffCannotBeAccessed) {
    platsim::PlatsimControl ctl;
    // Only 622 is switched off. The good read of 623 below shows that the refusal belongs to one
    // board and not to the daemon as a whole.
    ASSERT_EQ(ctl.setPower(622, hux::OFF), 0);
    Bytes buf(4, 0x33);
    EXPECT_EQ(Slot0CSRProxy(622).readDIMMSeeprom(hux::DIMM0, 0, buf.data(), 4), CANNOT_ACCESS_IF_BOARD_OFF);
    EXPECT_EQ(Slot0CSRProxy(622).boardSeepromWrite(0, buf.data(), 4), CANNOT_ACCESS_IF_BOARD_OFF);
    EXPECT_EQ(Slot0CSRProxy(623).boardSeepromRead(0, buf.data(), 4), 0);
    // The same read that was refused above must work again after power returns, without a restart
    // or a new setup.
    ASSERT_EQ(ctl.setPower(622, hux::ON), 0);
    EXPECT_EQ(Slot0CSRProxy(622).readDIMMSeeprom(hux::DIMM0, 0, buf.data(), 4), 0);
}

TEST_F(ProxySim, RequestOfTheWrongShapeIsRefusedAndJournalled) {
    // The proxies can only send well-formed requests, so each case fills a raw DoorClient by
    // itself.
    struct Bad {
        const char* what;
        unsigned object;
        unsigned method;
        std::function<void(DoorClient&)> values;
    };
    // The literals carry the cases: 0u is sent as unsigned and 0 as int. A good request for method
    // 0 is an unsigned offset, an int length and an unsigned thread id, so adding a u to the first
    // 0 of "offset as int" would turn it into a valid request.
    const std::vector<Bad> bad = {
        {"thread id on getSCNum", 591, 74, [](DoorClient& c) { c.setParam(7u); }},
        {"offset as int", 595, 0, [](DoorClient& c) { c.setParam(0); c.setParam(4); c.setParam(1u); }},
        {"no thread id", 595, 0, [](DoorClient& c) { c.setParam(0u); c.setParam(4); }},
        {"block shorter than its length", 595, 1,
         [](DoorClient& c) { unsigned char b[2] = {}; c.setParam(0u); c.setParam(4); c.setVoidParam(b, 2); c.setParam(1u); }},
        {"method the object lacks", 703, 74, [](DoorClient&) {}},
    };
    platsim::PlatsimControl ctl;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // The journal has to be empty before each case, because the check below expects exactly
        // one entry.
        ctl.clearJournal();
        DoorClient c;
        ASSERT_EQ(c.doorClientInit(NOKD_DOOR, b.object), 0);
        c.setMethodID(b.method);
        b.values(c);
        // The door call itself succeeds. The refusal travels inside the reply as the returned
        // value, so both steps must be checked to tell it from a door failure.
        ASSERT_EQ(c.MakeDoorCall(), 0);
        int result = 0;
        ASSERT_EQ(c.getReturn(result), 0);
        EXPECT_EQ(result, INVALID_ARG_RECEIVED);
        auto calls = ctl.journal();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].accepted);
        // A refused entry has to say why, and the note is what the next test prints when a request
        // is unexpectedly refused.
        EXPECT_FALSE(calls[0].note.empty());
    }
}

// The daemon checks each request against its own method table: every other
// method of the frame is accepted as the proxies send it.
TEST_F(ProxySim, DaemonAcceptsEveryMethodAsTheProxiesSendIt) {
    hux::Margin m = hux::MARGIN_NOMINAL;
    int v = 0;
    hux::OnOff state = hux::ON;
    hux::ClockDevice dev = hux::CLOCK_DEV_0;
    double freq = 0;
    // The lambdas capture by reference and share v, state, dev and freq, so a value left by one
    // call is the starting value of the next. The order matters for the clock: the getter runs
    // before the setter, and the setter's value is read back after the loop.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"getBoardMargin", [&] { return SCCSRProxy(591).getBoardMargin(hux::MARGIN_PWR_2, m, v); }},
        {"setBoardMargin", [&] { return Slot1CSRProxy(631).setBoardMargin(hux::MARGIN_PWR_1, hux::MARGIN_HIGH, v); }},
        {"getLED", [&] { return ExpCSRProxy(598).getLED(hux::LED_ACTIVE, state); }},
        {"setLED", [&] { return BulkPowerCSRProxy(715).setLED(hux::LED_POWER, hux::OFF); }},
        {"getLocalSysClockFreq", [&] { return SCCSRProxy(592).getLocalSysClockFreq(dev, freq); }},
        {"setLocalSysClockFreq", [&] { return SCCSRProxy(592).setLocalSysClockFreq(hux::CLOCK_DEV_1, 75.0); }},
        {"CSB setBoardPowerState", [&] { return CSBCSRProxy(594).setBoardPowerState(hux::BPS_1, hux::ON); }},
        {"CSB getASICVoltage", [&] { return CSBCSRProxy(594).getASICVoltage(hux::CSB_ASIC_0, v); }},
        {"Exp setBoardPowerState", [&] { return ExpCSRProxy(604).setBoardPowerState(hux::BPS_0, hux::OFF); }},
        {"Exp getASICVoltage", [&] { return ExpCSRProxy(604).getASICVoltage(hux::EXP_ASIC_1, v); }},
    };
    platsim::PlatsimControl ctl;
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        ASSERT_EQ(ctl.clearJournal(), 0);
        EXPECT_EQ(call(), 0);
        auto seen = ctl.journal();
        // One proxy call must make exactly one door request; a hidden retry or an extra query
        // would show up here.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].accepted) << seen[0].note;
    }
    // What the clock setter stored, its getter answers.
    ASSERT_EQ(SCCSRProxy(592).getLocalSysClockFreq(dev, freq), 0);
    // dev began as CLOCK_DEV_0, and only the setter in the table names CLOCK_DEV_1.
    EXPECT_EQ(dev, hux::CLOCK_DEV_1);
    // 75.0 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(freq, 75.0);
}

TEST_F(ProxySim, GettersAnswerWhatTheirSettersStored) {
    FanTrayCSRProxy ft(706);
    ASSERT_EQ(ft.setLED(hux::LED_FAULT, hux::OFF), 0);
    hux::OnOff state = hux::ON;
    ASSERT_EQ(ft.getLED(hux::LED_FAULT, state), 0);
    EXPECT_EQ(state, hux::OFF);
    // state holds OFF from the read before, so ON can only come from this call.
    ASSERT_EQ(ft.getLED(hux::LED_POWER, state), 0);  // another LED
    EXPECT_EQ(state, hux::ON);
    ASSERT_EQ(FanTrayCSRProxy(707).getLED(hux::LED_FAULT, state), 0);  // another fan tray
    EXPECT_EQ(state, hux::ON);
    // The TTY connection switch of the other SC starts off.
    DoorClient raw;
    ASSERT_EQ(raw.doorClientInit(NOKD_DOOR, 592), 0);
    // Method 52 answers two values, the switch state first and the result code second, and they
    // must be taken in that order. Both start at -1, so a value that never arrived is not mistaken
    // for an answer.
    auto tty = [&raw] {
        raw.setMethodID(52);
        raw.setParam(1u);
        int st = -1, rc = -1;
        EXPECT_EQ(raw.MakeDoorCall(), 0);
        raw.getReturn(st);
        raw.getReturn(rc);
        EXPECT_EQ(rc, 0);
        return st;
    };
    EXPECT_EQ(tty(), hux::OFF);
    raw.setMethodID(53);
    // The cast fixes the type on the wire as int, which is part of the shape the daemon checks.
    // The thread id follows as unsigned.
    raw.setParam(static_cast<int>(hux::ON));
    raw.setParam(1u);
    ASSERT_EQ(raw.MakeDoorCall(), 0);
    EXPECT_EQ(tty(), hux::ON);
}

// Threads sharing one proxy never mix their calls' values.
TEST_F(ProxySim, ThreadsSharingAProxyKeepTheirCallsApart) {
    Slot1CSRProxy shared(644);
    constexpr int THREADS = 4;
    for (int t = 0; t < THREADS; ++t) {
        // Thread t owns 32 bytes of value 0x10 + t at offset 64 * t, so thread 2 expects 0x12 in
        // bytes 128 to 159. The blocks do not overlap and no two look alike, so a reply handed to
        // the wrong thread is visible at once.
        Bytes pattern(32, static_cast<unsigned char>(0x10 + t));
        ASSERT_EQ(shared.writeZPCISeeprom(hux::HPCI_PROM0, 64u * t, pattern.data(), 32), 0);
    }
    // One counter for each thread. No two threads touch the same element, so no lock is needed,
    // and the main thread reads them only after the joins.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. The rest
        // may be captured by reference since it outlives the joins.
        threads.emplace_back([&, t] {
            Bytes buf(32);
            for (int i = 0; i < 200; ++i) {
                // 200 reads in each of 4 threads, 800 in all through the one proxy, to give
                // overlapping calls a real chance to collide.
                int rc = shared.readZPCISeeprom(hux::HPCI_PROM0, 64u * t, buf.data(), 32);
                if (rc != 0 || buf != Bytes(32, static_cast<unsigned char>(0x10 + t))) ++mismatches[t];
            }
        });
    }
    // Destroying a thread that is still joinable ends the program, and the counters may not be
    // read before this point.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

TEST_F(ProxySim, DeadDaemonGivesADoorStatusNeverABusyCode) {
    // Both proxies are built while the daemon is alive, and the kill comes before their first
    // call.
    SCCSRProxy sc(591);
    Slot1CSRProxy slot1(640);
    sim.kill();
    unsigned char n = 5;
    Bytes buf(4, 0x44);
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"getSCNum", [&] { return sc.getSCNum(n); }},
        {"read", [&] { return slot1.readHPCISeeprom(hux::HPCI_PROM0, 0, buf.data(), 4); }},
        {"write", [&] { return slot1.writeHPCISeeprom(hux::HPCI_PROM0, 0, buf.data(), 4); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        int rc = call();
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        // Stated separately from isDoorStatus, so the test still fails if that check ever came to
        // include one of these codes. A caller must be able to tell a dead daemon from an answer
        // the daemon gave.
        EXPECT_NE(rc, 2);
        EXPECT_NE(rc, 82);
        EXPECT_NE(rc, NOKDERR);
    }
    // Failed calls leave the caller's variables as they were.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(buf, Bytes(4, 0x44));
}

TEST_F(ProxySim, StopsOnSigtermAndRemovesItsDoors) {
    // Without this check the absence of the door at the end would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(NOKD_DOOR));
    // stop() hands back a raw wait status. WEXITSTATUS has a meaning only after WIFEXITED is true,
    // which also rules out a process that died from a signal.
    int status = sim.stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(NOKD_DOOR));
    EXPECT_FALSE(std::filesystem::exists(PLATSIM_CTL_DOOR));
}

}  // namespace
