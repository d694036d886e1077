// libkavex's sensor, range, presence, board, PCI, CPU, domain, platform and
// system-board queries against platsim as a process. The simulated records
// hold UNIT * 100 + SLOT + 0.5 in every sensor slot not set, so a reading's
// value tells which getter gave it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DomainProxy.h"
#include "KavexLib.h"
#include "PlatformProxy.h"
#include "PlatsimControl.h"
#include "PlatsimEnvironment.h"
#include "QvadDataServiceProxy.h"
#include "SystemBoardProxy.h"
#include "TunerInterpreter.h"
#include "YeldServiceProxy.h"

namespace {

// Set when the environment starts, before the first fixture uses it.
platsim::PlatsimControl* ctl = nullptr;

class Platform : public PlatsimEnvironment {
    void started() override {
        ctl = control();
        KavexLib::loadWithDoorsIn(simProcess()->runtimeDir());
    }
};

// Registers the environment as a side effect of initialising the variable; gtest owns and deletes
// the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// A refused command is recorded as a failure but does not stop the test, and the service's reply
// is shown with it.
void command(const std::string& service, const std::string& cmd) {
    std::string reply;
    EXPECT_EQ(ctl->serviceControl(service, cmd, reply), 0) << cmd << ": " << reply;
}

// The count of -1 keeps the fault in force until clearFaults(), so tests that need a working
// service again must clear it. A method of -1 makes any method of the object fail, which the
// domain and platform tests use to break several queries at once.
platsim::FaultSpec failing(const char* service, unsigned object, int method, int code = 7) {
    platsim::FaultSpec f;
    f.service = service;
    f.object = object;
    f.method = method;
    f.kind = platsim::FAULT_RESULT;
    f.code = code;
    f.count = -1;
    return f;
}

// Value-initialised first, so the sub-fields not set here are zero. sub0 matters for types 28 and
// 29, where it picks the Optlink card.
kvx_ComponentID component(int type, int number, int sub0 = 0) {
    kvx_ComponentID c{};
    c.location = 0;
    c.type = type;
    c.number = number;
    c.other.sub0 = static_cast<std::int8_t>(sub0);
    return c;
}

// The value encodes its origin: unit 5, slot 11 gives 511.5. The half is exact in binary, so the
// comparison holds even if a reading passes through a float.
double slotValue(int unit, int slot) { return unit * 100.0 + slot + 0.5; }

class KavexQueries : public ::testing::Test {
protected:
    // The library keeps its presence snapshot across tests in this process, so resetting the
    // simulator alone would leave old answers in force. Marking the snapshot stale makes the next
    // presence query fetch the reset state.
    void SetUp() override {
        ASSERT_EQ(ctl->clearFaults(), 0);
        ASSERT_EQ(ctl->clearJournal(), 0);
        command("qvad", "reset");
        command("zuvd", "clear");
        KVX(kvx_setDevicePresence)();
    }
    void TearDown() override { ctl->clearFaults(); }
};

// The (id, value) pairs of one readings query; `ok` its result.
template <class Rec, class Fn>
std::vector<std::pair<int, double>> readings(Fn fn, const kvx_ComponentID& c, int& ok) {
    // A marker address that is never dereferenced. It lets the failure branch prove that the query
    // did not touch the caller's pointer.
    Rec* array = reinterpret_cast<Rec*>(0x10);
    int count = -1;
    ok = fn(&c, &array, &count);
    std::vector<std::pair<int, double>> out;
    // On success the query hands over an array from malloc, which is released here after the pairs
    // are copied. On failure the count must be set to 0, and there is nothing to free.
    if (ok == 1) {
        for (int i = 0; i < count; ++i) out.emplace_back(array[i].id, static_cast<double>(array[i].value));
        std::free(array);
    } else {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(array, reinterpret_cast<Rec*>(0x10)) << "array written on failure";
    }
    return out;
}

// A row: the component, then its readings as (id, slot of the record).
struct ReadingCase {
    const char* what;
    int type, number;
    // Types that live in an expander's slot 1 need the simulated board to be of the matching kind,
    // or the query fails. The other rows use -1 and leave the slot as it is.
    int slot1Kind;  // the expander's slot-1 kind to set, or -1
    std::vector<std::pair<int, int>> idSlot;
};

// The sizes are compared with ASSERT because the loop indexes both lists. The component's number
// serves as the unit in the expected value.
void expectReadings(const ReadingCase& c, const std::vector<std::pair<int, double>>& got) {
    ASSERT_EQ(got.size(), c.idSlot.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, c.idSlot[i].first) << c.what << " record " << i;
        EXPECT_DOUBLE_EQ(got[i].second, slotValue(c.number, c.idSlot[i].second)) << c.what << " record " << i;
    }
}

// For records whose ids follow the slots one by one: {23, 22, 9} becomes (23, 0), (22, 1), (9, 2).
std::vector<std::pair<int, int>> inOrder(std::initializer_list<int> ids) {
    std::vector<std::pair<int, int>> out;
    int slot = 0;
    for (int id : ids) out.emplace_back(id, slot++);
    return out;
}

TEST_F(KavexQueries, TemperaturesByComponentType) {
    // The HPCIX row is spelled out because its ids do not follow slot order: id 4 comes from slot
    // 11, so for expander 5 the expected value is 511.5, and id 8 comes from slot 9, giving 509.5.
    const ReadingCase cases[] = {
        {"CPU board", 0, 3, -1, inOrder({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"PCI I/O board 2", 2, 1, -1, inOrder({12, 13, 14, 15, 4, 5, 8, 9, 11})},
        {"PCI I/O board 3", 3, 1, -1, inOrder({12, 13, 14, 15, 4, 5, 8, 9, 11})},
        {"PCI I/O board 6", 6, 1, -1, inOrder({12, 13, 14, 15, 4, 5, 8, 9, 11})},
        {"Dunlin board", 4, 2, 4, inOrder({0, 1, 4, 5, 6, 7, 8, 9, 11})},
        {"ZPCI board", 5, 4, 5, inOrder({14, 4, 5, 8, 9, 11, 41, 42})},
        {"HPCIX board", 7, 5, 7,
         {{16, 0}, {17, 1}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {43, 6}, {44, 7}, {4, 11}, {5, 12}, {8, 9},
          {9, 8}, {11, 10}}},
        {"expander", 9, 6, -1, inOrder({23, 22, 9, 40, 38, 39, 24})},
        {"CSB", 10, 1, -1, inOrder({23, 22, 9})},
        {"centerplane", 11, 0, -1, inOrder({29, 32, 30, 31, 25, 26, 27, 28})},
        {"SC", 12, 1, -1, inOrder({12, 13, 9, 34, 33, 14})},
        {"SC peripheral board", 34, 0, -1, inOrder({35, 36, 37})},
    };
    for (const auto& c : cases) {
        // Has to come before the query, which compares the component's type with the board the
        // expander reports.
        if (c.slot1Kind >= 0) command("qvad", "boardtype 1 " + std::to_string(c.number) + " " + std::to_string(c.slot1Kind));
        int ok = 0;
        auto got = readings<kvx_Temp>(KVX(kvx_getComponentTemp), component(c.type, c.number), ok);
        ASSERT_EQ(ok, 1) << c.what;
        expectReadings(c, got);
    }
}

TEST_F(KavexQueries, VoltagesByComponentType) {
    // A value shows which record slot was used. HPCIX id 1 of expander 2 comes from slot 11 and
    // must read 211.5, and power supply 2's id 31 comes from slot 9 and must read 209.5.
    const ReadingCase cases[] = {
        {"CPU board", 0, 1, -1, inOrder({15, 5, 23, 24, 25, 26, 27, 28, 29, 30})},
        {"PCI I/O board", 2, 1, -1, inOrder({0, 2, 15, 17, 5, 7, 8, 21})},
        {"ZPCI board", 5, 3, 5, inOrder({0, 2, 17, 15, 5, 13, 21, 11, 19, 12, 20})},
        {"HPCIX board", 7, 2, 7,
         {{0, 4}, {1, 11}, {2, 5}, {3, 12}, {15, 2}, {16, 9}, {17, 6}, {18, 13}, {5, 0}, {6, 7}, {21, 3},
          {22, 10}, {9, 1}, {10, 8}}},
        {"expander", 9, 1, -1, inOrder({17, 15, 5, 13})},
        {"CSB", 10, 0, -1, inOrder({17, 15, 5, 13})},
        {"SC", 12, 0, -1, inOrder({0, 2, 17, 15, 5, 21})},
        // The power supply's voltages come with its state record.
        {"power supply", 14, 2, -1, {{31, 9}, {32, 10}, {33, 11}}},
        {"SC peripheral board", 34, 1, -1, inOrder({21, 0, 17})},
    };
    for (const auto& c : cases) {
        if (c.slot1Kind >= 0) command("qvad", "boardtype 1 " + std::to_string(c.number) + " " + std::to_string(c.slot1Kind));
        int ok = 0;
        auto got = readings<kvx_Volt>(KVX(kvx_getComponentVolt), component(c.type, c.number), ok);
        ASSERT_EQ(ok, 1) << c.what;
        expectReadings(c, got);
    }
}

TEST_F(KavexQueries, DunlinVersionDecidesItsRecords) {
    // The version decides how long the lists are. Up to 1, negative numbers included, there are
    // six voltages and two states. Version 2 adds voltage 17, drops state 0 and gives twelve other
    // states after id 19.
    const struct {
        int version;
        std::vector<int> voltIds, stateIds;
    } cases[] = {
        {0, {15, 5, 23, 24, 27, 28}, {19, 0}},
        {1, {15, 5, 23, 24, 27, 28}, {19, 0}},
        {-4, {15, 5, 23, 24, 27, 28}, {19, 0}},
        {2, {15, 5, 23, 24, 27, 28, 17}, {19, 8, 9, 2, 3, 4, 5, 6, 7, 22, 23, 24, 25}},
    };
    command("qvad", "boardtype 1 8 4");
    for (const auto& c : cases) {
        // The version is held in both records, at slot 7 of the voltages and slot 0 of the states.
        // Both are set so that the two queries agree on it.
        command("qvad", "slot " + std::to_string(QVAD_GET_SLOT1_VOLT) + " 8 7 " + std::to_string(c.version));
        command("qvad", "slot " + std::to_string(QVAD_GET_SLOT1_STATE) + " 8 0 " + std::to_string(c.version));
        int ok = 0;
        auto volts = readings<kvx_Volt>(KVX(kvx_getComponentVolt), component(4, 8), ok);
        ASSERT_EQ(ok, 1);
        // Only the ids are compared here, as the values are covered by the tests per component
        // type.
        std::vector<int> ids;
        for (auto& r : volts) ids.push_back(r.first);
        EXPECT_EQ(ids, c.voltIds) << "version " << c.version;
        auto states = readings<kvx_State>(KVX(kvx_getComponentState), component(4, 8), ok);
        ASSERT_EQ(ok, 1);
        ids.clear();
        for (auto& r : states) ids.push_back(r.first);
        EXPECT_EQ(ids, c.stateIds) << "version " << c.version;
    }
}

TEST_F(KavexQueries, CurrentsByComponentType) {
    // These readings share a record with the voltages. The SC's voltages take slots 0 to 5 and its
    // currents follow at 6 to 9, so id 2 of SC 1 reads 106.5. On the PCI I/O board, slots 5 and 6
    // appear in both lists, under different ids.
    const ReadingCase cases[] = {
        // The 1.5 V converter readings are voltages 7 and 8 and currents 4 and 5.
        {"PCI I/O board", 3, 2, -1, {{2, 8}, {3, 9}, {0, 10}, {1, 11}, {4, 5}, {5, 6}}},
        {"SC", 12, 1, -1, {{2, 6}, {3, 7}, {0, 8}, {1, 9}}},
    };
    for (const auto& c : cases) {
        int ok = 0;
        auto got = readings<kvx_Current>(KVX(kvx_getComponentCurrent), component(c.type, c.number), ok);
        ASSERT_EQ(ok, 1) << c.what;
        expectReadings(c, got);
    }
}

TEST_F(KavexQueries, TypesWithoutReadingsFail) {
    using Fn = std::function<int(int)>;
    // The wrappers give the four query types one signature, so a single table can drive them.
    // readings() also checks on the way that the count is 0 and the array pointer is untouched.
    auto temp = [](int type) {
        int ok = 0;
        readings<kvx_Temp>(KVX(kvx_getComponentTemp), component(type, 0), ok);
        return ok;
    };
    auto volt = [](int type) {
        int ok = 0;
        readings<kvx_Volt>(KVX(kvx_getComponentVolt), component(type, 0), ok);
        return ok;
    };
    auto current = [](int type) {
        int ok = 0;
        readings<kvx_Current>(KVX(kvx_getComponentCurrent), component(type, 0), ok);
        return ok;
    };
    auto state = [](int type) {
        int ok = 0;
        readings<kvx_State>(KVX(kvx_getComponentState), component(type, 0), ok);
        return ok;
    };
    // Types that another query accepts are included: 11 has temperatures but no voltages or
    // states, and 0 has both temperatures and voltages but no currents.
    const struct {
        const char* what;
        Fn query;
        std::vector<int> types;
    } cases[] = {
        {"temperature", temp, {1, 8, 13, 14, 17, 28, 33, 35, 40, -1, 1000}},
        {"voltage", volt, {1, 8, 11, 13, 17, 28, 40, -1}},
        {"current", current, {0, 4, 5, 7, 9, 10, 11, 13, 14, 34}},
        {"state", state, {1, 8, 11, 15, 27, 30, 40, -5}},
    };
    // The journal has to be empty after the loop, so the type must be refused inside the library,
    // before a request is made.
    for (const auto& c : cases)
        for (int type : c.types) EXPECT_EQ(c.query(type), 0) << c.what << " of type " << type;
    // None of them reached the service.
    EXPECT_TRUE(ctl->journalFor("qvad", 0).empty());
}

TEST_F(KavexQueries, Slot1BoardOfAnotherKindOrNoServiceFails) {
    // Expander 5 now holds kind 7, so a query for type 4 or 5 names a board that is not there. The
    // Optlink types 28 and 29 fail as well.
    command("qvad", "boardtype 1 5 7");  // an HPCIX board
    for (int type : {4, 5, 28, 29}) {
        int ok = 1;
        readings<kvx_State>(KVX(kvx_getComponentState), component(type, 5), ok);
        EXPECT_EQ(ok, 0) << type;
    }
    int ok = 1;
    readings<kvx_Temp>(KVX(kvx_getComponentTemp), component(5, 5), ok);
    EXPECT_EQ(ok, 0);
    readings<kvx_Volt>(KVX(kvx_getComponentVolt), component(4, 5), ok);
    EXPECT_EQ(ok, 0);
    // An empty slot 1, and a refused record.
    command("qvad", "boardtype 1 6 41");
    readings<kvx_Temp>(KVX(kvx_getComponentTemp), component(7, 6), ok);
    EXPECT_EQ(ok, 0);
    // Here the type and the expander are valid and the service itself refuses the record. The
    // fault stays in force until TearDown().
    ASSERT_EQ(ctl->injectFault(failing("qvad", 0, QVAD_GET_EXB_TEMP)), 0);
    readings<kvx_Temp>(KVX(kvx_getComponentTemp), component(9, 1), ok);
    EXPECT_EQ(ok, 0);
}

TEST_F(KavexQueries, BrokenRecordRepliesAreFailures) {
    command("qvad", "boardtype 1 2 5");
    // One query from a fixed board, one that also depends on the slot-1 board kind, and one from a
    // fan tray.
    const struct {
        kvx_ComponentID c;
        unsigned method;
    } queries[] = {{component(9, 1), QVAD_GET_EXB_STATE}, {component(5, 2), QVAD_GET_SLOT1_STATE},
                   {component(13, 0), QVAD_GET_FT_STATE}};
    for (auto kind : {platsim::FAULT_DROP, platsim::FAULT_SHORT, platsim::FAULT_MISTYPE}) {
        for (const auto& q : queries) {
            platsim::FaultSpec f = failing("qvad", 0, static_cast<int>(q.method));
            f.kind = kind;
            // Overrides the lasting count from failing(), so one broken reply is followed by a
            // normal one. The second query in the loop then shows that the client still works
            // after the fault.
            f.count = 1;
            ASSERT_EQ(ctl->injectFault(f), 0);
            int ok = 1;
            readings<kvx_State>(KVX(kvx_getComponentState), q.c, ok);
            EXPECT_EQ(ok, 0) << "fault " << kind << " on method " << q.method;
            // The next call is served again.
            readings<kvx_State>(KVX(kvx_getComponentState), q.c, ok);
            EXPECT_EQ(ok, 1) << "after fault " << kind << " on method " << q.method;
        }
    }
}

TEST_F(KavexQueries, StateFlagsFollowTheirRules) {
    using M = QvadMethodId;
    // Overrides one slot of one unit's record. Slots not overridden keep their non-zero default,
    // which is why most flags in the table below read 1.
    auto slot = [](unsigned method, int unit, int s, double v) {
        command("qvad", "slot " + std::to_string(method) + " " + std::to_string(unit) + " " + std::to_string(s) +
                            " " + std::to_string(v));
    };
    command("qvad", "boardtype 1 3 5");
    command("qvad", "boardtype 1 4 7");
    slot(M::QVAD_GET_CPUB_STATE, 2, 2, 0);    // power control bit 2 clear
    // Status 0 and 1 pass through as they are, while another value is reported as 2. Expander 1
    // therefore gives (20, 2) and (21, 0).
    slot(M::QVAD_GET_EXB_STATE, 1, 2, 7);     // converter status 7: neither 0 nor 1
    slot(M::QVAD_GET_EXB_STATE, 1, 3, 0);
    // Control bits start at slot 18, so bit 6 is slot 24 and bit 7 is slot 25. Card 0 reads the
    // first and card 1 the second; the stored 5 comes back as 1.
    slot(M::QVAD_GET_SLOT1_STATE, 3, 18 + 6, 0);  // Optlink card 0's control bit 6 clear
    slot(M::QVAD_GET_SLOT1_STATE, 3, 18 + 7, 5);  // card 1's bit 7: any non-zero value
    slot(M::QVAD_GET_SLOT1_STATE, 4, 14, 2);  // supply 0 of the HPCIX board: unknown
    slot(M::QVAD_GET_SLOT1_STATE, 4, 15, 0);
    slot(M::QVAD_GET_FT_STATE, 3, 1, 0);      // the fan tray's power: on (0)
    // The supply's flags run from id 58 at slot 0, so slot 4 shows up as id 62, the only 0 in that
    // row.
    slot(M::QVAD_GET_BPS_STATE, 1, 4, 0);
    // Power objects are numbered from 595, one per expander. Switching expander 2 off turns its id
    // 19 to 0, while its two converter flags stay at 1.
    ASSERT_EQ(ctl->setPower(595 + 2, hux::OFF), 0);  // expander 2 off
    const struct {
        const char* what;
        kvx_ComponentID c;
        std::vector<std::pair<int, int>> idValue;
    } cases[] = {
        {"CPU board", component(0, 2), {{0, 0}, {1, 1}, {19, 1}}},
        {"PCI I/O board", component(6, 0), {{19, 1}}},
        {"expander", component(9, 1), {{20, 2}, {21, 0}, {19, 1}}},
        {"expander off", component(9, 2), {{20, 1}, {21, 1}, {19, 0}}},
        {"CSB", component(10, 0), {{20, 1}, {21, 1}, {19, 1}}},
        {"SC", component(12, 1), {{19, 1}}},
        {"SC peripheral", component(34, 0), {{19, 1}}},
        {"fan tray", component(13, 3), {{17, 1}, {19, 0}, {18, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1},
                                        {15, 1}, {16, 1}}},
        {"power supply", component(14, 1), {{58, 1}, {59, 1}, {60, 1}, {61, 1}, {62, 0}, {63, 1}, {64, 1},
                                            {65, 1}, {66, 1}}},
        {"Optlink card 0 (28)", component(28, 3, 0), {{19, 0}}},
        {"Optlink card 0 (29)", component(29, 3, 0), {{19, 0}}},
        {"Optlink card 1", component(28, 3, 1), {{19, 1}}},
        {"Optlink card 1 (29)", component(29, 3, 1), {{19, 1}}},
    };
    for (const auto& c : cases) {
        int ok = 0;
        auto got = readings<kvx_State>(KVX(kvx_getComponentState), c.c, ok);
        ASSERT_EQ(ok, 1) << c.what;
        // Checked before the loop because the loop indexes both lists by the same position.
        ASSERT_EQ(got.size(), c.idValue.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.idValue[i].first) << c.what << " " << i;
            EXPECT_EQ(got[i].second, c.idValue[i].second) << c.what << " id " << got[i].first;
        }
    }
    int ok = 0;
    // The two supplies come last, after fifteen other records. Slots 14 and 15 were set to 2 and 0
    // above, and they appear as ids 20 and 21 at positions 15 and 16.
    auto hpcix = readings<kvx_State>(KVX(kvx_getComponentState), component(7, 4), ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(hpcix.size(), 17u);
    EXPECT_EQ(hpcix.front().first, 19);
    EXPECT_EQ(hpcix[15], (std::pair<int, double>{20, 2}));
    EXPECT_EQ(hpcix[16], (std::pair<int, double>{21, 0}));
    auto zpci = readings<kvx_State>(KVX(kvx_getComponentState), component(5, 3), ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(zpci.size(), 19u);
    EXPECT_EQ(zpci[1].first, 34);
    EXPECT_EQ(zpci[18].first, 55);
    // Later tests expect the expander to be powered, so the change is undone here.
    ctl->setPower(595 + 2, hux::ON);
}

TEST_F(KavexQueries, AnUnsetDunlinReadingIsZero) {
    command("qvad", "boardtype 1 9 4");
    // The trailing -3 marks the reading as not valid, so its 12.5 must not come through. The query
    // still succeeds and still lists id 17, with the value 0.0.
    command("qvad", "slot " + std::to_string(QVAD_GET_SLOT1_VOLT) + " 9 6 12.5 -3");
    int ok = 0;
    auto volts = readings<kvx_Volt>(KVX(kvx_getComponentVolt), component(4, 9), ok);
    ASSERT_EQ(ok, 1);
    // No version is set for this expander. Slot 7 holds its default of 907.5, which is above 1 and
    // so selects the longer list of seven voltages.
    ASSERT_EQ(volts.size(), 7u);
    EXPECT_EQ(volts.back(), (std::pair<int, double>{17, 0.0}));
}

// ---- ranges ----

class KavexRanges : public KavexQueries {
protected:
    // mkdtemp writes the unique name into its argument, so the template must be a writable array
    // and not a string literal. No file is created here, which means a test that never calls
    // write() runs with a path that leads to nothing.
    void SetUp() override {
        KavexQueries::SetUp();
        char tmpl[] = "/tmp/kavex-tuning-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/qvad_tuning.txt";
        kavexTestSetPath("setTuningFilePath", file_.c_str());
    }
    // The order matters: the library is taken off the path before the file goes, and rmdir
    // succeeds only on an empty directory. If the test wrote no file, remove() merely fails and
    // the directory can still be deleted.
    void TearDown() override {
        kavexTestSetPath("setTuningFilePath", nullptr);
        std::remove(file_.c_str());
        rmdir(dir_.c_str());
        KavexQueries::TearDown();
    }
    // The stream closes when the function returns, so the query that follows reads the complete
    // text. Truncating drops what an earlier page left behind.
    void write(const std::string& text) {
        std::ofstream out(file_, std::ios::trunc);
        out << text;
    }
    // The record is read as n consecutive doubles. The query does not report its length, so n must
    // not be larger than the record for that type. On success the block is freed here, and on
    // failure the marker address must still be in place.
    static std::vector<double> range(int (*fn)(const kvx_ComponentID*, void**), int type, std::size_t n, int& ok) {
        void* record = reinterpret_cast<void*>(0x20);
        const kvx_ComponentID c = component(type, 0);
        ok = fn(&c, &record);
        std::vector<double> out;
        if (ok == 1) {
            const auto* d = static_cast<const double*>(record);
            out.assign(d, d + n);
            std::free(record);
        } else {
            EXPECT_EQ(record, reinterpret_cast<void*>(0x20));
        }
        return out;
    }
    std::string dir_, file_;
};

template <class T>
std::vector<double> builtIn(std::initializer_list<std::size_t> pick = {}) {
    T t;
    std::vector<double> out;
    // An empty list means the tuner's full set. Otherwise the values are taken in the order given,
    // so {0, 1, 2, 3, 7} yields five numbers with tuner value 7 at index 4.
    if (pick.size() == 0)
        out.assign(t.values(), t.values() + T::COUNT);
    else
        for (auto i : pick) out.push_back(t.value(i));
    return out;
}

TEST_F(KavexRanges, BuiltInValuesWithoutATuningFile) {
    const struct {
        int type;
        bool volt;
        std::vector<double> expected;
    } cases[] = {
        {0, false, builtIn<CPUBTempMonTuner>()},   {2, false, builtIn<PCIBTempMonTuner>()},
        {3, false, builtIn<PCIBTempMonTuner>()},   {6, false, builtIn<PCIBTempMonTuner>()},
        {4, false, builtIn<DLTBTempMonTuner>()},   {5, false, builtIn<ZPCIBTempMonTuner>()},
        {7, false, builtIn<hPCIXTempMonTuner>()},  {9, false, builtIn<EXBTempMonTuner>()},
        {10, false, builtIn<CSBTempMonTuner>()},   {11, false, builtIn<CPBTempMonTuner>()},
        {12, false, builtIn<SCBTempMonTuner>()},   {34, false, builtIn<CabTempMonTuner>()},
        {0, true, builtIn<CPUBVolMonTuner>({0, 1, 2, 3, 7})},
        {2, true, builtIn<PCIBVolMonTuner>()},     {6, true, builtIn<PCIBVolMonTuner>()},
        {4, true, builtIn<DLTBVolMonTuner>({0, 1, 2, 3, 4, 5, 9})},
        {5, true, builtIn<ZPCIBVolMonTuner>()},    {7, true, builtIn<hPCIXVolMonTuner>()},
        {9, true, builtIn<EXBVolMonTuner>()},      {10, true, builtIn<CSBVolMonTuner>()},
        {12, true, builtIn<SCBVolMonTuner>()},     {34, true, builtIn<SCIOBVolMonTuner>()},
    };
    for (const auto& c : cases) {
        int ok = 0;
        auto got = range(c.volt ? KVX(kvx_getCompVoltRange) : KVX(kvx_getCompTempRange), c.type, c.expected.size(), ok);
        ASSERT_EQ(ok, 1) << c.type << (c.volt ? " volt" : " temp");
        EXPECT_EQ(got, c.expected) << c.type << (c.volt ? " volt" : " temp");
    }
    // The comparisons above take their length from the tuners themselves, so a tuner that lost a
    // value would still match. These fixed sizes catch that for three of them.
    EXPECT_EQ(builtIn<CabTempMonTuner>().size(), 10u);
    EXPECT_EQ(builtIn<SCIOBVolMonTuner>().size(), 8u);
    EXPECT_EQ(builtIn<CPBTempMonTuner>().size(), 3u);
}

TEST_F(KavexRanges, TypesWithoutRangesFail) {
    // Type 11 is missing from this list and present in the next one, because the centerplane has a
    // temperature range but no voltage range.
    for (int type : {1, 8, 13, 14, 28, 33, 35, 40, -1}) {
        int ok = 1;
        range(KVX(kvx_getCompTempRange), type, 1, ok);
        EXPECT_EQ(ok, 0) << type;
    }
    for (int type : {1, 11, 13, 14, 28, 40}) {
        int ok = 1;
        range(KVX(kvx_getCompVoltRange), type, 1, ok);
        EXPECT_EQ(ok, 0) << type;
    }
}

TEST_F(KavexRanges, TheTuningFileOverridesWhatItSets) {
    // The lines cover the accepted forms: a full-line comment, a trailing comment, leading blanks,
    // no blanks around the equals sign, an exponent, a negative number and an empty line.
    write("# site tuning\n"
          "CPUBVolMonTuner.7 = 1.62\n"
          "CPUBVolMonTuner.4 = 99   # not returned\n"
          "  DLTBVolMonTuner.9=2.5e-1\n"
          "CabTempMonTuner.9 = -3\n\n");
    int ok = 0;
    auto cpub = range(KVX(kvx_getCompVoltRange), 0, 5, ok);
    ASSERT_EQ(ok, 1);
    // Tuner value 4 is set to 99 in the file and is accepted, but it is not among the values
    // returned. The fifth number is tuner value 7, now 1.62.
    std::vector<double> expected = builtIn<CPUBVolMonTuner>({0, 1, 2, 3});
    expected.push_back(1.62);
    EXPECT_EQ(cpub, expected);
    auto dltb = range(KVX(kvx_getCompVoltRange), 4, 7, ok);
    ASSERT_EQ(ok, 1);
    // Index 6 of the result is tuner value 9, and 2.5e-1 is 0.25.
    EXPECT_DOUBLE_EQ(dltb[6], 0.25);
    auto cab = range(KVX(kvx_getCompTempRange), 34, 10, ok);
    ASSERT_EQ(ok, 1);
    EXPECT_DOUBLE_EQ(cab[9], -3);
    // A tuner the file does not mention keeps its built-in values, even though the file as a whole
    // is in force.
    EXPECT_EQ(range(KVX(kvx_getCompTempRange), 0, 9, ok), builtIn<CPUBTempMonTuner>());
}

TEST_F(KavexRanges, AnUnsoundTuningFileLeavesTheBuiltIns) {
    // A file is taken whole or not at all. The first two pages hold a valid 1.62 ahead of the bad
    // line, and that value must not survive either.
    const char* pages[] = {
        "CPUBVolMonTuner.7 = 1.62\nCPUBVolMonTuner.8 = 1\n",       // past the tuner's values
        "CPUBVolMonTuner.7 = 1.62\nNoSuchTuner.0 = 1\n",           // unknown tuner
        "CPUBVolMonTuner.7 = 1,62\n",                               // not a C number
        "CPUBVolMonTuner.7 = 1e9\n",                                // out of range
        "CPUBVolMonTuner.7 = nan\n",
        "CPUBVolMonTuner.7 = inf\n",
        "CPUBVolMonTuner.7\n",
        "CPUBVolMonTuner.-1 = 2\n",
        "CPUBVolMonTuner.7 = 1.62 extra\n",
    };
    for (const char* page : pages) {
        write(page);
        int ok = 0;
        auto cpub = range(KVX(kvx_getCompVoltRange), 0, 5, ok);
        ASSERT_EQ(ok, 1) << page;
        EXPECT_EQ(cpub, builtIn<CPUBVolMonTuner>({0, 1, 2, 3, 7})) << page;
    }
    write("CPUBVolMonTuner.7 = 1.62 #" + std::string(300, 'x') + "\n");
    int ok = 0;
    EXPECT_EQ(range(KVX(kvx_getCompVoltRange), 0, 5, ok), builtIn<CPUBVolMonTuner>({0, 1, 2, 3, 7}));
}

// Threads of one program share the tuning interpreter and the presence
// snapshot; each still gets the whole, right answer.
TEST_F(KavexRanges, ThreadsShareTheTunerAndTheSnapshot) {
    write("CPUBVolMonTuner.7 = 1.62\nEXBVolMonTuner.0 = 3.5\n");
    command("qvad", "present exb 9 0");
    // The expected lists are finished before the first thread starts and are only read afterwards,
    // so they need no lock.
    std::vector<double> cpub = builtIn<CPUBVolMonTuner>({0, 1, 2, 3});
    cpub.push_back(1.62);
    std::vector<double> exb = builtIn<EXBVolMonTuner>();
    exb[0] = 3.5;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads are starting. Even threads
    // ask for the CPU board range and odd ones for the expander range, so a mix-up between two
    // tuners would show as a wrong list.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                int ok = 0;
                if (t % 2 == 0) {
                    if (range(KVX(kvx_getCompVoltRange), 0, 5, ok) != cpub || ok != 1) ++wrong;
                } else {
                    if (range(KVX(kvx_getCompVoltRange), 9, 8, ok) != exb || ok != 1) ++wrong;
                }
                // Expander 9 was marked absent and expander 8 was not, so the two answers must
                // differ whichever thread last refreshed the snapshot.
                if (KVX(kvx_isEXBPresent)(9) != 0 || KVX(kvx_isEXBPresent)(8) != 1) ++wrong;
                // Each thread marks the snapshot stale at rounds 0, 10, 20 and 30, 32 times
                // altogether, so fetches take place while other threads are asking.
                if (i % 10 == 0) KVX(kvx_setDevicePresence)();
            }
        });
    }
    // The joins come before the counter is read, and before the captured locals go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- presence, board kinds, PCI and CPU ----

TEST_F(KavexQueries, PresenceFollowsTheSnapshotUntilRefreshed) {
    // These changes are made before the first presence query, so they are part of the one snapshot
    // that the table below is checked against.
    command("qvad", "present exb 4 0");
    command("qvad", "present csb 3 0");
    command("qvad", "present hpc 2 1 0");
    command("qvad", "present par 7 1 0");
    command("qvad", "present ft 6 0");
    // Numbers outside a device's range answer 0 like an absent device, not with an error:
    // expanders 18 and -1, cassette 4 and fan tray 8. The centerplane reads as absent here without
    // having been marked so.
    const struct {
        const char* what;
        std::function<int()> query;
        int expected;
    } cases[] = {
        {"EXB 4", [] { return KVX(kvx_isEXBPresent)(4); }, 0},
        {"EXB 5", [] { return KVX(kvx_isEXBPresent)(5); }, 1},
        {"EXB 18", [] { return KVX(kvx_isEXBPresent)(18); }, 0},
        {"EXB -1", [] { return KVX(kvx_isEXBPresent)(-1); }, 0},
        {"centerplane", [] { return KVX(kvx_isCPPresent)(); }, 0},
        {"CSB 0", [] { return KVX(kvx_isCSBPresent)(0); }, 1},
        {"CSB 3", [] { return KVX(kvx_isCSBPresent)(3); }, 0},
        {"cassette 2/1", [] { return KVX(kvx_isHPCassettePresent)(2, 1); }, 0},
        {"cassette 2/0", [] { return KVX(kvx_isHPCassettePresent)(2, 0); }, 1},
        {"cassette 2/4", [] { return KVX(kvx_isHPCassettePresent)(2, 4); }, 0},
        {"Optlink 7/1", [] { return KVX(kvx_isOptlinkCardPresent)(7, 1); }, 0},
        {"Optlink 7/0", [] { return KVX(kvx_isOptlinkCardPresent)(7, 0); }, 1},
        {"fan tray 6", [] { return KVX(kvx_isFTPresent)(6); }, 0},
        {"fan tray 8", [] { return KVX(kvx_isFTPresent)(8); }, 0},
        {"power supply 5", [] { return KVX(kvx_isBPSPresent)(5); }, 1},
        {"SC 1", [] { return KVX(kvx_isSCBPresent)(1); }, 1},
        {"SC peripheral 0", [] { return KVX(kvx_isSCPBPresent)(0); }, 1},
        {"slot 0 of 3", [] { return KVX(kvx_isS0Present)(3); }, 1},
        {"slot 1 of 17", [] { return KVX(kvx_isS1Present)(17); }, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.query(), c.expected) << c.what;
    EXPECT_EQ(ctl->journalFor("qvad", 0, QVAD_GET_DEVICE_PRES).size(), 1u) << "one fetch serves every query";

    // A change shows only after the snapshot is marked stale, which asks nothing.
    command("qvad", "present exb 4 1");
    // The service already reports expander 4 as present, but the library still answers from the
    // snapshot it holds.
    EXPECT_EQ(KVX(kvx_isEXBPresent)(4), 0);
    ASSERT_EQ(ctl->clearJournal(), 0);
    // Marking the snapshot stale succeeds without a request, which the journal cleared just before
    // confirms. The fetch happens in the presence query that follows.
    EXPECT_EQ(KVX(kvx_setDevicePresence)(), 1);
    EXPECT_TRUE(ctl->journalFor("qvad", 0).empty());
    EXPECT_EQ(KVX(kvx_isEXBPresent)(4), 1);
}

TEST_F(KavexQueries, AFailedSnapshotFetchIsAbsenceAndIsRetried) {
    ASSERT_EQ(ctl->injectFault(failing("qvad", 0, QVAD_GET_DEVICE_PRES)), 0);
    // A failed fetch cannot be told from absence by the return value: both give 0.
    EXPECT_EQ(KVX(kvx_isEXBPresent)(0), 0);
    EXPECT_EQ(KVX(kvx_isCSBPresent)(0), 0);
    ASSERT_EQ(ctl->clearFaults(), 0);
    // The snapshot is not marked stale in between, so this answer shows that a failed fetch is not
    // kept and the next query asks again.
    EXPECT_EQ(KVX(kvx_isEXBPresent)(0), 1);
}

TEST_F(KavexQueries, SlotBoardKinds) {
    command("qvad", "boardtype 0 2 4");
    command("qvad", "boardtype 1 2 7");
    // Kind 41 stands for an empty slot, so the query for slot 1 of expander 3 has to fail.
    command("qvad", "boardtype 1 3 41");
    KVX(kvx_setDevicePresence)();
    int kind = -7;
    EXPECT_EQ(KVX(kvx_getS0Type)(2, &kind), 1);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(KVX(kvx_getS1Type)(2, &kind), 1);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(KVX(kvx_getS0Type)(3, &kind), 1);
    EXPECT_EQ(kind, 0);
    ASSERT_EQ(ctl->clearJournal(), 0);
    // The journal was cleared so that the check below can show the slot-1 type was never asked
    // for. With the slot empty the query fails early and leaves the -7 in place.
    kind = -7;
    EXPECT_EQ(KVX(kvx_getS1Type)(3, &kind), 0);
    EXPECT_EQ(kind, -7);
    EXPECT_TRUE(ctl->journalFor("qvad", 0, QVAD_GET_SLOT1_TYPE).empty());
    // A refused type request also leaves the output as it was, and a null output pointer gives 0.
    ASSERT_EQ(ctl->injectFault(failing("qvad", 0, QVAD_GET_SLOT0_TYPE)), 0);
    EXPECT_EQ(KVX(kvx_getS0Type)(2, &kind), 0);
    EXPECT_EQ(kind, -7);
    EXPECT_EQ(KVX(kvx_getS0Type)(2, nullptr), 0);
}

TEST_F(KavexQueries, PCICassetteStatusBits) {
    constexpr unsigned object = 631 + 3;
    // The query changes only some bits and keeps the rest. In word0 it writes the bits in 0xF3C0,
    // taken from the first two status bytes: 0x1234 becomes 0x1200. In word1 it writes only the
    // top bit, set when the adapter query answers 0 and cleared when it answers 1 or fails. The
    // preset words of 0x0000 and 0xFFFF show which bits are kept.
    const struct {
        const char* status;     // the slot's 4 status bytes, hex
        int adapter;            // what the adapter query answers; -1: it fails
        std::uint16_t before0, before1, after0, after1;
    } cases[] = {
        {"ffffffff", 0, 0x0000, 0x0000, 0xF3C0, 0x8000},
        {"00000000", 1, 0xFFFF, 0xFFFF, 0x0C3F, 0x7FFF},
        {"80000000", 0, 0x0000, 0x7FFF, 0x8000, 0xFFFF},
        {"0040ffff", 1, 0x0000, 0x8000, 0x0040, 0x0000},  // the status word is big-endian
        {"12340000", -1, 0x0000, 0x8000, 0x1200, 0x0000},
        {"ffff0000", 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        // Needed on each pass: a row with adapter -1 injects a lasting fault that would also fail
        // the adapter query of the row after it.
        ASSERT_EQ(ctl->clearFaults(), 0);
        command("nokd", "reply " + std::to_string(object) + " 127 " + c.status);
        if (c.adapter >= 0)
            command("nokd", "reply " + std::to_string(object) + " 150 " + std::to_string(c.adapter));
        else
            ASSERT_EQ(ctl->injectFault(failing("nokd", object, 150)), 0);
        kvx_pci_getslot s{c.before0, c.before1};
        // The result is 1 even in the row where the adapter query fails; only a failed status
        // request makes the whole query fail.
        EXPECT_EQ(KVX(kvx_getPCICassetteStatus)(3, 2, &s), 1) << c.status;
        EXPECT_EQ(s.word0, c.after0) << c.status;
        EXPECT_EQ(s.word1, c.after1) << c.status;
    }
    // Without a status reply neither word may change, not even the adapter bit.
    ASSERT_EQ(ctl->injectFault(failing("nokd", object, 127)), 0);
    kvx_pci_getslot s{0x1111, 0x2222};
    EXPECT_EQ(KVX(kvx_getPCICassetteStatus)(3, 2, &s), 0);
    EXPECT_EQ(s.word0, 0x1111);
    EXPECT_EQ(s.word1, 0x2222);
    // Expander numbers outside 0 to 17 are refused.
    for (int exp : {-1, 18, 1000}) EXPECT_EQ(KVX(kvx_getPCICassetteStatus)(exp, 0, &s), 0) << exp;
    const auto asked = ctl->journalFor("nokd", object, 127);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.front().accepted) << asked.front().note;
}

TEST_F(KavexQueries, CPUTypes) {
    // The CPU type travels in the temperature record, just behind the temperatures: slot 12 on a
    // CPU board, which has twelve of them, and slot 9 on a Dunlin board, which has nine.
    command("qvad", "slot " + std::to_string(QVAD_GET_CPUB_TEMP) + " 4 12 23");
    command("qvad", "boardtype 1 6 4");
    command("qvad", "slot " + std::to_string(QVAD_GET_SLOT1_TEMP) + " 6 9 31");
    command("qvad", "boardtype 1 7 5");
    // The row for type 4 on expander 7 fails because that expander was given a board of kind 5. A
    // failing query writes 0 to the type, so the -1 must be gone in these rows too.
    const struct {
        kvx_ComponentID c;
        int result, type;
    } cases[] = {
        {component(0, 4), 1, 23}, {component(4, 6), 1, 31}, {component(5, 7), 0, 0},
        {component(4, 7), 0, 0},  {component(9, 1), 0, 0},
    };
    for (const auto& c : cases) {
        int type = -1;
        EXPECT_EQ(KVX(kvx_getCPUType)(&c.c, &type), c.result) << c.c.type;
        EXPECT_EQ(type, c.type) << c.c.type;
    }
    ASSERT_EQ(ctl->injectFault(failing("qvad", 0, QVAD_GET_CPUB_TEMP)), 0);
    int type = -1;
    const auto c = component(0, 4);
    EXPECT_EQ(KVX(kvx_getCPUType)(&c, &type), 0);
    EXPECT_EQ(type, 0);
}

// ---- domains, platform, system boards ----

struct Text {
    char* p = nullptr;
    // Successful queries return a malloc copy that the caller frees, while failures return a
    // shared static empty string that must not be freed. The two are told apart by content, so
    // this helper suits only queries whose successful text is not empty.
    ~Text() {
        if (p != nullptr && *p != '\0') std::free(p);
    }
};

TEST_F(KavexQueries, DomainTexts) {
    command("zuvd", "set domain 3 tag web tier");
    command("zuvd", "set domain 3 hostname dom3-int");
    command("zuvd", "set domain 3 ip 10.1.0.3");
    command("zuvd", "set domain 3 osversion 5.9");
    command("zuvd", "set domain 3 ostype unix");
    command("zuvd", "set yeld 3 hostname dom3.example");
    const struct {
        const char* what;
        int (*fn)(unsigned, char**);
        unsigned method;
        const char* service;
        const char* expected;
    } cases[] = {
        {"tag", KVX(kvx_getDomainTag), DomainProxy::GET_TAG, "zuvd", "web tier"},
        {"host name", KVX(kvx_getDomainInternalHostName), DomainProxy::GET_HOST_NAME, "zuvd", "dom3-int"},
        {"address", KVX(kvx_getDomainInternalIPAddress), DomainProxy::GET_IP_HOST_ADDRESS, "zuvd", "10.1.0.3"},
        {"OS version", KVX(kvx_getDomainOSVersion), DomainProxy::GET_OS_VERSION, "zuvd", "5.9"},
        {"OS type", KVX(kvx_getDomainOSType), DomainProxy::GET_OS_TYPE, "zuvd", "unix"},
        {"external name", KVX(kvx_getDomainExternalHostName), YeldServiceProxy::GET_HOSTNAME, "yeld",
         "dom3.example"},
    };
    for (const auto& c : cases) {
        // Both copies are alive at the same time, so different addresses prove that each call
        // allocates its own.
        Text a, b;
        ASSERT_EQ(c.fn(3, &a.p), 1) << c.what;
        ASSERT_EQ(c.fn(3, &b.p), 1) << c.what;
        EXPECT_STREQ(a.p, c.expected) << c.what;
        EXPECT_NE(a.p, b.p) << c.what << ": two calls, two copies";
        // A failure and a domain past 17 leave the static empty string.
        Text none;
        EXPECT_EQ(c.fn(18, &none.p), 0) << c.what;
        ASSERT_NE(none.p, nullptr);
        EXPECT_STREQ(none.p, "");
        const unsigned object = std::string(c.service) == "yeld" ? 0 : DomainProxy::DOMAIN_OBJECT;
        ASSERT_EQ(ctl->injectFault(failing(c.service, object, static_cast<int>(c.method))), 0);
        Text failed;
        EXPECT_EQ(c.fn(3, &failed.p), 0) << c.what;
        // Compares addresses, not text: a failed request and a domain out of range must hand out
        // the very same string.
        EXPECT_EQ(failed.p, none.p) << c.what << ": the one static empty string";
        // The fault is a lasting one, so it is lifted before the null check and before the next
        // row starts.
        ASSERT_EQ(ctl->clearFaults(), 0);
        EXPECT_EQ(c.fn(3, nullptr), 0);
    }
}

TEST_F(KavexQueries, DomainNumbersAndBoards) {
    command("zuvd", "set domain 5 goldensram 4 1");
    command("zuvd", "set domain 5 ethernet 7 0");
    command("zuvd", "set domain 5 abl 0x20001 0");
    command("zuvd", "set domain 5 assigned 0x3ffff 0x10");
    // 0xfffc0001 has bit 0 and bits 18 to 31 set. Cut to the 18 board positions it leaves 0x1,
    // which is what the table below expects.
    command("zuvd", "set domain 5 active 0xfffc0001 2");  // bits past 17 are not board positions
    command("zuvd", "set domain 5 keyswitch 2");
    command("zuvd", "set domain 5 created 1700000000");
    kvx_SystemBoard b{9, 9};
    EXPECT_EQ(KVX(kvx_getDomainGoldenSRAM)(5, &b), 1);
    EXPECT_EQ(b.word0, 4);
    EXPECT_EQ(b.word1, 1);
    EXPECT_EQ(KVX(kvx_getDomainActiveEthernet)(5, &b), 1);
    EXPECT_EQ(b.word0, 7);
    const struct {
        int (*fn)(unsigned, int*, int*);
        unsigned method;
        int first, second;
    } masks[] = {
        {KVX(kvx_getDomainABL), DomainProxy::GET_ABL, 0x20001, 0},
        {KVX(kvx_getDomainAssignedBoards), DomainProxy::GET_ASSIGNED_BOARDS, 0x3ffff, 0x10},
        {KVX(kvx_getDomainActiveBoards), DomainProxy::GET_ACTIVE_BOARDS, 0x1, 2},
    };
    for (const auto& m : masks) {
        int a = -1, c = -1;
        EXPECT_EQ(m.fn(5, &a, &c), 1);
        EXPECT_EQ(a, m.first);
        EXPECT_EQ(c, m.second);
        // Both masks are required; leaving out one pointer fails the query.
        EXPECT_EQ(m.fn(5, &a, nullptr), 0);
        // The fault covers this one method and stays, which does no harm because the following
        // rows use other methods. On failure both masks must be set to 0.
        ASSERT_EQ(ctl->injectFault(failing("zuvd", DomainProxy::DOMAIN_OBJECT, static_cast<int>(m.method))), 0);
        EXPECT_EQ(m.fn(5, &a, &c), 0);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(c, 0);
    }
    int key = -1;
    EXPECT_EQ(KVX(kvx_getDomainKeyswitch)(5, &key), 1);
    EXPECT_EQ(key, 2);
    long created = -1;
    EXPECT_EQ(KVX(kvx_getDomainCreationTime)(5, &created), 1);
    EXPECT_EQ(created, 1700000000L);

    // From here on every method of the domain object fails, which replaces the good answers read
    // above with the failure values.
    ASSERT_EQ(ctl->injectFault(failing("zuvd", DomainProxy::DOMAIN_OBJECT, -1)), 0);
    EXPECT_EQ(KVX(kvx_getDomainKeyswitch)(5, &key), 0);
    // The keyswitch has a failure value of its own, 5, whereas the creation time and the golden
    // SRAM words fall back to 0.
    EXPECT_EQ(key, 5);
    EXPECT_EQ(KVX(kvx_getDomainCreationTime)(5, &created), 0);
    EXPECT_EQ(created, 0);
    b = {9, 9};
    EXPECT_EQ(KVX(kvx_getDomainGoldenSRAM)(5, &b), 0);
    EXPECT_EQ(b.word0, 0);
    EXPECT_EQ(b.word1, 0);
}

TEST_F(KavexQueries, DomainDisplay) {
    int d = -1;
    const struct {
        const char* designation;
        // Letters are accepted in either case, A as 0 up to R as 17, and so are decimal numbers. A
        // designation that names no domain gives 18, one past the last.
        int result, domain;
    } ids[] = {{"A", 1, 0}, {"r", 1, 17}, {"5", 1, 5}, {"S", 0, 18}, {"18", 0, 18}, {"", 0, 18}};
    for (const auto& c : ids) {
        EXPECT_EQ(KVX(kvx_DomainID)(c.designation, &d), c.result) << c.designation;
        EXPECT_EQ(d, c.domain) << c.designation;
    }
    EXPECT_EQ(KVX(kvx_DomainID)(nullptr, &d), 0);

    char* text = nullptr;
    // Unknown states such as 99 and -1 still succeed with some text. The string is a fresh
    // allocation each time and is freed by the caller.
    for (int state : {0, 5, 8, 99, -1}) {
        ASSERT_EQ(KVX(kvx_getDomainStateStr)(state, &text), 1) << state;
        EXPECT_NE(std::strlen(text), 0u);
        std::free(text);
    }
    ASSERT_EQ(KVX(kvx_getDomainStateStr)(5, &text), 1);
    EXPECT_STREQ(text, "Running OS");
    std::free(text);

    const struct {
        unsigned char byte0;
        int result, state;
    } sigs[] = {{0, 1, 0}, {5, 1, 5}, {8, 1, 8}, {9, 0, -1}, {0xff, 0, -1}};
    for (const auto& c : sigs) {
        kvx_sig_state s{{c.byte0, 1, 2, 3}};
        int st = -1;
        EXPECT_EQ(KVX(kvx_interpretDomainSignature)(&s, &st), c.result) << int(c.byte0);
        EXPECT_EQ(st, c.state) << int(c.byte0);
    }

    command("zuvd", "set domain 2 tag db");
    command("zuvd", "set domain 2 hostname dom2");
    command("zuvd", "set domain 2 ostype unix");
    command("zuvd", "set domain 2 state 5");
    command("zuvd", "set domain 2 errcode 3");
    command("zuvd", "set domain 2 errdetail 4");
    kvx_ShowDomainInfo info{};
    kvx_ShowDomainError err{};
    ASSERT_EQ(KVX(kvx_gatherDomainInfo)(2, &info, &err), 1);
    EXPECT_EQ(info.first, 2);
    EXPECT_STREQ(info.text1, "db");
    EXPECT_STREQ(info.text2, "dom2");
    EXPECT_STREQ(info.text3, "unix");
    EXPECT_EQ(info.last, 5);
    EXPECT_EQ(err.word0, 3);
    EXPECT_EQ(err.word1, 4);
    // The three texts are separate allocations that belong to the caller.
    std::free(info.text1);
    std::free(info.text2);
    std::free(info.text3);
    ASSERT_EQ(ctl->clearJournal(), 0);
    // The missing error record is noticed before the service is asked, as the empty journal shows.
    EXPECT_EQ(KVX(kvx_gatherDomainInfo)(2, &info, nullptr), 0);
    EXPECT_TRUE(ctl->journalFor("zuvd", DomainProxy::DOMAIN_OBJECT).empty());
    ASSERT_EQ(ctl->injectFault(failing("zuvd", DomainProxy::DOMAIN_OBJECT, DomainProxy::GATHER_INFO)), 0);
    // On failure this query leaves the caller's record alone, both the number and the text
    // pointers, unlike the single-text queries, which hand out an empty string.
    kvx_ShowDomainInfo untouched{};
    untouched.first = 77;
    EXPECT_EQ(KVX(kvx_gatherDomainInfo)(2, &untouched, &err), 0);
    EXPECT_EQ(untouched.first, 77);
    EXPECT_EQ(untouched.text1, nullptr);
}

TEST_F(KavexQueries, PlatformFacts) {
    command("zuvd", "set platform type large");
    command("zuvd", "set platform name P1");
    command("zuvd", "set platform rack R-17");
    command("zuvd", "set platform scip 192.168.0.5");
    command("zuvd", "set platform clockfreq 150.5");
    command("zuvd", "set platform clocktype 1");
    const struct {
        int (*fn)(char**);
        const char* expected;
    } texts[] = {{KVX(kvx_getPlatformType), "large"},
                 {KVX(kvx_getPlatformName), "P1"},
                 {KVX(kvx_getRackID), "R-17"},
                 {KVX(kvx_getSCIPAddress), "192.168.0.5"}};
    for (const auto& t : texts) {
        // Frees the copy at the end of each pass and leaves the static empty string of a failed
        // query alone.
        Text got;
        ASSERT_EQ(t.fn(&got.p), 1) << t.expected;
        EXPECT_STREQ(got.p, t.expected);
    }
    double f = -1;
    EXPECT_EQ(KVX(kvx_getClockFreq)(&f), 1);
    EXPECT_DOUBLE_EQ(f, 150.5);
    int type = -1;
    EXPECT_EQ(KVX(kvx_getClockType)(&type), 1);
    EXPECT_EQ(type, 1);

    // One fault with method -1 makes all the platform queries below fail. The frequency falls back
    // to 0.0 and the clock type to 4.
    ASSERT_EQ(ctl->injectFault(failing("zuvd", PlatformProxy::PLATFORM_OBJECT, -1)), 0);
    EXPECT_EQ(KVX(kvx_getClockFreq)(&f), 0);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(KVX(kvx_getClockType)(&type), 0);
    EXPECT_EQ(type, 4);
    for (const auto& t : texts) {
        Text got;
        EXPECT_EQ(t.fn(&got.p), 0);
        EXPECT_STREQ(got.p, "");
    }
}

TEST_F(KavexQueries, SCNumber) {
    // The order matters little for the value but both numbers are tried, so an answer that is
    // fixed or left over from the first call would be seen.
    for (int n : {1, 0}) {
        ASSERT_EQ(ctl->setSCNum(591, n), 0);
        unsigned char sc = 77;
        EXPECT_EQ(KVX(kvx_getSCNum)(&sc), 1);
        EXPECT_EQ(sc, n);
    }
    ASSERT_EQ(ctl->injectFault(failing("nokd", 591, 74)), 0);
    unsigned char sc = 77;
    EXPECT_EQ(KVX(kvx_getSCNum)(&sc), 0);
    // 255 is the failure value and also replaces the 77 that was there before.
    EXPECT_EQ(sc, 255);
    EXPECT_EQ(KVX(kvx_getSCNum)(nullptr), 0);
}

TEST_F(KavexQueries, SystemBoards) {
    command("zuvd", "set board 3 1 state 6");
    command("zuvd", "set board 3 1 domain 4");
    command("zuvd", "set board 3 1 abl 0x20001");
    command("zuvd", "set board 3 1 teststatus 2");
    command("zuvd", "set board 3 1 testlevel 16");
    // The second board was given no settings, so each query must succeed with 0 for it. That
    // separates "nothing set" from a failed request.
    const kvx_SystemBoard board{3, 1}, empty{0, 0};
    const struct {
        const char* what;
        int (*fn)(const kvx_SystemBoard*, int*);
        unsigned method;
        // The failure value depends on the query. State and test status give 0, which is also a
        // valid answer, so for these two only the return value tells a failure. The other three
        // give -1.
        int value, emptyValue, failed;
    } cases[] = {
        {"state", KVX(kvx_getSysBrdState), SystemBoardProxy::GET_BRD_STATE, 6, 0, 0},
        {"domain", KVX(kvx_getSysBrdDomainAssigned), SystemBoardProxy::GET_DOMAIN_ASSIGNED, 4, 0, -1},
        {"ABL", KVX(kvx_getSysBrdABLState), SystemBoardProxy::GET_ABL_STATE, 0x20001, 0, -1},
        {"test status", KVX(kvx_getSysBrdTestStatus), SystemBoardProxy::GET_TEST_STATUS, 2, 0, 0},
        {"test level", KVX(kvx_getSysBrdTestLevel), SystemBoardProxy::GET_TEST_LEVEL, 16, 0, -1},
    };
    for (const auto& c : cases) {
        int v = 99;
        EXPECT_EQ(c.fn(&board, &v), 1) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
        EXPECT_EQ(c.fn(&empty, &v), 1) << c.what;
        EXPECT_EQ(v, c.emptyValue) << c.what;
        EXPECT_EQ(c.fn(nullptr, &v), 0);
        EXPECT_EQ(c.fn(&board, nullptr), 0);
        // Each row breaks only its own method, so the fault can stay in force while the later rows
        // run. Resetting v to 99 then shows that the failure value was really written.
        ASSERT_EQ(ctl->injectFault(failing("zuvd", SystemBoardProxy::BOARD_OBJECT, static_cast<int>(c.method))), 0);
        v = 99;
        EXPECT_EQ(c.fn(&board, &v), 0) << c.what;
        EXPECT_EQ(v, c.failed) << c.what;
    }
    const auto asked = ctl->journalFor("zuvd", SystemBoardProxy::BOARD_OBJECT, SystemBoardProxy::GET_BRD_STATE);
    ASSERT_FALSE(asked.empty());
    // The request carries exactly two values, as many as the board record has words.
    ASSERT_EQ(asked.front().values.size(), 2u);
}

}  // namespace
