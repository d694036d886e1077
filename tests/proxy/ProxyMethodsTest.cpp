// Every door method of the register levels, the raw bus, device presence and
// the board proxies against a scripted in-process daemon: method id, request
// values with their types and order, the thread id present or absent, reply
// values landing in the right outputs, and the result rules (outputs written
// whatever the daemon's result, untouched by a failed call; the methods with
// the result first; the raw bus's log record; the slot-board methods that the
// expander answers).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "BulkPowerCSRProxy.h"
#include "CSBCSRProxy.h"
#include "DevPresentProxy.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "HUXComponent.h"
#include "CapturedLog.h"
#include "MsgLib.h"
#include "RegBusProxy.h"
#include "SCCSRProxy.h"
#include "ProxyMethodTable.h"
#include "ScriptedNokd.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

using namespace proxytest;

class ProxyMethods : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nokd.ok()); }

    // The one request the row's call sent: its object, method and values.
    void expectSent(const Row& row) {
        auto seen = nokd.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].object, row.object);
        EXPECT_EQ(seen[0].method, row.method);
        EXPECT_EQ(seen[0].text(), withThread(row.request));
    }

    // Each row against each daemon result: the method returns the result,
    // its outputs take the reply's values and its request goes out as given.
    void expectRowsWithResults(const std::vector<Row>& rows, std::initializer_list<int> results) {
        for (const auto& row : rows) {
            for (int result : results) {
                SCOPED_TRACE(std::string(row.name) + " result " + std::to_string(result));
                nokd.clear();
                auto reply = row.reply;
                reply.push_back(vInt(result));
                nokd.script(reply);
                Outs o;
                EXPECT_EQ(row.call(o), result);
                EXPECT_EQ(o.text, row.outs);
                expectSent(row);
            }
        }
    }

    ScriptedNokd nokd;
};

// Each method sends its values in order to its object, and its outputs take
// the reply's values whatever the daemon's result.
TEST_F(ProxyMethods, PlainMethodsSendTheirValuesAndTakeTheirReplies) {
    expectRowsWithResults(plainRows(), {0, NOKDERR, 82});
}

TEST_F(ProxyMethods, FailedCallLeavesEveryOutputAlone) {
    nokd.failCalls(true);
    for (const auto& row : plainRows()) {
        SCOPED_TRACE(row.name);
        auto reply = row.reply;
        reply.push_back(vInt(0));
        nokd.script(reply);
        Outs o;
        int rc = row.call(o);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        EXPECT_EQ(o.text, untouched(row.outs));
    }
}

// A reply that lacks its values, or carries one of another type, is a
// failure of the call's decoding, never the daemon's success.
TEST_F(ProxyMethods, ShortOrMistypedReplyIsNeverSuccess) {
    for (const auto& row : plainRows()) {
        SCOPED_TRACE(row.name);
        nokd.script({vInt(0)});  // the result alone, where the values should be
        Outs o;
        int rc = row.call(o);
        if (row.reply.empty()) {
            EXPECT_EQ(rc, 0);
            continue;
        }
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        nokd.script({vStr("x"), vInt(0)});
        Outs o2;
        rc = row.call(o2);
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
        EXPECT_EQ(o2.text, untouched(row.outs));
    }
}

// ---- the result first: the SC's phase lock, stored whatever the result ----

struct ReplyCase {
    const char* what;
    std::vector<Val> reply;
    int result;           // what the method returns; -1: a door status
    const char* outs;
};

void expectResult(int rc, int expected) {
    if (expected == -1) {
        EXPECT_TRUE(isDoorStatus(rc)) << rc;
    } else {
        EXPECT_EQ(rc, expected);
    }
}

TEST_F(ProxyMethods, PhaseLockTakesTheResultFirstAndStoresWhateverItSays) {
    const std::vector<ReplyCase> cases = {
        {"locked", {vInt(0), vInt(1)}, 0, "1"},
        {"daemon error still stores", {vInt(NOKDERR), vInt(1)}, NOKDERR, "1"},
        {"value missing", {vInt(0)}, -1, "99"},
        {"result mistyped", {vStr("0"), vInt(1)}, -1, "99"},
        {"value mistyped", {vInt(0), vUns(1)}, -1, "99"},
        {"empty reply", {}, -1, "99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nokd.clear();
        nokd.script(c.reply);
        auto locked = s<hux::YesNo>();
        expectResult(SCCSRProxy(592).isClockPhaseLocked(locked), c.result);
        EXPECT_EQ(Outs()(locked).text, c.outs);
        auto seen = nokd.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, 86u);
        EXPECT_EQ(seen[0].text(), withThread("t"));
    }
}

// ---- the slot-1 power-supply queries: the unit as unsigned, the result
// first, the value only with a zero result ----

TEST_F(ProxyMethods, PowerSupplyQueriesTakeTheirValueOnlyOnSuccess) {
    struct Query {
        const char* name;
        const char* request;
        std::vector<Val> value;  // the value a zero result brings
        const char* outs;
        std::function<int(Outs&)> call;
    };
    const std::vector<Query> queries = {
        {"getPSStatus", "u3 t", {vUns(2)}, "2",
         [](Outs& o) { auto v = s<hux::OkBadUnknown>(); int rc = Slot1CSRProxy(635).getPSStatus(hux::BPS_3, v); o(v); return rc; }},
        {"getPSTemp", "u3 i7 t", {vUChar(58)}, "58",
         [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(635).getPSTemp(hux::BPS_3, 7, v); o(v); return rc; }},
    };
    for (const auto& q : queries) {
        std::vector<Val> ok = {vInt(0)};
        ok.insert(ok.end(), q.value.begin(), q.value.end());
        std::vector<Val> failedWithValue = {vInt(5)};
        failedWithValue.insert(failedWithValue.end(), q.value.begin(), q.value.end());
        const std::vector<ReplyCase> cases = {
            {"success", ok, 0, q.outs},
            {"daemon result 5", {vInt(5)}, 5, "99"},
            {"daemon result 5 with a value after it", failedWithValue, 5, "99"},
            {"success without the value", {vInt(0)}, -1, "99"},
            {"value mistyped", {vInt(0), vStr("2")}, -1, "99"},
            {"result mistyped", {vUns(0)}, -1, "99"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(q.name) + ": " + c.what);
            nokd.clear();
            nokd.script(c.reply);
            Outs o;
            expectResult(q.call(o), c.result);
            EXPECT_EQ(o.text, c.outs);
            auto seen = nokd.seen();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].object, 635u);
            EXPECT_EQ(seen[0].method, std::string(q.name) == "getPSStatus" ? 158u : 159u);
            EXPECT_EQ(seen[0].text(), withThread(q.request));
        }
    }
}

// ---- device presence: the methods that test every fetch ----

TEST_F(ProxyMethods, DevicePresenceMethodsSendTheirValues) {
    HUXComponent comp(3, COMP_EXPANDER, 7);
    const std::vector<Row> rows = {
        {"setAllManOverRide", 719, 4, "i1 t", {}, [](Outs&) { return DevPresentProxy(719).setAllManOverRide(hux::YES); }, ""},
        {"setAllAlarmReset", 719, 5, "t", {}, [](Outs&) { return DevPresentProxy(719).setAllAlarmReset(); }, ""},
        {"setAllClockSrc", 719, 6, "i2 t", {}, [](Outs&) { return DevPresentProxy(719).setAllClockSrc(hux::CLOCK_SRC_LOCAL); }, ""},
        {"getRole", 719, 7, "", {vInt(3)}, [](Outs& o) { auto v = s<hux::RoleType>(); int rc = DevPresentProxy(719).getRole(v); o(v); return rc; }, "3"},
        {"getDevPresence", 719, 8, "H3.7 t", {vInt(2)}, [&comp](Outs& o) { bool p = false; int rc = DevPresentProxy(719).getDevPresence(comp, p); o(p); return rc; }, "true"},
        {"enableSCSCIntr", 719, 9, "t", {}, [](Outs&) { return DevPresentProxy(719).enableSCSCIntr(); }, ""},
    };
    expectRowsWithResults(rows, {0, NOKDERR});
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " without a result");
        nokd.script({});
        Outs o;
        EXPECT_TRUE(isDoorStatus(row.call(o)));
    }
}

TEST_F(ProxyMethods, PresenceIsStoredOnlyAfterItsFetchSucceeded) {
    struct Case {
        const char* what;
        std::vector<Val> reply;
        bool before;
        int result;
        bool after;
    };
    const std::vector<Case> cases = {
        {"2 is present", {vInt(2), vInt(0)}, false, 0, true},
        {"0 is absent", {vInt(0), vInt(0)}, true, 0, false},
        {"-1 is present", {vInt(-1), vInt(0)}, false, 0, true},
        {"daemon error still stores", {vInt(1), vInt(NOKDERR)}, false, NOKDERR, true},
        {"presence mistyped", {vStr("1"), vInt(0)}, true, -1, true},
        {"presence mistyped keeps false", {vUChar(1), vInt(0)}, false, -1, false},
        {"empty reply", {}, true, -1, true},
    };
    HUXComponent comp(0, COMP_FAN_TRAY, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nokd.script(c.reply);
        bool present = c.before;
        expectResult(DevPresentProxy(719).getDevPresence(comp, present), c.result);
        EXPECT_EQ(present, c.after);
    }
    nokd.script({vStr("2"), vInt(0)});
    auto role = hux::SPARE;
    EXPECT_TRUE(isDoorStatus(DevPresentProxy(719).getRole(role)));
    EXPECT_EQ(role, hux::SPARE);
}

// ---- the raw bus: the log flag and the daemon's record ----

MsgParts_t record(const char* source, int severity, const char* text) {
    MsgParts_t r;
    std::memset(&r, 0, sizeof r);
    r.timeStamp = 12345;
    std::snprintf(r.sourceFile, sizeof r.sourceFile, "%s", source);
    std::snprintf(r.text, sizeof r.text, "%s", text);
    r.severity = severity;
    r.line = 321;
    r.msgId = 0;
    return r;
}

Val recordVal(const MsgParts_t& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return vBlock(std::vector<std::uint8_t>(p, p + sizeof r));
}

const std::vector<Row>& regBusRows() {
    static unsigned char buffer[16];
    static const std::vector<Row> rows = {
        {"getByte", 587, 0, "u1 b2 b3 c65 i-5 i2 i9 t", {vUChar(0x5a)},
         [](Outs& o) { auto v = s<unsigned char>(); int rc = RegBusProxy(587).getByte(1, 2, 3, 'A', -5, JTNM_2, v, 9); o(v); return rc; }, "90"},
        {"setByte", 588, 1, "u4 b5 b6 c66 i7 i3 b200 i-1 t", {},
         [](Outs&) { return RegBusProxy(588).setByte(4, 5, 6, 'B', 7, JTNM_3, 200, -1); }, ""},
        {"getBytes: the last parameter before the count", 587, 2, "u1 b0 b0 c0 i0 i1 i8 u4 t", {vBlock({1, 2, 3, 4})},
         [](Outs& o) { std::memset(buffer, S, sizeof buffer); int rc = RegBusProxy(587).getBytes(1, 0, 0, 0, 0, JTNM_1, buffer, 4, 8); o.bytes(buffer, 5); return rc; }, "1 2 3 4 99"},
        {"setBytes: the count and block before the last parameter", 588, 3, "u2 b1 b1 c1 i1 i0 u3 B0a0b0c i6 t", {},
         [](Outs&) { const unsigned char d[3] = {10, 11, 12}; return RegBusProxy(588).setBytes(2, 1, 1, 1, 1, JTNM_0, d, 3, 6); }, ""},
        {"setTimeout", 587, 4, "L5000000000", {}, [](Outs&) { return RegBusProxy(587).setTimeout(5000000000LL); }, ""},
        {"getTimeout", 588, 5, "", {vLL(-7000000000LL)},
         [](Outs& o) { long long v = S; int rc = RegBusProxy(588).getTimeout(v); o(v); return rc; }, "-7000000000"},
    };
    return rows;
}

TEST_F(ProxyMethods, RawBusMethodsSendTheirValuesAndForwardTheDaemonsRecord) {
    const MsgParts_t rec = record("nokd_bus.c", MSG_WARNING, "bus 2 timed out");
    struct Tail {
        const char* what;
        std::vector<Val> values;  // after the result
        bool logged;
    };
    const std::vector<Tail> tails = {
        {"flag 1: no record", {vInt(1)}, false},
        {"flag -3: no record", {vInt(-3)}, false},
        {"flag 0 and a record", {vInt(0), recordVal(rec)}, true},
        {"flag 0, record missing", {vInt(0)}, false},
        {"flag 0, record cut short", {vInt(0), vBlock(std::vector<std::uint8_t>(100, 0x41))}, false},
        {"flag 0, record as a string", {vInt(0), vStr("not a record")}, false},
        {"no flag", {}, false},
        {"flag mistyped", {vUns(0), recordVal(rec)}, false},
    };
    for (const auto& row : regBusRows()) {
        for (const auto& tail : tails) {
            SCOPED_TRACE(std::string(row.name) + ": " + tail.what);
            nokd.clear();
            auto reply = row.reply;
            reply.push_back(vInt(NOKDERR));
            reply.insert(reply.end(), tail.values.begin(), tail.values.end());
            nokd.script(reply);
            Captured cap;
            Outs o;
            // The result is returned whatever the flag and the record are.
            EXPECT_EQ(row.call(o), NOKDERR);
            EXPECT_EQ(o.text, row.outs);
            expectSent(row);
            if (tail.logged) {
                ASSERT_EQ(cap.msgs.size(), 1u);
                EXPECT_EQ(cap.msgs[0].source, "nokd_bus.c");
                EXPECT_EQ(cap.msgs[0].severity, MSG_WARNING);
                EXPECT_EQ(cap.msgs[0].line, 321);
                EXPECT_EQ(cap.msgs[0].text, "bus 2 timed out");
            } else {
                EXPECT_TRUE(cap.msgs.empty());
            }
        }
    }
}

// The record comes from another process: its strings are bounded and its
// severity kept to the known ones before it is logged.
TEST_F(ProxyMethods, RawBusRecordIsLoggedAsUntrustedData) {
    MsgParts_t rec = record("", 77, "%s%s%n");
    std::memset(rec.sourceFile, 'x', sizeof rec.sourceFile);
    std::memset(rec.text + 6, 'y', sizeof rec.text - 6);
    nokd.script({vInt(0), vInt(0), recordVal(rec)});
    Captured cap;
    EXPECT_EQ(RegBusProxy(587).setTimeout(1), 0);
    ASSERT_EQ(cap.msgs.size(), 1u);
    EXPECT_EQ(cap.msgs[0].source, std::string(127, 'x'));
    EXPECT_EQ(cap.msgs[0].text.substr(0, 6), "%s%s%n");
    EXPECT_EQ(cap.msgs[0].text.size(), 2047u);
    EXPECT_TRUE(cap.msgs[0].severity == 0 || cap.msgs[0].severity == 1 || cap.msgs[0].severity == 2 ||
                cap.msgs[0].severity == 4)
        << cap.msgs[0].severity;
}

// A newline in the daemon's record cannot forge a log line of its own: the
// record is written as one line with the newline shown as \n.
TEST_F(ProxyMethods, RawBusRecordWithANewlineIsOneLogLine) {
    const std::string path = ::testing::TempDir() + "proxy_forged_record.txt";
    std::remove(path.c_str());
    setenv("HUX_LOG_FILE", path.c_str(), 1);
    const MsgParts_t rec = record("nokd_bus.c", MSG_NOTICE, "bus 2 ok\nkipd[7]: ERROR FRUData.cpp:9 forged");
    nokd.script({vInt(0), vInt(0), recordVal(rec)});
    EXPECT_EQ(RegBusProxy(587).setTimeout(1), 0);
    unsetenv("HUX_LOG_FILE");
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("NOTICE nokd_bus.c:321 bus 2 ok\\nkipd[7]: ERROR FRUData.cpp:9 forged"), std::string::npos)
        << lines[0];
}

// A value the door client refuses (a block above its limit, a missing
// buffer) ends the method before anything is sent.
TEST_F(ProxyMethods, RefusedRequestValueSendsNothing) {
    std::vector<unsigned char> big(static_cast<std::size_t>(DoorClient::MAX_BLOCK) + 1, 0);
    unsigned char byte = 0;
    EXPECT_TRUE(isDoorStatus(RegBusProxy(587).setBytes(0, 0, 0, 0, 0, JTNM_0, big.data(),
                                                       static_cast<unsigned>(big.size()), 0)));
    EXPECT_EQ(RegBusProxy(587).setBytes(0, 0, 0, 0, 0, JTNM_0, nullptr, 4, 0), PASSED_WRONG_PARAM);
    EXPECT_EQ(RegBusProxy(588).getBytes(0, 0, 0, 0, 0, JTNM_0, nullptr, 4, 0), PASSED_WRONG_PARAM);
    EXPECT_TRUE(nokd.seen().empty());
    // An empty read is a valid request.
    nokd.script({vBlock({}), vInt(0), vInt(1)});
    EXPECT_EQ(RegBusProxy(588).getBytes(0, 0, 0, 0, 0, JTNM_0, &byte, 0, 0), 0);
    EXPECT_EQ(nokd.seen().size(), 1u);
}

// ---- the SC's time: four bytes of the value, no length, no thread id ----

TEST_F(ProxyMethods, TimeIsSentAsFourBytesOfItsValue) {
    struct Case {
        const char* what;
        long value;
        const char* request;  // "" when nothing may be sent
        int result;
    };
    const std::vector<Case> cases = {
        {"a time", 0x12345678L, "B78563412", 0},
        {"zero", 0, "B00000000", 0},
        {"before the epoch", -2, "Bfeffffff", 0},
        {"the largest that fits", 0x7fffffffL, "Bffffff7f", 0},
        {"one beyond 32 bits", 0x80000000L, "", PASSED_WRONG_PARAM},
        {"far beyond 32 bits", 0x123456789aL, "", PASSED_WRONG_PARAM},
        {"below the 32-bit range", -0x80000001L, "", PASSED_WRONG_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nokd.clear();
        nokd.script({vInt(0)});
        EXPECT_EQ(SCCSRProxy(591).nokdstime(&c.value), c.result);
        auto seen = nokd.seen();
        if (*c.request == '\0') {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, 85u);
        EXPECT_EQ(seen[0].text(), c.request);
    }
    nokd.clear();
    EXPECT_EQ(SCCSRProxy(591).nokdstime(nullptr), PASSED_WRONG_PARAM);
    EXPECT_TRUE(nokd.seen().empty());
}

// ---- the slot-board methods that the carrying expander answers ----

TEST_F(ProxyMethods, SlotBoardsAskTheirExpander) {
    const std::vector<Row> rows = {
        {"Slot0 resetSlot0", 602, 158, "t", {}, [](Outs&) { return Slot0CSRProxy(620).resetSlot0(); }, ""},
        {"Slot0 getHKState", 602, 159, "t", {vInt(1)}, [](Outs& o) { auto v = s<hux::OnOff>(); int rc = Slot0CSRProxy(620).getHKState(v); o(v); return rc; }, "1"},
        {"Slot0 of expander 0", 595, 158, "t", {}, [](Outs&) { return Slot0CSRProxy(613).resetSlot0(); }, ""},
        {"Slot0 of expander 17", 612, 159, "t", {vInt(0)}, [](Outs& o) { auto v = s<hux::OnOff>(); int rc = Slot0CSRProxy(630).getHKState(v); o(v); return rc; }, "0"},
        {"Slot1 getHKState", 604, 160, "t", {vInt(1)}, [](Outs& o) { auto v = s<hux::OnOff>(); int rc = Slot1CSRProxy(640).getHKState(v); o(v); return rc; }, "1"},
        {"Slot1 of expander 17", 612, 160, "t", {vInt(0)}, [](Outs& o) { auto v = s<hux::OnOff>(); int rc = Slot1CSRProxy(648).getHKState(v); o(v); return rc; }, "0"},
    };
    expectRowsWithResults(rows, {0, 82});
}

// The expander is always reached on the default door, whatever door the
// slot board's proxy was bound to: with the default door pointing nowhere,
// the expander proxy cannot bind and its constructor's exception leaves the
// method, while the board's own methods still reach their door.
TEST_F(ProxyMethods, ExpanderIsAskedOnTheDefaultDoor) {
    const std::string door = NOKD_DOOR;
    const std::string nowhere = nokd.dir() + "/nowhere";
    Slot0CSRProxy slot0(621, door.c_str());
    Slot1CSRProxy slot1(641, door.c_str());
    const char* saved = NOKD_DOOR;
    NOKD_DOOR = nowhere.c_str();
    Captured cap;
    auto thrown = [](const std::function<int()>& f) {
        try {
            f();
        } catch (int e) {
            return e;
        }
        return 0;
    };
    auto state = hux::OFF;
    EXPECT_EQ(thrown([&] { return slot0.resetSlot0(); }), -DOORCLIENTINIT_FAILED);
    EXPECT_EQ(thrown([&] { return slot0.getHKState(state); }), -DOORCLIENTINIT_FAILED);
    EXPECT_EQ(thrown([&] { return slot1.getHKState(state); }), -DOORCLIENTINIT_FAILED);
    EXPECT_EQ(state, hux::OFF);
    nokd.script({vInt(0)});
    EXPECT_EQ(slot0.powerOffBoard(), 0);
    NOKD_DOOR = saved;
    ASSERT_EQ(cap.msgs.size(), 3u);
    EXPECT_EQ(cap.msgs[0].source, "ExpCSRProxy");
    EXPECT_EQ(cap.msgs[0].args[0].s, nowhere);
    auto seen = nokd.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].object, 621u);
    EXPECT_EQ(seen[0].method, 104u);
}

}  // namespace
