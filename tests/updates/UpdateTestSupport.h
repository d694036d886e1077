// Shared set-up of the container update tests against platsim as a
// process: the fan tray 2 board SEEPROM (hardware object 705) whose image
// file shows what the device holds, the checkpoint service's open sessions,
// the hardware access daemon's journal of writes, and a check that an image
// is a sound container. One simulator and one failover service per program
// (the Platform environment): the device layer is a singleton whose write
// proxies stay bound to the daemon they found.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "ContainerTestSupport.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KIPDChkptInfo.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "PlatsimControl.h"
#include "ResourceProxy.h"
#include "SeepromHWAccess.h"
#include "SeepromInfo.h"
#include "SimProcess.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<unsigned char>;

SimProcess* sim = nullptr;
platsim::PlatsimControl* ctl = nullptr;
KIPDFailoverService* failover = nullptr;

// One simulator and one failover service for the program: the device layer
// is a singleton whose write proxies stay bound to the daemon they found.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>();
        ASSERT_TRUE(sim_->start()) << sim_->error();
        ctl_ = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl_->bound());
        sim = sim_.get();
        ctl = ctl_.get();
        SeepromHWAccess::Instance()->setBusyRetryLimit(std::chrono::milliseconds(3000), std::chrono::milliseconds(2));
        failover_ = std::make_unique<KIPDFailoverService>(TISD_DOOR, "KIPD");
        failover = failover_.get();
        ASSERT_EQ(failover->setRole(hux::MAIN, 4), 0);
    }
    void TearDown() override {
        failover_.reset();
        ctl_.reset();
        if (sim_) sim_->stop();
        sim_.reset();
    }

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<platsim::PlatsimControl> ctl_;
    std::unique_ptr<KIPDFailoverService> failover_;
};

// The fan tray 2 board SEEPROM: hardware object 705.
const unsigned kWord = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);
constexpr unsigned kObject = 705;
constexpr unsigned kWriteMethod = 1;

inline std::string control(const std::string& service, const std::string& command) {
    std::string reply;
    EXPECT_EQ(ctl->serviceControl(service, command, reply), 0) << command << ": " << reply;
    return reply;
}

inline std::string imagePath() { return control("nokd", "image " + std::to_string(kObject) + " board"); }

inline Bytes deviceImage() {
    std::ifstream in(imagePath(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void setDeviceImage(const Bytes& image) {
    std::ofstream(imagePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

inline Bytes slice(const Bytes& v, unsigned off, unsigned n) { return {v.begin() + off, v.begin() + off + n}; }

inline Bytes hexBytes(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The open checkpoint sessions of the daemon, with their stored records.
struct Session {
    int id;
    Bytes record;
};
inline std::vector<Session> openSessions() {
    std::istringstream in(control("tisd", "sessions KIPD"));
    std::vector<Session> out;
    std::string app, hex;
    int id = 0, key = 0, priority = 0;
    while (in >> app >> id >> key >> priority) {
        std::string rest;
        std::getline(in, rest);
        std::istringstream r(rest);
        hex.clear();
        r >> hex;
        out.push_back({id, hexBytes(hex)});
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    std::string hex;
    char b[3];
    for (unsigned char v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    return hex;
}

// Stores a record's bytes as the old main's createChkpt would have.
inline void injectStored(const Bytes& stored) { control("tisd", "inject KIPD 1 0 " + toHex(stored)); }
inline void injectRecord(const KIPDChkptInfo& record) {
    Bytes stored(record.storedLength());
    record.serialize(stored.data());
    injectStored(stored);
}

// A second failover service that becomes main and replays the open
// records into `replayer`.
inline void recoverInto(SeepromInfo& replayer) {
    KIPDFailoverService next(TISD_DOOR, "KIPD");
    next.setTimeUnitForTest(std::chrono::milliseconds(1));
    next.setReplayHandler([&](const KIPDChkptInfo& r) { return replayer.handleRecovery(r); });
    ASSERT_EQ(next.setRole(hux::MAIN, 4), 0);
}

inline void removeSessions() {
    for (const Session& s : openSessions()) control("tisd", "remove KIPD " + std::to_string(s.id));
}

// The SEEPROM writes the daemon took since the journal was cleared, as
// (offset, length).
inline std::vector<std::pair<long long, long long>> deviceWrites() {
    std::vector<std::pair<long long, long long>> out;
    for (const auto& e : ctl->journalFor("nokd", kObject, kWriteMethod)) {
        out.emplace_back(std::stoll(e.values.at(0)), std::stoll(e.values.at(1)));
    }
    return out;
}

// Whether an image is a sound container: every header parses, every
// segment's packets walk to a trailer whose check holds, and the segments
// lie inside their section, above its header, clear of each other.
inline ::testing::AssertionResult soundImage(const Bytes& image) {
    testsupport::MemSource mem;
    mem.setImage(kWord, image);
    SeepromInfo info(SeepromInfo::Settings{false, false, &mem});
    unsigned long long container = 0;
    if (int rc = info.openContainer(kWord, container); rc != 0) return ::testing::AssertionFailure() << "open " << rc;
    section_t sections[2];
    int ns = 0;
    if (int rc = info.getSections(container, sections, 2, sizeof sections, ns); rc != 0)
        return ::testing::AssertionFailure() << "sections " << rc;
    for (const section_t& sec : sections) {
        segment_t segs[24];
        int n = 0;
        if (int rc = info.getSegments(sec.handle, segs, 24, sizeof segs, n); rc != 0)
            return ::testing::AssertionFailure() << "section at " << sec.offset << ": header " << rc;
        const unsigned floor = sec.offset + 6 + 10 * static_cast<unsigned>(n);
        for (int i = 0; i < n; ++i) {
            const segment_t& s = segs[i];
            const std::string name(s.name, 2);
            if (s.offset < floor || s.offset + s.length > sec.offset + sec.length)
                return ::testing::AssertionFailure() << name << " at " << s.offset << " outside its section";
            for (int j = 0; j < i; ++j) {
                if (s.offset < segs[j].offset + segs[j].length && segs[j].offset < s.offset + s.length)
                    return ::testing::AssertionFailure() << name << " overlaps " << std::string(segs[j].name, 2);
            }
            if (s.descriptor & seeprom::DESC_NO_PACKETS) continue;
            int packets = 0;
            if (int rc = info.getNumPackets(s.handle, packets); rc != 0)
                return ::testing::AssertionFailure() << name << ": packets " << rc;
        }
    }
    return ::testing::AssertionSuccess();
}

// The image with a checkpoint record's writes made over it, as the next
// main's recovery makes them (a guarded record's odd items are its guards).
inline Bytes withRecord(Bytes image, const Bytes& stored) {
    KIPDChkptInfo record;
    EXPECT_TRUE(record.parse(stored.data(), stored.size()));
    const std::uint32_t step = record.chkptType == 8 ? 2 : 1;
    for (std::uint32_t i = 0; i < record.num_of_data; i += step) {
        const KIPDChkptData& item = record.chkptData[i];
        EXPECT_EQ(item.containerInfo, kWord);
        std::copy_n(item.data.get(), item.datalen, image.begin() + item.offset);
    }
    return image;
}

inline std::uint32_t recordType(const Bytes& stored) { return stored.size() < 4 ? 0 : seeprom::be32(stored.data()); }

// The tag field of a request: the tag's bytes, first byte most significant.
inline std::uint64_t tagField(const std::vector<unsigned>& bytes) {
    std::uint64_t tag = 0;
    unsigned i = 0;
    for (unsigned b : bytes) tag |= std::uint64_t{b & 0xFFu} << (8 * (7 - i++));
    return tag;
}

inline segment_t request(const char* name, unsigned length, std::uint32_t word = 0) {
    segment_t r{};
    r.name[0] = name[0];
    r.name[1] = name[1];
    r.descriptor = word;
    r.length = length;
    return r;
}

// Images the update sweeps share: three section-1 segments (one opaque)
// and one in section 2.
const char* const kImage = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256,
     "packets": [{"tag": "03", "text": "abc"}, {"tag": "c5", "payload": "01 02 03 04"}]},
    {"name": "SB", "offset": 5632, "length": 256, "opaque": true, "data": "aa bb cc"},
    {"name": "SF", "offset": 5488, "length": 100, "packets": [{"tag": "f0 00", "payloadSize": 87}]}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}
]})";

// "LO" stands where a grown header needs room: one move.
const char* const kOneMove = R"({"sections": [{"number": 1, "segments": [{"name": "LO", "offset": 20, "length": 100,
    "packets": [{"tag": "03", "text": "xyz"}]}]}, {"number": 2}]})";

// "LO" can only move once "PK" is packed to the top: two moves.
const char* const kPacking = R"({"sections": [{"number": 1, "segments": [
    {"name": "LO", "offset": 30, "length": 100, "packets": [{"tag": "03", "text": "low"}]},
    {"name": "PK", "offset": 200, "length": 5860, "packets": [{"tag": "03", "text": "pqr"}]}]}, {"number": 2}]})";

// The fixture: the fault table, the update lock and the sessions cleared,
// the role main; load() puts an image on the device and lists it.
class Updates : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(ctl->clearFaults(), 0);
        control("nokd", "resource 167 free");
        removeSessions();
        RoleType role = hux::UNKNOWN_ROLE;
        failover->getRole(role);
        if (role != hux::MAIN) {
            ASSERT_EQ(failover->setRole(hux::MAIN, 4), 0);
        }
        removeSessions();
    }
    void TearDown() override {
        ctl->clearFaults();
        removeSessions();
    }

    // Puts the described image on the device and lists it through a fresh
    // cache.
    void load(const std::string& description) {
        load(imgbuild::buildImage(json::parse(description)));
    }
    void load(const Bytes& image) {
        setDeviceImage(image);
        info = std::make_unique<testsupport::TestSeepromInfo>(settings);
        info->setFailoverService(failover);
        ASSERT_EQ(info->openContainer(kWord, container), 0);
        int n = 0;
        ASSERT_EQ(info->getSections(container, sections, 2, sizeof sections, n), 0);
        for (int i = 0; i < 2; ++i) listed[i] = segments(i);
        ASSERT_EQ(ctl->clearJournal(), 0);
    }
    std::vector<segment_t> segments(int section) {
        std::vector<segment_t> s(24);
        int n = 0;
        EXPECT_EQ(info->getSegments(sections[section].handle, s.data(), 24, 24 * sizeof(segment_t), n), 0);
        s.resize(static_cast<std::size_t>(std::max(n, 0)));
        return s;
    }
    const segment_t* find(int section, const char* name) {
        listed[section] = segments(section);
        for (const segment_t& s : listed[section])
            if (s.name[0] == name[0] && s.name[1] == name[1]) return &s;
        return nullptr;
    }
    void setRole(RoleType role) { ASSERT_EQ(failover->setRole(role, 4), 0); }
    // A segment's handle, its packets listed; 0 when either listing fails
    // (while the container holds a record that cannot be completed).
    unsigned long long listedSegment(int section, const char* name) {
        std::vector<segment_t> all(24);
        int n = 0;
        if (info->getSegments(sections[section].handle, all.data(), 24, 24 * sizeof(segment_t), n) != 0) return 0;
        for (int i = 0; i < n; ++i) {
            const segment_t& s = all[static_cast<std::size_t>(i)];
            if (s.name[0] != name[0] || s.name[1] != name[1]) continue;
            int packets = 0;
            info->getNumPackets(s.handle, packets);
            return s.handle;
        }
        return 0;
    }
    unsigned long long listedPacket(int section, const char* name, int index) {
        std::vector<packet_t> out(32);
        int n = 0;
        info->getPackets(listedSegment(section, name), out.data(), 32, 32 * sizeof(packet_t), n);
        return index < n ? out[static_cast<std::size_t>(index)].handle : 0;
    }
    // Each case runs on a fresh load of `description` in its role and gives
    // its expected result, while the device, its write journal and the open
    // sessions stay as they were. `t` is the fixture the cases' calls take.
    template <class Fixture, class Cases>
    void expectRefusedWithoutWrites(Fixture& t, const std::string& description, const Cases& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            load(description);
            const Bytes before = deviceImage();
            setRole(c.role);
            EXPECT_EQ(c.call(t), c.expected);
            setRole(hux::MAIN);
            EXPECT_TRUE(deviceWrites().empty());
            EXPECT_EQ(deviceImage(), before);
            EXPECT_TRUE(openSessions().empty());
        }
    }

    // What load() builds its cache with.
    SeepromInfo::Settings settings{};
    std::unique_ptr<testsupport::TestSeepromInfo> info;
    unsigned long long container = 0;
    section_t sections[2]{};
    std::vector<segment_t> listed[2];
};

}  // namespace
