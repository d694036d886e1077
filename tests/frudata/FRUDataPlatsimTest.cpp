// The FRU data service end to end: container images from the image builder
// on the simulated platform's SEEPROM devices (platsim as a process), read
// by the daemon's container store, served by FRUData on a temporary
// KIPD_DOOR and fetched through the FRU data client.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "DoorServer.h"
#include "FRUData.h"
#include "FRUDataProxy.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "MsgLib.h"
#include "PlatsimControl.h"
#include "PlatsimImages.h"
#include "SeepromInfo.h"
#include "FRUDataPlatform.h"
#include "PlatsimEnvironment.h"
#include "SimProcess.h"

namespace {

using namespace frutest;

SimProcess* sim = nullptr;
// Borrowed from the environment, which owns it, and null until started() has run. It can be used
// inside tests but not in static initialisers.
platsim::PlatsimControl* ctl = nullptr;

// Takes the simulator's control pointer before the base class creates the service and opens its
// door.
class Platform : public FRUDataPlatform {
    void started() override {
        sim = simProcess();
        ctl = control();
        FRUDataPlatform::started();
    }
};

// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initialiser ensures.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may do so.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// The fields of a manufacturing record as a FRU's SEEPROM stores them.
struct Fields {
    unsigned timestamp;
    std::string description;
    std::string extraText;
    std::string partNumber;   // 7
    std::string serial;       // 6
    unsigned codeWord;
    std::string codeA, codeB;  // 2 each
    std::string shortName;
};

// The result depends only on the arguments, so a test can write a record and later rebuild the
// same fields to compare. For n = 4 the part number is "7310414", the serial "S10004" and the code
// word 0x1204. The term 10 + n % 90 always has two digits, which keeps the part number at its full
// width of 7.
Fields fieldsFor(const std::string& name, unsigned n) {
    return Fields{0x5F000000u + n,
                  name + " board, unit " + std::to_string(n),
                  "rev " + std::to_string(n % 10),
                  "73104" + std::to_string(10 + n % 90),
                  "S" + std::to_string(10000 + n),
                  0x1200u + n,
                  "A" + std::to_string(n % 10),
                  "B" + std::to_string(n % 10),
                  name};
}

// Text longer than the field is cut, and shorter text leaves the zeros already in the payload. A
// value that fills its field, like the 7-character part number, has no terminator.
void place(std::vector<unsigned char>& p, unsigned off, const std::string& s, unsigned width) {
    for (unsigned i = 0; i < width && i < s.size(); ++i) p[off + i] = static_cast<unsigned char>(s[i]);
}

// The stored layout is packed: each offset is the previous one plus its width, up to 167 + 16 =
// 183. There is no pad byte before the code word at 161, unlike in man_rec.
std::vector<unsigned char> payloadOf(const Fields& f) {
    std::vector<unsigned char> p(183, 0);
    // Most significant byte first, whatever the host's order: 0x5F000004 is stored as 5F 00 00 04.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(f.timestamp >> (24 - 8 * i));
    place(p, 4, f.description, 80);
    place(p, 84, f.extraText, 64);
    place(p, 148, f.partNumber, 7);
    place(p, 155, f.serial, 6);
    p[161] = static_cast<unsigned char>(f.codeWord >> 8);
    p[162] = static_cast<unsigned char>(f.codeWord);
    place(p, 163, f.codeA, 2);
    place(p, 165, f.codeB, 2);
    place(p, 167, f.shortName, 16);
    return p;
}

// An image with an identification segment in section 1 and, in section 2,
// a segment `zqName` holding `zqPackets`; `zqCheck` overrides its check.
imgbuild::Image containerImage(const std::string& zqName, json zqPackets, const char* zqCheck = nullptr) {
    json zq{{"name", zqName}, {"length", 512}, {"packets", std::move(zqPackets)}};
    // The key is added only on request; images built without it read back as good, and the
    // damaged-record case passes "wrong" to make the read fail its check.
    if (zqCheck) zq["check"] = zqCheck;
    json d{{"sections",
            json::array({json{{"number", 1},
                              {"segments", json::array({json{{"name", "ID"},
                                                             {"length", 64},
                                                             {"packets", json::array({packet("03", {1, 2, 3})})}}})}},
                         json{{"number", 2}, {"segments", json::array({zq})}}})}};
    return imgbuild::buildImage(d);
}

// A different packet stands before the record, so the lookup has to step over it instead of taking
// the first packet it sees.
imgbuild::Image manRecImage(const Fields& f) {
    return containerImage("ZQ", json::array({packet("f0 01 04", {0, 8, 0, 0}), packet("f8 00 10", payloadOf(f))}));
}

std::string text(const char* p, size_t n) { return std::string(p, n); }
// Does to the expected text what place() does to the stored one, cut or zero-filled to the width.
// Comparing the full width also proves that nothing is left behind the text: "EXB" in 16 bytes
// must be followed by 13 zeros.
std::string padded(const std::string& s, size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, '\0');
    return out;
}

void expectRecord(const man_rec& r, const Fields& f) {
    // Read byte by byte because the record keeps the stored order; on a little-endian host the
    // plain integer would have its bytes reversed.
    const auto* ts = reinterpret_cast<const unsigned char*>(&r.timestamp);
    EXPECT_EQ((unsigned(ts[0]) << 24) | (unsigned(ts[1]) << 16) | (unsigned(ts[2]) << 8) | ts[3], f.timestamp)
        << "timestamp keeps the stored byte order";
    EXPECT_EQ(text(r.description, 80), padded(f.description, 80));
    EXPECT_EQ(text(r.extra_text, 64), padded(f.extraText, 64));
    EXPECT_EQ(text(r.part_number, 7), padded(f.partNumber, 7));
    EXPECT_EQ(text(r.serial_number, 6), padded(f.serial, 6));
    // GetManRec called directly leaves this byte as the caller had it. Through the door the
    // client's whole record is replaced, pad included, so a caller's fill such as 0x7E must be
    // gone.
    EXPECT_EQ(r.pad, 0);
    const auto* cw = reinterpret_cast<const unsigned char*>(&r.code_word);
    EXPECT_EQ((unsigned(cw[0]) << 8) | cw[1], f.codeWord);
    EXPECT_EQ(text(r.code_a, 2), padded(f.codeA, 2));
    EXPECT_EQ(text(r.code_b, 2), padded(f.codeB, 2));
    EXPECT_EQ(text(r.short_name, 16), padded(f.shortName, 16));
}

unsigned word(int type, int inst, int sub) { return ContainerNum::getContainerNumInfo(type, inst, sub); }

// Every test starts with no faults, every board powered and an empty cache
// for the containers it touches.
class FRUDataPlatsim : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ctl->clearFaults(), 0); }
    // Runs even when a failed assertion has ended the test body early, so an injected fault cannot
    // spill into the next test.
    void TearDown() override { ASSERT_EQ(ctl->clearFaults(), 0); }
    // The container store is a singleton that lives as long as the program. Without a purge after
    // writing an image, a read could be answered from the container cached earlier.
    static void fresh(unsigned ci) { SeepromInfo::Instance()->purgeSeepromInfo(ci); }
};

using Call = std::function<int(FRUDataProxy&, man_rec&)>;
// `word` and `device` must describe the same unit: the image is written to the device, and the
// word is what gets purged before the read. An index of -1 goes with devices that are not numbered
// within their object.
struct KindCase {
    const char* name;
    Call call;
    unsigned word;
    Device device;
};

TEST_F(FRUDataPlatsim, EveryKindReadsItsRecordFieldByField) {
    using namespace hux;
    const std::vector<KindCase> cases = {
        {"CSB", [](auto& p, auto& r) { return p.getCSBManRec(CSB1, r); }, word(CT_CSB, 1, 0), {594, "board", -1}},
        {"SC", [](auto& p, auto& r) { return p.getSCManRec(CSB0, r); }, word(CT_SC, 0, 0), {591, "board", -1}},
        {"SCPER", [](auto& p, auto& r) { return p.getSCPerManRec(CSB0, r); }, word(CT_SC_PERIPHERAL, 0, 0),
         {591, "idprom", -1}},
        {"EXB", [](auto& p, auto& r) { return p.getEXBManRec(EXP17, r); }, word(CT_EXPANDER, 17, 0), {612, "board", -1}},
        {"EXBSRAM", [](auto& p, auto& r) { return p.getEXBSRAMManRec(ExpNum(2), r); }, word(CT_EXPANDER_CACHE, 2, 0),
         {597, "pzq", -1}},
        {"CPU", [](auto& p, auto& r) { return p.getCPUManRec(ExpNum(4), r); }, word(CT_CPU_BOARD, 4, 0),
         {617, "board", -1}},
        {"KCPU", [](auto& p, auto& r) { return p.getDCPUManRec(ExpNum(5), r); }, word(CT_DCPU_BOARD, 5, 0),
         {636, "board", -1}},
        {"ECACHE", [](auto& p, auto& r) { return p.getCPUECacheManRec(ExpNum(1), SeeprNum(7), r); },
         word(CT_CPU_ECACHE, 1, 7), {614, "ecache", 7}},
        {"DECACHE", [](auto& p, auto& r) { return p.getDCPUECacheManRec(ExpNum(3), SeeprNum(3), r); },
         word(CT_DCPU_ECACHE, 3, 3), {634, "dunl", 3}},
        {"DIMM", [](auto& p, auto& r) { return p.getDIMMManRec(ExpNum(2), HUX_Dimm(31), r); }, word(CT_DIMM, 2, 31),
         {615, "dimm", 31}},
        {"HPCI", [](auto& p, auto& r) { return p.getHPCIManRec(ExpNum(6), r); }, word(CT_HPCI_BOARD, 6, 0),
         {637, "board", -1}},
        {"MEZZ", [](auto& p, auto& r) { return p.getHPCIMezzManRec(ExpNum(8), r); }, word(CT_HPCI_MEZZANINE, 8, 0),
         {639, "hpci", 0}},
        {"C3V", [](auto& p, auto& r) { return p.getC3VPCIManRec(ExpNum(8), HpciProm(2), r); }, word(CT_HPCI_C3V, 8, 1),
         {639, "hpci", 2}},
        {"C5V", [](auto& p, auto& r) { return p.getC5VPCIManRec(ExpNum(8), HpciProm(3), r); }, word(CT_HPCI_C5V, 8, 0),
         {639, "hpci", 3}},
        {"ZPCI", [](auto& p, auto& r) { return p.getZPCIManRec(ExpNum(7), r); }, word(CT_ZPCI_BOARD, 7, 0),
         {638, "board", -1}},
        {"ZRAX", [](auto& p, auto& r) { return p.getZPCIDeviceManRec(ExpNum(9), HpciProm(7), r); },
         word(CT_ZPCI_ZRAX_DIMM, 9, 1), {640, "zpci", 7}},
        {"OPTLINK", [](auto& p, auto& r) { return p.getZPCIDeviceManRec(ExpNum(9), HpciProm(8), r); },
         word(CT_ZPCI_OPTLINK, 9, 0), {640, "zpci", 8}},
        {"ZC3V", [](auto& p, auto& r) { return p.getZPCIDeviceManRec(ExpNum(9), HpciProm(1), r); },
         word(CT_ZPCI_C3V, 9, 0), {640, "zpci", 1}},
        {"FT", [](auto& p, auto& r) { return p.getFanTrayManRec(FanTrays(3), r); }, word(CT_FAN_TRAY, 3, 0),
         {706, "board", -1}},
        {"PS", [](auto& p, auto& r) { return p.getPwrSupplyManRec(PS5, r); }, word(CT_POWER_SUPPLY, 5, 0),
         {716, "board", -1}},
    };
    // All images are in place before the first read, and each carries its own name and number. A
    // request routed to a wrong device of the table therefore returns another record and fails the
    // comparison. MEZZ, C3V and C5V, for instance, share object 639 and differ only in the index.
    unsigned n = 0;
    for (const auto& c : cases) writeImage(*ctl, c.device, manRecImage(fieldsFor(c.name, ++n)));
    FRUDataProxy proxy;
    // Restarted so that the second loop counts in step with the first and rebuilds the fields each
    // device was given.
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.word);
        const Fields f = fieldsFor(c.name, ++n);
        man_rec rec;
        std::memset(&rec, 0x7E, sizeof rec);
        ASSERT_EQ(c.call(proxy, rec), 0);
        expectRecord(rec, f);
    }
}

TEST_F(FRUDataPlatsim, CenterplaneRecordComesFromItsCopiesBehindTheCSBs) {
    // Each centerplane copy is reached through its own CSB, so both are powered on before the
    // images are written.
    for (int csb = 0; csb < 2; ++csb) {
        std::string reply;
        ASSERT_EQ(ctl->serviceControl("qvad", "csb " + std::to_string(csb) + " power on", reply), 0) << reply;
    }
    const Fields f = fieldsFor("CP", 1);
    // Both copies get the same image, so the expected record does not depend on which copy the
    // daemon reads.
    const auto image = manRecImage(f);
    writeImage(*ctl, {593, "cp", -1}, image);
    writeImage(*ctl, {594, "cp", -1}, image);
    fresh(word(CT_CENTERPLANE, 0, 0));
    FRUDataProxy proxy;
    man_rec rec{};
    ASSERT_EQ(proxy.getCPManRec(hux::CSB0, rec), 0);
    expectRecord(rec, f);
}

struct FaultCase {
    const char* what;
    imgbuild::Image image;
    int expectedRc;
    std::vector<int> logged;   // ids the daemon logs, in this order
};

TEST_F(FRUDataPlatsim, MissingOrDamagedRecordsFailWithTheirResult) {
    const Fields f = fieldsFor("EXB", 4);
    // The first two failures are found by the lookup, which logs them itself before the record
    // message follows. A bad check value is a read failure that the lookup passes on without a
    // message of its own, so only KIPD_GET_PACKET_FAILED is listed.
    const std::vector<FaultCase> cases = {
        {"no ZQ segment", containerImage("SP", json::array({packet("f8 00 10", payloadOf(f))})), KIPD_SEG_NOT_FOUND,
         {KIPD_SEG_NOT_FOUND, KIPD_GET_PACKET_FAILED}},
        {"no record packet", containerImage("ZQ", json::array({packet("f0 01 04", {0, 8, 0, 0})})),
         KIPD_PACK_NOT_FOUND, {KIPD_PACK_NOT_FOUND, KIPD_GET_PACKET_FAILED}},
        {"bad check value",
         containerImage("ZQ", json::array({packet("f8 00 10", payloadOf(f))}), "wrong"), KIPD_BAD_CRC,
         {KIPD_GET_PACKET_FAILED}},
    };
    const Device exb4{599, "board", -1};
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeImage(*ctl, exb4, c.image);
        // Every case reuses the same board, so without this purge a case could be judged on the
        // previous image.
        fresh(word(CT_EXPANDER, 4, 0));
        // The level has to go down to notice, because a missing packet is logged only as
        // MSG_NOTICE.
        Capture cap(MSG_NOTICE);
        man_rec rec;
        std::memset(&rec, 0x5A, sizeof rec);
        EXPECT_EQ(proxy.getEXBManRec(hux::ExpNum(4), rec), c.expectedRc);
        EXPECT_EQ(rec.description[0], 0x5A) << "the client's record is left alone";
        // Each listed id must occur exactly once; further messages from other layers do not fail
        // the case.
        for (int id : c.logged) EXPECT_EQ(cap.with(id).size(), 1u) << msgIdName(id);
    }
}

TEST_F(FRUDataPlatsim, PoweredOffBoardIsAWarningAndAFailure) {
    const Device cpu6{619, "board", -1};
    writeImage(*ctl, cpu6, manRecImage(fieldsFor("CPU", 6)));
    // The cache is emptied before the power goes off, so the request has to go to the board and
    // cannot be met from memory.
    fresh(word(CT_CPU_BOARD, 6, 0));
    ASSERT_EQ(ctl->setPower(cpu6.object, hux::OFF), 0);
    Capture cap(MSG_NOTICE);
    FRUDataProxy proxy;
    man_rec rec;
    std::memset(&rec, 0x21, sizeof rec);
    EXPECT_NE(proxy.getCPUManRec(hux::ExpNum(6), rec), 0);
    EXPECT_EQ(rec.description[0], 0x21);
    bool warned = false;
    // The warning has no message id of its own, so it is picked out among the messages with id 0
    // by its severity and text.
    for (const auto& m : cap.with(0))
        if (m.severity == MSG_WARNING && m.text.find("powered off") != std::string::npos) warned = true;
    EXPECT_TRUE(warned) << "the powered-off board is reported as a warning";
    EXPECT_EQ(cap.with(KIPD_GET_PACKET_FAILED).size(), 1u);

    // With power back, the same image must read correctly, which ties the earlier failure to the
    // power state. It also leaves the board on for the tests that follow.
    ASSERT_EQ(ctl->setPower(cpu6.object, hux::ON), 0);
    fresh(word(CT_CPU_BOARD, 6, 0));
    ASSERT_EQ(proxy.getCPUManRec(hux::ExpNum(6), rec), 0);
    expectRecord(rec, fieldsFor("CPU", 6));
}

TEST_F(FRUDataPlatsim, UnitsOutOfRangeNeverReachTheHardware) {
    // Expander 0 holds a record that an unchecked expander 256 would read.
    writeImage(*ctl, {595, "board", -1}, manRecImage(fieldsFor("EXB", 0)));
    // DIMM 0 on expander 0 is the unit that DIMM 256, or a DIMM on expander 256, would turn into
    // if the number were cut to eight bits.
    writeImage(*ctl, {613, "dimm", 0}, manRecImage(fieldsFor("DIMM", 0)));
    // With nothing cached for these units, a wrongly accepted request would have to go to the
    // hardware and so show up in the journal.
    fresh(word(CT_EXPANDER, 0, 0));
    fresh(word(CT_DIMM, 0, 0));
    struct Case {
        const char* what;
        Call call;
    } cases[] = {
        {"expander 256", [](auto& p, auto& r) { return p.getEXBManRec(hux::ExpNum(256), r); }},
        {"expander 18", [](auto& p, auto& r) { return p.getEXBManRec(hux::ExpNum(18), r); }},
        {"DIMM 256", [](auto& p, auto& r) { return p.getDIMMManRec(hux::ExpNum(0), hux::HUX_Dimm(256), r); }},
        {"DIMM on expander 256", [](auto& p, auto& r) { return p.getDIMMManRec(hux::ExpNum(256), hux::DIMM0, r); }},
        {"CSB 2", [](auto& p, auto& r) { return p.getCSBManRec(hux::CSBNum(2), r); }},
        {"fan tray 8", [](auto& p, auto& r) { return p.getFanTrayManRec(hux::FanTrays(8), r); }},
        {"power supply 6", [](auto& p, auto& r) { return p.getPwrSupplyManRec(hux::PsNum(6), r); }},
        {"E-cache 8", [](auto& p, auto& r) { return p.getCPUECacheManRec(hux::ExpNum(0), hux::SeeprNum(8), r); }},
    };
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the image writes above and earlier cases leave no entries
        // to be mistaken for this call's.
        ASSERT_EQ(ctl->clearJournal(), 0);
        man_rec rec;
        std::memset(&rec, 0x44, sizeof rec);
        EXPECT_EQ(c.call(proxy, rec), INVALID_ARG_RECEIVED);
        EXPECT_EQ(rec.description[0], 0x44);
        // The journal may hold entries of other services; only those of "nokd" count as hardware
        // access. An empty journal passes.
        for (const auto& e : ctl->journal()) EXPECT_NE(e.service, "nokd") << "no hardware call was made";
    }
}

}  // namespace
