// libkavex against the simulated platform (platsim as a process): the
// failover queries against the failover manager, the POST queries against
// the domains' IOSRAM, and the manufacturing record along the whole road,
// through a FRU data service (FRUData, on this test's KIPD_DOOR) that reads
// the simulated SEEPROMs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FRUDataPlatform.h"
#include "FailoverMgrProxy.h"
#include "ImgBuild.h"
#include "KavexLib.h"
#include "PlatsimControl.h"

namespace {

using nlohmann::json;

// Null until Platform::started() runs. Tests use it unchecked, which holds because gtest sets up
// global environments before the first test body.
SimProcess* sim = nullptr;
platsim::PlatsimControl* ctl = nullptr;

class Platform : public FRUDataPlatform {
    // The event front end is served too, so every core daemon is up.
    json description() const override { return {{"ikox", true}}; }
    // sim and ctl are filled in before the base class runs its own start-up. A fatal assertion
    // inside that call returns only from the callee, so HasFatalFailure() has to be asked here.
    // Otherwise the library would be loaded although the services did not come up. The library
    // comes last because it is pointed at the doors in the simulator's runtime directory.
    void started() override {
        sim = simProcess();
        ctl = control();
        FRUDataPlatform::started();
        if (::testing::Test::HasFatalFailure()) return;
        KavexLib::loadWithDoorsIn(sim->runtimeDir());
    }
};

// The variable exists for its initialiser, which registers the environment during static
// initialisation, before the tests are run. gtest takes ownership of the object, so nothing here
// deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. The reply doubles as a result: the manufacturing test takes a file path from it.
std::string command(const std::string& service, const std::string& cmd) {
    std::string reply;
    EXPECT_EQ(ctl->serviceControl(service, cmd, reply), 0) << cmd << ": " << reply;
    return reply;
}

class KavexPlatsim : public ::testing::Test {
protected:
    // With the journal emptied, counts such as "exactly one request" cover the running test alone.
    // What a test loads with command() is not undone here, so the POST tests keep to different
    // domains: 2, 4 and 6 for descriptors, 5 and 7 for domain data. Rows that expect nothing to be
    // there, domain 3 for a descriptor and domain 8 for a signature, depend on no other test
    // filling them.
    void SetUp() override {
        ASSERT_EQ(ctl->clearFaults(), 0);
        ASSERT_EQ(ctl->clearJournal(), 0);
    }
    void TearDown() override { ctl->clearFaults(); }

    // The count is left at its default, and the tests below rely on such a fault being used up by
    // one call. The code matters where a kind carries one, as FAULT_RESULT does with 5012.
    static platsim::FaultSpec fault(const char* service, unsigned object, int method, platsim::FaultKind kind,
                                    int code = 0) {
        platsim::FaultSpec f;
        f.service = service;
        f.object = object;
        f.method = method;
        f.kind = kind;
        f.code = code;
        return f;
    }
};

// ---- failover ----

struct FailoverCase {
    int value, rc, secondary;    // what the manager answers
    // The output also indexes the role name table, so in the role test it has to stay within 0 to
    // 3.
    int result, output, tisd;    // what the query gives
};

// The rows run in order against one client, so a code left by one query is still there when the
// next starts: {2, 42, 42} leaves 42 and the following {3, 0, 0} must bring it back to 0. Success
// and the code are separate matters. {3, 0, 7} succeeds with role 3 and still reports 7, while {7,
// 0, 0} fails with code 0.
TEST_F(KavexPlatsim, RoleFollowsTheFailoverManager) {
    const FailoverCase cases[] = {
        {2, 0, 0, 1, 2, 0},   {3, 0, 7, 1, 3, 7},  {0, 0, 0, 1, 0, 0},  {1, 0, 0, 1, 1, 0},
        {7, 0, 0, 0, 0, 0},   {-1, 0, 0, 0, 0, 0}, // a value outside the roles
        {0, 10, 3, 1, 2, 3},  // the manager's error 10 counts as main
        {2, 42, 42, 0, 0, 42}, {3, 0, 0, 1, 3, 0},  // a success after a failure clears the code
    };
    for (const auto& c : cases) {
        command("tisd", "role " + std::to_string(c.value) + " " + std::to_string(c.rc) + " " +
                            std::to_string(c.secondary));
        // No row expects 99, so a query that returns without writing its output is caught, on
        // failure as well, where 0 is expected.
        int role = 99;
        EXPECT_EQ(KVX(kvx_getRole)(&role), c.result) << c.value << "/" << c.rc;
        EXPECT_EQ(role, c.output) << c.value << "/" << c.rc;
        EXPECT_EQ(KVXDATA(kvx_TisdError), c.tisd) << c.value << "/" << c.rc;
        static const char* const names[] = {"UNKNOWN_ROLE", "BECOMING_MAIN", "MAIN", "SPARE"};
        EXPECT_STREQ(KVXDATA(kvx_RoleTypeStr)[c.output], names[c.output]);
    }
    // The journal shows how the simulator judged the request itself. The last entry must have been
    // accepted, and its note is printed if it was not.
    const auto asked = ctl->journalFor("tisd", FailoverMgrProxy::FOMGR_OBJECT, FailoverMgrProxy::GET_ROLE);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().accepted) << asked.back().note;
}

// Differs from the role query in how it treats the manager's error 10. There the row {0, 10, 3}
// succeeds with role 2, while here {1, 10, 5} fails, gives 0 as the state and still passes on the
// secondary code 5.
TEST_F(KavexPlatsim, FailoverStateFollowsTheFailoverManager) {
    const FailoverCase cases[] = {
        {1, 0, 0, 1, 1, 0}, {3, 0, 0, 1, 3, 0}, {2, 0, 9, 1, 2, 9}, {0, 0, 0, 1, 0, 0},
        {4, 0, 0, 0, 0, 0},  // not a state
        {1, 10, 5, 0, 0, 5}, // no rule for 10 here
        {1, 0, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        command("tisd", "fostate " + std::to_string(c.value) + " " + std::to_string(c.rc) + " " +
                            std::to_string(c.secondary));
        int state = 99;
        EXPECT_EQ(KVX(kvx_getFailoverState)(&state), c.result) << c.value << "/" << c.rc;
        EXPECT_EQ(state, c.output) << c.value << "/" << c.rc;
        EXPECT_EQ(KVXDATA(kvx_TisdError), c.tisd) << c.value << "/" << c.rc;
    }
    EXPECT_FALSE(ctl->journalFor("tisd", FailoverMgrProxy::FOMGR_OBJECT, FailoverMgrProxy::GET_FAILOVER_STATE).empty());
}

TEST_F(KavexPlatsim, BrokenFailoverRepliesAreFailures) {
    // The manager holds a good answer of 3 throughout, so the 0 seen under a fault can only come
    // from the failure path.
    command("tisd", "role 3 0 0");
    for (auto kind : {platsim::FAULT_DROP, platsim::FAULT_SHORT, platsim::FAULT_MISTYPE}) {
        ASSERT_EQ(ctl->injectFault(fault("tisd", FailoverMgrProxy::FOMGR_OBJECT, FailoverMgrProxy::GET_ROLE, kind)), 0);
        // The preset 13 proves that the query itself resets the code to 0 when the reply is
        // unusable, and does not merely leave it alone.
        KVXDATA(kvx_TisdError) = 13;
        int role = 99;
        EXPECT_EQ(KVX(kvx_getRole)(&role), 0) << kind;
        EXPECT_EQ(role, 0) << kind;
        EXPECT_EQ(KVXDATA(kvx_TisdError), 0) << kind;
    }
    // No clearFaults() is needed first: three faults were injected and three queries used them up.
    // This fourth query must reach the manager again and read the 3 set at the start.
    int role = 0;
    EXPECT_EQ(KVX(kvx_getRole)(&role), 1) << "the client recovers after a dropped call";
    EXPECT_EQ(role, 3);
}

TEST_F(KavexPlatsim, SimulatedDaemonsAreSeenAvailable) {
    for (int id : {KVX_DAEMON_NOKD, KVX_DAEMON_QVAD, KVX_DAEMON_ZUVD, KVX_DAEMON_IKOX, KVX_DAEMON_TISD})
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(id), 1) << "daemon " << id;
    // This door is served by the test's own FRU data service, not by the simulator, yet it answers
    // under the same runtime directory.
    EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_KIPD), 1) << "the test's own FRU data door";
    // This daemon is absent while the overall answer below is still 1, so it does not count toward
    // overall availability.
    EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_VYXD), 0);
    EXPECT_EQ(KVX(kvx_huxAvailability)(), 1) << "every core daemon is up";
}

// ---- POST information ----

constexpr unsigned GDCD_SIZE = 18560;
// The journal gives a request's values as decimal text, so the tests compare these keys through
// std::to_string.
constexpr unsigned GDCD_KEY = 0x47444344, DOMD_KEY = 0x444F4D44;

// The temporary stream is destroyed at the end of its statement, which closes the file. The bytes
// are therefore on disk before the path reaches a daemon. Writing the same name again replaces the
// earlier content.
std::string writeBytes(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = sim->dir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A descriptor whose every byte differs from its neighbours, with a few
// values placed where the conversion takes them.
std::vector<unsigned char> descriptor() {
    std::vector<unsigned char> g(GDCD_SIZE);
    // Neighbours differ by 7 modulo 256, and as 7 is odd the pattern repeats only after 256 bytes.
    // A conversion that reads a nearby wrong offset therefore gets a different value.
    for (unsigned i = 0; i < g.size(); ++i) g[i] = static_cast<unsigned char>(i * 7 + 3);
    // The offset is 120 + 48 * 17 + 24 * 1 + 4 = 964, the same formula the test uses for the
    // status bytes.
    g[964] = 0xAB;                      // slot status of expander 17, slot 1
    // Comes to 2784, so the two numbers set below lie at bytes 2832 and 2852. They must convert to
    // 0x1234 and 0xFE01. The second has its top bit set, so sign extension would show.
    const unsigned prd23 = 984 + 720 * 2 + 120 * 3;
    g[prd23 + 48] = 0x12;               // its 16-bit number, most significant first
    g[prd23 + 49] = 0x34;
    g[prd23 + 68] = 0xFE;
    g[prd23 + 69] = 0x01;
    return g;
}

// The two indexes of the prd table, expander first. They select the source block at 984 + 720 * e
// + 120 * p; {2, 3} gives 2784.
struct PrdCase {
    int e, p;
};

TEST_F(KavexPlatsim, PostInfoConvertsTheGoldenDescriptor) {
    const auto g = descriptor();
    command("nokd", "iosram 2 GDCD " + writeBytes("gdcd2.bin", g));
    auto post = std::make_unique<kvx_gdcd>();
    // Fills the record with a known byte, so members the conversion must leave alone can be told
    // from those it writes. The reserved members are checked against 0xA5 further down.
    std::memset(post.get(), 0xA5, sizeof *post);
    ASSERT_EQ(KVX(kvx_getDomainPostInfo)(2, post.get()), 1);

    // With the pattern from descriptor(), byte 92 is 92 * 7 + 3 = 647, which is 135 modulo 256.
    // The next two are 142 and 149.
    EXPECT_EQ(post->gd_byte0, g[92]);
    EXPECT_EQ(post->gd_byte1, g[93]);
    EXPECT_EQ(post->gd_byte2, g[94]);
    EXPECT_EQ(post->reserved, 0xA5) << "not written";
    EXPECT_EQ(post->slot_stat[17][1].status, 0xABu);
    // Pins the position in memory as well as the value: a member added ahead of slot_stat, or a
    // change in the size of its entries, would break this check.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(post.get())[144], 0xAB) << "at offset 144";
    // The source spends 24 bytes on a slot and 48 on an expander, of which the conversion takes
    // the status byte at offset 4 of the slot's part.
    for (int e = 0; e < 18; ++e)
        for (int s = 0; s < 2; ++s) EXPECT_EQ(post->slot_stat[e][s].status, g[120 + 48 * e + 24 * s + 4]) << e << "," << s;
    EXPECT_EQ(post->prd[2][3].prd_id, 0x1234);
    EXPECT_EQ(post->prd[2][3].prd_word_a, 0xFE01);

    // Covers the first and last entries of the table and two between them, so a wrong stride for
    // either index shows. The last block starts at 984 + 12240 + 600 = 13824, well inside the
    // 18560 bytes.
    for (const PrdCase c : {PrdCase{0, 0}, PrdCase{2, 3}, PrdCase{9, 4}, PrdCase{17, 5}}) {
        const unsigned char* d = g.data() + 984 + 720 * c.e + 120 * c.p;
        const kvx_prd& r = post->prd[c.e][c.p];
        const std::string at = std::to_string(c.e) + "," + std::to_string(c.p);
        // Sixteen-bit numbers are put together most significant byte first, whatever the host's
        // order. For entry 0,0 the bytes at 1032 and 1033 are 0x3B and 0x42, so the result is
        // 0x3B42.
        EXPECT_EQ(r.prd_id, d[48] << 8 | d[49]) << at;
        EXPECT_EQ(r.prd_state, d[52]) << at;
        EXPECT_EQ(r.prd_kind, d[53]) << at;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.prd_links[i], d[56 + i]) << at;
        EXPECT_EQ(r.prd_word_a, d[68] << 8 | d[69]) << at;
        EXPECT_EQ(r.prd_word_b, d[70] << 8 | d[71]) << at;
        for (int i = 0; i < 15; ++i) EXPECT_EQ(r.prd_lanes[i], d[72 + i]) << at;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.prd_flags[i], d[88 + i]) << at;
        EXPECT_EQ(r.prd_mode, d[96]) << at;
        EXPECT_EQ(r.prd_ext[0], d[97]) << at;
        EXPECT_EQ(r.prd_ext[1], d[98]) << at;
        EXPECT_EQ(r.reserved0, 0xA5A5) << at << ": not written";
        EXPECT_EQ(r.reserved1[0], 0xA5) << at;
        EXPECT_EQ(r.reserved1[2], 0xA5) << at;
        EXPECT_EQ(r.reserved2[0], 0xA5) << at;
        EXPECT_EQ(r.reserved2[2], 0xA5) << at;
    }

    // Object numbers for a domain's IOSRAM start at 545, so domain 2 is 547. The whole descriptor
    // must be fetched by one request whose values are the key, the offset 0 and the full length.
    const auto asked = ctl->journalFor("nokd", 545 + 2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, 0u);
    EXPECT_EQ(asked[0].values, (std::vector<std::string>{std::to_string(GDCD_KEY), "0", std::to_string(GDCD_SIZE)}));
}

TEST_F(KavexPlatsim, PostInfoFailuresLeaveTheRecordUntouched) {
    // One byte less than the descriptor's size, the closest length that must still be refused.
    command("nokd", "iosram 4 GDCD " + writeBytes("short.bin", std::vector<unsigned char>(GDCD_SIZE - 1, 1)));
    command("nokd", "iosram 6 GDCD " + writeBytes("gdcd6.bin", descriptor()));
    // Two faults wait on domain 6 and two rows of the table ask for domain 6. The numbers must
    // stay equal, because the final query of this test expects domain 6 to answer normally once
    // both are used up.
    ASSERT_EQ(ctl->injectFault(fault("nokd", 545 + 6, 0, platsim::FAULT_SHORT)), 0);
    ASSERT_EQ(ctl->injectFault(fault("nokd", 545 + 6, 0, platsim::FAULT_RESULT, 5012)), 0);
    const struct {
        const char* what;
        int domain;
    } cases[] = {
        {"no descriptor", 3},       {"descriptor too short", 4}, {"reply without the block", 6},
        {"hardware failure", 6},    {"domain 18", 18},            {"domain -1", -1},
        {"domain far out", 1 << 20},
    };
    for (const auto& c : cases) {
        auto post = std::make_unique<kvx_gdcd>();
        // The comparison covers the whole record against a copy taken before the call, so even a
        // partial conversion followed by a failure would be found.
        std::memset(post.get(), 0x3C, sizeof *post);
        auto before = std::make_unique<kvx_gdcd>(*post);
        EXPECT_EQ(KVX(kvx_getDomainPostInfo)(c.domain, post.get()), 0) << c.what;
        EXPECT_EQ(std::memcmp(post.get(), before.get(), sizeof *post), 0) << c.what;
    }
    // Domain 17 is object 562, so domain -1 would be 544 and domain 18 would be 563. A request
    // outside the bounds means a domain number was not checked before the call.
    for (const auto& e : ctl->journal()) {
        if (e.service != "nokd") continue;
        EXPECT_GE(e.object, 545u) << "only the domains' IOSRAM is asked";
        EXPECT_LE(e.object, 562u);
    }
    auto post = std::make_unique<kvx_gdcd>();
    EXPECT_EQ(KVX(kvx_getDomainPostInfo)(6, post.get()), 1) << "the faults were used up";
}

TEST_F(KavexPlatsim, SignatureIsReadFromTheDomainData) {
    // The signature is the last four of these twenty bytes. The filler 0x11 makes a read from a
    // wrong offset visible.
    std::vector<unsigned char> domd(20, 0x11);
    domd[16] = 0xDE;
    domd[17] = 0xAD;
    domd[18] = 0xBE;
    domd[19] = 0xEF;
    command("nokd", "iosram 5 DOMD " + writeBytes("domd5.bin", domd));
    // Sixteen bytes end exactly where the signature would begin, so there is nothing to read at
    // offset 16.
    command("nokd", "iosram 7 DOMD " + writeBytes("domd7.bin", std::vector<unsigned char>(16, 0x22)));
    kvx_sig_state sig{{1, 2, 3, 4}};
    ASSERT_EQ(KVX(kvx_getDomainSignature)(5, &sig), 1);
    EXPECT_EQ(sig.bytes[0], 0xDE);
    EXPECT_EQ(sig.bytes[1], 0xAD);
    EXPECT_EQ(sig.bytes[2], 0xBE);
    EXPECT_EQ(sig.bytes[3], 0xEF);
    const auto asked = ctl->journalFor("nokd", 545 + 5);
    ASSERT_EQ(asked.size(), 1u);
    // Four bytes at offset 16 are requested, not the whole block.
    EXPECT_EQ(asked[0].values, (std::vector<std::string>{std::to_string(DOMD_KEY), "16", "4"}));

    for (int domain : {7, 8, 18, -1}) {  // too short, none, and no such domains
        // Unlike a successful call, a failing one must leave the caller's bytes alone; the first
        // and last are checked.
        kvx_sig_state untouched{{9, 8, 7, 6}};
        EXPECT_EQ(KVX(kvx_getDomainSignature)(domain, &untouched), 0) << domain;
        EXPECT_EQ(untouched.bytes[0], 9) << domain;
        EXPECT_EQ(untouched.bytes[3], 6) << domain;
    }
}

// ---- manufacturing records along the whole road ----

std::vector<unsigned char> payload(unsigned timestamp, const std::string& description, const std::string& part,
                                   unsigned codeWord, const std::string& shortName) {
    // The size is the end of the last field, 167 + 16 = 183. The zero fill pads text that is
    // shorter than its field.
    std::vector<unsigned char> p(183, 0);
    // Most significant byte first: 1000000001 is 0x3B9ACA01 and is stored as 3B 9A CA 01.
    for (int i = 0; i < 4; ++i) p[static_cast<unsigned>(i)] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
    std::memcpy(p.data() + 4, description.data(), std::min<std::size_t>(80, description.size()));
    std::memcpy(p.data() + 84, "rev 2", 5);
    std::memcpy(p.data() + 148, part.data(), std::min<std::size_t>(7, part.size()));
    // Six characters fill bytes 155 to 160 completely and the code word follows at 161, so the
    // payload holds no terminator for this text. The two-character codes below are packed the same
    // way. The reader has to end these strings itself.
    std::memcpy(p.data() + 155, "S10042", 6);
    p[161] = static_cast<unsigned char>(codeWord >> 8);
    p[162] = static_cast<unsigned char>(codeWord);
    std::memcpy(p.data() + 163, "A1", 2);
    std::memcpy(p.data() + 165, "B2", 2);
    std::memcpy(p.data() + 167, shortName.data(), std::min<std::size_t>(16, shortName.size()));
    return p;
}

// The record sits in the second packet of the second section, so a reader has to get past the ID
// section and the four-byte packet ahead of it to find the payload.
imgbuild::Image manRecImage(const std::vector<unsigned char>& p) {
    auto packet = [](const std::string& tag, const std::vector<unsigned char>& bytes) {
        return json{{"tag", tag}, {"payload", bytes}};
    };
    // Lists are wrapped in json::array on purpose. A plain braced list is turned into an object by
    // nlohmann::json when its elements look like name and value pairs, and spelling out the array
    // rules that out.
    json d{{"sections",
            json::array({json{{"number", 1},
                              {"segments", json::array({json{{"name", "ID"},
                                                             {"length", 64},
                                                             {"packets", json::array({packet("03", {1, 2, 3})})}}})}},
                         json{{"number", 2},
                              {"segments", json::array({json{{"name", "ZQ"},
                                                             {"length", 512},
                                                             {"packets", json::array({packet("f0 01 04", {0, 8, 0, 0}),
                                                                                      packet("f8 00 10", p)})}}})}}})}};
    return imgbuild::buildImage(d);
}

TEST_F(KavexPlatsim, ManufacturingRecordsComeFromTheSeeproms) {
    const struct {
        const char* what;
        kvx_ComponentID id;
        unsigned object;
        const char* device;
        int selector;
    } cases[] = {
        {"expander 17", {2, 9, 17, {0, 0, 0, 0, 0}}, 612, "board", -1},
        {"fan tray 3", {6, 13, 3, {0, 0, 0, 0, 0}}, 706, "board", -1},
        {"power supply 5", {7, 14, 5, {0, 0, 0, 0, 0}}, 716, "board", -1},
        {"slot-0 board of expander 4", {0, 0, 4, {0, 0, 0, 0, 0}}, 617, "board", -1},
        {"DIMM 31 of expander 2", {0, 17, 2, {3, 1, 3, 0, 0}}, 615, "dimm", 31},
        {"CSB 1", {3, 10, 1, {0, 0, 0, 0, 0}}, 594, "board", -1},
    };
    // The row number goes into the timestamp, part number, code word and short name, so a record
    // read from another row's SEEPROM is noticed. Row 1 carries 1000000001, "731041", 0x1201 and
    // "SN1".
    unsigned n = 0;
    for (const auto& c : cases) {
        ++n;
        // Builds, for example, "image 612 board", or "image 615 dimm 31" when a selector is given.
        // The service replies with the path of the file that backs the device, and the code below
        // overwrites that file.
        std::string cmd = "image " + std::to_string(c.object) + " " + c.device;
        if (c.selector >= 0) cmd += " " + std::to_string(c.selector);
        const std::string path = command("nokd", cmd);
        const auto image = manRecImage(payload(1000000000u + n, std::string(c.what) + " board", "73104" + std::to_string(n),
                                               0x1200u + n, "SN" + std::to_string(n)));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // The counter starts again and must advance in step with the first loop, since the expected
    // values are rebuilt from it. Reading begins only after the images for the whole table are in
    // place.
    n = 0;
    for (const auto& c : cases) {
        ++n;
        kvx_ManRec rec;
        // The fill holds no zero bytes, so the terminators that the string comparisons need must
        // have been written by the query.
        std::memset(&rec, 0x5a, sizeof rec);
        ASSERT_EQ(KVX(kvx_getFruManRec)(&c.id, &rec), 1) << c.what;
        EXPECT_EQ(rec.timestamp, 1000000000u + n) << c.what;
        EXPECT_STREQ(rec.description, (std::string(c.what) + " board").c_str());
        EXPECT_STREQ(rec.extra_text, "rev 2") << c.what;
        EXPECT_STREQ(rec.part_number, ("73104" + std::to_string(n)).c_str());
        EXPECT_STREQ(rec.serial_number, "S10042") << c.what;
        EXPECT_EQ(rec.code_word, 0x1200u + n) << c.what;
        EXPECT_STREQ(rec.code_a, "A1") << c.what;
        EXPECT_STREQ(rec.code_b, "B2") << c.what;
        EXPECT_STREQ(rec.short_name, ("SN" + std::to_string(n)).c_str());
    }
    // A fan tray whose SEEPROM holds no container.
    const kvx_ComponentID empty{6, 13, 6, {0, 0, 0, 0, 0}};
    // A failed query clears the record instead of leaving it: the 0x5a fill must give way to an
    // empty description and a zero timestamp. The POST queries behave the other way round and
    // leave their output untouched.
    kvx_ManRec rec;
    std::memset(&rec, 0x5a, sizeof rec);
    EXPECT_EQ(KVX(kvx_getFruManRec)(&empty, &rec), 0);
    EXPECT_STREQ(rec.description, "");
    EXPECT_EQ(rec.timestamp, 0u);
}

}  // namespace
