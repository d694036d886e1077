// Insert, remove, power-off and power-on handling of kipd: an application
// object in this process, platsim as a process serving the FRU tree, the
// environmental data service, the hardware access daemon and the platform
// configuration daemon, and an in-memory container store for the records
// the handlers read (cassette kinds, the centerplane's host id).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "ContainerType.h"
#include "FRUData.h"
#include "FakeContainerReader.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "MsgIds.h"
#include "MsgLib.h"
#include "Observers.h"
#include "PlatsimControl.h"
#include "QvadDataServiceProxy.h"
#include "SimProcess.h"
#include "TextLines.h"

namespace {

using testtext::Lines;
using testtext::lines;

pthread_mutex_t* gFailingMutex = nullptr;
// Only the chosen mutex is refused, and it is refused without being touched. While gFailingMutex
// is null, each lock goes through to pthread_mutex_lock.
int lockFailingOne(pthread_mutex_t* m) { return m == gFailingMutex ? EINVAL : pthread_mutex_lock(m); }
using K = KIPDApp;

// Packs the key of a stored record: type in the top byte, instance in the next, sub-number in the
// third, and zero in the lowest. Instance 3 with sub-number 1 gives 0x00030100 below the type
// byte.
unsigned word(int type, int inst, int sub) {
    return (static_cast<unsigned>(type) << 24) | (static_cast<unsigned>(inst) << 16) | (static_cast<unsigned>(sub) << 8);
}

// A manufacturing record with the given short name, part and serial number.
FakeContainer manRec(const std::string& shortName, const std::string& part = "5014362",
                     const std::string& serial = "A01234") {
    // The record is 183 bytes of filler with three fields written over it: 7 bytes of part number
    // at 148, 6 of serial number at 155 and 16 of short name at 167, which end exactly at the
    // record's end. Shorter values are padded with zero bytes and longer ones are cut.
    std::vector<unsigned char> p(183, 0x41);
    for (unsigned i = 0; i < 7; ++i) p[148 + i] = i < part.size() ? part[i] : 0;
    for (unsigned i = 0; i < 6; ++i) p[155 + i] = i < serial.size() ? serial[i] : 0;
    for (unsigned i = 0; i < 16; ++i) p[167 + i] = i < shortName.size() ? shortName[i] : 0;
    return manRecContainer(p);
}

// Each expander has four sub-entries in a row, so sub(3, 1) is SUB_STATE_BASE + 13. On an HPCI
// board, places 0 and 1 are the 3V cassettes and 2 and 3 the 5V ones. On an HPCI+ board, 0 to 2
// are 3V and 3 is 5V. On a ZPCI board, 0 and 1 are Optlink cards and 2 is the 3V cassette.
int sub(int n, int k) { return K::SUB_STATE_BASE + 4 * n + k; }
// The kind entries run parallel to the state entries, with the same n and k. A test that sets a
// state without its kind leaves NO_BOARD_TYPE there after a reset.
int subKind(int n, int k) { return K::SUB_KIND_BASE + 4 * n + k; }

// Keeps each notice as its code and text, such as "0 FT5". The list is never cleared, so tests
// compare its size before and after an event. The mutex is needed because one test delivers events
// from two threads.
class Notices : public Observer {
public:
    void update(Observable*, QVADEvent_t code, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::to_string(code) + " " + (text ? text : "-"));
    }
    Lines seen() {
        // The list is copied while the lock is held, so the caller can go through it while notices
        // still arrive.
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    Lines seen_;
};

// The application runs in this process and reaches its services in the platsim process, while
// records come from the in-memory store. Tests drive the services through control() and check
// three results: the calls the FRU tree received, the state table and the notices.
class Hotplug : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator has to run before the control object binds to it, and both have to be
        // there before the application is built.
        ASSERT_TRUE(sim_.start()) << sim_.error();
        ctl_ = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl_->bound());
        // The default part and serial numbers of this record make up the host id that a CSB
        // power-on sends.
        store_.add(word(CT_CENTERPLANE, 0, 0), manRec("CP"));
        // Tests add records to store_ after this point and the handlers still find them, so
        // records can be set up per test.
        data_ = std::make_unique<FRUData>(store_);
        app_ = std::make_unique<KIPDApp>("KIPD", KIPDApp::NUM_DOOR_OBJECTS);
        app_->setFRUData(data_.get());
        app_->addObserver(&notices_);
        // HPCI+ boards in two slots, KCPU and ZPCI boards in others; HPCI
        // boards elsewhere.
        for (auto [exp, kind] : {std::pair{6, 7}, {8, 7}, {7, 4}, {5, 4}, {4, 5}})
            control("qvad", "boardtype 1 " + std::to_string(exp) + " " + std::to_string(kind));
    }
    void TearDown() override {
        // The pointer may refer to a mutex inside the application, which is destroyed just below.
        gFailingMutex = nullptr;
        // A failed assertion in SetUp returns before the application exists, and TearDown still
        // runs. The observer is taken off first because notices_ outlives the application.
        if (app_) app_->removeObserver(&notices_);
        app_.reset();
    }

    std::string control(const std::string& service, const std::string& command) {
        std::string reply;
        // A refused command fails the test with its service and text but does not stop it, so
        // callers can use the reply without checking.
        EXPECT_EQ(ctl_->serviceControl(service, command, reply), 0) << service << ": " << command << ": " << reply;
        return reply;
    }
    // What the FRU tree received since the last call.
    Lines tree() {
        // Reading also empties the journal, so each check sees only the calls made since the
        // previous one. Calling it without using the result discards what the set-up caused.
        Lines out = lines(control("fru_tree", "journal"));
        control("fru_tree", "clear");
        return out;
    }
    // Unlike the tree's journal, these frames are not cleared by reading; a test that sends two
    // ids counts two.
    Lines hostIds() { return lines(control("zuvd", "frames")); }
    void set(std::initializer_list<std::pair<int, int>> entries) {
        for (auto [i, v] : entries) app_->setFRUStateEntry(i, v);
    }
    // A case's start: a cleared table with its entries `before`, and no
    // FRU tree call seen yet.
    void startFrom(const std::vector<std::pair<int, int>>& before) {
        // The reset comes first so that nothing from the previous case can pitch this one's event.
        // Entries not named in `before` start as absent and without a kind.
        app_->resetFRUStateTable();
        for (auto [i, v] : before) app_->setFRUStateEntry(i, v);
        tree();
    }
    // Each case from a cleared table with its entries `before`: the event
    // `text` through `handler` gives `result`, the FRU tree calls `tree`, the
    // entries `after`, and one notice when `notified`.
    template <class Cases>
    void runTable(const Cases& cases, int (KIPDApp::*handler)(const char*)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            startFrom(c.before);
            // Notices add up over the whole test, so a case looks only at the growth of the list.
            const auto noticesBefore = notices_.seen().size();
            // The handler is a member pointer, which lets remove, power-off and power-on events
            // share this loop.
            EXPECT_EQ(((*app_).*handler)(c.text), c.result);
            EXPECT_EQ(tree(), c.tree);
            for (auto [i, v] : c.after) EXPECT_EQ(app_->getFRUStateEntry(i), v) << "entry " << i;
            EXPECT_EQ(notices_.seen().size() - noticesBefore, c.notified ? 1u : 0u);
        }
    }
    // The fan tray's record says on.
    void fanTrayOn(int n) { control("qvad", "slot " + std::to_string(QVAD_GET_FT_STATE) + " " + std::to_string(n) + " 1 0"); }

    // Members are destroyed in reverse order, so the simulator process outlives the control object
    // and all that uses its services.
    SimProcess sim_;
    std::unique_ptr<platsim::PlatsimControl> ctl_;
    FakeContainerReader store_;
    std::unique_ptr<FRUData> data_;
    std::unique_ptr<KIPDApp> app_;
    Notices notices_;
};

// ---- inserts of FRUs without a parent, and of FRUs whose parent is there ----

struct InsertCase {
    const char* what;
    // States are 0 absent, 1 insert pending, 2 present, 3 powered on and 4 powered off. Slot board
    // kinds match the number that starts the event text: 0 CPU, 2 HPCI, 4 KCPU, 5 ZPCI, 6 SPCI and
    // 7 HPCI+.
    std::vector<std::pair<int, int>> before;  // state entries set first
    const char* text;
    Lines tree;                                // FRU tree operations, in order
    // Only the entries listed here are compared; a change to another entry goes unnoticed unless
    // the case names it.
    std::vector<std::pair<int, int>> after;   // entries expected afterwards
    bool notified;
};

// An insert calls the tree first for the insert and then, if the FRU turns out to be on, for the
// power-on. The state entry ends as present or powered on accordingly. A single notice covers both
// steps.
TEST_F(Hotplug, InsertEventsUpdateTreeAndTable) {
    const InsertCase cases[] = {
        {"fan tray whose record says off", {}, "FT3", {"insertFanTray(3) = 0"}, {{3, K::FRU_PRESENT}}, true},
        {"power supply whose unit fails", {}, "PS2", {"insertPowerSupply(2) = 0"}, {{K::PS_STATE_BASE + 2, 2}}, true},
        {"powered expander", {}, "EX4", {"insertExpander(4) = 0", "poweronExpander(4) = 0"},
         {{K::EXB_STATE_BASE + 4, K::FRU_POWERED_ON}}, true},
        {"SC under its CSB", {{K::CSB_STATE_BASE + 1, 2}}, "SC1", {"insertSC(1) = 0", "poweronSC(1) = 0"},
         {{K::SC_STATE_BASE + 1, 3}}, true},
        {"HPCI+ board under its expander", {{K::EXB_STATE_BASE + 6, 3}}, "7 IO6",
         {"insertHPCIX(6) = 0", "poweronHPCIX(6) = 0"},
         {{K::SLOT1_STATE_BASE + 6, 3}, {K::SLOT1_KIND_BASE + 6, 7}}, true},
        {"CPU board under its expander", {{K::EXB_STATE_BASE + 2, 3}}, "0 SB2",
         {"insertCPU(2) = 0", "poweronCPU(2,0xff,0xffffffff) = 0"},
         {{K::SLOT0_STATE_BASE + 2, 3}, {K::SLOT0_KIND_BASE + 2, 0}}, true},
        // A cassette is recorded powered on even under a board that is only
        // present; only HPCI 3V cassettes notify.
        {"HPCI 3V cassette under a present board", {{K::SLOT1_STATE_BASE + 3, 2}, {K::SLOT1_KIND_BASE + 3, 2}},
         "2 IO3/C3V1", {"insert3VCassHPCI(3,1) = 0"}, {{sub(3, 1), 3}, {subKind(3, 1), COMP_C3V_CASSETTE}}, true},
        {"HPCI 5V cassette", {{K::SLOT1_STATE_BASE + 3, 3}}, "2 IO3/C5V1", {"insert5VCassHPCI(3,1) = 0"},
         {{sub(3, 3), 3}, {subKind(3, 3), COMP_C5V_CASSETTE}}, false},
        {"HPCI+ cassette 2 whose SEEPROM says 3VX", {{K::SLOT1_STATE_BASE + 3, 3}}, "7 IO3/C3V2",
         {"insert3VXCassHPCIX(3,2) = 0"}, {{sub(3, 2), 3}, {subKind(3, 2), COMP_C3VX_CASSETTE}}, false},
        // Its SEEPROM is dark: the board's power-on reads its kind.
        {"cassette under a board powered off waits for its power-on", {{K::SLOT1_STATE_BASE + 3, 4}},
         "7 IO3/C3V2", {}, {{sub(3, 2), 1}, {subKind(3, 2), K::NO_BOARD_TYPE}}, false},
        {"HPCI+ 5V cassette", {{K::SLOT1_STATE_BASE + 3, 2}}, "7 IO3/C5V", {"insert5VCassHPCIX(3,0) = 0"},
         {{sub(3, 3), 3}, {subKind(3, 3), COMP_C5V_CASSETTE}}, false},
        {"ZPCI Optlink card", {{K::SLOT1_STATE_BASE + 4, 3}}, "5 IO4/PARS1", {"insertOptlinkS(4,1) = 0"},
         {{sub(4, 1), 3}, {subKind(4, 1), COMP_OPTLINK}}, false},
        {"ZPCI 3V cassette", {{K::SLOT1_STATE_BASE + 4, 3}}, "5 IO4/C3V", {"insert3VCassZPCI(4) = 0"},
         {{sub(4, 2), 3}}, false},
    };
    // The services and records are prepared once for all cases, so two cases must not need
    // different answers for the same FRU.
    control("qvad", "slot " + std::to_string(QVAD_GET_FT_STATE) + " 3 1 1");   // fan tray 3 off
    control("qvad", "slot " + std::to_string(QVAD_GET_BPS_STATE) + " 2 4 1");  // power supply 2 fails
    store_.add(word(CT_HPCI_C3V, 3, 1), manRec("C3V"));
    store_.add(word(CT_HPCI_C5V, 3, 1), manRec("C5V"));
    // The container type says only that this is a 3V place of an HPCI+ board. The short name C3VX
    // is what makes the recorded kind 3VX, and with it the choice of insert3VXCassHPCIX.
    store_.add(word(CT_HPCIX_C3V, 3, 2), manRec("C3VX"));
    store_.add(word(CT_HPCIX_C5V, 3, 0), manRec("C5V"));
    store_.add(word(CT_ZPCI_OPTLINK, 4, 1), manRec("PARS"));
    store_.add(word(CT_ZPCI_C3V, 4, 0), manRec("C3V"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFrom(c.before);
        const auto noticesBefore = notices_.seen().size();
        EXPECT_EQ(app_->handleInsertEvent(c.text), 0);
        EXPECT_EQ(tree(), c.tree);
        for (auto [i, v] : c.after) EXPECT_EQ(app_->getFRUStateEntry(i), v) << "entry " << i;
        EXPECT_EQ(notices_.seen().size() - noticesBefore, c.notified ? 1u : 0u);
    }
}

TEST_F(Hotplug, FanTrayWhoseRecordSaysOnIsPoweredOnInTheSameInsert) {
    fanTrayOn(5);
    ASSERT_EQ(app_->handleInsertEvent("FT5"), 0);
    EXPECT_EQ(tree(), (Lines{"insertFanTray(5) = 0", "poweronFanTray(5) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(5), K::FRU_POWERED_ON);
    // The insert and the power-on together tell observers once, with the event's own text.
    EXPECT_EQ(notices_.seen(), (Lines{"0 FT5"}));
}

// Pitching is decided before the parent is looked at. The parents are absent here too, so a
// handler that checked them first would turn a powered-on entry into a pending one.
TEST_F(Hotplug, AnyEntryButAbsentPitchesTheInsert) {
    for (int state : {K::FRU_INSERT_PENDING, K::FRU_PRESENT, K::FRU_POWERED_ON, K::FRU_POWERED_OFF}) {
        for (auto [text, entry] : {std::pair<const char*, int>{"FT3", 3}, {"SC0", K::SC_STATE_BASE},
                                   {"2 IO7", K::SLOT1_STATE_BASE + 7}, {"5 IO7/PARS0", sub(7, 0)}}) {
            SCOPED_TRACE(std::string(text) + " in state " + std::to_string(state));
            app_->resetFRUStateTable();
            app_->setFRUStateEntry(entry, state);
            // A pitched event is not a failure: the result is 0, and neither the tree nor the
            // observers hear of it.
            EXPECT_EQ(app_->handleInsertEvent(text), 0);
            EXPECT_EQ(app_->getFRUStateEntry(entry), state);
            EXPECT_TRUE(tree().empty());
        }
    }
    EXPECT_TRUE(notices_.seen().empty());
}

// ---- pending inserts ----

TEST_F(Hotplug, FRUsWithoutTheirParentAreMarkedPending) {
    struct Case {
        const char* text;
        // A kindEntry of -1 marks FRUs that have no kind entry, such as an SC.
        int entry;
        int kindEntry;
        int kind;
    };
    // The cassette's kind is read from its record even though its board is absent, because it is
    // stored together with the pending state.
    store_.add(word(CT_HPCI_C5V, 3, 1), manRec("C5V"));
    const Case cases[] = {
        {"SC1", K::SC_STATE_BASE + 1, -1, 0},
        {"SCPER0", K::SCPER_STATE_BASE, -1, 0},
        {"0 SB5", K::SLOT0_STATE_BASE + 5, K::SLOT0_KIND_BASE + 5, 0},
        {"7 IO3", K::SLOT1_STATE_BASE + 3, K::SLOT1_KIND_BASE + 3, 7},
        {"4 IO9", K::SLOT1_STATE_BASE + 9, K::SLOT1_KIND_BASE + 9, 4},
        {"2 IO3/C5V1", sub(3, 3), subKind(3, 3), COMP_C5V_CASSETTE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app_->resetFRUStateTable();
        EXPECT_EQ(app_->handleInsertEvent(c.text), 0);
        EXPECT_EQ(app_->getFRUStateEntry(c.entry), K::FRU_INSERT_PENDING);
        if (c.kindEntry >= 0) {
            // The kind has to be kept with the pending state, since the parent's sweep later
            // inserts the board without seeing this event's text. A CPU board's kind is 0, which
            // differs from NO_BOARD_TYPE.
            EXPECT_EQ(app_->getFRUStateEntry(c.kindEntry), c.kind);
        }
        EXPECT_TRUE(tree().empty());
    }
    EXPECT_TRUE(notices_.seen().empty());
}

TEST_F(Hotplug, CSBInsertInsertsItsPendingSCAfterItsOwnPowerOn) {
    ASSERT_EQ(app_->handleInsertEvent("SC1"), 0);
    ASSERT_EQ(app_->getFRUStateEntry(K::SC_STATE_BASE + 1), K::FRU_INSERT_PENDING);
    ASSERT_EQ(app_->handleInsertEvent("CS1"), 0);
    // The SC follows the CSB's own power-on in the tree, so a child is not inserted under a parent
    // that is still dark.
    EXPECT_EQ(tree(), (Lines{"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0", "poweronSC(1) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE + 1), K::FRU_POWERED_ON);
    EXPECT_EQ(app_->getFRUStateEntry(K::SC_STATE_BASE + 1), K::FRU_POWERED_ON);
    // The sweep takes pending entries only; a board that was never announced stays absent.
    EXPECT_EQ(app_->getFRUStateEntry(K::SCPER_STATE_BASE + 1), K::FRU_ABSENT);
}

TEST_F(Hotplug, ExpanderInsertInsertsItsPendingSlotBoards) {
    ASSERT_EQ(app_->handleInsertEvent("0 SB8"), 0);
    ASSERT_EQ(app_->handleInsertEvent("7 IO8"), 0);
    ASSERT_EQ(app_->handleInsertEvent("EX8"), 0);
    // Slot 0 is swept before slot 1, and each board is inserted and powered on before the next.
    // The recorded kinds 0 and 7 choose the CPU and HPCI+ calls.
    EXPECT_EQ(tree(), (Lines{"insertExpander(8) = 0", "poweronExpander(8) = 0", "insertCPU(8) = 0",
                             "poweronCPU(8,0xff,0xffffffff) = 0", "insertHPCIX(8) = 0", "poweronHPCIX(8) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT0_STATE_BASE + 8), K::FRU_POWERED_ON);
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_STATE_BASE + 8), K::FRU_POWERED_ON);
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_KIND_BASE + 8), COMP_HPCIX_BOARD);
}

// The slot 0 entry is pending without a kind, so the sweep cannot choose a tree call for it. It
// ends there, before slot 1, although slot 1 has a usable kind. The expander itself is already in
// the tree and on, but observers are not told.
TEST_F(Hotplug, PendingSlotZeroOfAnUnknownKindStopsTheExpanderInsert) {
    set({{K::SLOT0_STATE_BASE + 8, K::FRU_INSERT_PENDING}, {K::SLOT1_STATE_BASE + 8, K::FRU_INSERT_PENDING},
         {K::SLOT1_KIND_BASE + 8, 2}});
    EXPECT_EQ(app_->handleInsertEvent("EX8"), KIPD_UNKNOWN_FRU_TYPE);
    EXPECT_EQ(tree(), (Lines{"insertExpander(8) = 0", "poweronExpander(8) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_STATE_BASE + 8), K::FRU_INSERT_PENDING);
    EXPECT_TRUE(notices_.seen().empty());
}

// A cassette waits for its board's power-on, not its insert.
TEST_F(Hotplug, PendingCassetteIsInsertedByItsBoardsPowerOn) {
    store_.add(word(CT_HPCI_C5V, 3, 1), manRec("C5V"));
    // Index 631 + n is the slot 1 board of expander n. If this board were on, the expander's sweep
    // would power it on and insert the cassette at once, and the two steps could not be told
    // apart.
    ASSERT_EQ(ctl_->setPower(631 + 3, hux::OFF), 0);  // the HPCI board stays off
    // The expander is absent, so both the board and its cassette are only marked pending. The
    // expander's insert then takes in the board alone.
    ASSERT_EQ(app_->handleInsertEvent("2 IO3"), 0);
    ASSERT_EQ(app_->handleInsertEvent("2 IO3/C5V1"), 0);
    ASSERT_EQ(app_->handleInsertEvent("EX3"), 0);
    EXPECT_EQ(tree(), (Lines{"insertExpander(3) = 0", "poweronExpander(3) = 0", "insertHPCI(3) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_STATE_BASE + 3), K::FRU_PRESENT);
    EXPECT_EQ(app_->getFRUStateEntry(sub(3, 3)), K::FRU_INSERT_PENDING);

    ASSERT_EQ(app_->handlePowerOnEvent("2 IO3"), 0);
    // Place 3 of an HPCI board is its 5V cassette number 1, hence the arguments (3,1).
    EXPECT_EQ(tree(), (Lines{"poweronHPCI(3) = 0", "insert5VCassHPCI(3,1) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(sub(3, 3)), K::FRU_POWERED_ON);
}

// The board's power-on has already succeeded when the first card is refused, so the board stays
// recorded as on. All three cards keep their pending state, including the one that failed, and the
// caller gets the tree's result.
TEST_F(Hotplug, FailedSweepInsertStopsTheSweepAndKeepsTheBoardOn) {
    set({{K::SLOT1_STATE_BASE + 4, K::FRU_PRESENT}, {K::SLOT1_KIND_BASE + 4, 5}, {sub(4, 0), 1}, {sub(4, 1), 1},
         {sub(4, 3), 1}});
    // The two numbers are the result to return and how many calls get it: here 7, once.
    control("fru_tree", "fail insertOptlinkS 7 1");
    EXPECT_EQ(app_->handlePowerOnEvent("5 IO4"), 7);
    EXPECT_EQ(tree(), (Lines{"poweronZPCI(4) = 0", "insertOptlinkS(4,0) = 7"}));
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_STATE_BASE + 4), K::FRU_POWERED_ON);
    for (int k : {0, 1, 3}) EXPECT_EQ(app_->getFRUStateEntry(sub(4, k)), K::FRU_INSERT_PENDING) << k;
    EXPECT_TRUE(notices_.seen().empty());
}

// A cassette of another board kind than the one in the slot would take the
// place of one of that board's own cards.
TEST_F(Hotplug, CassetteOfAnotherBoardKindIsRefused) {
    store_.add(word(CT_HPCI_C3V, 4, 0), manRec("C3V"));
    set({{K::SLOT1_STATE_BASE + 4, K::FRU_POWERED_ON}, {K::SLOT1_KIND_BASE + 4, 5}, {sub(4, 0), 0}});
    // The text announces an HPCI cassette while the board in the slot is recorded as kind 5, a
    // ZPCI board. Both would use place 0, where the ZPCI board keeps Optlink card 0.
    EXPECT_EQ(app_->handleInsertEvent("2 IO4/C3V0"), KIPD_INVALID_FRU_TYPE);
    EXPECT_EQ(app_->getFRUStateEntry(sub(4, 0)), K::FRU_ABSENT);
    EXPECT_EQ(app_->getFRUStateEntry(subKind(4, 0)), K::NO_BOARD_TYPE);
    EXPECT_TRUE(tree().empty());
}

TEST_F(Hotplug, CassetteWhoseKindCannotBeReadIsNotMarked) {
    // The store has no record for this cassette. Its board is absent as well, but the failed read
    // ends the event before the entry could be marked pending.
    EXPECT_NE(app_->handleInsertEvent("2 IO3/C3V0"), 0);
    EXPECT_EQ(app_->getFRUStateEntry(sub(3, 0)), K::FRU_ABSENT);
    EXPECT_EQ(app_->getFRUStateEntry(subKind(3, 0)), K::NO_BOARD_TYPE);
}

TEST_F(Hotplug, FailedCassetteInsertLeavesNoKindBehind) {
    store_.add(word(CT_HPCI_C3V, 3, 0), manRec("C3V"));
    set({{K::SLOT1_STATE_BASE + 3, K::FRU_POWERED_ON}, {K::SLOT1_KIND_BASE + 3, 2}});
    control("fru_tree", "fail insert3VCassHPCI 9 1");
    EXPECT_EQ(app_->handleInsertEvent("2 IO3/C3V0"), 9);
    EXPECT_EQ(app_->getFRUStateEntry(sub(3, 0)), K::FRU_ABSENT);
    // The kind has to be absent again along with the state. Otherwise an empty place would still
    // carry the kind of a cassette that never got in.
    EXPECT_EQ(app_->getFRUStateEntry(subKind(3, 0)), K::NO_BOARD_TYPE);
    EXPECT_TRUE(notices_.seen().empty());
}

TEST_F(Hotplug, FailuresOfTheInsertHandlers) {
    // The tree refuses: the table is not touched.
    control("fru_tree", "fail insertExpander 5 1");
    EXPECT_EQ(app_->handleInsertEvent("EX1"), 5);
    EXPECT_EQ(app_->getFRUStateEntry(K::EXB_STATE_BASE + 1), K::FRU_ABSENT);
    // The state query fails: the FRU stays inserted and present.
    control("qvad", "csb 0 fail 13");
    // The tree insert and the present entry come before the state query, and the query's failure
    // undoes neither. The caller gets the query's result, 13.
    EXPECT_EQ(app_->handleInsertEvent("CS0"), 13);
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE), K::FRU_PRESENT);
    EXPECT_TRUE(notices_.seen().empty());
}

// ---- rebuild mode ----

TEST_F(Hotplug, RebuildModeUpdatesTheTreeOnly) {
    // In rebuild mode an entry that is not absent is the condition for the call, where an ordinary
    // insert would pitch it.
    fanTrayOn(2);
    set({{2, K::FRU_PRESENT}, {K::CSB_STATE_BASE, K::FRU_PRESENT}});
    // The record says on, so the tree gets a power-on as well, yet the entry keeps the value it
    // had. The table is the source of a rebuild and must not change while it is replayed.
    EXPECT_EQ(app_->handleInsertFanTray(hux::FanTrays(2), hux::YES), 0);
    EXPECT_EQ(app_->handleInsertCSB(hux::CSB0, hux::YES), 0);
    // A pending cassette is not in the tree, and the rebuild leaves it out.
    set({{K::EXB_STATE_BASE + 4, K::FRU_POWERED_ON},
         {K::SLOT1_STATE_BASE + 4, K::FRU_POWERED_ON},
         {K::SLOT1_KIND_BASE + 4, 5},
         {sub(4, 2), 1}});
    // An ordinary power-on of this board would sweep the pending cassette into the tree. Here it
    // must stay pending so that a later power-on still finds it.
    EXPECT_EQ(app_->handlePowerOnZPCI(hux::ExpNum(4), hux::YES), 0);
    EXPECT_EQ(tree(), (Lines{"insertFanTray(2) = 0", "poweronFanTray(2) = 0", "insertCSB(0) = 0", "poweronCSB(0) = 0",
                             "poweronZPCI(4) = 0"}));
    EXPECT_EQ(app_->getFRUStateEntry(2), K::FRU_PRESENT);
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE), K::FRU_PRESENT);
    EXPECT_EQ(app_->getFRUStateEntry(sub(4, 2)), K::FRU_INSERT_PENDING);
    // The CSB's power-on still sends the host id.
    EXPECT_EQ(hostIds().size(), 1u);
    // A FRU removed since the rebuild read the table is not offered.
    EXPECT_EQ(app_->handleInsertFanTray(hux::FanTrays(3), hux::YES), 0);
    EXPECT_TRUE(tree().empty());
}

// ---- remove and power-off ----

struct TableCase {
    // The common row of the remove, power-off and power-on tables, run by runTable. The tree calls
    // must match exactly and in order, while `after` names only the entries worth checking.
    const char* what;
    std::vector<std::pair<int, int>> before;
    const char* text;
    int result;
    Lines tree;
    std::vector<std::pair<int, int>> after;
    bool notified;
};

// Children in the table go before their parent. Removing a board also clears its cassettes and
// cards without a tree call of their own. A pending child survives its parent's removal, since it
// still waits for a new one, whereas an event that names the pending board itself clears it. Kind
// 41 is NO_BOARD_TYPE; 25, 27 and 28 are a 3V cassette, a 3VX cassette and an Optlink card.
TEST_F(Hotplug, RemoveEvents) {
    const TableCase cases[] = {
        {"absent fan tray", {}, "FT4", 0, {}, {{4, 0}}, false},
        {"CSB with a present SC and a pending SC peripheral board",
         {{K::CSB_STATE_BASE + 1, 3}, {K::SC_STATE_BASE + 1, 3}, {K::SCPER_STATE_BASE + 1, 1}}, "CS1", 0,
         {"removeSC(1) = 0", "removeCSB(1) = 0"},
         {{K::CSB_STATE_BASE + 1, 0}, {K::SC_STATE_BASE + 1, 0}, {K::SCPER_STATE_BASE + 1, 1}}, true},
        {"expander with a ZPCI board and two cards",
         {{K::EXB_STATE_BASE + 4, 3}, {K::SLOT1_STATE_BASE + 4, 3}, {K::SLOT1_KIND_BASE + 4, 5}, {sub(4, 0), 3},
          {subKind(4, 0), 28}, {sub(4, 1), 3}, {subKind(4, 1), 28}},
         "EX4", 0, {"removeZPCI(4) = 0", "removeExpander(4) = 0"},
         {{K::EXB_STATE_BASE + 4, 0}, {K::SLOT1_STATE_BASE + 4, 0}, {K::SLOT1_KIND_BASE + 4, 41}, {sub(4, 0), 0},
          {subKind(4, 0), 41}, {sub(4, 1), 0}, {subKind(4, 1), 41}},
         true},
        {"expander whose present slot-0 board has no kind",
         {{K::EXB_STATE_BASE + 4, 3}, {K::SLOT0_STATE_BASE + 4, 2}}, "EX4", KIPD_UNKNOWN_FRU_TYPE, {},
         {{K::EXB_STATE_BASE + 4, 3}, {K::SLOT0_STATE_BASE + 4, 2}}, false},
        {"expander keeps a pending slot board",
         {{K::EXB_STATE_BASE + 5, 2}, {K::SLOT1_STATE_BASE + 5, 1}, {K::SLOT1_KIND_BASE + 5, 7}}, "EX5", 0,
         {"removeExpander(5) = 0"}, {{K::SLOT1_STATE_BASE + 5, 1}, {K::SLOT1_KIND_BASE + 5, 7}}, true},
        {"HPCI+ cassette recorded as 3VX", {{sub(3, 1), 3}, {subKind(3, 1), 27}}, "7 IO3/C3V1", 0,
         {"remove3VXCassHPCIX(3,1) = 0"}, {{sub(3, 1), 0}, {subKind(3, 1), 41}}, true},
        {"HPCI+ cassette recorded as 3V", {{sub(3, 1), 3}, {subKind(3, 1), 25}}, "7 IO3/C3V1", 0,
         {"remove3VCassHPCIX(3,1) = 0"}, {{sub(3, 1), 0}}, true},
        {"pending board is removed like a present one", {{K::SLOT1_STATE_BASE + 2, 1}, {K::SLOT1_KIND_BASE + 2, 6}},
         "6 IO2", 0, {"removeSPCI(2) = 0"}, {{K::SLOT1_STATE_BASE + 2, 0}, {K::SLOT1_KIND_BASE + 2, 41}}, true},
    };
    runTable(cases, &KIPDApp::handleRemoveEvent);
}

// Only a present or powered-on FRU is powered off; absent, pending and already dark ones are
// pitched with result 0. For an HPCI board the tree first gets the board's power-off, then a
// remove for the cassette that was in it. The cassette already pending causes no tree call.
TEST_F(Hotplug, PowerOffEvents) {
    const TableCase cases[] = {
        // Nothing to power off: recording it off would pitch its insert.
        {"absent expander", {}, "EX9", 0, {}, {{K::EXB_STATE_BASE + 9, 0}}, false},
        {"present expander", {{K::EXB_STATE_BASE + 9, 2}}, "EX9", 0, {"poweroffExpander(9) = 0"},
         {{K::EXB_STATE_BASE + 9, 4}}, true},
        {"pending SC", {{K::SC_STATE_BASE + 1, 1}}, "SC1", 0, {}, {{K::SC_STATE_BASE + 1, 1}}, false},
        {"fan tray already off", {{6, 4}}, "FT6", 0, {}, {{6, 4}}, false},
        {"fan tray", {{6, 3}}, "FT6", 0, {"poweroffFanTray(6) = 0"}, {{6, 4}}, true},
        // Its cassettes go dark with it: out of the tree, pending with their
        // kinds for its power-on.
        {"HPCI board keeps its cassettes pending",
         {{K::SLOT1_STATE_BASE + 3, 3}, {K::SLOT1_KIND_BASE + 3, 2}, {sub(3, 0), 3}, {subKind(3, 0), 25},
          {sub(3, 3), 1}, {subKind(3, 3), 26}},
         "2 IO3", 0, {"poweroffHPCI(3) = 0", "remove3VCassHPCI(3,0) = 0"},
         {{K::SLOT1_STATE_BASE + 3, 4}, {K::SLOT1_KIND_BASE + 3, 2}, {sub(3, 0), 1}, {subKind(3, 0), 25},
          {sub(3, 3), 1}, {subKind(3, 3), 26}},
         true},
        {"CSB leaves its SC alone", {{K::CSB_STATE_BASE, 3}, {K::SC_STATE_BASE, 3}}, "CS0", 0, {"poweroffCSB(0) = 0"},
         {{K::CSB_STATE_BASE, 4}, {K::SC_STATE_BASE, 3}}, true},
    };
    runTable(cases, &KIPDApp::handlePowerOffEvent);
}

// A PCI board's power-off the tree refuses changes nothing: the board stays
// on with its cassettes in the tree, so that the power-on the monitor sends
// next, pitched as "already on", loses none. A cassette the tree will not
// let go once the board is off waits pending all the same, for the board's
// power-on.
TEST_F(Hotplug, RefusedPowerOffOfAPCIBoardLosesNoCassette) {
    struct Case {
        TableCase event;
        const char* fail;  // the tree call that fails once
    };
    // Serves as the state before both cases and also as the expected state after the first, where
    // nothing may change.
    const std::vector<std::pair<int, int>> on = {{K::SLOT1_STATE_BASE + 3, 3}, {K::SLOT1_KIND_BASE + 3, 2},
                                                 {sub(3, 0), 3},               {subKind(3, 0), 25},
                                                 {sub(3, 1), 3},               {subKind(3, 1), 25}};
    const Case cases[] = {
        {{"board's power-off refused", on, "2 IO3", 9, {"poweroffHPCI(3) = 9"}, on, false}, "poweroffHPCI"},
        {{"a cassette's remove refused",
          on,
          "2 IO3",
          9,
          {"poweroffHPCI(3) = 0", "remove3VCassHPCI(3,0) = 9", "remove3VCassHPCI(3,1) = 0"},
          {{K::SLOT1_STATE_BASE + 3, 4}, {sub(3, 0), 1}, {subKind(3, 0), 25}, {sub(3, 1), 1}, {subKind(3, 1), 25}},
          false},
         "remove3VCassHPCI"},
    };
    for (const Case& c : cases) {
        // The fault is set before runTable, whose start clears the tree's journal but leaves the
        // fault waiting. It hits one call only, so in the second case the remove of cassette 1
        // succeeds.
        control("fru_tree", std::string("fail ") + c.fail + " 9 1");
        // A one-row table lets each case follow its own fault. In the second case the sweep goes
        // on after the refused remove, and the result 9 still reaches the caller.
        runTable(std::vector<TableCase>{c.event}, &KIPDApp::handlePowerOffEvent);
        // The board's next power-on finds both cassettes, in the table and
        // the tree.
        EXPECT_EQ(app_->handlePowerOnEvent("2 IO3"), 0);
        // The two cases get here by different ways. After the first the board never went off, so
        // the power-on was pitched and the entries are untouched. After the second the board was
        // off, and its power-on swept both pending cassettes back in.
        EXPECT_EQ(app_->getFRUStateEntry(sub(3, 0)), K::FRU_POWERED_ON);
        EXPECT_EQ(app_->getFRUStateEntry(sub(3, 1)), K::FRU_POWERED_ON);
    }
}

// A refresh of a PCI board whose re-insert the tree refuses leaves the
// board removed, as a plain remove does: no kind and no cassettes or cards
// kept for a board that is not in the table.
TEST_F(Hotplug, RefreshOfAPCIBoardWhoseReinsertFailsKeepsNothing) {
    struct Case {
        const char* text;
        int n;
        const char* failingInsert;
        int boardKind;
        int subKind;
    };
    const Case cases[] = {
        {"2 IO3", 3, "insertHPCI", 2, 25},
        {"7 IO6", 6, "insertHPCIX", 7, 27},
        {"5 IO4", 4, "insertZPCI", 5, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The board starts powered on with one cassette or card in the tree and a second one
        // pending, so both sorts have to be cleared.
        startFrom({{K::EXB_STATE_BASE + c.n, 3}, {K::SLOT1_STATE_BASE + c.n, 3}, {K::SLOT1_KIND_BASE + c.n, c.boardKind},
                   {sub(c.n, 0), 3}, {subKind(c.n, 0), c.subKind}, {sub(c.n, 1), 1}});
        // Only the insert fails; the remove that comes first in a refresh has already gone
        // through.
        control("fru_tree", std::string("fail ") + c.failingInsert + " 9 1");
        EXPECT_EQ(app_->handleRefreshFruNode(c.text), 9);
        EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_STATE_BASE + c.n), K::FRU_ABSENT);
        EXPECT_EQ(app_->getFRUStateEntry(K::SLOT1_KIND_BASE + c.n), K::NO_BOARD_TYPE);
        // All four places are checked, not just the two that were filled, so that a later board in
        // this slot inherits nothing.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(app_->getFRUStateEntry(sub(c.n, k)), K::FRU_ABSENT) << k;
            EXPECT_EQ(app_->getFRUStateEntry(subKind(c.n, k)), K::NO_BOARD_TYPE) << k;
        }
    }
}

TEST_F(Hotplug, FailedTreeCallsLeaveTheFRUsOwnEntries) {
    set({{K::CSB_STATE_BASE, 3}});
    control("fru_tree", "fail poweroffCSB 11 1");
    EXPECT_EQ(app_->handlePowerOffEvent("CS0"), 11);
    // The entry changes only after the tree accepted the call, so a refused power-off leaves the
    // CSB powered on.
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE), 3);

    // The CSB's SC is removed before the CSB's own remove fails.
    set({{K::SC_STATE_BASE, 2}});
    control("fru_tree", "fail removeCSB 12 1");
    EXPECT_EQ(app_->handleRemoveEvent("CS0"), 12);
    // The SC's removal is not rolled back when the CSB's fails: the entries show what the tree
    // accepted, SC gone and CSB still on.
    EXPECT_EQ(app_->getFRUStateEntry(K::SC_STATE_BASE), 0);
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE), 3);
    EXPECT_TRUE(notices_.seen().empty());
}

// A pending FRU may never have reached the tree; a tree that will not
// remove it must not leave it marked (every later insert would be pitched).
TEST_F(Hotplug, PendingFRUTheTreeWillNotRemoveIsClearedAnyway) {
    set({{K::SC_STATE_BASE + 1, K::FRU_INSERT_PENDING}});
    control("fru_tree", "fail removeSC 14 1");
    // The tree's result is still returned, although the entry is cleared.
    EXPECT_EQ(app_->handleRemoveEvent("SC1"), 14);
    EXPECT_EQ(app_->getFRUStateEntry(K::SC_STATE_BASE + 1), K::FRU_ABSENT);
}

TEST_F(Hotplug, WithoutTheTreeServiceTheTableStillChanges) {
    // With the service down, tree calls are left out and do not fail the event. The table goes on
    // tracking the hardware, but observers are not told.
    control("fru_tree", "down");
    set({{K::PS_STATE_BASE + 1, 3}});
    EXPECT_EQ(app_->handleRemoveEvent("PS1"), 0);
    EXPECT_EQ(app_->getFRUStateEntry(K::PS_STATE_BASE + 1), 0);
    EXPECT_EQ(app_->handleInsertEvent("EX2"), 0);
    EXPECT_EQ(app_->getFRUStateEntry(K::EXB_STATE_BASE + 2), K::FRU_POWERED_ON);
    // No SEEPROM probe without the tree to tell.
    ASSERT_EQ(ctl_->clearJournal(), 0);
    set({{K::SLOT0_STATE_BASE + 2, K::FRU_PRESENT}});
    // Index 613 + n is the slot 0 board of expander n. A CPU board's power-on normally probes
    // SEEPROMs to build the masks it gives the tree. The journal was emptied above, so a probe
    // made by this event would show.
    EXPECT_EQ(app_->handlePowerOnEvent("0 SB2"), 0);
    EXPECT_EQ(app_->getFRUStateEntry(K::SLOT0_STATE_BASE + 2), K::FRU_POWERED_ON);
    EXPECT_TRUE(ctl_->journalFor("nokd", 613 + 2).empty());
    EXPECT_TRUE(notices_.seen().empty());
    control("fru_tree", "up");
    // Calls left out while the service was down are not sent later.
    EXPECT_TRUE(tree().empty());
}

// ---- power-on ----

TEST_F(Hotplug, PowerOnEvents) {
    // In the HPCI+ sweep the recorded kind separates 3VX (27) from 3V (25) in places 0 to 2. Place
    // 3 takes only the 5V cassette, so it is inserted as one even though its kind entry was not
    // set.
    const TableCase cases[] = {
        // Nothing to power on: recording it on would pitch its insert.
        {"absent fan tray", {}, "FT1", 0, {}, {{1, 0}}, false},
        {"present fan tray", {{1, 2}}, "FT1", 0, {"poweronFanTray(1) = 0"}, {{1, 3}}, true},
        {"powered-off SC", {{K::SC_STATE_BASE, 4}}, "SC0", 0, {"poweronSC(0) = 0"}, {{K::SC_STATE_BASE, 3}}, true},
        // Waiting for its expander: recording it on would take it out of
        // the expander's sweep.
        {"pending KCPU", {{K::SLOT1_STATE_BASE + 7, 1}}, "4 IO7", 0, {}, {{K::SLOT1_STATE_BASE + 7, 1}}, false},
        {"already powered-on expander", {{K::EXB_STATE_BASE + 7, 3}}, "EX7", 0, {}, {{K::EXB_STATE_BASE + 7, 3}},
         false},
        {"HPCI+ board sweeps its cassettes by their places",
         {{K::SLOT1_STATE_BASE + 3, 2}, {sub(3, 0), 1}, {subKind(3, 0), 27}, {sub(3, 2), 1}, {subKind(3, 2), 25},
          {sub(3, 3), 1}},
         "7 IO3", 0,
         {"poweronHPCIX(3) = 0", "insert3VXCassHPCIX(3,0) = 0", "insert3VCassHPCIX(3,2) = 0",
          "insert5VCassHPCIX(3,0) = 0"},
         {{sub(3, 0), 3}, {sub(3, 2), 3}, {sub(3, 3), 3}}, true},
    };
    runTable(cases, &KIPDApp::handlePowerOnEvent);
}

// Bit i of a mask is set when SEEPROM i answered. A CPU board has 8 E-cache bits and 32 DIMM bits,
// a KCPU board 4 E-cache bits. Six refusing DIMMs clear the low six bits, 0xffffffff becoming
// 0xffffffc0, and a refusing E-cache 0 on a KCPU board turns 0xf into 0xe. The power-on reaches
// the tree whatever the masks say.
TEST_F(Hotplug, PresenceMasksTellWhichSeepromsAnswer) {
    struct Case {
        const char* what;
        platsim::FaultSpec fault;  // method < 0: none
        int power;                 // of the slot board
        const char* text;
        const char* op;
    };
    const Case cases[] = {
        {"every SEEPROM answers", {"nokd", 613 + 5, -2}, 1, "0 SB5", "poweronCPU(5,0xff,0xffffffff) = 0"},
        {"a board that is off answers nothing", {"nokd", 613 + 5, -2}, 0, "0 SB5", "poweronCPU(5,0x0,0x0) = 0"},
        {"E-cache modules refuse", {"nokd", 613 + 5, 122, platsim::FAULT_RESULT, 3, 8}, 1, "0 SB5",
         "poweronCPU(5,0x0,0xffffffff) = 0"},
        {"the first six DIMMs refuse", {"nokd", 613 + 5, 124, platsim::FAULT_RESULT, 3, 6}, 1, "0 SB5",
         "poweronCPU(5,0xff,0xffffffc0) = 0"},
        {"KCPU E-cache 0 refuses", {"nokd", 631 + 5, 156, platsim::FAULT_RESULT, 3, 1}, 1, "4 IO5",
         "poweronKCPU(5,0xe) = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_->resetFRUStateTable();
        // Faults stay in the simulator until they are cleared, so a leftover from one row would
        // change the masks of the next.
        ASSERT_EQ(ctl_->clearFaults(), 0);
        const bool slot0 = c.text[0] == '0';
        set({{slot0 ? K::SLOT0_STATE_BASE + 5 : K::SLOT1_STATE_BASE + 5, K::FRU_PRESENT}});
        // The power is set in each row, because an earlier row may have left the same board off.
        ASSERT_EQ(ctl_->setPower(slot0 ? 613 + 5 : 631 + 5, c.power ? hux::ON : hux::OFF), 0);
        // Rows without a fault carry exactly -2 as the method, and only that value is skipped
        // here.
        if (c.fault.method != -2) {
            ASSERT_EQ(ctl_->injectFault(c.fault), 0);
        }
        tree();
        EXPECT_EQ(app_->handlePowerOnEvent(c.text), 0);
        EXPECT_EQ(tree(), (Lines{c.op}));
        EXPECT_EQ(app_->getFRUStateEntry(slot0 ? K::SLOT0_STATE_BASE + 5 : K::SLOT1_STATE_BASE + 5), 3);
    }
}

// ---- the chassis host id ----

TEST_F(Hotplug, CSBPowerOnSendsTheChassisHostId) {
    ASSERT_EQ(app_->handlePowerOnEvent("CS0"), 0);
    Lines ids = hostIds();
    ASSERT_EQ(ids.size(), 1u);
    // source code priority time async "text"
    std::istringstream in(ids[0]);
    // The quoted text is read as one word, which works because the id contains no space.
    int source = 0, code = 0, priority = 0, async = 0;
    long long stamp = 0;
    std::string text;
    in >> source >> code >> priority >> stamp >> async >> text;
    EXPECT_EQ(source, 23);
    EXPECT_EQ(code, 18);
    EXPECT_EQ(priority, 3);
    EXPECT_GT(stamp, 0);
    EXPECT_EQ(async, 1);
    // The 7 bytes of the part number and the 6 of the serial number are joined without a
    // separator.
    EXPECT_EQ(text, "\"5014362A01234\"");

    // Already powered on: the event is pitched but the id is sent again,
    // and nobody is told.
    const auto noticesBefore = notices_.seen().size();
    ASSERT_EQ(app_->handlePowerOnEvent("CS0"), 0);
    // The count covers both events, since reading the frames does not clear them.
    EXPECT_EQ(hostIds().size(), 2u);
    EXPECT_EQ(notices_.seen().size(), noticesBefore);
}

TEST_F(Hotplug, HostIdStopsAtAZeroByteOfAField) {
    // The explicit length keeps the zero byte in the string. This record is found in place of the
    // one SetUp added under the same key.
    store_.add(word(CT_CENTERPLANE, 0, 0), manRec("CP", std::string("501\0", 4), "A01234"));
    EXPECT_EQ(app_->updateChassisHostId(), 0);
    Lines ids = hostIds();
    ASSERT_EQ(ids.size(), 1u);
    // The closing quote right after 501 shows that the serial number is not appended either.
    EXPECT_NE(ids[0].find(" \"501\""), std::string::npos) << ids[0];
}

TEST_F(Hotplug, UnreadableCenterplaneSendsNothingAndTheCSBStillPowersOn) {
    store_.fail(FakeContainerReader::OPEN, KIPD_READ_SEEPROM_FAILED);
    set({{K::CSB_STATE_BASE + 1, K::FRU_PRESENT}});
    // The host id is a side task of the power-on: its failure is not returned here, while a direct
    // call of updateChassisHostId does return it.
    EXPECT_EQ(app_->handlePowerOnEvent("CS1"), 0);
    EXPECT_EQ(app_->getFRUStateEntry(K::CSB_STATE_BASE + 1), K::FRU_POWERED_ON);
    EXPECT_TRUE(hostIds().empty());
}

// The container store reports some failures by throwing: they end the
// event like any other failure.
TEST_F(Hotplug, ThrownStoreFailuresAreResults) {
    // The last argument makes the store throw the failure rather than return it.
    store_.fail(FakeContainerReader::OPEN, KIPD_READ_SEEPROM_FAILED, true);
    EXPECT_EQ(app_->handleInsertEvent("2 IO3/C3V0"), KIPD_READ_SEEPROM_FAILED);
    EXPECT_EQ(app_->getFRUStateEntry(sub(3, 0)), K::FRU_ABSENT);
    EXPECT_EQ(app_->updateChassisHostId(), KIPD_READ_SEEPROM_FAILED);
    EXPECT_TRUE(hostIds().empty());
}

TEST_F(Hotplug, RefusedHostIdIsReportedToTheCaller) {
    control("zuvd", "result 17");
    EXPECT_EQ(app_->updateChassisHostId(), 17);
    // The frame did reach the service, which refused it afterwards, so one frame is recorded.
    EXPECT_EQ(hostIds().size(), 1u);
}

// ---- the kind mutexes ----

TEST_F(Hotplug, AKindMutexThatCannotBeTakenChangesNothing) {
    struct Case {
        const char* text;
        int (KIPDApp::*dispatch)(const char*);
        // The mutex is fetched through a function because it belongs to the application object of
        // the running test. An SC is guarded by its CSB's mutex and a slot board by its
        // expander's, so a child's event and its parent's insert exclude each other.
        pthread_mutex_t* (*mutex)(KIPDApp&);
        int entry;
        // Chosen so that the event would change this entry if the lock were taken; otherwise the
        // unchanged entry would prove nothing.
        int before;
    };
    const Case cases[] = {
        {"FT2", &KIPDApp::handleInsertEvent, [](KIPDApp& a) { return a.fanTrayMutex(); }, 2, 0},
        {"SC1", &KIPDApp::handleInsertEvent, [](KIPDApp& a) { return a.csbMutex(1); }, K::SC_STATE_BASE + 1, 0},
        {"7 IO3", &KIPDApp::handleInsertEvent, [](KIPDApp& a) { return a.expanderMutex(3); },
         K::SLOT1_STATE_BASE + 3, 0},
        {"PS1", &KIPDApp::handleRemoveEvent, [](KIPDApp& a) { return a.powerSupplyMutex(); }, K::PS_STATE_BASE + 1, 2},
        {"EX9", &KIPDApp::handlePowerOffEvent, [](KIPDApp& a) { return a.expanderMutex(9); }, K::EXB_STATE_BASE + 9, 3},
        {"FT5", &KIPDApp::handlePowerOffEvent, [](KIPDApp& a) { return a.fanTrayMutex(); }, 5, 3},
        {"CS0", &KIPDApp::handlePowerOnEvent, [](KIPDApp& a) { return a.csbMutex(0); }, K::CSB_STATE_BASE, 2},
    };
    // All locking of the application now goes through lockFailingOne, which refuses just the mutex
    // picked for the row.
    app_->setLockFunctionForTest(lockFailingOne);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app_->resetFRUStateTable();
        app_->setFRUStateEntry(c.entry, c.before);
        gFailingMutex = c.mutex(*app_);
        EXPECT_EQ((app_.get()->*c.dispatch)(c.text), KIPD_PTHREAD_MUTEX_LOCK_FAILED);
        EXPECT_EQ(app_->getFRUStateEntry(c.entry), c.before);
        EXPECT_TRUE(tree().empty());
        // The mutex is not left held by anyone.
        ASSERT_EQ(pthread_mutex_trylock(gFailingMutex), 0);
        pthread_mutex_unlock(gFailingMutex);
    }
    EXPECT_TRUE(notices_.seen().empty());
}

// The dump lines are the outside view of the table: each change is
// followed by the lines of the kinds it touched.
TEST_F(Hotplug, ChangesAreFollowedByTheirKindsDumpLines) {
    std::mutex m;
    Lines traced;
    setMsgCaptureHook([&](const MsgCapture& c) {
        std::lock_guard<std::mutex> lock(m);
        // Only messages with id 0 are kept, which are the plain trace lines compared below.
        if (c.id == 0) traced.push_back(c.text);
    });
    // Searches all lines gathered so far, so a line found once stays found. A check that a line is
    // missing has to come before the step that produces it.
    auto saw = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& t : traced)
            if (t == line) return true;
        return false;
    };
    EXPECT_EQ(app_->handleInsertEvent("SCPER1"), 0);
    EXPECT_TRUE(saw("Needed CSB is not present, SCPer set to Insert Pending, slot: 1"));
    EXPECT_TRUE(saw("SC Per 1 is in state: 1"));
    set({{K::SLOT1_STATE_BASE + 4, 3}, {K::SLOT1_KIND_BASE + 4, 5}, {sub(4, 1), 3}, {subKind(4, 1), 28}});
    EXPECT_EQ(app_->handleRemoveEvent("5 IO4/PARS1"), 0);
    EXPECT_TRUE(saw("Removing ZPCI Optlink, slot: 4, board slot: 1"));
    // The dump is written after the entry is cleared, so it already shows type 41 and state 0.
    EXPECT_TRUE(saw("IO4, sub-FRU 1 of type 41 is in state: 0"));
    EXPECT_EQ(app_->handleRemoveEvent("5 IO4/C3V"), 0);
    EXPECT_TRUE(saw("ZPCI, C3V is already removed, pitching remove, slot: 4, "));
    EXPECT_EQ(app_->handlePowerOffEvent("FT0"), 0);
    EXPECT_TRUE(saw("Fan Tray is not present, pitching power off event, slot: 0"));
    // A pitched event changes nothing. This has to be checked now, because the power-off below
    // writes this very line.
    EXPECT_FALSE(saw("Fan Tray 0 is in state: 4"));
    set({{0, K::FRU_PRESENT}});
    EXPECT_EQ(app_->handlePowerOffEvent("FT0"), 0);
    EXPECT_TRUE(saw("Powering off Fan Tray, slot: 0"));
    EXPECT_TRUE(saw("Fan Tray 0 is in state: 4"));
    EXPECT_EQ(app_->handlePowerOffEvent("FT0"), 0);
    EXPECT_TRUE(saw("Fan Tray is already powered off, pitching power off event, slot:  0"));
    // The hook refers to locals of this test and must be taken out before they go out of scope.
    setMsgCaptureHook({});
}

// A child announced while its parent is being inserted is either seen by
// the parent's sweep or finds the parent present: it is never left pending.
TEST_F(Hotplug, ChildAnnouncedDuringItsParentsInsertIsNotLost) {
    // The order of the threads differs from round to round. If the SC comes first, it is marked
    // pending and the CSB's sweep inserts it; if the CSB comes first, the SC finds it powered on.
    // Both orders must end in the same state.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        app_->resetFRUStateTable();
        std::thread parent([this] { EXPECT_EQ(app_->handleInsertEvent("CS1"), 0); });
        std::thread child([this] { EXPECT_EQ(app_->handleInsertEvent("SC1"), 0); });
        // Both threads are joined before the entry is read, so the check sees the final state of
        // the round.
        parent.join();
        child.join();
        EXPECT_EQ(app_->getFRUStateEntry(K::SC_STATE_BASE + 1), K::FRU_POWERED_ON);
    }
}

// The per-kind insert handlers themselves keep the parent rule: a FRU whose
// parent does not hold it (absent, or a dark board for a cassette) is not
// inserted; an absent one is left insert pending, a pending one stays so.
TEST_F(Hotplug, InsertHandlersLeaveAFRUWhoseParentDoesNotHoldItPending) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> before;
        // The handlers take different argument types, so each row wraps its own call. The last
        // argument, NO, asks for an ordinary insert and not a rebuild.
        std::function<int(KIPDApp&)> insert;
        int entry;
    };
    const Case cases[] = {
        {"CPU board of an absent expander", {}, [](KIPDApp& a) { return a.handleInsertCPU(hux::ExpNum(2), hux::NO); },
         K::SLOT0_STATE_BASE + 2},
        {"pending CPU board of an absent expander", {{K::SLOT0_STATE_BASE + 2, 1}},
         [](KIPDApp& a) { return a.handleInsertCPU(hux::ExpNum(2), hux::NO); }, K::SLOT0_STATE_BASE + 2},
        {"SC of an absent CSB", {}, [](KIPDApp& a) { return a.handleInsertSC(hux::CSB1, hux::NO); },
         K::SC_STATE_BASE + 1},
        {"HPCI board of an absent expander", {}, [](KIPDApp& a) { return a.handleInsertHPCI(hux::ExpNum(3), hux::NO); },
         K::SLOT1_STATE_BASE + 3},
        {"cassette of a board powered off",
         {{K::EXB_STATE_BASE + 3, 3}, {K::SLOT1_STATE_BASE + 3, 4}, {K::SLOT1_KIND_BASE + 3, 2}},
         [](KIPDApp& a) { return a.handleInsert3VCassHPCI(hux::ExpNum(3), hux::C3VPCINum(1), hux::NO); }, sub(3, 1)},
        {"cassette of an absent board", {},
         [](KIPDApp& a) { return a.handleInsert5VCassHPCI(hux::ExpNum(3), hux::C5VPCINum(0), hux::NO); }, sub(3, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startFrom(c.before);
        // Waiting for a parent counts as success, for a FRU that was absent and for one already
        // pending.
        EXPECT_EQ(c.insert(*app_), 0);
        EXPECT_TRUE(tree().empty());
        EXPECT_EQ(app_->getFRUStateEntry(c.entry), K::FRU_INSERT_PENDING);
    }
}

}  // namespace
