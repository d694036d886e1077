// The FRU data records, board kinds and thermal calibration blocks end to
// end: images from the image builder on the simulated platform's SEEPROM
// devices (platsim as a process), read by the daemon's container store or
// the board proxies, served by FRUData on a temporary KIPD_DOOR and fetched
// through the FRU data client or a raw door call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "DoorClient.h"
#include "DoorServer.h"
#include "FRUData.h"
#include "FRUDataProxy.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "PlatsimImages.h"
#include "SeepromInfo.h"
#include "FRUDataPlatform.h"
#include "PlatsimEnvironment.h"
#include "SimProcess.h"

namespace {

using namespace frutest;

// These three pointers are null until Platform::started() fills them in, so they may be used
// inside test bodies but not in static initialisers. All tests of the binary share the same
// simulator, control connection and service.
SimProcess* sim = nullptr;
platsim::PlatsimControl* ctl = nullptr;
FRUData* service = nullptr;

// The base class's started() runs between the assignments: the simulator and its control are taken
// before it, and the service pointer is fetched after it has returned.
class Platform : public FRUDataPlatform {
    void started() override {
        sim = simProcess();
        ctl = control();
        FRUDataPlatform::started();
        service = fruData();
    }
};

// The registration happens during static initialisation, ahead of any test run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// The word must name the same unit as the Device it is paired with, or install() purges the wrong
// tree. In the cases below, device objects follow the unit: 613 + expander for slot 0, 631 +
// expander for slot 1, 595 + expander for the expander boards and 593 + number for the CSBs.
// Expander 5 in slot 1 is thus object 636.
unsigned word(int type, int inst, int sub) { return ContainerNum::getContainerNumInfo(type, inst, sub); }

// Writes an image and drops the container's cached tree, so the next read
// sees the new bytes.
void install(const Device& d, const imgbuild::Image& img, std::initializer_list<unsigned> words) {
    // The write comes first: a tree purged before it could be rebuilt from the old bytes and stay
    // cached.
    writeImage(*ctl, d, img);
    for (unsigned w : words) SeepromInfo::Instance()->purgeSeepromInfo(w);
}

// A raw call of object 0: int arguments; the reply's block (of `outLen`
// bytes) and result are read by the caller.
struct RawReply {
    std::vector<unsigned char> block;
    // The starting value stays visible if no result could be read from the reply, so such a call
    // does not pass for a success.
    int rc = -1;
};
// The raw path shows the reply block even when the result is an error, which the proxy hides by
// leaving the caller's record alone. Parameters are packed in the order of `args`. The reply is
// unpacked block first, then result, and `outLen` has to match the block size of the method. The
// checks are EXPECTs, so the function returns a reply even after a failed step.
RawReply rawCall(unsigned method, std::vector<int> args, int outLen) {
    DoorClient client;
    RawReply r;
    EXPECT_EQ(client.doorClientInit(KIPD_DOOR, 0), 0);
    client.setMethodID(method);
    for (int a : args) client.setParam(a);
    EXPECT_EQ(client.MakeDoorCall(), 0);
    // The block must have its full size before the read, because getVoidReturn() copies into
    // memory it is given and does not grow the vector.
    r.block.resize(static_cast<size_t>(outLen));
    EXPECT_EQ(client.getVoidReturn(r.block.data(), outLen), 0);
    EXPECT_EQ(client.getReturn(r.rc), 0);
    return r;
}

// Copies the object as it lies in memory, so comparisons cover byte order and field placement, not
// just field values.
std::vector<unsigned char> bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}
// There is no range check: `from + n` must not exceed the size of `v`. For example, slice(module,
// 4, 60) yields bytes 4 to 63.
std::vector<unsigned char> slice(const std::vector<unsigned char>& v, size_t from, size_t n) {
    return std::vector<unsigned char>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

class FRUDataRecords : public ::testing::Test {
protected:
    // Faults live in the simulator process and would outlast a test. Clearing them on both sides
    // means that a test which stops at a failed ASSERT does not hand its fault to the next one.
    void SetUp() override { ASSERT_EQ(ctl->clearFaults(), 0); }
    void TearDown() override { ASSERT_EQ(ctl->clearFaults(), 0); }
};

// ---- records assembled from packets ----

TEST_F(FRUDataRecords, DIMMSizeAndInformationComeFromTheirPackets) {
    // The information record is gathered from scattered offsets up to 106, so the packet needs
    // distinct bytes well past that point.
    const auto priv = pattern(768, 11);
    install({615, "dimm", 5},
            image(json::array({segment("ZQ", json::array({packet("f0 01", {0x20, 0x01, 0xAA, 0xBB})})),
                               segment("SP", json::array({packet("f8 00 20", priv)}))})),
            {word(CT_DIMM, 2, 5)});
    FRUDataProxy proxy;
    // The packet holds four bytes but the size takes the first two. 0xAA and 0xBB are there to
    // show up if too much or the wrong end is read.
    std::uint16_t size = 0;
    ASSERT_EQ(proxy.getDIMMSize(hux::ExpNum(2), hux::HUX_Dimm(5), size), 0);
    EXPECT_EQ(bytes(&size, 2), (std::vector<unsigned char>{0x20, 0x01})) << "the size keeps the stored byte order";
    dimm_info info{};
    ASSERT_EQ(proxy.getDIMMInfo(hux::ExpNum(2), hux::HUX_Dimm(5), info), 0);
    // The ten bytes of the record in order, each taken from its own offset in the private packet.
    // Comparing all of sizeof info also fixes the size of the structure at ten bytes.
    const std::vector<unsigned char> want = {priv[1],  priv[3],  priv[4],  priv[5],   priv[6],
                                             priv[12], priv[17], priv[31], priv[105], priv[106]};
    EXPECT_EQ(bytes(&info, sizeof info), want);
}

// Two packets carry the same tag here: the first gives the three E-cache bytes, the second the
// module data, with the mode byte between them. The order of packets in the image therefore
// matters. One image serves both boards, so both queries must read the same layout.
TEST_F(FRUDataRecords, ECacheRecordsOfBothProcessorBoards) {
    const auto mode = std::vector<unsigned char>{0x5C};
    const auto ecache = std::vector<unsigned char>{0xE1, 0xE2, 0xE3};
    const auto module = pattern(84, 40);
    const auto img = image(json::array({segment(
        "ZQ", json::array({packet("f0 00 80", ecache), packet("08", mode), packet("f0 00 80", module)}))}));
    struct Case {
        const char* what;
        Device device;
        unsigned word;
        std::function<int(FRUDataProxy&, ecache_info&)> call;
    } cases[] = {
        {"slot-0 E-cache", {614, "ecache", 3}, word(CT_CPU_ECACHE, 1, 3),
         [](auto& p, auto& r) { return p.getCPUECacheInfo(hux::ExpNum(1), hux::SeeprNum(3), r); }},
        {"slot-1 E-cache", {634, "dunl", 2}, word(CT_DCPU_ECACHE, 3, 2),
         [](auto& p, auto& r) { return p.getDCPUECacheInfo(hux::ExpNum(3), hux::SeeprNum(2), r); }},
    };
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.device, img, {c.word});
        ecache_info info{};
        ASSERT_EQ(c.call(proxy, info), 0);
        EXPECT_EQ(bytes(info.ecache, 3), ecache);
        EXPECT_EQ(info.mode, 0x5C);
        // Three E-cache bytes and one mode byte come before the module data, so module byte 4
        // lands at record byte 4. The first four module bytes are not delivered, nor are bytes 64
        // to 83.
        EXPECT_EQ(bytes(info.module_id, 60), slice(module, 4, 60)) << "module bytes 4-63 at the same offsets";
    }
}

TEST_F(FRUDataRecords, CPUInfoAndRatedSpeedOfBothCPUBoards) {
    const auto manr = manRecPayload("CPU", "7310452", 9);
    const auto param = pattern(30, 90);
    const auto speeds = pattern(40, 120);
    struct Case {
        const char* what;
        Device device;
        unsigned word;
        const char* speedTag;  // the speed record under either tag
        std::function<int(FRUDataProxy&, cpu_info&)> info;
        // The second case passes 7 rather than 1, so a value other than 1 must select the slot-1
        // board as well.
        unsigned slotFlag;
        int exp;
    } cases[] = {
        {"slot-0 CPU board", {617, "board", -1}, word(CT_CPU_BOARD, 4, 0), "f0 00",
         [](auto& p, auto& r) { return p.getCPUInfo(hux::ExpNum(4), r); }, 0, 4},
        {"slot-1 CPU board, second speed tag", {636, "board", -1}, word(CT_DCPU_BOARD, 5, 0), "f0 00 80",
         [](auto& p, auto& r) { return p.getDCPUInfo(hux::ExpNum(5), r); }, 7, 5},
    };
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The speed packet goes into the second argument of image(), beside the segments, while
        // the manufacturing record and the board parameters sit inside the ZQ segment.
        install(c.device,
                image(json::array({segment("ZQ", json::array({manRecPacket(manr), packet("f0 02", param)}))}),
                      json::array({packet(c.speedTag, speeds)})),
                {c.word});
        cpu_info info{};
        ASSERT_EQ(c.info(proxy, info), 0);
        EXPECT_EQ(bytes(info.board_parameter, 2), slice(param, 0, 2));
        // The serial number is the six bytes at offset 155 of the manufacturing record payload.
        EXPECT_EQ(bytes(info.serial_number, 6), slice(manr, 155, 6));

        ProcessorRatedSpeed_t speed{};
        ASSERT_EQ(proxy.getProcRatedSpeed(hux::ExpNum(c.exp), c.slotFlag, speed), 0);
        const auto got = bytes(&speed, sizeof speed);
        // The stored record is four entries of ten bytes, an 8-byte value followed by a 16-bit
        // one. The reply regroups them: the four 16-bit values fill bytes 0 to 7 and the 8-byte
        // values bytes 8 to 39. For entry 2, stored bytes 28-29 go to 4-5 and stored bytes 20-27
        // go to 24-31.
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(slice(got, 2 * i, 2), slice(speeds, 10 * i + 8, 2)) << "16-bit value of entry " << i;
            EXPECT_EQ(slice(got, 8 + 8 * i, 8), slice(speeds, 10 * i, 8)) << "8-byte value of entry " << i;
        }
    }
}

TEST_F(FRUDataRecords, ExpanderSRAMRecord) {
    const auto manr = manRecPayload("SRAM", "5405123");
    install({601, "pzq", -1},
            image(json::array({segment("ZQ", json::array({manRecPacket(manr), packet("f0 00 80", {1, 2, 0x77})}))})),
            {word(CT_EXPANDER_CACHE, 6, 0)});
    FRUDataProxy proxy;
    exb_sram_info info{};
    ASSERT_EQ(proxy.getEXBSRAMInfo(hux::ExpNum(6), info), 0);
    // The value is the third byte of the packet; 1 and 2 are fillers that must not be picked.
    EXPECT_EQ(info.ecache, 0x77);
    // The part number is compared by its length of seven, so the test does not depend on a
    // terminating zero.
    EXPECT_EQ(std::string(info.part_number, 7), "5405123");
}

// What a failed query leaves: the lookup's result, the bytes of the packets
// read before the failure, zeros after them, and the messages.
struct PartialCase {
    const char* what;
    Device device;
    unsigned word;
    imgbuild::Image image;
    unsigned method;
    std::vector<int> args;
    int outLen;
    int expectedRc;
    std::vector<unsigned char> expectedBlock;
    std::vector<int> logged;  // ids logged once each
};

// Each image lacks or spoils one thing that its query needs, and the raw reply shows how far the
// query came. These calls bypass the proxy because it would not hand over a partly filled block.
TEST_F(FRUDataRecords, FailedLookupsStopTheQueryWhereTheyFail) {
    const auto manr = manRecPayload("CPU", "7310452", 5);
    std::vector<unsigned char> ecacheOnly(64, 0);
    // The module packet is present in this image, yet its bytes must stay zero: the query ends at
    // the missing mode byte and does not go on to later packets.
    ecacheOnly[0] = 0xE1, ecacheOnly[1] = 0xE2, ecacheOnly[2] = 0xE3;
    std::vector<unsigned char> serialOnly(8, 0);
    // The serial number lies behind the two parameter bytes in the reply but is filled although
    // the parameters are missing. The query thus reads the manufacturing record first, and bytes 0
    // and 1 remain zero.
    std::memcpy(serialOnly.data() + 2, manr.data() + 155, 6);
    // The ids listed must appear exactly once. The speed case therefore leaves out
    // KIPD_PACK_NOT_FOUND, which is logged once per tag and so twice. The bad-check case expects
    // KIPD_BAD_CRC as the result but lists just the failed packet message.
    const std::vector<PartialCase> cases = {
        {"E-cache module without its mode byte", {613, "ecache", 1}, word(CT_CPU_ECACHE, 0, 1),
         image(json::array({segment("ZQ", json::array({packet("f0 00 80", {0xE1, 0xE2, 0xE3}),
                                                       packet("f0 00 80", pattern(84, 1))}))})),
         FRUDATA_GET_CPU_ECACHE_INFO, {0, 1}, 64, KIPD_PACK_NOT_FOUND, ecacheOnly,
         {KIPD_PACK_NOT_FOUND, KIPD_GET_PACKET_FAILED}},
        {"CPU board without board parameters", {620, "board", -1}, word(CT_CPU_BOARD, 7, 0),
         image(json::array({segment("ZQ", json::array({manRecPacket(manr)}))})), FRUDATA_GET_CPU_INFO, {7}, 8,
         KIPD_PACK_NOT_FOUND, serialOnly, {KIPD_PACK_NOT_FOUND, KIPD_GET_PACKET_FAILED}},
        {"DIMM without its private segment", {616, "dimm", 0}, word(CT_DIMM, 3, 0),
         image(json::array({segment("ZQ", json::array({packet("f0 01", {0, 1, 2, 3})}))})), FRUDATA_GET_DIMM_INFO,
         {3, 0}, 10, KIPD_SEG_NOT_FOUND, std::vector<unsigned char>(10, 0),
         {KIPD_SEG_NOT_FOUND, KIPD_GET_PACKET_FAILED}},
        {"expander cache unit with a bad check", {602, "pzq", -1}, word(CT_EXPANDER_CACHE, 7, 0),
         image(json::array({segment("ZQ", json::array({manRecPacket(manr), packet("f0 00 80", {1, 2, 3})}),
                                    "wrong")})),
         FRUDATA_GET_EXB_SRAM_INFO, {7}, 8, KIPD_BAD_CRC, std::vector<unsigned char>(8, 0), {KIPD_GET_PACKET_FAILED}},
        {"CPU board without any speed record", {621, "board", -1}, word(CT_CPU_BOARD, 8, 0),
         image(json::array({segment("ZQ", json::array({manRecPacket(manr)}))})), FRUDATA_GET_PROC_RATED_SPEED,
         {8, 0}, 40, KIPD_PACK_NOT_FOUND, std::vector<unsigned char>(40, 0), {KIPD_GET_PACKET_FAILED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.device, c.image, {c.word});
        // The capture starts after install(), so the counts below cover the query and not the
        // preparation of the image.
        Capture cap;
        const RawReply r = rawCall(c.method, c.args, c.outLen);
        EXPECT_EQ(r.rc, c.expectedRc);
        EXPECT_EQ(r.block, c.expectedBlock);
        for (int id : c.logged) EXPECT_EQ(cap.with(id).size(), 1u) << msgIdName(id);
    }
}

TEST_F(FRUDataRecords, SpeedRecordFailureIsLoggedOnceAfterBothTags) {
    // The board has a readable segment with a packet under another tag, so both speed lookups miss
    // on the tag and not on a broken image.
    install({622, "board", -1}, image(json::array({segment("ZQ", json::array({packet("f0 02", pattern(30, 1))}))})),
            {word(CT_CPU_BOARD, 9, 0)});
    Capture cap;
    FRUDataProxy proxy;
    ProcessorRatedSpeed_t speed;
    // A nonzero fill tells an untouched record from one that was overwritten with the zeroed reply
    // block.
    std::memset(&speed, 0x3C, sizeof speed);
    EXPECT_EQ(proxy.getProcRatedSpeed(hux::ExpNum(9), 0, speed), KIPD_PACK_NOT_FOUND);
    EXPECT_EQ(bytes(&speed, 1)[0], 0x3C) << "the client's record is left alone";
    EXPECT_EQ(cap.with(KIPD_PACK_NOT_FOUND).size(), 2u) << "each tag's lookup reports its own miss";
    const auto failed = cap.with(KIPD_GET_PACKET_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    // The single summary message must name the record that was looked for.
    EXPECT_NE(failed[0].text.find("CPUSpeedR"), std::string::npos);
}

// The values sit past the end of the range or below zero. 256 is included because it would become
// 0, a valid expander, if it were cut to one byte before the check.
TEST_F(FRUDataRecords, UnitsOutOfRangeAreRefusedBeforeAnyHardwareCall) {
    struct Case {
        const char* what;
        unsigned method;
        std::vector<int> args;
        int outLen;
    } cases[] = {
        {"DIMM size of expander 256", FRUDATA_GET_DIMM_SIZE, {256, 0}, 2},
        {"DIMM 32", FRUDATA_GET_DIMM_INFO, {0, 32}, 10},
        {"slot-0 E-cache 8", FRUDATA_GET_CPU_ECACHE_INFO, {0, 8}, 64},
        {"slot-1 E-cache 4", FRUDATA_GET_DCPU_ECACHE_INFO, {0, 4}, 64},
        {"CPU info of expander -1", FRUDATA_GET_CPU_INFO, {-1}, 8},
        {"speed of expander 18", FRUDATA_GET_PROC_RATED_SPEED, {18, 1}, 40},
        {"SRAM of expander 18", FRUDATA_GET_EXB_SRAM_INFO, {18}, 8},
        {"thermal block of CSB 2", FRUDATA_GET_CP_THERMCAL, {2}, 32},
        {"thermal block of expander 18", FRUDATA_GET_EXB_THERMCAL, {18}, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The journal also holds calls of earlier cases, so it is emptied right before the call
        // under test.
        ASSERT_EQ(ctl->clearJournal(), 0);
        const RawReply r = rawCall(c.method, c.args, c.outLen);
        EXPECT_EQ(r.rc, INVALID_ARG_RECEIVED);
        // A refused call still answers with a block of the method's full length, all zero, so the
        // client can unpack the reply in the usual order.
        EXPECT_EQ(r.block, std::vector<unsigned char>(static_cast<size_t>(c.outLen), 0));
        for (const auto& e : ctl->journal()) EXPECT_NE(e.service, "nokd") << "no hardware call was made";
    }
    // Out-of-range slot types answer no board kind.
    FRUDataProxy proxy;
    // 99 serves as a marker for a value that was not written.
    int kind = 99;
    EXPECT_EQ(proxy.getSlot0Type(hux::ExpNum(18), kind), INVALID_ARG_RECEIVED);
    EXPECT_EQ(kind, 99);
}

// ---- board kinds ----

struct KindCase {
    const char* shortName;
    const char* partNumber;
    int expectedRc;
    int expectedKind;  // 99: the caller's value is kept
};

TEST_F(FRUDataRecords, SlotBoardKindsFromShortNameOrPartNumber) {
    // The short name matches regardless of case and with text after it, as "cpu-board" shows. A
    // name that does not match leaves the decision to the part number, and "CP" is too short to
    // count as "CPU".
    const KindCase slot0[] = {
        {"CPU", "0000000", 0, COMP_CPU_BOARD},
        {"cpu-board", "0000000", 0, COMP_CPU_BOARD},
        {"XYZ", "7310452", 0, COMP_CPU_BOARD},
        {"XYZ", "7310458", 0, COMP_CPU_BOARD},
        {"CP", "7310459", KIPD_UNKNOWN_FRU_TYPE, 99},
    };
    // "HPCIX2" also begins with "HPCI", so the longer name has to be tried first. For SPCI the
    // short name is not enough: part number 7310470 gives the kind, while 7310471 with the same
    // name is unknown.
    const KindCase slot1[] = {
        {"KCPU", "0000000", 0, COMP_KCPU_BOARD},
        {"XYZ", "7310461", 0, COMP_KCPU_BOARD},
        {"HPCIX2", "0000000", 0, COMP_HPCIX_BOARD},
        {"hpci", "0000000", 0, COMP_HPCI_BOARD},
        {"XYZ", "7310462", 0, COMP_HPCI_BOARD},
        {"Zpci", "0000000", 0, COMP_ZPCI_BOARD},
        {"XYZ", "7310467", 0, COMP_ZPCI_BOARD},
        {"SPCI", "7310470", 0, COMP_SPCI_BOARD},
        {"SPCI", "7310471", KIPD_UNKNOWN_FRU_TYPE, 99},
        {"", "", KIPD_UNKNOWN_FRU_TYPE, 99},
    };
    FRUDataProxy proxy;
    // All cases of a slot reuse expander 10, so each one overwrites the record before it and
    // depends on the purge in install(). The slot-1 cases purge the HPCI container word whatever
    // kind of board the record names.
    auto run = [&](const KindCase& c, const Device& d, unsigned w, bool slot1Board) {
        SCOPED_TRACE(std::string(slot1Board ? "slot 1: " : "slot 0: ") + c.shortName + " / " + c.partNumber);
        install(d, image(json::array({segment("ZQ", json::array({manRecPacket(manRecPayload(c.shortName, c.partNumber))}))})),
                {w});
        Capture cap;
        int kind = 99;
        const int rc = slot1Board ? proxy.getSlot1Type(hux::ExpNum(10), kind) : proxy.getSlot0Type(hux::ExpNum(10), kind);
        EXPECT_EQ(rc, c.expectedRc);
        EXPECT_EQ(kind, c.expectedKind);
        if (c.expectedRc == KIPD_UNKNOWN_FRU_TYPE) {
            const auto logged = cap.with(KIPD_UNKNOWN_FRU_TYPE);
            // A failed ASSERT leaves just this lambda, so the remaining table entries still run.
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].severity, MSG_ERROR);
        }
    };
    for (const auto& c : slot0) run(c, {623, "board", -1}, word(CT_CPU_BOARD, 10, 0), false);
    for (const auto& c : slot1) run(c, {641, "board", -1}, word(CT_HPCI_BOARD, 10, 0), true);
}

// A missing manufacturing record must be told apart from one that names an unknown board: the
// caller gets the lookup's own error here, not KIPD_UNKNOWN_FRU_TYPE.
TEST_F(FRUDataRecords, SlotWithoutARecordIsALookupFailure) {
    install({624, "board", -1}, image(json::array({segment("ZQ", json::array({packet("f0 01", {1, 2, 3, 4})}))})),
            {word(CT_CPU_BOARD, 11, 0)});
    Capture cap;
    FRUDataProxy proxy;
    int kind = 99;
    EXPECT_EQ(proxy.getSlot0Type(hux::ExpNum(11), kind), KIPD_PACK_NOT_FOUND);
    EXPECT_EQ(kind, 99);
    EXPECT_EQ(cap.with(KIPD_GET_PACKET_FAILED).size(), 1u);
}

// Builds a slot-1 component whose carrier is the board it is plugged into; `b0` is its place, 0 or
// 1, on that board.
HUXComponent cassette(int type, int carrier, int exp, int b0) {
    HUXComponent c(LOC_SLOT1, type, exp);
    c.setCarrier(carrier);
    c.setSub(0, b0);
    return c;
}

struct SubKindCase {
    const char* what;
    HUXComponent component;
    Device device;
    unsigned word;
    const char* shortName;
    int expectedRc;
    int expectedKind;
};

// The kind in the component selects which device is read, and the record found there decides the
// answer, so a 3V place can report C3VX and a 5V place an optical link. Device indexes follow the
// place: 1 + place for 3V and 3 + place for 5V. The 5V cassette at place 1 is thus index 4.
TEST_F(FRUDataRecords, CassetteKindsComeFromTheirOwnRecords) {
    const std::vector<SubKindCase> cases = {
        {"3V cassette on HPCI says C3VX", cassette(COMP_C3V_CASSETTE, COMP_HPCI_BOARD, 12, 0), {643, "hpci", 1},
         word(CT_HPCI_C3V, 12, 0), "C3VX", 0, COMP_C3VX_CASSETTE},
        {"5V cassette on HPCI", cassette(COMP_C5V_CASSETTE, COMP_HPCI_BOARD, 12, 1), {643, "hpci", 4},
         word(CT_HPCI_C5V, 12, 1), "c5v", 0, COMP_C5V_CASSETTE},
        {"3V cassette on HPCIX, second place", cassette(COMP_C3V_CASSETTE, COMP_HPCIX_BOARD, 12, 1),
         {643, "hpci", 2}, word(CT_HPCIX_C3V, 12, 1), "C3V", 0, COMP_C3V_CASSETTE},
        {"5V cassette on zpci says PARS", cassette(COMP_C5V_CASSETTE, COMP_ZPCI_BOARD, 13, 0), {644, "zpci", 3},
         word(CT_ZPCI_C5V, 13, 0), "PARS", 0, COMP_OPTLINK},
        {"optical link card on zpci", cassette(COMP_OPTLINK, COMP_ZPCI_BOARD, 13, 1), {644, "zpci", 9},
         word(CT_ZPCI_OPTLINK, 13, 1), "PARS", 0, COMP_OPTLINK},
        {"3V cassette with an empty short name", cassette(COMP_C3V_CASSETTE, COMP_ZPCI_BOARD, 13, 0),
         {644, "zpci", 1}, word(CT_ZPCI_C3V, 13, 0), "", 0, COMP_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The part number is the same in all cases, so differences in the answer come from the
        // short name.
        install(c.device, image(json::array({segment("ZQ", json::array({manRecPacket(manRecPayload(c.shortName, "1234567"))}))})),
                {c.word});
        Capture cap;
        // None of the cases expects COMP_EXPANDER, so a kind that was never written makes the
        // comparison fail.
        hux::HUXComponentType_t kind = COMP_EXPANDER;
        EXPECT_EQ(service->getSubFRUType(c.component, kind), c.expectedRc);
        EXPECT_EQ(kind, c.expectedKind);
        // Unlike an unknown board, an unrecognised cassette is not an error: the call returns 0
        // with COMP_NONE and logs a notice.
        if (c.expectedKind == COMP_NONE) {
            const auto logged = cap.with(KIPD_UNKNOWN_FRU_TYPE);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].severity, MSG_NOTICE);
        }
    }
}

// The carrier decides which cassettes are allowed: an optical link card is refused on HPCI and
// HPCIX, and a component already typed C3VX is refused on HPCIX. The kind keeps its old value, in
// contrast to COMP_NONE for an empty short name.
TEST_F(FRUDataRecords, CassetteOnAnotherCarrierIsAnInvalidArgument) {
    const HUXComponent cases[] = {
        cassette(COMP_C3V_CASSETTE, COMP_CPU_BOARD, 0, 0),
        cassette(COMP_OPTLINK, COMP_HPCI_BOARD, 0, 0),
        cassette(COMP_OPTLINK, COMP_HPCIX_BOARD, 0, 0),
        cassette(COMP_C3VX_CASSETTE, COMP_HPCIX_BOARD, 0, 0),
        cassette(COMP_C3V_CASSETTE, COMP_HPCI_BOARD, 256, 0),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msgString());
        ASSERT_EQ(ctl->clearJournal(), 0);
        hux::HUXComponentType_t kind = COMP_EXPANDER;
        EXPECT_EQ(service->getSubFRUType(c, kind), INVALID_ARG_RECEIVED);
        EXPECT_EQ(kind, COMP_EXPANDER);
        for (const auto& e : ctl->journal()) EXPECT_NE(e.service, "nokd");
    }
}

TEST_F(FRUDataRecords, ComponentRecordsThroughTheClient) {
    HUXComponent dimm(LOC_SLOT0, COMP_DIMM, 14);
    dimm.setSub(0, 1), dimm.setSub(1, 3), dimm.setSub(2, 2);  // DIMM 15
    HUXComponent ecache(LOC_SLOT1, COMP_ECACHE, 14);
    ecache.setSub(0, 0), ecache.setSub(1, 1);  // E-cache module 0 of the slot-1 board
    struct Case {
        const char* what;
        HUXComponent component;
        Device device;
        unsigned word;
    } cases[] = {
        {"DIMM", dimm, {627, "dimm", 15}, word(CT_DIMM, 14, 15)},
        {"slot-1 E-cache", ecache, {645, "dunl", 0}, word(CT_DCPU_ECACHE, 14, 0)},
        {"HPCIX board", HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 14), {645, "board", -1}, word(CT_HPCIX_BOARD, 14, 0)},
        {"SC peripheral board", HUXComponent(LOC_SC_PERIPHERAL, COMP_SC_PERIPHERAL, 1), {592, "idprom", -1},
         word(CT_SC_PERIPHERAL, 1, 0)},
    };
    FRUDataProxy proxy;
    // The seed grows with each case, so every payload differs and a record fetched from the wrong
    // device cannot match.
    unsigned char seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto payload = manRecPayload(c.what, "7654321", ++seed);
        install(c.device, image(json::array({segment("ZQ", json::array({manRecPacket(payload)}))})), {c.word});
        man_rec rec{};
        ASSERT_EQ(proxy.getManRec(c.component, rec), 0);
        const auto got = bytes(&rec, sizeof rec);
        // The stored payload is packed, while the structure has one extra byte at offset 161.
        // Payload bytes 0 to 160 keep their place and bytes 161 to 182 move up by one, to 162 to
        // 183.
        EXPECT_EQ(slice(got, 0, 161), slice(payload, 0, 161));
        EXPECT_EQ(slice(got, 162, 22), slice(payload, 161, 22));
    }
    // An SPCI board has no record through this path: the container layer
    // refuses the invalid container type.
    man_rec rec;
    std::memset(&rec, 0x2B, sizeof rec);
    EXPECT_EQ(proxy.getManRec(HUXComponent(LOC_SLOT1, COMP_SPCI_BOARD, 14), rec), KIPD_INVALID_CONTAINER_TYPE);
    EXPECT_EQ(rec.description[0], 0x2B);
}

// ---- thermal calibration blocks ----

// A block of sixteen words (most significant byte first) as the SEEPROM
// holds it.
std::vector<unsigned char> blockOf(const std::vector<unsigned>& words) {
    std::vector<unsigned char> b;
    for (unsigned w : words) {
        // Each word must fit in 16 bits, since higher bits are dropped. 0x4558 becomes the bytes
        // 0x45, 0x58, and sixteen words make the 32 bytes of a block.
        b.push_back(static_cast<unsigned char>(w >> 8));
        b.push_back(static_cast<unsigned char>(w));
    }
    return b;
}

// Magic 0x4558 and fifteen words adding up to 0xBAA8: a block whose words
// add up to 0 modulo 65536.
std::vector<unsigned> goodWords() {
    std::vector<unsigned> w = {0x4558, 0x1000, 0x2000, 0x0100, 0x0200, 0x0300, 0x0010, 0x0020,
                               0x0030, 0x0001, 0x0002, 0x0003, 0x1111, 0x2222, 0x3333, 0};
    // The last word is still 0 here, so the sum covers the other fifteen: 0xE224. The last word
    // becomes 0x10000 - 0xE224 = 0x1DDC. The outer mask handles a sum of 0, which would otherwise
    // give 0x10000 and not fit in a word.
    unsigned sum = 0;
    for (unsigned v : w) sum += v;
    w[15] = (0x10000 - (sum & 0xFFFF)) & 0xFFFF;
    return w;
}

// A board image whose thermal block holds `block`.
imgbuild::Image boardWithBlock(const std::vector<unsigned char>& block) {
    return imgbuild::buildImage(json{{"patches", json::array({json{{"offset", THERMCAL_OFFSET}, {"bytes", block}}})}});
}

struct ThermalReadCase {
    const char* what;
    std::vector<unsigned> words;
    int expectedRc;
    // An id of 0 means that no message is looked for. The value is the second argument of the
    // message: the magic number found, or the checksum as a signed number.
    int loggedId;
    long long loggedValue;
};

TEST_F(FRUDataRecords, ThermalBlocksAreCheckedWhenRead) {
    // Raising a word other than the first leaves the magic number intact, so the block gets as far
    // as the checksum, which comes out as 1.
    auto plusOne = goodWords();
    plusOne[7] += 1;
    auto sumFFFF = goodWords();
    // Adding 0xFFFF modulo 65536 lowers the word by one, from 0x1DDC to 0x1DDB. The words then add
    // up to 0xFFFF, which the message must show as -1: the sum is reported as a signed 16-bit
    // value.
    sumFFFF[15] = (sumFFFF[15] + 0xFFFF) & 0xFFFF;
    // Sixteen zero words add up to 0 and would pass the checksum, so the magic number is what
    // rejects an empty block.
    const std::vector<ThermalReadCase> cases = {
        {"good block", goodWords(), 0, 0, 0},
        {"sixteen zero words", std::vector<unsigned>(16, 0), KIPD_INVALID_THERMCAL_MAGIC_NUM,
         KIPD_INVALID_THERMCAL_MAGIC_NUM, 0},
        {"one word increased by 1", plusOne, KIPD_INVALID_THERMCAL_CHECKSUM, KIPD_INVALID_THERMCAL_CHECKSUM, 1},
        {"words adding up to 0xFFFF", sumFFFF, KIPD_INVALID_THERMCAL_CHECKSUM, KIPD_INVALID_THERMCAL_CHECKSUM, -1},
    };
    struct Board {
        const char* what;
        Device device;
        unsigned method;
        int unit;
    } boards[] = {
        {"CSB 1", {594, "board", -1}, FRUDATA_GET_CP_THERMCAL, 1},
        {"expander 17", {612, "board", -1}, FRUDATA_GET_EXB_THERMCAL, 17},
    };
    for (const auto& b : boards) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(b.what) + ": " + c.what);
            const auto stored = blockOf(c.words);
            // No container is purged here, unlike in install(): thermal blocks are read through
            // the board proxies and not from a cached tree.
            writeImage(*ctl, b.device, boardWithBlock(stored));
            Capture cap;
            const RawReply r = rawCall(b.method, {b.unit}, 32);
            EXPECT_EQ(r.rc, c.expectedRc);
            EXPECT_EQ(r.block, stored) << "the reply carries the stored bytes whatever the checks say";
            if (c.loggedId != 0) {
                const auto logged = cap.with(c.loggedId);
                ASSERT_EQ(logged.size(), 1u);
                ASSERT_EQ(logged[0].args.size(), 2u);
                const MsgArg& v = logged[0].args[1];
                // The argument may have been logged as signed or unsigned. Both are widened to
                // long long so that -1 and the magic number compare correctly.
                EXPECT_EQ(v.kind == MsgArg::UNSIGNED ? static_cast<long long>(v.u) : v.i, c.loggedValue);
            }
        }
    }
}

TEST_F(FRUDataRecords, ThermalBlocksAreWrittenAsGivenAndReadBack) {
    FRUDataProxy proxy;
    const Device csb0{593, "board", -1};
    const Device exb3{598, "board", -1};
    // Starting from images without any patch removes what earlier tests left, so the zero bytes
    // expected around the block are meaningful.
    writeImage(*ctl, csb0, imgbuild::buildImage(json::object()));
    writeImage(*ctl, exb3, imgbuild::buildImage(json::object()));

    qmotsn_eeprom_extend_t good{};
    const auto goodBytes = blockOf(goodWords());
    // The bytes are copied without swapping: the structure carries the block in stored byte order,
    // and the writes below must put it on the device unchanged.
    std::memcpy(&good, goodBytes.data(), sizeof good);
    ASSERT_EQ(proxy.setCPThermcalData(hux::CSB0, good), 0);
    ASSERT_EQ(proxy.setEXBThermcalData(hux::ExpNum(3), good), 0);
    for (const Device& d : {csb0, exb3}) {
        const auto img = readImage(*ctl, d);
        ASSERT_GE(img.size(), THERMCAL_OFFSET + 32u);
        EXPECT_EQ(slice(img, THERMCAL_OFFSET, 32), goodBytes) << d.object;
        EXPECT_EQ(img[THERMCAL_OFFSET - 1], 0) << "nothing before the block is written";
        EXPECT_EQ(img[THERMCAL_OFFSET + 32], 0) << "nothing after the block is written";
    }
    qmotsn_eeprom_extend_t back{};
    ASSERT_EQ(proxy.getCPThermcalData(hux::CSB0, back), 0);
    EXPECT_EQ(bytes(&back, sizeof back), goodBytes);
    // Both boards hold the same block, so without clearing it the buffer would still match from
    // the CSB read even if the second read delivered nothing.
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(proxy.getEXBThermcalData(hux::ExpNum(3), back), 0);
    EXPECT_EQ(bytes(&back, sizeof back), goodBytes);

    // A block with a wrong magic number is written without a check; the
    // next read reports it, and the client keeps its own block.
    auto badWords = goodWords();
    // This also spoils the checksum. The expected error is still the magic number, so that check
    // has to come first.
    badWords[0] = 0x1234;
    qmotsn_eeprom_extend_t bad{};
    std::memcpy(&bad, blockOf(badWords).data(), sizeof bad);
    ASSERT_EQ(proxy.setEXBThermcalData(hux::ExpNum(3), bad), 0);
    std::memset(&back, 0x6D, sizeof back);
    EXPECT_EQ(proxy.getEXBThermcalData(hux::ExpNum(3), back), KIPD_INVALID_THERMCAL_MAGIC_NUM);
    EXPECT_EQ(bytes(&back, 1)[0], 0x6D);
}

// The fault is set on the board object itself, with method 0 for the read and 1 for the write, so
// the service is reached normally and its own hardware call fails.
TEST_F(FRUDataRecords, HardwareFailuresOfThermalBlocksAreReported) {
    struct Case {
        const char* what;
        unsigned object;
        int nokdMethod;
        std::function<int(FRUDataProxy&)> call;
        const char* callText;
    } cases[] = {
        {"CSB read", 593, 0,
         [](auto& p) { qmotsn_eeprom_extend_t b{}; return p.getCPThermcalData(hux::CSB0, b); },
         "]->boardSeepromread()"},
        {"expander write", 600, 1,
         [](auto& p) { qmotsn_eeprom_extend_t b{}; return p.setEXBThermcalData(hux::ExpNum(5), b); },
         "]->boardSeepromWrite()"},
    };
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platsim::FaultSpec f;
        f.object = c.object;
        f.method = c.nokdMethod;
        f.code = NOKDERR;
        ASSERT_EQ(ctl->injectFault(f), 0);
        Capture cap;
        EXPECT_EQ(c.call(proxy), KIPD_NOKD_CALL_FAILED);
        const auto logged = cap.with(KIPD_NOKD_CALL_FAILED);
        ASSERT_EQ(logged.size(), 1u);
        ASSERT_EQ(logged[0].args.size(), 4u);
        // The text is compared exactly, including the different capitals of the read and write
        // names.
        EXPECT_EQ(logged[0].args[2].s, c.callText);
        EXPECT_EQ(logged[0].args[3].i, NOKDERR) << "the proxy's own result is in the message";
        // The fault of one case must be gone before the next begins; TearDown covers the early
        // exits above.
        ASSERT_EQ(ctl->clearFaults(), 0);
    }
}

// Runs `call` in a child process as user `id` (keeping the group, so the
// door file stays reachable): its exit status, or -1 when it did not end
// within the bound.
int runAsUser(uid_t id, const std::function<int()>& call) {
    // The call runs in a forked copy because giving up root cannot be undone in the test process.
    // Its outcome comes back as the exit status, so `call` should return small non-negative
    // numbers.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // All three user ids are changed, so the child cannot switch back to root. Status 100 is
        // distinct from the 0, 1 and 2 of thermalCallOf().
        if (setresuid(id, id, id) != 0) _exit(100);
        // _exit() skips exit handlers and static destructors, which belong to the parent's test
        // run and must not be executed a second time in the copy.
        _exit(call());
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait collects the child, so no zombie is left behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result a thermal call of an unprivileged caller gets: 0 for the
// expected answer, 1 for another, 2 when the call could not be made.
int thermalCallOf(unsigned method, bool expectRefused) {
    // Runs in the child, where a failed GoogleTest check would not reach the parent, so every step
    // reports through the return value.
    DoorClient client;
    if (client.doorClientInit(KIPD_DOOR, 0) != 0) return 2;
    client.setMethodID(method);
    client.setParam(4);
    unsigned char block[32] = {};
    if (method == FRUDATA_SET_EXB_THERMCAL) client.setVoidParam(block, sizeof block);
    if (client.MakeDoorCall() != 0) return 2;
    // A read reply carries the block ahead of the result, while a write reply carries just the
    // result. The block must be unpacked first, and getNumReturns() then confirms that nothing is
    // left over.
    if (method == FRUDATA_GET_EXB_THERMCAL && client.getVoidReturn(block, sizeof block) != 0) return 1;
    int rc = -1;
    if (client.getReturn(rc) != 0 || client.getNumReturns() != 0) return 1;
    // When no refusal is expected, any result other than INVALID_PERMISSIONS counts as the right
    // answer, since the question is access and not the content of the block.
    return (rc == INVALID_PERMISSIONS) == expectRefused ? 0 : 1;
}

TEST_F(FRUDataRecords, ThermalWritesNeedAPrivilegedCaller) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // The child keeps its group but not its user, so both directories need group search permission
    // for it to reach the door file.
    ASSERT_EQ(chmod(sim->dir().c_str(), 0750), 0);
    ASSERT_EQ(chmod(sim->runtimeDir().c_str(), 0750), 0);
    const Device exb4{599, "board", -1};
    const auto stored = blockOf(goodWords());
    writeImage(*ctl, exb4, boardWithBlock(stored));
    constexpr uid_t kNobody = 65534;
    // The write sends 32 zero bytes over a nonzero stored block, so a write that slipped through
    // would show in the comparison that follows.
    EXPECT_EQ(runAsUser(kNobody, [] { return thermalCallOf(FRUDATA_SET_EXB_THERMCAL, true); }), 0);
    EXPECT_EQ(slice(readImage(*ctl, exb4), THERMCAL_OFFSET, 32), stored) << "a refused write changes nothing";
    EXPECT_EQ(runAsUser(kNobody, [] { return thermalCallOf(FRUDATA_GET_EXB_THERMCAL, false); }), 0)
        << "reads stay open to every caller";
}

}  // namespace
