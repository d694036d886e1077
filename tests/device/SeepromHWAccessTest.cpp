// SEEPROM device access against the simulated platform (platsim as a
// process): the hardware access daemon's journal shows which device each
// call reached, its image files show what the devices hold, and the
// environmental data service answers the CSB states.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ContainerNum.h"
#include "ImgBuild.h"
#include "SeepromInfo.h"
#include "MsgLib.h"
#include "PlatsimControl.h"
#include "SeepromHWAccess.h"
#include "PlatsimEnvironment.h"
#include "SimProcess.h"

namespace {

using platsim::FaultSpec;

SimProcess* sim = nullptr;
platsim::PlatsimControl* ctl = nullptr;

// One simulator for the whole program: the device layer is a singleton
// whose write proxies stay bound to the daemon they found at start.
class Platform : public PlatsimEnvironment {
    void started() override {
        sim = simProcess();
        ctl = control();
        ASSERT_NE(SeepromHWAccess::Instance(), nullptr);
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// A SEEPROM device of the simulated hardware: object, method family (the
// read method's id) and selector (-1 where the family takes none).
struct Device {
    unsigned object;
    unsigned readMethod;
    int selector;
    bool operator==(const Device&) const = default;
};

bool hasSelector(unsigned m) { return m == 122 || m == 124 || m == 152 || m == 156 || m == 185; }
const char* deviceName(unsigned m) {
    switch (m) {
    case 0: return "board";
    case 154: return "cp";
    case 162: return "pzq";
    case 93: return "idprom";
    case 122: return "ecache";
    case 124: return "dimm";
    case 152: return "hpci";
    case 156: return "dunl";
    case 185: return "zpci";
    default: return "?";
    }
}
bool isSeepromMethod(unsigned m) {
    for (unsigned r : {0u, 154u, 162u, 93u, 122u, 124u, 152u, 156u, 185u})
        if (m == r || m == r + 1) return true;
    return false;
}

// One SEEPROM call as the daemon journalled it.
struct Call {
    Device device;
    bool write;
    long long offset;
    long long length;
};

std::vector<Call> seepromCalls() {
    std::vector<Call> out;
    for (const auto& e : ctl->journal()) {
        if (e.service != "nokd" || !isSeepromMethod(e.method) || !e.accepted) continue;
        const std::set<unsigned> writes{1, 94, 155, 163, 123, 125, 153, 157, 186};
        const bool write = writes.count(e.method) != 0;
        const unsigned read = write ? e.method - 1 : e.method;
        const std::size_t k = hasSelector(read) ? 1 : 0;
        Call c{{e.object, read, k ? std::stoi(e.values.at(0)) : -1}, write, std::stoll(e.values.at(k)),
               std::stoll(e.values.at(k + 1))};
        out.push_back(c);
    }
    return out;
}

std::string imagePath(const Device& d) {
    std::string cmd = "image " + std::to_string(d.object) + " " + deviceName(d.readMethod);
    if (d.selector >= 0) cmd += " " + std::to_string(d.selector);
    std::string path;
    EXPECT_EQ(ctl->serviceControl("nokd", cmd, path), 0);
    return path;
}

// The device's bytes (a device never touched holds 0xff).
std::vector<std::uint8_t> image(const Device& d) {
    std::ifstream in(imagePath(d), std::ios::binary);
    std::vector<std::uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (v.empty()) v.assign(8192, 0xFF);
    return v;
}

void setImage(const Device& d, unsigned offset, const std::vector<std::uint8_t>& bytes) {
    auto img = image(d);
    std::copy(bytes.begin(), bytes.end(), img.begin() + offset);
    std::ofstream(imagePath(d), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

FaultSpec fault(unsigned object, int method, int code, int count) {
    FaultSpec f;
    f.object = object;
    f.method = method;
    f.code = code;
    f.count = count;
    return f;
}

void setCSB(int csb, bool on) {
    std::string reply;
    ASSERT_EQ(ctl->serviceControl("qvad", "csb " + std::to_string(csb) + (on ? " power on" : " power off"), reply), 0)
        << reply;
}
void failCSBQuery(int csb, int result) {
    std::string reply;
    ASSERT_EQ(ctl->serviceControl("qvad", "csb " + std::to_string(csb) + " fail " + std::to_string(result), reply), 0)
        << reply;
}

// Records what the device layer logs.
class Capture {
public:
    Capture() {
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (m.severity > MSG_TRACE) seen_.push_back(m);
        });
    }
    ~Capture() { setMsgCaptureHook({}); }
    std::vector<MsgCapture> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // The messages with this id (for id 0: whose text starts as `format` does).
    std::vector<MsgCapture> with(int id, const std::string& format = {}) {
        std::vector<MsgCapture> out;
        for (const MsgCapture& m : seen())
            if (m.id == id && (id != 0 || m.text.rfind(format.substr(0, format.find('%')), 0) == 0))
                out.push_back(m);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<MsgCapture> seen_;
};

SeepromHWAccess& hw() { return *SeepromHWAccess::Instance(); }
constexpr unsigned kCPWord() { return 0; }   // the centerplane's container-info word
unsigned word(int type, int instance, int sub) { return ContainerNum::getContainerNumInfo(type, instance, sub); }
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, unsigned off, unsigned n) {
    return {v.begin() + off, v.begin() + off + n};
}

// Every test starts with no faults, an empty journal and every board on.
class Device_ : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        ASSERT_EQ(ctl->clearFaults(), 0);
        for (int i = 0; i < 2; ++i) {
            setCSB(i, true);
            failCSBQuery(i, 0);
        }
        ASSERT_EQ(ctl->clearJournal(), 0);
    }
};
using DeviceAccess = Device_;

struct Route {
    int type, instance, sub;
    Device device;
};

// Every container type other than the centerplane, with the device its word
// must reach: hardware object, method family and selector.
const Route kRoutes[] = {
    {CT_FAN_TRAY, 3, 0, {706, 0, -1}},          {CT_POWER_SUPPLY, 5, 0, {716, 0, -1}},
    {CT_CSB, 1, 0, {594, 0, -1}},               {CT_EXPANDER, 17, 0, {612, 0, -1}},
    {CT_SC, 0, 0, {591, 0, -1}},                {CT_SC_PERIPHERAL, 0, 0, {591, 93, -1}},
    {CT_EXPANDER_CACHE, 2, 0, {597, 162, -1}},  {CT_CPU_BOARD, 4, 0, {617, 0, -1}},
    {CT_DCPU_BOARD, 5, 0, {636, 0, -1}},        {CT_SPCI_BOARD, 0, 0, {631, 0, -1}},
    {CT_HPCI_BOARD, 6, 0, {637, 0, -1}},        {CT_ZPCI_BOARD, 7, 0, {638, 0, -1}},
    {CT_CPU_ECACHE, 1, 7, {614, 122, 7}},       {CT_DIMM, 2, 31, {615, 124, 31}},
    {CT_DCPU_ECACHE, 3, 3, {634, 156, 3}},      {CT_HPCI_MEZZANINE, 8, 0, {639, 152, 0}},
    {CT_HPCI_C3V, 8, 0, {639, 152, 1}},         {CT_HPCI_C3V, 8, 1, {639, 152, 2}},
    {CT_HPCI_C5V, 8, 0, {639, 152, 3}},         {CT_HPCI_C5V, 8, 1, {639, 152, 4}},
    {CT_ZPCI_ZRAX_DIMM, 9, 0, {640, 185, 6}},   {CT_ZPCI_ZRAX_DIMM, 9, 1, {640, 185, 7}},
    {CT_ZPCI_OPTLINK, 9, 0, {640, 185, 8}},     {CT_ZPCI_OPTLINK, 9, 1, {640, 185, 9}},
    {CT_ZPCI_C3V, 9, 0, {640, 185, 1}},         {CT_ZPCI_C5V, 9, 0, {640, 185, 3}},
    {CT_HPCIX_BOARD, 10, 0, {641, 0, -1}},      {CT_HPCI_PROM10, 10, 0, {641, 152, 10}},
    {CT_HPCIX_C3VX, 10, 0, {641, 152, 11}},     {CT_HPCIX_C3VX, 10, 1, {641, 152, 12}},
    {CT_HPCIX_C3VX, 10, 2, {641, 152, 13}},     {CT_HPCIX_C3V, 11, 0, {642, 152, 1}},
    {CT_HPCIX_C3V, 11, 1, {642, 152, 2}},       {CT_HPCIX_C3V, 11, 2, {642, 152, 5}},
    {CT_HPCIX_C5V, 11, 0, {642, 152, 3}},
};

TEST_F(DeviceAccess, EveryContainerTypeReachesItsDevice) {
    for (const Route& r : kRoutes) {
        const unsigned ci = word(r.type, r.instance, r.sub);
        SCOPED_TRACE(ContainerNum::buildFRUTextString(ci));
        const auto data = bytes(8, static_cast<std::uint8_t>(r.type * 8 + r.sub));

        ASSERT_EQ(ctl->clearJournal(), 0);
        ASSERT_EQ(hw().writeSeeprom(ci, 200, data.data(), 8), 0);
        std::uint8_t buf[8] = {};
        ASSERT_EQ(hw().readSeeprom(ci, 200, buf, 8, hux::NO), 0);

        auto calls = seepromCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].device == r.device && calls[0].write && calls[0].offset == 200 && calls[0].length == 8);
        EXPECT_TRUE(calls[1].device == r.device && !calls[1].write && calls[1].offset == 200 && calls[1].length == 8);
        EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), data);
        EXPECT_EQ(slice(image(r.device), 200, 8), data);
    }
    // No two words share a device: each still reads back its own bytes.
    for (const Route& r : kRoutes) {
        const unsigned ci = word(r.type, r.instance, r.sub);
        std::uint8_t buf[8] = {};
        ASSERT_EQ(hw().readSeeprom(ci, 200, buf, 8, hux::NO), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), bytes(8, static_cast<std::uint8_t>(r.type * 8 + r.sub)))
            << ContainerNum::buildFRUTextString(ci);
    }
}

// Words that name no device are refused before any proxy is made, whatever
// the quiet flag.
TEST_F(DeviceAccess, RefusedWordsMakeNoCall) {
    const unsigned refused[] = {
        0x1C000000u,                  // type 28
        0xFF000000u,                  // type 255
        word(CT_CENTERPLANE, 1, 0),   word(CT_FAN_TRAY, 8, 0),     word(CT_POWER_SUPPLY, 6, 0),
        word(CT_CSB, 2, 0),           word(CT_SC, 2, 0),           word(CT_EXPANDER, 18, 0),
        word(CT_DIMM, 0, 32),         word(CT_CPU_ECACHE, 0, 8),   word(CT_DCPU_ECACHE, 0, 4),
        word(CT_HPCI_C3V, 0, 2),      word(CT_HPCIX_C3VX, 0, 3),   word(CT_HPCIX_C5V, 0, 1),
        word(CT_ZPCI_C3V, 0, 1),      word(CT_SPCI_BOARD, 200, 0),
    };
    for (unsigned ci : refused) {
        SCOPED_TRACE(ci);
        Capture cap;
        std::uint8_t buf[4] = {1, 2, 3, 4};
        EXPECT_EQ(hw().readSeeprom(ci, 0, buf, 4, hux::YES), KIPD_INVALID_CONTAINER_TYPE);
        EXPECT_EQ(hw().writeSeeprom(ci, 0, buf, 4), KIPD_INVALID_CONTAINER_TYPE);
        EXPECT_EQ(hw().writeSeepromWhileBusy(ci, 0, buf, 4), KIPD_INVALID_CONTAINER_TYPE);
        EXPECT_EQ(hw().testSeeprom(ci, 0, 4), KIPD_INVALID_CONTAINER_TYPE);
        EXPECT_EQ(cap.with(KIPD_INVALID_CONTAINER_TYPE).size(), 4u);
        EXPECT_EQ(buf[0], 1);
    }
    EXPECT_TRUE(seepromCalls().empty());
}

TEST_F(DeviceAccess, RangesOutsideTheDeviceAreRefused) {
    struct Case {
        unsigned offset;
        int length;
        bool nullBuffer;
    };
    const Case cases[] = {{8190, 4, false}, {8193, 0, false},         {0, 8193, false},
                          {0, -1, false},   {0xFFFFFFF0u, 32, false}, {0, 4, true}};
    const unsigned ci = word(CT_FAN_TRAY, 0, 0);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(16, 0);
        void* p = c.nullBuffer ? nullptr : buf.data();
        // A read past the end fails as a failed read of the FRU; a request
        // no descriptor can make is an invalid argument.
        const bool pastEnd = !c.nullBuffer && c.length >= 0;
        Capture cap;
        EXPECT_EQ(hw().readSeeprom(ci, c.offset, p, c.length, hux::NO),
                  pastEnd ? KIPD_NOKD_CALL_FAILED : KIPD_INVALID_ARGUMENT)
            << c.offset;
        if (pastEnd) {
            std::string fru;
            ContainerNum::buildFRUTextString(ci, fru);
            const auto seen = cap.seen();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_NE(seen[0].text.find(fru), std::string::npos) << seen[0].text;
        }
        EXPECT_EQ(hw().writeSeeprom(ci, c.offset, p, c.length), KIPD_INVALID_ARGUMENT) << c.offset;
        if (!c.nullBuffer) {
            EXPECT_EQ(hw().testSeeprom(ci, c.offset, c.length), KIPD_INVALID_ARGUMENT);
        }
    }
    EXPECT_TRUE(seepromCalls().empty());
    // The last byte of the device can be reached.
    std::uint8_t b = 0;
    EXPECT_EQ(hw().readSeeprom(ci, 8191, &b, 1, hux::NO), 0);
}

// The write repeats at once on NOKDERR, at most five times; the busy
// answers come back unchanged after one call.
TEST_F(DeviceAccess, WriteRetries) {
    struct Case {
        const char* name;
        int code;
        int count;   // calls answered with the code
        int calls;
        int result;
        int retryLines;   // for a DIMM
    };
    const Case cases[] = {
        {"first call", 0, 0, 1, 0, 0},
        {"third call", NOKDERR, 2, 3, 0, 2},
        {"sixth call", NOKDERR, 5, 6, 0, 5},
        {"never", NOKDERR, platsim::ALWAYS, 6, KIPD_NOKD_CALL_FAILED, 5},
        {"busy 82", 82, 1, 1, 82, 0},
        {"busy 2", 2, 1, 1, 2, 0},
        {"other failure", -7, 1, 1, KIPD_NOKD_CALL_FAILED, 0},
    };
    const auto data = bytes(4, 9);
    struct Target {
        unsigned ci, object;
        int writeMethod;
    };
    for (const Case& c : cases) {
        for (Target t : {Target{word(CT_DIMM, 1, 3), 614, 125}, Target{word(CT_FAN_TRAY, 1, 0), 704, 1}}) {
            SCOPED_TRACE(std::string(c.name) + " " + ContainerNum::buildFRUTextString(t.ci));
            ASSERT_EQ(ctl->clearFaults(), 0);
            ASSERT_EQ(ctl->clearJournal(), 0);
            if (c.count != 0) {
                ASSERT_EQ(ctl->injectFault(fault(t.object, t.writeMethod, c.code, c.count)), 0);
            }
            Capture cap;
            EXPECT_EQ(hw().writeSeeprom(t.ci, 0, data.data(), 4), c.result);
            EXPECT_EQ(seepromCalls().size(), static_cast<std::size_t>(c.calls));
            auto retries = cap.with(0, "Dimm %#x: retry to write");
            const bool dimm = ContainerNum::getType(t.ci) == CT_DIMM;
            ASSERT_EQ(retries.size(), dimm ? static_cast<std::size_t>(c.retryLines) : 0u);
            for (std::size_t i = 0; i < retries.size(); ++i) {
                ASSERT_EQ(retries[i].args.size(), 3u);
                EXPECT_EQ(retries[i].args[0].u, t.ci);
                EXPECT_EQ(retries[i].args[2].i, static_cast<long long>(i + 1));
                EXPECT_EQ(retries[i].severity, MSG_NOTICE);
            }
            EXPECT_EQ(cap.with(KIPD_SI_NOKD_CALL_FAILED).size(), c.result == KIPD_NOKD_CALL_FAILED ? 1u : 0u);
            if (c.result == 82 || c.result == 2) {
                EXPECT_TRUE(cap.seen().empty());
            }
        }
    }
}

// The repetition of busy answers ends: after a few busy answers the write
// goes through, and a device that stays busy fails as a failed write.
TEST_F(DeviceAccess, BusyRepetitionIsBounded) {
    const unsigned ci = word(CT_CPU_BOARD, 2, 0);
    const auto data = bytes(4, 1);
    hw().setBusyRetryLimit(std::chrono::milliseconds(60000), std::chrono::milliseconds(1));
    ASSERT_EQ(ctl->injectFault(fault(615, 1, 82, 2)), 0);
    ASSERT_EQ(ctl->injectFault(fault(615, 1, 2, 1)), 0);
    EXPECT_EQ(hw().writeSeepromWhileBusy(ci, 0, data.data(), 4), 0);
    EXPECT_EQ(seepromCalls().size(), 4u);
    EXPECT_EQ(slice(image({615, 0, -1}), 0, 4), data);

    hw().setBusyRetryLimit(std::chrono::milliseconds(50), std::chrono::milliseconds(5));
    ASSERT_EQ(ctl->injectFault(fault(615, 1, 82, platsim::ALWAYS)), 0);
    Capture cap;
    EXPECT_EQ(hw().writeSeepromWhileBusy(ci, 0, data.data(), 4), KIPD_NOKD_CALL_FAILED);
    EXPECT_EQ(cap.with(KIPD_SI_NOKD_CALL_FAILED).size(), 1u);
    hw().setBusyRetryLimit(std::chrono::milliseconds(SeepromHWAccess::BUSY_RETRY_LIMIT * 1000),
                           std::chrono::milliseconds(50));
}

TEST_F(DeviceAccess, ReadFailureMessages) {
    const unsigned ci = word(CT_EXPANDER, 5, 0);
    struct Case {
        bool poweredOff;   // else the daemon answers NOKDERR
        hux::YesNo quiet;
        bool warning, error;
    };
    const Case cases[] = {
        {true, hux::NO, true, false},
        {true, hux::YES, false, false},
        {false, hux::NO, false, true},
        {false, hux::YES, false, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ctl->clearJournal(), 0);
        ASSERT_EQ(ctl->clearFaults(), 0);
        if (c.poweredOff)
            ASSERT_EQ(ctl->setPower(600, hux::OFF), 0);
        else
            ASSERT_EQ(ctl->injectFault(fault(600, 0, NOKDERR, platsim::ALWAYS)), 0);
        Capture cap;
        std::uint8_t buf[4];
        EXPECT_EQ(hw().readSeeprom(ci, 0, buf, 4, c.quiet), KIPD_NOKD_CALL_FAILED);
        EXPECT_EQ(seepromCalls().size(), 1u);   // never retried
        auto warn = cap.with(0, "Client %d requested operation on %s, which is powered off");
        EXPECT_EQ(warn.size(), c.warning ? 1u : 0u);
        if (!warn.empty()) {
            EXPECT_EQ(warn[0].severity, MSG_WARNING);
            EXPECT_NE(warn[0].text.find("EX5"), std::string::npos);
        }
        auto err = cap.with(KIPD_SI_NOKD_CALL_FAILED);
        EXPECT_EQ(err.size(), c.error ? 1u : 0u);
        if (!err.empty()) {
            EXPECT_EQ(err[0].args[1].i, NOKDERR);
        }
        ASSERT_EQ(ctl->setPower(600, hux::ON), 0);
    }
}

// The SC containers follow the physical SC number each SC proxy stands for,
// asked until it is known.
TEST_F(DeviceAccess, SCNumberMap) {
    Capture cap;
    EXPECT_EQ(hw().getScNumber(3), hux::SCB_UNKNOWN);
    EXPECT_EQ(cap.with(KIPD_INVALID_ARGUMENT).size(), 1u);

    // SC proxy 1 (object 592) cannot tell yet: its SC's containers fail
    // without a device call.
    ASSERT_EQ(ctl->injectFault(fault(592, 74, -1, platsim::ALWAYS)), 0);
    std::uint8_t buf[4] = {};
    EXPECT_EQ(hw().readSeeprom(word(CT_SC, 1, 0), 0, buf, 4, hux::NO), KIPD_NOKD_CALL_FAILED);
    EXPECT_EQ(hw().writeSeeprom(word(CT_SC_PERIPHERAL, 1, 0), 0, buf, 4), KIPD_NOKD_CALL_FAILED);
    EXPECT_TRUE(seepromCalls().empty());
    EXPECT_EQ(cap.with(KIPD_NOKD_CALL_FAILED).size(), 2u);

    // Then it tells: object 592 stands for SC 0, and is not asked again.
    ASSERT_EQ(ctl->clearFaults(), 0);
    ASSERT_EQ(ctl->setSCNum(592, 0), 0);
    ASSERT_EQ(ctl->clearJournal(), 0);
    EXPECT_EQ(hw().readSeeprom(word(CT_SC, 1, 0), 0, buf, 4, hux::NO), 0);
    auto calls = seepromCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device.object, 591u);
    ASSERT_EQ(ctl->setSCNum(592, 1), 0);
    EXPECT_EQ(hw().getScNumber(1), hux::SCB0);
}

// A block test leaves zeros behind and catches bits that do not stick.
TEST_F(DeviceAccess, BlockTest) {
    const unsigned ci = word(CT_POWER_SUPPLY, 2, 0);
    const Device dev{713, 0, -1};
    setImage(dev, 100, bytes(10, 0x40));
    EXPECT_EQ(hw().testSeeprom(ci, 100, 10), 0);
    auto img = image(dev);
    EXPECT_EQ(slice(img, 100, 10), std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(img[99], 0xFF);
    EXPECT_EQ(img[110], 0xFF);
    auto calls = seepromCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].write && !calls[1].write && calls[2].write && !calls[3].write);

    // Writes answered as done that change nothing.
    Capture cap;
    ASSERT_EQ(ctl->injectFault(fault(713, 1, 0, platsim::ALWAYS)), 0);
    EXPECT_EQ(hw().testSeeprom(ci, 200, 16), KIPD_BLOCK_TEST_FAILED);
    auto failed = cap.with(KIPD_BLOCK_TEST_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].text.find("PS2"), std::string::npos);

    ASSERT_EQ(ctl->clearFaults(), 0);
    ASSERT_EQ(ctl->injectFault(fault(713, 1, -5, platsim::ALWAYS)), 0);
    EXPECT_EQ(hw().testSeeprom(ci, 100, 10), KIPD_NOKD_CALL_FAILED);
}

// With the hardware access daemon gone, a read cannot build its proxy: the
// proxy's exception reaches the caller and leaves nothing locked, so the
// same accesses work once the daemon is back.
TEST_F(DeviceAccess, DaemonGoneThrowsAndLocksNothing) {
    std::uint8_t buf[4];
    ASSERT_EQ(hw().readSeeprom(kCPWord(), 0, buf, 4, hux::NO), 0);
    sim->stop();
    for (unsigned ci : {word(CT_FAN_TRAY, 0, 0), kCPWord()}) {
        try {
            hw().readSeeprom(ci, 0, buf, 4, hux::NO);
            ADD_FAILURE() << "no exception for " << ContainerNum::buildFRUTextString(ci);
        } catch (int e) {
            EXPECT_EQ(e, -DOORCLIENTINIT_FAILED);
        }
    }
    ASSERT_TRUE(sim->start()) << sim->error();
    EXPECT_EQ(hw().readSeeprom(word(CT_FAN_TRAY, 0, 0), 0, buf, 4, hux::NO), 0);
    EXPECT_EQ(hw().readSeeprom(kCPWord(), 0, buf, 4, hux::NO), 0);
    const auto data = bytes(4, 3);
    EXPECT_EQ(hw().writeSeeprom(kCPWord(), 0, data.data(), 4), 0);   // the kept proxies bind again
}

// The store browses a container on the simulated hardware down to its
// manufacturing record, and probes presence through the device layer.
TEST_F(DeviceAccess, StoreBrowsesADeviceImage) {
    const auto image = imgbuild::buildImage(nlohmann::json::parse(R"({"sections": [
        {"number": 1, "segments": []},
        {"number": 2, "segments": [{"name": "ZQ", "offset": 7936, "length": 256,
            "packets": [{"tag": "f8 00 10", "payloadSize": 183, "payloadFill": 77}]}]}]})"));
    const Device dimm{615, 124, 3};
    setImage(dimm, 0, std::vector<std::uint8_t>(image.begin(), image.end()));
    const unsigned ci = word(CT_DIMM, 2, 3);
    SeepromInfo& store = *SeepromInfo::Instance();

    bool present = false;
    ASSERT_EQ(store.isContainerPresent(ci, present), 0);
    EXPECT_TRUE(present);
    ASSERT_EQ(ctl->setPower(615, hux::OFF), 0);
    Capture cap;
    ASSERT_EQ(store.isContainerPresent(ci, present), 0);
    EXPECT_FALSE(present);
    EXPECT_TRUE(cap.seen().empty());   // the probe is quiet
    ASSERT_EQ(ctl->setPower(615, hux::ON), 0);

    unsigned long long container = 0;
    ASSERT_EQ(store.openContainer(ci, container), 0);
    section_t secs[2];
    int n = 0;
    ASSERT_EQ(store.getSections(container, secs, 2, sizeof secs, n), 0);
    segment_t segs[4];
    ASSERT_EQ(store.getSegments(secs[1].handle, segs, 4, sizeof segs, n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(segs[0].name, 2), "ZQ");
    packet_t pkts[4];
    ASSERT_EQ(store.getPackets(segs[0].handle, pkts, 4, sizeof pkts, n), 0);
    ASSERT_EQ(n, 1);
    std::uint8_t rec[200];
    ASSERT_EQ(store.getPayload(pkts[0].handle, rec, sizeof rec, n), 0);
    EXPECT_EQ(n, 183);
    EXPECT_EQ(rec[0], 77);
    for (const auto& c : seepromCalls()) EXPECT_TRUE(c.device == dimm);

    std::vector<std::uint8_t> dump(8192);
    ASSERT_EQ(store.dumpContainerImage(container, dump.data(), 8192, n), 0);
    EXPECT_EQ(dump, std::vector<std::uint8_t>(image.begin(), image.end()));
}

// ---- the centerplane ----

const Device kCP0{593, 154, -1};
const Device kCP1{594, 154, -1};
const unsigned kCP = 0;   // the centerplane's container-info word

std::int32_t stampOf(const Device& d) {
    auto img = image(d);
    return static_cast<std::int32_t>((std::uint32_t(img[6140]) << 24) | (std::uint32_t(img[6141]) << 16) |
                                     (std::uint32_t(img[6142]) << 8) | img[6143]);
}
void setStamp(const Device& d, std::int32_t t) {
    auto u = static_cast<std::uint32_t>(t);
    setImage(d, 6140, {std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)});
}

// Runs before any other centerplane write of its process (each test runs in
// a process of its own under ctest): the copies hold stamps ahead of the
// clock, as after a burst of writes; the first write after the start must
// stamp above them.
class CenterplaneStart : public Device_ {};

TEST_F(CenterplaneStart, TheFirstWriteStampsAboveTheCopies) {
    const auto ahead = static_cast<std::int32_t>(::time(nullptr)) + 100000;
    setStamp(kCP0, ahead);
    setStamp(kCP1, ahead - 5);
    const auto data = bytes(8, 0x42);
    ASSERT_EQ(hw().writeSeeprom(kCP, 1000, data.data(), 8), 0);
    EXPECT_GT(stampOf(kCP0), ahead);
    EXPECT_EQ(stampOf(kCP1), stampOf(kCP0));
}

class Centerplane : public Device_ {
protected:
    void SetUp() override {
        Device_::SetUp();
        // Equal copies with equal stamps, and both CSBs recorded as on.
        setImage(kCP0, 0, std::vector<std::uint8_t>(8192, 0x11));
        setImage(kCP1, 0, std::vector<std::uint8_t>(8192, 0x11));
        recordStates();
        ASSERT_EQ(stampOf(kCP0), stampOf(kCP1));
        ASSERT_EQ(hw().lastCS0PowerOn(), 1);
        ASSERT_EQ(hw().lastCS1PowerOn(), 1);
        ASSERT_EQ(ctl->clearJournal(), 0);
    }
    // An empty write: records the CSB states as they are now.
    static void recordStates() {
        std::uint8_t none = 0;
        ASSERT_EQ(hw().writeSeeprom(kCP, 0, &none, 0), 0);
    }
};

TEST_F(Centerplane, WriteGoesToBothCopiesWithOneStamp) {
    const auto data = bytes(32, 0x50);
    ASSERT_EQ(hw().writeSeeprom(kCP, 1000, data.data(), 32), 0);
    EXPECT_EQ(slice(image(kCP0), 1000, 32), data);
    EXPECT_EQ(slice(image(kCP1), 1000, 32), data);
    EXPECT_EQ(stampOf(kCP0), stampOf(kCP1));
    std::uint8_t buf[32];
    ASSERT_EQ(ctl->clearJournal(), 0);
    ASSERT_EQ(hw().readSeeprom(kCP, 1000, buf, 32, hux::NO), 0);
    auto calls = seepromCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].device == kCP0);
}

TEST_F(Centerplane, BothOnWithDifferentStampsCopiesTheNewer) {
    // Copy 1 is newer; the recorded pair says CSB 1 was off.
    setCSB(1, false);
    recordStates();
    setImage(kCP1, 0, std::vector<std::uint8_t>(8192, 0x22));
    setStamp(kCP0, 1000);
    setStamp(kCP1, 2000);
    setCSB(1, true);

    std::uint8_t buf[8];
    ASSERT_EQ(hw().readSeeprom(kCP, 0, buf, 8, hux::NO), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), std::vector<std::uint8_t>(8, 0x22));
    auto img = image(kCP0);
    EXPECT_EQ(slice(img, 0, 6104), std::vector<std::uint8_t>(6104, 0x22));
    EXPECT_EQ(slice(img, 6104, 36), std::vector<std::uint8_t>(36, 0x11));   // not part of the copy
    EXPECT_EQ(slice(img, 6144, 2048), std::vector<std::uint8_t>(2048, 0x11));
    EXPECT_EQ(stampOf(kCP0), 2000);
    EXPECT_EQ(hw().lastCS1PowerOn(), 1);
}

TEST_F(Centerplane, EqualStampsCopyNothing) {
    setCSB(1, false);
    recordStates();
    setImage(kCP1, 0, std::vector<std::uint8_t>(100, 0x33));
    setStamp(kCP0, 5000);
    setStamp(kCP1, 5000);
    setCSB(1, true);
    std::uint8_t buf[4];
    ASSERT_EQ(hw().readSeeprom(kCP, 0, buf, 4, hux::NO), 0);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(slice(image(kCP1), 0, 100), std::vector<std::uint8_t>(100, 0x33));
}

TEST_F(Centerplane, CopyMissedWhileItsCSBWasOffIsBroughtUpToDate) {
    setCSB(1, false);
    const auto first = bytes(16, 0x60), second = bytes(16, 0x70);
    // Two writes within one second: the missed copy must still end up older
    // than the written one.
    ASSERT_EQ(hw().writeSeeprom(kCP, 500, first.data(), 16), 0);
    ASSERT_EQ(hw().writeSeeprom(kCP, 600, second.data(), 16), 0);
    for (const auto& c : seepromCalls()) EXPECT_TRUE(c.device == kCP0);
    EXPECT_EQ(slice(image(kCP1), 500, 16), std::vector<std::uint8_t>(16, 0x11));
    EXPECT_GT(stampOf(kCP0), stampOf(kCP1));

    // CSB 0 off: a read goes to copy 1 alone.
    setCSB(0, false);
    setCSB(1, true);
    ASSERT_EQ(ctl->clearJournal(), 0);
    std::uint8_t buf[16];
    ASSERT_EQ(hw().readSeeprom(kCP, 500, buf, 16, hux::NO), 0);
    auto calls = seepromCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].device == kCP1);

    // Both on again: the first access copies copy 0 over copy 1.
    setCSB(0, true);
    ASSERT_EQ(hw().readSeeprom(kCP, 600, buf, 16, hux::NO), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 16), second);
    EXPECT_EQ(slice(image(kCP1), 500, 16), first);
    EXPECT_EQ(slice(image(kCP1), 600, 16), second);
    EXPECT_EQ(stampOf(kCP1), stampOf(kCP0));
}

TEST_F(Centerplane, BothOffWritesNothing) {
    setCSB(0, false);
    setCSB(1, false);
    Capture cap;
    const auto data = bytes(4, 1);
    EXPECT_EQ(hw().writeSeeprom(kCP, 0, data.data(), 4), KIPD_NOKD_CALL_FAILED);
    EXPECT_TRUE(seepromCalls().empty());
    auto err = cap.with(KIPD_SI_NOKD_CALL_FAILED);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].args[1].i, -1);
}

TEST_F(Centerplane, OnlyCSB1OnWritesOnlyCopy1) {
    setCSB(0, false);
    const auto data = bytes(4, 0x44);
    ASSERT_EQ(hw().writeSeeprom(kCP, 10, data.data(), 4), 0);
    auto calls = seepromCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].device == kCP1 && calls[0].offset == 10);
    EXPECT_TRUE(calls[1].device == kCP1 && calls[1].offset == 6140 && calls[1].length == 4);
    EXPECT_EQ(slice(image(kCP0), 10, 4), std::vector<std::uint8_t>(4, 0x11));
}

// A copy whose write failed is not left behind for good: the next access
// with both CSBs on synchronises, although both stayed on throughout.
TEST_F(Centerplane, FailedCopyIsSynchronisedLater) {
    ASSERT_EQ(ctl->injectFault(fault(594, 155, -3, platsim::ALWAYS)), 0);
    const auto data = bytes(8, 0x80);
    EXPECT_EQ(hw().writeSeeprom(kCP, 300, data.data(), 8), KIPD_NOKD_CALL_FAILED);
    EXPECT_EQ(slice(image(kCP0), 300, 8), data);
    ASSERT_EQ(ctl->clearFaults(), 0);

    std::uint8_t buf[8];
    ASSERT_EQ(hw().readSeeprom(kCP, 300, buf, 8, hux::NO), 0);
    EXPECT_EQ(slice(image(kCP1), 300, 8), data);
    EXPECT_EQ(stampOf(kCP1), stampOf(kCP0));
}

// A CSB whose state cannot be asked counts as a copy not written.
TEST_F(Centerplane, UnansweredQueryLeavesTheCopyToBeSynchronised) {
    failCSBQuery(0, -4);
    const auto data = bytes(8, 0x90);
    ASSERT_EQ(hw().writeSeeprom(kCP, 400, data.data(), 8), 0);
    EXPECT_EQ(slice(image(kCP1), 400, 8), data);
    EXPECT_EQ(slice(image(kCP0), 400, 8), std::vector<std::uint8_t>(8, 0x11));
    failCSBQuery(0, 0);

    std::uint8_t buf[8];
    ASSERT_EQ(hw().readSeeprom(kCP, 400, buf, 8, hux::NO), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), data);
    EXPECT_EQ(slice(image(kCP0), 400, 8), data);
}

TEST_F(Centerplane, FailedSynchronisationFailsTheAccess) {
    setCSB(1, false);
    recordStates();
    setCSB(1, true);
    ASSERT_EQ(ctl->injectFault(fault(594, 154, -6, platsim::ALWAYS)), 0);
    Capture cap;
    std::uint8_t buf[4];
    EXPECT_EQ(hw().readSeeprom(kCP, 0, buf, 4, hux::NO), KIPD_NOKD_CALL_FAILED);
    EXPECT_EQ(cap.with(0, "Failed to syncup CP, rc: %d").size(), 1u);
}

// Many threads reading and writing containers of one board (sharing its
// long-lived proxy), one container from several threads, and the
// centerplane: every device ends holding one whole record written for it,
// and the centerplane copies agree.
TEST_F(DeviceAccess, ConcurrentAccessKeepsEveryImageWhole) {
    constexpr int kThreads = 8, kRounds = 20, kLen = 64;
    const unsigned shared = word(CT_DIMM, 12, 0);
    auto record = [](unsigned ci, int thread, int round) {
        std::vector<std::uint8_t> r(kLen);
        for (int i = 0; i < kLen; ++i) r[i] = static_cast<std::uint8_t>((ci >> 8) ^ (thread * 31) ^ (round * 7) ^ i);
        r[0] = static_cast<std::uint8_t>(ci >> 8);
        r[1] = static_cast<std::uint8_t>(ci >> 24);
        r[2] = static_cast<std::uint8_t>(thread);
        r[3] = static_cast<std::uint8_t>(round);
        return r;
    };
    auto whole = [&](unsigned ci, const std::vector<std::uint8_t>& r) {
        return r.size() == kLen && r[0] == static_cast<std::uint8_t>(ci >> 8) &&
               r[1] == static_cast<std::uint8_t>(ci >> 24) && r == record(ci, r[2], r[3]);
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const unsigned own = word(CT_DIMM, 12, 1 + t);   // DIMMs of one slot-0 board
            for (int r = 0; r < kRounds; ++r) {
                for (unsigned ci : {own, shared, kCP}) {
                    auto rec = record(ci, t, r);
                    if (hw().writeSeeprom(ci, 2000, rec.data(), kLen) != 0) ++failures;
                    std::vector<std::uint8_t> back(kLen);
                    if (hw().readSeeprom(ci, 2000, back.data(), kLen, hux::NO) != 0) ++failures;
                    if (!whole(ci, back)) ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        auto r = slice(image({625, 124, 1 + t}), 2000, kLen);
        EXPECT_TRUE(whole(word(CT_DIMM, 12, 1 + t), r)) << t;
        EXPECT_EQ(r[2], t);
    }
    EXPECT_TRUE(whole(shared, slice(image({625, 124, 0}), 2000, kLen)));
    EXPECT_EQ(slice(image(kCP0), 2000, kLen), slice(image(kCP1), 2000, kLen));
    EXPECT_TRUE(whole(kCP, slice(image(kCP0), 2000, kLen)));
    EXPECT_EQ(stampOf(kCP0), stampOf(kCP1));
}

}  // namespace
