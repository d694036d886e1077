// The event entry of kipd: which FRU an event text names for each
// dispatcher, how frames are routed and refused, the state dumps, the door
// liveness test and the start-up without services.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"
#include "FruTreeRecorder.h"
#include "HUXEventFrame.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDFRUSelect.h"
#include "MsgIds.h"
#include "MsgLib.h"

namespace {

using D = FRUDispatcher;
using F = SelectedFRU;

// ---- the selection rule ----

struct SelectCase {
    // A row for a refused text can stop after the empty fru, since the fields behind it are
    // compared only when a selection exists.
    const char* text;
    D dispatcher;
    std::optional<F> fru;  // nothing: refused
    int number = 0;
    int sub = 0;
    // The number leading the text, kept even when a unit word decides the FRU: "5 FT3" selects fan
    // tray 3 and still reports kind 5. Without a leading number it is COMP_NONE.
    int boardKind = COMP_NONE;
};

const SelectCase kSelectCases[] = {
    // Unit words win whatever the board kind, in every dispatcher.
    {"EX7", D::INSERT, F::EXPANDER, 7},
    {"EX7", D::REMOVE, F::EXPANDER, 7},
    {"EX7", D::POWER_ON, F::EXPANDER, 7},
    {"EX7", D::POWER_OFF, F::EXPANDER, 7},
    {"ft3", D::INSERT, F::FAN_TRAY, 3},
    {"5 FT3", D::POWER_ON, F::FAN_TRAY, 3, 0, 5},
    {"PS5", D::REMOVE, F::POWER_SUPPLY, 5},
    {"CS1", D::INSERT, F::CSB, 1},
    {"SC0", D::POWER_OFF, F::SC, 0},
    {"SCPER1", D::INSERT, F::SC_PER, 1},
    // A leading kind selects the slot board; "io" is needed for HPCI/HPCI+.
    {"2 IO3", D::INSERT, F::HPCI, 3, 0, 2},
    {"7 IO17", D::POWER_ON, F::HPCIX, 17, 0, 7},
    {"0 SB5", D::INSERT, F::CPU, 5, 0, 0},
    {"0 IO5", D::REMOVE, F::CPU, 5, 0, 0},
    {"4 IO2", D::POWER_OFF, F::KCPU, 2, 0, 4},
    {"6 SB2", D::INSERT, F::SPCI, 2, 0, 6},
    {"5 IO4", D::INSERT, F::ZPCI, 4, 0, 5},
    // Power events with kind 5 take the ZPCI board whatever the word.
    {"5 IO4/C3V", D::POWER_ON, F::ZPCI, 4, 0, 5},
    {"5 IO4/PARS1", D::POWER_OFF, F::ZPCI, 4, 1, 5},
    // Cassettes and cards only for insert and remove.
    {"5 IO4/C3V", D::INSERT, F::ZPCI_3V_CASS, 4, 0, 5},
    {"5 IO4/C5V", D::REMOVE, F::ZPCI_5V_CASS, 4, 0, 5},
    {"5 IO4/PARS1", D::INSERT, F::ZPCI_OPTLINK, 4, 1, 5},
    {"2 IO3/C3V1", D::INSERT, F::HPCI_3V_CASS, 3, 1, 2},
    {"2 IO3/C5V1", D::REMOVE, F::HPCI_5V_CASS, 3, 1, 2},
    {"7 IO3/C3V2", D::INSERT, F::HPCIX_3V_CASS, 3, 2, 7},
    {"7 IO3/C5V", D::INSERT, F::HPCIX_5V_CASS, 3, 0, 7},
    {"2 IO3/C3V1", D::POWER_ON, std::nullopt},
    {"7 IO3/C5V", D::POWER_OFF, std::nullopt},
    // The name is the next word; what follows it is not looked at.
    {"  EX7", D::INSERT, F::EXPANDER, 7},
    {"2IO3", D::INSERT, F::HPCI, 3, 0, 2},
    {"EX7 trailing words", D::INSERT, F::EXPANDER, 7},
    // Refused texts.
    {"", D::INSERT, std::nullopt},
    {"   ", D::INSERT, std::nullopt},
    {"io3", D::INSERT, std::nullopt},          // "io" without a board kind
    {" 2 IO3", D::INSERT, std::nullopt},       // a leading blank: no board kind, "2" is the name
    {"2", D::INSERT, std::nullopt},
    {"99999999999 IO3", D::INSERT, std::nullopt},
    {"EX18", D::INSERT, std::nullopt},
    {"FT8", D::INSERT, std::nullopt},
    {"FT-1", D::INSERT, std::nullopt},
    {"CS2", D::REMOVE, std::nullopt},
    {"2 IO3/C3V2", D::INSERT, std::nullopt},   // an HPCI board has 3V cassettes 0 and 1
    {"7 IO3/C5V1", D::INSERT, std::nullopt},   // an HPCI+ board has one 5V cassette
    {"7 IO3/C3V3", D::INSERT, std::nullopt},
    {"5 IO3/PARS2", D::INSERT, std::nullopt},
    {"5 FT", D::INSERT, std::nullopt},
    {"5 EX3", D::INSERT, F::EXPANDER, 3, 0, 5},
    {"5 SB3", D::INSERT, std::nullopt},        // kind 5 needs io, c3v, c5v or pars to insert
    {"9 IO3", D::INSERT, std::nullopt},
    {"SB3", D::INSERT, std::nullopt},
    {"2 IO3/PARS0", D::INSERT, std::nullopt},
};

TEST(FRUSelection, TextsSelectTheirFRUOrAreRefused) {
    for (const SelectCase& c : kSelectCases) {
        // The rows share one test body, so the trace is what tells which text and dispatcher
        // failed.
        SCOPED_TRACE(std::string("text \"") + c.text + "\" dispatcher " + std::to_string(static_cast<int>(c.dispatcher)));
        std::optional<FRUSelection> sel = selectFRU(c.text, c.dispatcher);
        // This has to end the test on a mismatch, because the lines below dereference both
        // optionals. Rows where both are empty move on at the next line.
        ASSERT_EQ(sel.has_value(), c.fru.has_value());
        if (!sel) continue;
        // For "7 IO3/C3V2" on insert the four values are HPCIX_3V_CASS, number 3 from the slot,
        // sub 2 from the digit after the cassette word, and kind 7.
        EXPECT_EQ(sel->fru, *c.fru);
        EXPECT_EQ(sel->number, c.number);
        EXPECT_EQ(sel->sub, c.sub);
        EXPECT_EQ(sel->boardKind, c.boardKind);
    }
}

TEST(FRUSelection, NullAndOversizedTextsAreRefused) {
    EXPECT_FALSE(selectFRU(nullptr, D::INSERT));
    // Text after the first word is otherwise ignored, and "EX7 trailing words" is accepted, so the
    // 5003 characters here are refused for their length alone.
    std::string longText = "EX7" + std::string(5000, ' ');
    EXPECT_FALSE(selectFRU(longText.c_str(), D::INSERT));
}

// A cassette's component carries its board as carrier, so that its SEEPROM
// can be found.
TEST(FRUSelection, SubUnitComponentsCarryTheirBoardKind) {
    // The text splits into kind 7, slot 3 and 3V cassette 2. The component's own type is the
    // cassette, while kind 7 survives only as the carrier.
    std::optional<FRUSelection> sel = selectFRU("7 IO3/C3V2", D::INSERT);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->component.getLocation(), LOC_SLOT1);
    EXPECT_EQ(sel->component.getType(), COMP_C3V_CASSETTE);
    EXPECT_EQ(sel->component.getNumber(), 3);
    EXPECT_EQ(sel->component.getSub(0), 2);
    EXPECT_EQ(sel->component.getCarrier(), COMP_HPCIX_BOARD);
}

struct PositionCase {
    F fru;
    int sub;
    // The place among the four sub-unit entries of a slot, or -1 when the FRU has no such sub-unit
    // or is not a sub-unit at all.
    int position;
};

// 3V cassettes come first and 5V cassettes follow, so the 5V offset depends on the board: HPCI 5V
// cassette 1 is at 2 + 1 = 3, and the single HPCI+ 5V cassette is at 3 behind three 3V ones. On
// ZPCI the two PARS units take 0 and 1. HPCI 3V cassette 2 must give -1, since place 2 already
// belongs to 5V cassette 0.
const PositionCase kPositions[] = {
    {F::HPCI_3V_CASS, 0, 0},  {F::HPCI_3V_CASS, 1, 1},  {F::HPCI_5V_CASS, 0, 2},  {F::HPCI_5V_CASS, 1, 3},
    {F::HPCIX_3V_CASS, 0, 0}, {F::HPCIX_3V_CASS, 1, 1}, {F::HPCIX_3V_CASS, 2, 2}, {F::HPCIX_5V_CASS, 0, 3},
    {F::ZPCI_OPTLINK, 0, 0},  {F::ZPCI_OPTLINK, 1, 1},  {F::ZPCI_3V_CASS, 0, 2},  {F::ZPCI_5V_CASS, 0, 3},
    {F::HPCI_3V_CASS, 2, -1}, {F::HPCIX_3V_CASS, 3, -1}, {F::ZPCI_OPTLINK, 2, -1}, {F::EXPANDER, 0, -1},
};

TEST(FRUSelection, SubUnitsKeepOnePlaceEach) {
    for (const PositionCase& c : kPositions) {
        EXPECT_EQ(subUnitPosition(c.fru, c.sub), c.position)
            << "fru " << static_cast<int>(c.fru) << " sub " << c.sub;
    }
}

TEST(FRUSelection, StateEntriesStayInsideTheirGroup) {
    struct EntryCase {
        const char* text;
        int entry;
    };
    // Nearly all rows use the highest number of their group, where an index that is off by one
    // would land in a neighbouring group. "7 IO17/C5V" has sub 0 but place 3, so the entry is
    // subStateIndex(17, 3) and not (17, 0).
    const EntryCase cases[] = {
        {"FT7", KIPDApp::ftStateIndex(7)},          {"PS5", KIPDApp::psStateIndex(5)},
        {"EX17", KIPDApp::exbStateIndex(17)},       {"CS1", KIPDApp::csbStateIndex(1)},
        {"SC1", KIPDApp::scStateIndex(1)},          {"SCPER1", KIPDApp::scPerStateIndex(1)},
        {"0 SB17", KIPDApp::slot0StateIndex(17)},   {"2 IO17", KIPDApp::slot1StateIndex(17)},
        {"7 IO17/C5V", KIPDApp::subStateIndex(17, 3)}, {"2 IO0/C5V1", KIPDApp::subStateIndex(0, 3)},
    };
    for (const EntryCase& c : cases) {
        std::optional<FRUSelection> sel = selectFRU(c.text, D::INSERT);
        // Ends the test before an empty selection is dereferenced below.
        ASSERT_TRUE(sel) << c.text;
        EXPECT_EQ(stateEntryOf(*sel), c.entry) << c.text;
    }
}

// ---- the application object ----

class KIPDEventFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kipd-event-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        huxSetRuntimeDir(dir_.c_str());
        app_ = std::make_unique<KIPDApp>("KIPD", KIPDApp::NUM_DOOR_OBJECTS);
        // The hook keeps a pointer to this fixture, so it must be removed before the fixture goes
        // away. The lock lets messages arrive from threads other than the one running the test.
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(m);
        });
    }
    void TearDown() override {
        // Removed first, so messages logged while the application is destroyed no longer reach
        // log_.
        setMsgCaptureHook({});
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Swapping empties the log, so each call returns only what was logged since the previous one.
    // The tests also call it just to discard earlier messages before the step they measure.
    std::vector<MsgCapture> takeLog() {
        std::lock_guard<std::mutex> lock(logMutex_);
        std::vector<MsgCapture> out;
        out.swap(log_);
        return out;
    }
    // Drains the log like takeLog(), so ids and severities of these messages cannot be looked up
    // afterwards.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : takeLog()) out.push_back(m.text);
        return out;
    }
    bool logged(int id) {
        for (const auto& m : takeLog())
            if (m.id == id) return true;
        return false;
    }

    std::string dir_;
    std::unique_ptr<KIPDApp> app_;
    std::mutex logMutex_;
    std::vector<MsgCapture> log_;
};

struct RouteCase {
    int source;
    int code;
    // A null text matters only where a dispatcher would need it: source 22 with code 0 is refused
    // for it, while source 22 with code 7 returns 0 without an error.
    const char* text;  // nullptr: a frame without a text
    int result;
    int loggedId;      // the error logged, 0 for none
};

// Frames that no dispatcher handles: their results and messages.
const RouteCase kRoutes[] = {
    {99, 0, "EX3", KIPD_UNKNOWN_EVENT_SOURCE, KIPD_UNKNOWN_EVENT_SOURCE},
    {0, 0, "EX3", KIPD_UNKNOWN_EVENT_SOURCE, KIPD_UNKNOWN_EVENT_SOURCE},
    {23, 18, "x", KIPD_UNKNOWN_EVENT_SOURCE, KIPD_UNKNOWN_EVENT_SOURCE},
    {3, 7, "EX3", KIPD_UNKNOWN_EVENT_CODE, KIPD_UNKNOWN_EVENT_CODE},
    {3, -1, "EX3", KIPD_UNKNOWN_EVENT_CODE, KIPD_UNKNOWN_EVENT_CODE},
    {3, 0, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {3, 1, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {3, 2, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {3, 3, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {21, 0, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {22, 0, nullptr, KIPD_NO_EVENT_TEXT, KIPD_NO_EVENT_TEXT},
    {21, 1, "FT0", 0, 0},
    {22, 7, nullptr, 0, 0},
};

TEST_F(KIPDEventFixture, FramesNoDispatcherTakesAreAnsweredAndLogged) {
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " code " + std::to_string(c.code));
        HUXEventFrame frame(c.source, c.code, c.text);
        // Drops the messages of the previous row, which would otherwise be counted for this one.
        takeLog();
        EXPECT_EQ(app_->handleEvent(&frame), c.result);
        const std::vector<MsgCapture> log = takeLog();
        bool found = false;
        for (const auto& m : log) {
            // Messages with id 0 are plain trace lines and may appear in any row. In a row that
            // expects no error, loggedId is 0, so any message with an id fails the comparison
            // below.
            if (m.id != 0) {
                EXPECT_EQ(m.id, c.loggedId) << m.text;
                EXPECT_EQ(m.severity, MSG_ERROR);
                found = true;
            }
        }
        EXPECT_EQ(found, c.loggedId != 0);
    }
}

TEST_F(KIPDEventFixture, MonitorEventsLogTheirReceiptLine) {
    struct Receipt {
        int code;
        const char* text;
        const char* line;
    };
    // The lines are compared exactly, including the blank before the bracket that the insert line
    // lacks. The "FT%s%n" row shows that the event text is printed as data and not used as a
    // format, and a null text is printed as "(none)" inside the line's own brackets.
    const Receipt receipts[] = {
        {0, "EX3", "received QVAD_EVENT_COMPONENT_INSERT event(EX3)"},
        {1, "EX3", "received QVAD_EVENT_COMPONENT_REMOVE event (EX3)"},
        {2, "2 IO3", "received QVAD_EVENT_BOARD_POWER_ON event (2 IO3)"},
        {3, "FT%s%n", "received QVAD_EVENT_BOARD_POWER_OFF event (FT%s%n)"},
        {0, nullptr, "received QVAD_EVENT_COMPONENT_INSERT event((none))"},
    };
    for (const Receipt& r : receipts) {
        HUXEventFrame frame(3, r.code, r.text);
        takeLog();
        app_->handleEvent(&frame);
        const std::vector<std::string> lines = texts();
        ASSERT_FALSE(lines.empty());
        // Only the first message is fixed: the receipt line comes before whatever the dispatcher
        // logs, and the result of the event does not matter here.
        EXPECT_EQ(lines.front(), r.line);
    }
}

TEST_F(KIPDEventFixture, ATextNamingNoFRUIsLoggedWithTheText) {
    FRUSelection sel;
    // Kind 9 matches no slot board and "IO" is no unit word, so nothing can be selected. The
    // message has to quote the text so that the log shows which event was dropped.
    EXPECT_EQ(app_->selectEventFRU("9 IO3", D::INSERT, sel), KIPD_INVALID_FRU_TYPE);
    const std::vector<MsgCapture> log = takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, KIPD_INVALID_FRU_TYPE);
    EXPECT_NE(log[0].text.find("9 IO3"), std::string::npos) << log[0].text;
    // Reuses the same selection object after the refusal, so a successful call must fill it in
    // completely.
    EXPECT_EQ(app_->selectEventFRU("EX4", D::REMOVE, sel), 0);
    EXPECT_EQ(sel.fru, F::EXPANDER);
    EXPECT_EQ(sel.number, 4);
}

TEST_F(KIPDEventFixture, DumpsShowEveryEntryOfTheirKind) {
    // Entries in the middle and at the end of their groups are set and their neighbours left at
    // reset, so the dumps show both the set values and the defaults.
    app_->setFRUStateEntry(KIPDApp::slot0StateIndex(3), KIPDApp::FRU_POWERED_ON);
    app_->setFRUStateEntry(KIPDApp::slot0KindIndex(3), COMP_CPU_BOARD);
    app_->setFRUStateEntry(KIPDApp::subStateIndex(5, 2), KIPDApp::FRU_POWERED_ON);
    app_->setFRUStateEntry(KIPDApp::subKindIndex(5, 2), COMP_C5V_CASSETTE);
    app_->setFRUStateEntry(KIPDApp::ftStateIndex(7), KIPDApp::FRU_POWERED_OFF);
    takeLog();

    app_->dumpSlot0FRUState();
    std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), 2u * KIPDApp::NUM_EXPANDERS);
    EXPECT_EQ(lines[6], "Slot0 3 is in state: 3");
    EXPECT_EQ(lines[7], "Slot0 3 is type:     0");
    EXPECT_EQ(lines[8], "Slot0 4 is in state: 0");
    EXPECT_EQ(lines[9], "Slot0 4 is type:     41");

    app_->dumpCassFRUState();
    lines = texts();
    ASSERT_EQ(lines.size(), 4u * KIPDApp::NUM_EXPANDERS);
    EXPECT_EQ(lines[5 * 4 + 2], "IO5, sub-FRU 2 of type 26 is in state: 3");
    EXPECT_EQ(lines[5 * 4 + 3], "IO5, sub-FRU 3 of type 41 is in state: 0");

    app_->dumpFTFRUState();
    lines = texts();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Fan Tray 0 is in state: 0");
    EXPECT_EQ(lines[7], "Fan Tray 7 is in state: 4");

    struct Dump {
        // A member pointer lets one loop call the remaining dumps.
        void (KIPDApp::*dump)();
        const char* first;
        std::size_t count;
    };
    // The counts are one line for each unit, except for Slot1, which prints state and type for 18
    // slots and so has 36.
    const Dump dumps[] = {
        {&KIPDApp::dumpPSFRUState, "Power Supply 0 is in state: 0", 6},
        {&KIPDApp::dumpCSBFRUState, "CSB 0 is in state: 0", 2},
        {&KIPDApp::dumpEXBFRUState, "Expander 0 is in state: 0", 18},
        {&KIPDApp::dumpSCFRUState, "SC 0 is in state: 0", 2},
        {&KIPDApp::dumpSCPerFRUState, "SC Per 0 is in state: 0", 2},
        {&KIPDApp::dumpSlot1FRUState, "Slot1 0 is in state: 0", 36},
    };
    for (const Dump& d : dumps) {
        (app_.get()->*d.dump)();
        lines = texts();
        ASSERT_EQ(lines.size(), d.count) << d.first;
        EXPECT_EQ(lines[0], d.first);
    }
}

// Without the FRU tree service and the environmental monitor the table stays
// reset, nothing is rebuilt and the mutexes are free.
TEST_F(KIPDEventFixture, StartUpWithoutServicesRebuildsNothing) {
    // initKIPD is called with every mutex held, as the start-up path expects, and must have
    // released them by the time it returns.
    ASSERT_EQ(app_->lockAllMutex(), 0);
    app_->initKIPD();
    const std::vector<std::string> lines = texts();
    // Exactly one line: a start-up that went on to a rebuild would log more.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "initKIPD: VORMD & QVAD both not up, done");
    for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) {
        pthread_mutex_t* m = app_->fruKindMutex(n);
        // Taking the mutex proves it is free; it is given back at once so that the teardown finds
        // none held.
        ASSERT_EQ(pthread_mutex_trylock(m), 0) << n;
        pthread_mutex_unlock(m);
    }
}

class NullService : public DoorService {
public:
    // The door test only needs a server that exists, so every call is answered with 0.
    void methodDispatch() override { setReturn(0); }
};

TEST_F(KIPDEventFixture, CheckDoorOKIsTrueOnlyForALiveServer) {
    const std::string file = dir_ + "/plain";
    std::ofstream(file) << "x";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string live = dir_ + "/live-door";
    // Declared before the server, so it is destroyed after it and the server never holds a pointer
    // to a dead service.
    NullService service;
    DoorServer server(live.c_str());
    ASSERT_EQ(server.registerObj(0, &service), 0);
    ASSERT_EQ(server.doorCreate(), 0);

    EXPECT_FALSE(KIPDApp::checkDoorOK(nullptr));
    EXPECT_FALSE(KIPDApp::checkDoorOK((dir_ + "/missing").c_str()));
    EXPECT_FALSE(KIPDApp::checkDoorOK(file.c_str()));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so this case
    // also shows that the check returns.
    EXPECT_FALSE(KIPDApp::checkDoorOK(fifo.c_str()));
    EXPECT_FALSE(KIPDApp::checkDoorOK(dir_.c_str()));
    // The five paths before this one include three that exist but are no doors, so existence alone
    // is not enough for a true result.
    EXPECT_TRUE(KIPDApp::checkDoorOK(live.c_str()));
    server.doorRevoke();
    // Same path as two lines up: the answer follows the running server, not the name.
    EXPECT_FALSE(KIPDApp::checkDoorOK(live.c_str()));
}

pthread_mutex_t* gRefusedMutex = nullptr;
// Refuses without locking, so the fan tray mutex is still free after the failing case and the next
// case can take it.
int lockRefusingOne(pthread_mutex_t* m) { return m == gRefusedMutex ? EINVAL : pthread_mutex_lock(m); }

// A refresh is a remove and then an insert of the same FRU; a remove that
// fails ends it before the insert.
TEST_F(KIPDEventFixture, RefreshInsertsOnlyAfterASuccessfulRemove) {
    struct Case {
        const char* what;
        int stateBefore;
        bool lockFails;
        // Whether the insert half is expected to run, judged by its trace line and not by the
        // result of the event.
        bool inserted;
    };
    // An absent tray has nothing to remove, and that counts as a successful remove, so the insert
    // still follows. The powered-on case starts from a state other than FRU_PRESENT, so finding
    // FRU_PRESENT afterwards proves that the refresh wrote the entry.
    const Case cases[] = {
        {"present fan tray, remove fails", KIPDApp::FRU_PRESENT, true, false},
        {"absent fan tray", KIPDApp::FRU_ABSENT, false, true},
        {"present fan tray", KIPDApp::FRU_POWERED_ON, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_->setFRUStateEntry(KIPDApp::ftStateIndex(0), c.stateBefore);
        // Only the first case makes a lock fail; with null the same lock function passes each
        // mutex through.
        gRefusedMutex = c.lockFails ? app_->fanTrayMutex() : nullptr;
        app_->setLockFunctionForTest(lockRefusingOne);
        takeLog();
        // Source 21 with code 0 is the refresh event, and "FT0" uses entry 0 of the fan tray
        // states.
        HUXEventFrame frame(21, 0, "FT0");
        const int result = app_->handleEvent(&frame);
        bool insertRan = false;
        for (const std::string& line : texts())
            if (line == "Inserting Fan Tray, slot: 0") insertRan = true;
        EXPECT_EQ(insertRan, c.inserted);
        if (c.lockFails) {
            EXPECT_EQ(result, KIPD_PTHREAD_MUTEX_LOCK_FAILED);
            // The lock failed before anything was changed, so the tray keeps its earlier state
            // instead of being left half removed.
            EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::ftStateIndex(0)), c.stateBefore);
        } else {
            EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::ftStateIndex(0)), KIPDApp::FRU_PRESENT);
        }
    }
    // The global outlives the fixture, so it must not keep pointing at a mutex of an application
    // that is about to be destroyed.
    gRefusedMutex = nullptr;
    app_->setLockFunctionForTest(pthread_mutex_lock);
}

// Start-up with the FRU tree service up and the environmental monitor
// down: the tree is destroyed and nothing rebuilt; when the destruction
// fails the failure is logged. Either way the mutexes are released.
TEST_F(KIPDEventFixture, StartUpWithOnlyTheTreeServiceDestroysTheTree) {
    struct Case {
        const char* what;
        // What the tree service answers to destroyFRUTree; a value other than 0 is a failure.
        int destroyResult;
        const char* line;  // the trace line expected, or nullptr
    };
    const Case cases[] = {
        {"destruction works", 0, "initKIPD: Normal KIPD bringup detected"},
        {"destruction fails", 4242, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each case gives an empty journal. It is declared before the server,
        // so the server is destroyed first and does not outlive the object registered with it.
        FruTreeRecorder tree;
        if (c.destroyResult != 0) tree.injectResult("destroyFRUTree", c.destroyResult, 1);
        DoorServer server(FRU_EVENT_DOOR);
        ASSERT_EQ(server.registerObj(0, &tree), 0);
        ASSERT_EQ(server.doorCreate(), 0);
        // A value other than the reset one, so that the check for FRU_ABSENT below shows that
        // initKIPD cleared the table in both cases.
        app_->setFRUStateEntry(KIPDApp::exbStateIndex(4), KIPDApp::FRU_POWERED_ON);

        ASSERT_EQ(app_->lockAllMutex(), 0);
        takeLog();
        app_->initKIPD();
        // Collected before the door is revoked, so only messages from the start-up are judged.
        const std::vector<MsgCapture> log = takeLog();
        server.doorRevoke();

        const std::vector<FruTreeRecorder::Entry> calls = tree.journal();
        // One call in total: a failed destruction is not tried again, and no other tree call
        // follows in either case.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, "destroyFRUTree");
        bool lineSeen = false, failureLogged = false, rebuilt = false;
        for (const auto& m : log) {
            if (c.line && m.text == c.line) lineSeen = true;
            if (m.id == KIPD_RESET_FRU_TREE_FAILED) failureLogged = true;
            if (m.text.find("Doing Rebuild") != std::string::npos) rebuilt = true;
        }
        EXPECT_EQ(lineSeen, c.line != nullptr);
        // Any failure of the tree call is logged under KIPD_RESET_FRU_TREE_FAILED, while the
        // start-up itself carries on and still resets the table.
        EXPECT_EQ(failureLogged, c.destroyResult != 0);
        EXPECT_FALSE(rebuilt);
        EXPECT_EQ(app_->getFRUStateEntry(KIPDApp::exbStateIndex(4)), KIPDApp::FRU_ABSENT);
        // A mutex left held by the first case would block the second one forever in lockAllMutex,
        // so the release is checked inside the loop.
        for (int n = 0; n < KIPDApp::NUM_FRU_KIND_MUTEXES; ++n) {
            pthread_mutex_t* m = app_->fruKindMutex(n);
            ASSERT_EQ(pthread_mutex_trylock(m), 0) << n;
            pthread_mutex_unlock(m);
        }
    }
}

}  // namespace
