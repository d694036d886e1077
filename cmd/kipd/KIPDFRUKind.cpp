// The FRU-kind table and the lookups the handlers make in it.
#include "KIPDFRUKind.h"

#include <array>
#include <memory>

#include "ContainerType.h"
#include "KIPDApp.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"

namespace kipd {

namespace {

using App = KIPDApp;
using Op = FRUTreeOp;

// ---- the environmental monitor's word on whether a FRU is powered ----

int fanTrayOn(QvadDataServiceProxy& q, int n, int, bool& on) {
    FanTrayState record;
    int rc = q.getFanTrayStateData(static_cast<unsigned>(n), record);
    // Starting from OFF makes a failed query report the tray as not powered, together with the
    // error code. boardOn differs: it leaves `on` as the caller set it.
    hux::OnOff state = hux::OFF;
    if (rc == 0) record.getPowerState(state);
    on = state == hux::ON;
    return rc;
}

// The bulk supply's record is asked for its unit state, not for a power state: PASS counts as
// powered on, and anything else, a failed query included, counts as off.
int powerSupplyOn(QvadDataServiceProxy& q, int n, int, bool& on) {
    BulkPowerSupplyState record;
    int rc = q.getBulkPowerStateData(static_cast<unsigned>(n), record);
    hux::PassFail state = hux::FAIL;
    if (rc == 0) record.getUnitState(state);
    on = state == hux::PASS;
    return rc;
}

// The record type and the query are template arguments, so each instantiation is an ordinary
// function with the signature the table's power-query column needs, and one body serves the
// expander, SC, SCPER and CPU rows. On failure `on` is not written, so a caller has to initialise
// it, as recordPower does with false.
template <class Record, int (QvadDataServiceProxy::*Query)(unsigned, Record&) const>
int boardOn(QvadDataServiceProxy& q, int n, int, bool& on) {
    Record record;
    int rc = (q.*Query)(static_cast<unsigned>(n), record);
    if (rc == 0) on = record.isOn();
    return rc;
}

// Same contract as boardOn: `on` is written only when the query succeeds, and the query's code is
// returned unchanged.
int csbOn(QvadDataServiceProxy& q, int n, int, bool& on) {
    CSBoardState record;
    int rc = q.getCSBStateData(n, record);
    if (rc == 0) on = record.isOn();
    return rc;
}

// A slot-1 board's record comes newly allocated, of the kind the board is;
// it is released here on every path.
int slot1On(QvadDataServiceProxy& q, int n, int boardKind, bool& on) {
    // Starts as null so that the unique_ptr below has nothing to release if the query fails
    // without handing over a record.
    QvadRecord* raw = nullptr;
    qmzl1bt_t kind = static_cast<qmzl1bt_t>(boardKind);
    int rc = q.getSlot1StateData(static_cast<unsigned>(n), raw, kind);
    // Ownership is taken before rc is tested; a record delivered along with an error code is then
    // released too.
    std::unique_ptr<QvadRecord> record(raw);
    if (rc != 0) return rc;
    // The cast gives null both for a missing record and for one that is not a BoardState. Either
    // becomes QVAD_NO_RECORD, so a query that succeeded without a usable record still counts as a
    // failure and leaves `on` alone.
    const auto* state = dynamic_cast<const BoardState*>(record.get());
    if (state == nullptr) return QVAD_NO_RECORD;
    on = state->isOn();
    return 0;
}

// Fills the board-kind column of the unit rows. Slot rows hold their own board's code there, and
// sub-unit rows hold the code of the board that carries them. Sub-unit rows also have a count of 0
// and a null power query, and their two power-operation columns hold destroyFRUTree behind a false
// flag, so nothing in those columns powers a cassette.
constexpr int NONE = App::NO_BOARD_TYPE;

// Rows in SelectedFRU order (checked below).
constexpr std::array<FRUKind, 20> kKinds{{
    {SelectedFRU::FAN_TRAY, "Fan Tray", KindMutex::FAN_TRAYS, KindPlace::UNIT, App::FT_STATE_BASE,
     App::NUM_FAN_TRAYS, LOC_FAN_TRAY, CT_FAN_TRAY, NONE, false, Op::insertFanTray, Op::removeFanTray, true,
     Op::poweronFanTray, Op::poweroffFanTray, fanTrayOn, &App::dumpFTFRUState, "Inserting Fan Tray, slot: %1$d",
     "Fan Tray is already present, pitching insert, slot: %1$d", nullptr, true, "Removing Fan Tray, slot = %1$d",
     "Fan Tray is already removed, pitching remove event, slot: %1$d", "Powering On Fan Tray, slot: %1$d",
     "Fan Tray is already powered on, pitching power on event, slot: %1$d", "Powering off Fan Tray, slot: %1$d",
     "Fan Tray is already powered off, pitching power off event, slot:  %1$d"},
    {SelectedFRU::POWER_SUPPLY, "Power Supply", KindMutex::POWER_SUPPLIES, KindPlace::UNIT, App::PS_STATE_BASE,
     App::NUM_POWER_SUPPLIES, LOC_POWER_SUPPLY, CT_POWER_SUPPLY, NONE, false, Op::insertPowerSupply,
     Op::removePowerSupply, true, Op::poweronPowerSupply, Op::poweroffPowerSupply, powerSupplyOn,
     &App::dumpPSFRUState, "Inserting Power Supply, slot: %1$d",
     "Power Supply is already present, pitching insert, slot: %1$d", nullptr, true,
     "Removing Power Supply, slot = %1$d", "Power Supply is already removed, pitching remove event, slot: %1$d",
     "Powering On Power Supply, slot: %1$d", "Power Supply is already powered on, pitching power on event, slot: %1$d",
     "Powering off a Power Supply, slot: %1$d",
     "Power Supply is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::CSB, "CSB", KindMutex::CSB, KindPlace::UNIT, App::CSB_STATE_BASE, App::NUM_CSBS, LOC_CSB, CT_CSB,
     NONE, false, Op::insertCSB, Op::removeCSB, true, Op::poweronCSB, Op::poweroffCSB, csbOn, &App::dumpCSBFRUState,
     "Inserting CSB, slot: %1$d", "CSB is already present, pitching insert, slot: %1$d", nullptr, true,
     "Removing CSB, slot = %1$d", "CSB is already removed, pitching remove event, slot: %1$d",
     "Powering On CSB, slot: %1$d", "CSB is already powered on, pitching power on event, slot: %1$d",
     "Powering off a CSB, slot = %1$d", "CSB is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::EXPANDER, "EXB", KindMutex::EXPANDER, KindPlace::UNIT, App::EXB_STATE_BASE, App::NUM_EXPANDERS,
     LOC_EXPANDER, CT_EXPANDER, NONE, false, Op::insertExpander, Op::removeExpander, true, Op::poweronExpander,
     Op::poweroffExpander, boardOn<EXBoardState, &QvadDataServiceProxy::getEXBStateData>, &App::dumpEXBFRUState,
     "Inserting Expander, slot: %1$d", "EXB is already present, pitching insert, slot: %1$d", nullptr, true,
     "Removing Expander, slot = %1$d", "EXB is already removed, pitching remove event, slot: %1$d",
     "Powering On Expander, slot: %1$d", "EXB is already powered on, pitching power on event, slot: %1$d",
     "Powering off an Expander, slot = %1$d", "EXB is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SC, "SC", KindMutex::CSB, KindPlace::UNIT, App::SC_STATE_BASE, App::NUM_CSBS, LOC_SC, CT_SC, NONE,
     false, Op::insertSC, Op::removeSC, true, Op::poweronSC, Op::poweroffSC,
     boardOn<SCBoardState, &QvadDataServiceProxy::getSCBStateData>, &App::dumpSCFRUState, "Inserting SC, slot: %1$d",
     "SC is already present, pitching insert, slot: %1$d",
     "Needed CSB is not present, SC set to Insert Pending, slot: %1$d", true, "Removing SC, slot = %1$d",
     "SC is already removed, pitching remove event, slot: %1$d", "Powering On SC, slot: %1$d",
     "SC is already powered on, pitching power on event, slot: %1$d", "Powering off an SC, slot = %1$d",
     "SC is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SC_PER, "SCPER", KindMutex::CSB, KindPlace::UNIT, App::SCPER_STATE_BASE, App::NUM_CSBS,
     LOC_SC_PERIPHERAL, CT_SC_PERIPHERAL, NONE, false, Op::insertSCPer, Op::removeSCPer, true, Op::poweronSCPer,
     Op::poweroffSCPer, boardOn<SCIOBoardState, &QvadDataServiceProxy::getSCPERStateData>, &App::dumpSCPerFRUState,
     "Inserting SCPer, slot: %1$d", "SCPER is already present, pitching insert, slot: %1$d",
     "Needed CSB is not present, SCPer set to Insert Pending, slot: %1$d", true, "Removing SCPer, slot = %1$d",
     "SCPER is already removed, pitching remove event, slot: %1$d", "Powering On SCPer, slot: %1$d",
     "SCPER is already powered on, pitching power on event, slot: %1$d", "Powering off an SCPer, slot = %1$d",
     "SCPER is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::CPU, "CPU", KindMutex::EXPANDER, KindPlace::SLOT0, App::SLOT0_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT0, CT_CPU_BOARD, COMP_CPU_BOARD, false, Op::insertCPU, Op::removeCPU, true, Op::poweronCPU,
     Op::poweroffCPU, boardOn<CPUBoardState, &QvadDataServiceProxy::getCPUBStateData>, &App::dumpSlot0FRUState,
     "Inserting CPU, slot: %1$d", "CPU is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, CPU set to Insert Pending, slot: %1$d", true, "Removing CPU, slot = %1$d",
     "CPU is already removed, pitching remove event, slot: %1$d", "Powering On CPU, slot: %1$d",
     "CPU is already powered on, pitching power on event, slot: %1$d", "Powering off a CPU, slot = %1$d",
     "CPU is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::KCPU, "KCPU", KindMutex::EXPANDER, KindPlace::SLOT1, App::SLOT1_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT1, CT_DCPU_BOARD, COMP_KCPU_BOARD, false, Op::insertKCPU, Op::removeKCPU, true, Op::poweronKCPU,
     Op::poweroffKCPU, slot1On, &App::dumpSlot1FRUState, "Inserting KCPU, slot: %1$d",
     "KCPU is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, KCPU set to Insert Pending, slot: %1$d", true, "Removing KCPU, slot = %1$d",
     "KCPU is already removed, pitching remove event, slot: %1$d", "Powering On KCPU, slot: %1$d",
     "KCPU is already powered on, pitching power on event, slot: %1$d", "Powering off a KCPU, slot = %1$d",
     "KCPU is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SPCI, "SPCI", KindMutex::EXPANDER, KindPlace::SLOT1, App::SLOT1_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT1, CT_SPCI_BOARD, COMP_SPCI_BOARD, false, Op::insertSPCI, Op::removeSPCI, true, Op::poweronSPCI,
     Op::poweroffSPCI, slot1On, &App::dumpSlot1FRUState, "Inserting SPCI, slot: %1$d",
     "SPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, SPCI set to Insert Pending, slot: %1$d", true, "Removing SPCI, slot = %1$d",
     "SPCI is already removed, pitching remove event, slot: %1$d", "Powering On SPCI, slot: %1$d",
     "SPCI is already powered on, pitching power on event, slot: %1$d", "Powering off an SPCI, slot = %1$d",
     "SPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::ZPCI, "ZPCI", KindMutex::EXPANDER, KindPlace::SLOT1, App::SLOT1_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT1, CT_ZPCI_BOARD, COMP_ZPCI_BOARD, false, Op::insertZPCI, Op::removeZPCI, true, Op::poweronZPCI,
     Op::poweroffZPCI, slot1On, &App::dumpSlot1FRUState, "Inserting ZPCI, slot: %1$d",
     "ZPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, ZPCI set to Insert Pending, slot: %1$d", true, "Removing ZPCI, slot = %1$d",
     "ZPCI is already removed, pitching remove event, slot: %1$d", "Powering On ZPCI, slot: %1$d",
     "ZPCI is already powered on, pitching power on event, slot: %1$d", "Powering off a ZPCI, slot = %1$d",
     "ZPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCI, "HPCI", KindMutex::EXPANDER, KindPlace::SLOT1, App::SLOT1_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT1, CT_HPCI_BOARD, COMP_HPCI_BOARD, false, Op::insertHPCI, Op::removeHPCI, true, Op::poweronHPCI,
     Op::poweroffHPCI, slot1On, &App::dumpSlot1FRUState, "Inserting HPCI, slot: %1$d",
     "HPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, HPCI set to Insert Pending, slot: %1$d", true, "Removing HPCI, slot = %1$d",
     "HPCI is already removed, pitching remove event, slot: %1$d", "Powering On HPCI, slot: %1$d",
     "HPCI is already powered on, pitching power on event, slot: %1$d", "Powering off an HPCI, slot = %1$d",
     "HPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCIX, "HPCI+", KindMutex::EXPANDER, KindPlace::SLOT1, App::SLOT1_STATE_BASE, App::NUM_EXPANDERS,
     LOC_SLOT1, CT_HPCIX_BOARD, COMP_HPCIX_BOARD, false, Op::insertHPCIX, Op::removeHPCIX, true, Op::poweronHPCIX,
     Op::poweroffHPCIX, slot1On, &App::dumpSlot1FRUState, "Inserting HPCI+, slot: %1$d",
     "HPCI+ is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, HPCI set to Insert Pending, slot: %1$d", true, "Removing HPCIX, slot = %1$d",
     "HPCIX is already removed, pitching remove event, slot: %1$d", "Powering On HPCI+, slot: %1$d",
     "HPCI+ is already powered on, pitching power on event, slot: %1$d", "Powering off an HPCI+, slot = %1$d",
     "HPCI+ is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCI_3V_CASS, "HPCI, C3V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_HPCI_C3V, COMP_HPCI_BOARD, true, Op::insert3VCassHPCI, Op::remove3VCassHPCI, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting HPCI 3V Cassette, slot: %1$d, board slot: %2$d",
     "HPCI, C3V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci is not in app. state, C3V set to Insert Pending, slot: %1$d", true,
     "Removing HPCI 3V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI, C3V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
    {SelectedFRU::HPCI_5V_CASS, "HPCI, C5V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_HPCI_C5V, COMP_HPCI_BOARD, true, Op::insert5VCassHPCI, Op::remove5VCassHPCI, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting HPCI 5V Cassette, slot: %1$d, board slot: %2$d",
     "HPCI, C5V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci is not in app. state, C5V set to Insert Pending, slot: %1$d", false,
     "Removing HPCI 5V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI, C5V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
    {SelectedFRU::HPCIX_3V_CASS, "HPCI+, C3V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_HPCIX_C3V, COMP_HPCIX_BOARD, true, Op::insert3VCassHPCIX, Op::remove3VCassHPCIX, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting HPCI+ 3V Cassette, slot: %1$d, board slot: %2$d",
     "HPCI+, C3V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci+ is not in app. state, C3V set to Insert Pending, slot: %1$d", false,
     "Removing HPCIX 3V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCIX, C3V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
    {SelectedFRU::HPCIX_3VX_CASS, "HPCI+, C3V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_HPCIX_C3VX, COMP_HPCIX_BOARD, true, Op::insert3VXCassHPCIX, Op::remove3VXCassHPCIX, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting HPCI+ 3VX Cassette, slot: %1$d, board slot: %2$d",
     "HPCI+, C3V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci+ is not in app. state, C3V set to Insert Pending, slot: %1$d", false,
     "Removing HPCIX 3V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCIX, C3V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
    {SelectedFRU::HPCIX_5V_CASS, "HPCIX, C5V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_HPCIX_C5V, COMP_HPCIX_BOARD, true, Op::insert5VCassHPCIX, Op::remove5VCassHPCIX, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting HPCI+ 5V Cassette, slot: %1$d, board slot: %2$d",
     "HPCIX, C5V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpcix is not in app. state, C5V set to Insert Pending, slot: %1$d", false,
     "Removing HPCI+ 5V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI+, C5V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
    {SelectedFRU::ZPCI_3V_CASS, "ZPCI, C3V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_ZPCI_C3V, COMP_ZPCI_BOARD, false, Op::insert3VCassZPCI, Op::remove3VCassZPCI, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState, "Inserting ZPCI 3V Cassette, slot: %1$d",
     "ZPCI, C3V is already present, pitching insert, slot: %d",
     "Needed zpci is not in app. state, C3V set to Insert Pending, slot: %1$d", false,
     "Removing ZPCI 3V Cassette, slot: %1$d", "ZPCI, C3V is already removed, pitching remove, slot: %1$d, ", nullptr,
     nullptr, nullptr, nullptr},
    {SelectedFRU::ZPCI_5V_CASS, "ZPCI, C5V", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_ZPCI_C5V, COMP_ZPCI_BOARD, false, Op::insert5VCassZPCI, Op::remove5VCassZPCI, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState, "Inserting ZPCI 5V Cassette, slot: %1$d",
     "ZPCI, C5V is already present, pitching insert, slot: %d",
     "Needed zpci is not in app. state, C5V set to Insert Pending, slot: %d", false,
     "Removing ZPCI 5V Cassette, slot: %1$d", "ZPCI, C5V is already removed, pitching remove, slot: %1$d, ", nullptr,
     nullptr, nullptr, nullptr},
    {SelectedFRU::ZPCI_OPTLINK, "ZPCI, Optlink", KindMutex::EXPANDER, KindPlace::SUB_UNIT, App::SUB_STATE_BASE, 0,
     LOC_SLOT1, CT_ZPCI_OPTLINK, COMP_ZPCI_BOARD, true, Op::insertOptlinkS, Op::removeOptlinkS, false,
     Op::destroyFRUTree, Op::destroyFRUTree, nullptr, &App::dumpCassFRUState,
     "Inserting ZPCI Optlink, slot: %1$d, board slot: %2$d",
     "ZPCI, Optlink is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed zpci is not in app. state, Optlink set to Insert Pending, slot: %1$d", false,
     "Removing ZPCI Optlink, slot: %1$d, board slot: %2$d",
     "ZPCI, Optlink is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr, nullptr,
     nullptr},
}};

// fruKind uses the enumerator's value as the row number, so a row out of place would silently give
// one FRU the mutex, state entries and tree operations of another. A new enumerator needs its row
// at the same position and a larger array size.
constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].fru) != i) return false;
    return true;
}
static_assert(inEnumOrder(), "the FRU-kind rows follow SelectedFRU");

// Places by position 0-3. The HPCI+ board keeps its third 3V or 3VX
// cassette at 2 and its 5V cassette at 3, in the events, the start-up
// rebuild, the FRU tree rebuild and its power-on alike.
using Layout = std::array<SubUnitPlace, App::NUM_SUB_UNITS>;
// Each row gives the kind, its sub number, whether it is an optlink, the number the presence query
// takes, and the component code. Position and presence number differ: position 1 is 3V cassette 1
// and is asked for as 2, while position 2 is 5V cassette 0 and is asked for as 1. Swapping the two
// numbers would make the start-up rebuild record the wrong cassette.
constexpr Layout kHPCILayout{{{SelectedFRU::HPCI_3V_CASS, 0, false, 0, COMP_C3V_CASSETTE},
                              {SelectedFRU::HPCI_3V_CASS, 1, false, 2, COMP_C3V_CASSETTE},
                              {SelectedFRU::HPCI_5V_CASS, 0, false, 1, COMP_C5V_CASSETTE},
                              {SelectedFRU::HPCI_5V_CASS, 1, false, 3, COMP_C5V_CASSETTE}}};
// Three 3V places and one 5V place, so sub numbers run 0 to 2 for the 3V kind and stop at 0 for
// the 5V kind. The presence numbers by position are 0, 2, 3, 1.
constexpr Layout kHPCIXLayout{{{SelectedFRU::HPCIX_3V_CASS, 0, false, 0, COMP_C3V_CASSETTE},
                               {SelectedFRU::HPCIX_3V_CASS, 1, false, 2, COMP_C3V_CASSETTE},
                               {SelectedFRU::HPCIX_3V_CASS, 2, false, 3, COMP_C3V_CASSETTE},
                               {SelectedFRU::HPCIX_5V_CASS, 0, false, 1, COMP_C5V_CASSETTE}}};
// Optlinks and cassettes are asked for through different queries, so presence numbers 0 and 1
// occur once for each without clashing. The two cassettes are of different kinds, which is why
// both have sub number 0.
constexpr Layout kZPCILayout{{{SelectedFRU::ZPCI_OPTLINK, 0, true, 0, COMP_OPTLINK},
                              {SelectedFRU::ZPCI_OPTLINK, 1, true, 1, COMP_OPTLINK},
                              {SelectedFRU::ZPCI_3V_CASS, 0, false, 0, COMP_C3V_CASSETTE},
                              {SelectedFRU::ZPCI_5V_CASS, 0, false, 1, COMP_C5V_CASSETTE}}};

// This switch decides which boards carry sub-units: carriesSubUnits, subUnitPlace, maxSubOf and
// subUnitPosition all rest on it. A board kind added here also needs a SLOT1 row in the table,
// because the start-up rebuild dereferences slot1Board for any kind that has a layout.
const Layout* layoutOf(int boardKind) {
    switch (boardKind) {
    case COMP_HPCI_BOARD: return &kHPCILayout;
    case COMP_HPCIX_BOARD: return &kHPCIXLayout;
    case COMP_ZPCI_BOARD: return &kZPCILayout;
    default: return nullptr;
    }
}

// The 3VX cassette shares the places of the HPCI+ 3V cassettes.
SelectedFRU placeKind(SelectedFRU fru) {
    // The layouts list only the 3V kind, so a search for the 3VX kind would find no place without
    // this mapping. subUnitAt goes the other way, using the recorded component code.
    return fru == SelectedFRU::HPCIX_3VX_CASS ? SelectedFRU::HPCIX_3V_CASS : fru;
}

}  // namespace

// There is no range check: `fru` must be one of the enumerators that have a row, and the
// static_assert above guarantees that the row found is its own.
const FRUKind& fruKind(SelectedFRU fru) { return kKinds[static_cast<std::size_t>(fru)]; }

// Fan trays share one mutex and power supplies another, whatever `n` is. The other two are chosen
// by number: SC and SCPER n use the mutex of CSB n, and slot boards and cassettes use that of
// expander n. A parent and its children are therefore under the same mutex, so one lock covers a
// check of the parent and a change to the child.
pthread_mutex_t* kindMutex(KIPDApp& app, const FRUKind& kind, int n) {
    switch (kind.mutex) {
    case KindMutex::FAN_TRAYS: return app.fanTrayMutex();
    case KindMutex::POWER_SUPPLIES: return app.powerSupplyMutex();
    case KindMutex::CSB: return app.csbMutex(n);
    case KindMutex::EXPANDER: return app.expanderMutex(n);
    }
    // Reached only for a value that none of the cases names.
    return nullptr;
}

// For units and slot boards `sub` plays no part. A cassette is found by its position on the board:
// HPCI 5V cassette 1 is at position 3, so its entry is subStateIndex(n, 3). `sub` has to be a
// number the kind has, because the -1 that subUnitPosition gives otherwise is passed on as it is.
int stateIndex(const FRUKind& kind, int n, int sub) {
    if (kind.place != KindPlace::SUB_UNIT) return kind.stateBase + n;
    return KIPDApp::subStateIndex(n, subUnitPosition(kind.fru, sub));
}

// Index of the entry that records which board or cassette is fitted. All slot-1 kinds of expander
// n share one entry, so its value is what tells an HPCI from a ZPCI there.
int kindIndex(const FRUKind& kind, int n, int sub) {
    switch (kind.place) {
    case KindPlace::SLOT0: return KIPDApp::slot0KindIndex(n);
    case KindPlace::SLOT1: return KIPDApp::slot1KindIndex(n);
    case KindPlace::SUB_UNIT: return KIPDApp::subKindIndex(n, subUnitPosition(kind.fru, sub));
    // Units have no kind entry. The table accessors tolerate -1: getFRUStateEntry returns -1 for
    // it and setFRUStateEntry ignores it.
    default: return -1;
    }
}

// The place test matters because board codes are not unique in the table: COMP_HPCI_BOARD stands
// in the HPCI row and in both HPCI cassette rows, and the CPU row has a board code but belongs to
// slot 0. A code that no slot-1 row holds, as when no board was recorded, gives nullopt.
std::optional<SelectedFRU> slot1Board(int boardKind) {
    for (const FRUKind& k : kKinds)
        if (k.place == KindPlace::SLOT1 && k.boardKind == boardKind) return k.fru;
    return std::nullopt;
}

// When this is true, subUnitPlace is non-null for positions 0 to 3 and slot1Board has a value. The
// start-up rebuild relies on that and dereferences both without a further test.
bool carriesSubUnits(int boardKind) { return layoutOf(boardKind) != nullptr; }

// Null for a board without sub-units and for a position outside 0 to 3. The pointer refers to a
// constant table, so it stays valid and is not to be freed.
const SubUnitPlace* subUnitPlace(int boardKind, int k) {
    const Layout* layout = layoutOf(boardKind);
    if (layout == nullptr || k < 0 || k >= KIPDApp::NUM_SUB_UNITS) return nullptr;
    return &(*layout)[static_cast<std::size_t>(k)];
}

// The layout alone decides the kind, except at an HPCI+ 3V place, where a recorded
// COMP_C3VX_CASSETTE selects the 3VX kind. At position 2 of an HPCI+ board that code gives
// HPCIX_3VX_CASS; at position 3 it is ignored and the result is HPCIX_5V_CASS.
std::optional<SelectedFRU> subUnitAt(int boardKind, int k, int recordedKind) {
    const SubUnitPlace* place = subUnitPlace(boardKind, k);
    if (place == nullptr) return std::nullopt;
    if (place->fru == SelectedFRU::HPCIX_3V_CASS && recordedKind == COMP_C3VX_CASSETTE)
        return SelectedFRU::HPCIX_3VX_CASS;
    return place->fru;
}

// Highest sub number of a kind, or -1 when it is not numbered: 1 for both HPCI cassettes and the
// optlink, 2 for the HPCI+ 3V and 3VX cassettes, 0 for the HPCI+ 5V cassette.
int maxSubOf(SelectedFRU fru) {
    const Layout* layout = layoutOf(fruKind(fru).boardKind);
    // Both tests are needed: an HPCI board has a layout under its own code but is no sub-unit.
    if (layout == nullptr || !isSubUnit(fru)) return -1;
    // A ZPCI board has one place for each of these, so they count as unnumbered although the
    // layout gives them sub number 0. With -1 here, subUnitPosition ignores the sub number it is
    // passed for them.
    if (fru == SelectedFRU::ZPCI_3V_CASS || fru == SelectedFRU::ZPCI_5V_CASS) return -1;
    int top = -1;
    for (const SubUnitPlace& p : *layout)
        if (p.fru == placeKind(fru) && p.sub > top) top = p.sub;
    return top;
}

// Lists the state entries directly below a CSB or an expander. The order is part of the contract:
// the tree rebuild indexes an expander's result with the slot number, so slot 0 must stay first
// and slot 1 second.
std::vector<Child> childrenOf(const KIPDApp& app, SelectedFRU parent, int n) {
    if (parent == SelectedFRU::CSB)
        return {{KIPDApp::scStateIndex(n), SelectedFRU::SC, nullptr, 0},
                {KIPDApp::scPerStateIndex(n), SelectedFRU::SC_PER, nullptr, 0}};
    // Any other parent gives an empty list, a slot-1 board with cassettes included; those are
    // walked by position through subUnitPlace and subUnitAt.
    if (parent != SelectedFRU::EXPANDER) return {};
    // What sits in a slot is known only from its recorded kind. If that is no board the slot
    // takes, the child has no `fru` but still has its entry and the recorded code, so the tree
    // rebuild can log a bad board type instead of inserting it.
    const int slot0 = app.getFRUStateEntry(KIPDApp::slot0KindIndex(n));
    const int slot1 = app.getFRUStateEntry(KIPDApp::slot1KindIndex(n));
    return {{KIPDApp::slot0StateIndex(n),
             slot0 == COMP_CPU_BOARD ? std::optional<SelectedFRU>(SelectedFRU::CPU) : std::nullopt, "SB", slot0},
            {KIPDApp::slot1StateIndex(n), slot1Board(slot1), "IO", slot1}};
}

// A FRU that is powered off stays in the tree. Any other state, FRU_ABSENT among them, means it is
// not there, and neither does the -1 read from a bad index match by design of the three states
// listed.
bool inTree(int state) {
    return state == KIPDApp::FRU_PRESENT || state == KIPDApp::FRU_POWERED_ON || state == KIPDApp::FRU_POWERED_OFF;
}

// A cassette's parent is the slot-1 board of its expander, not the expander itself. Of the units,
// only SC and SCPER have a parent, the CSB with the same number; the rest give -1.
int parentStateIndex(const FRUKind& kind, int n) {
    switch (kind.place) {
    case KindPlace::UNIT:
        return kind.fru == SelectedFRU::SC || kind.fru == SelectedFRU::SC_PER ? KIPDApp::csbStateIndex(n) : -1;
    case KindPlace::SLOT0:
    case KindPlace::SLOT1: return KIPDApp::exbStateIndex(n);
    case KindPlace::SUB_UNIT: return KIPDApp::slot1StateIndex(n);
    }
    return -1;
}

// Cassettes ask more of their parent than the others do. A CPU board may go under an expander in
// FRU_POWERED_OFF, but a cassette needs its board in FRU_PRESENT or FRU_POWERED_ON.
bool parentHolds(const FRUKind& kind, int parentState) {
    if (kind.place == KindPlace::SUB_UNIT) return inTree(parentState) && parentState != KIPDApp::FRU_POWERED_OFF;
    return inTree(parentState);
}

// A kind without a parent passes at once, and the test for -1 comes first so that no table read is
// made for it. The answer reflects the parent's entry at this moment; holding the mutex from
// kindMutex, which parent and child share, keeps it from going stale against other holders of that
// mutex.
bool parentHoldsNow(const KIPDApp& app, const FRUKind& kind, int n) {
    const int parent = parentStateIndex(kind, n);
    return parent < 0 || parentHolds(kind, app.getFRUStateEntry(parent));
}

void logKindLine(const char* source, const FRUKind& kind, const char* format, int n, int sub) {
    // A null format means the kind has no such line, for example the power lines of a cassette or
    // the insert-pending line of a fan tray.
    if (format == nullptr) return;
    // The row's flag has to agree with its texts: a row without it must not use %2$d, since no
    // second number is passed. A row with it may still have lines that name only %1$d, as the
    // cassettes' insert-pending lines do.
    if (kind.twoNumbers)
        MSG_LOG(source, MSG_TRACE, 0, format, n, sub);
    else
        MSG_LOG(source, MSG_TRACE, 0, format, n);
}

}  // namespace kipd

// ---- the selection's view of the kinds ----

bool isSlotBoard(SelectedFRU fru) {
    // Covers the CPU board in slot 0 and the KCPU, SPCI, ZPCI, HPCI and HPCI+ boards in slot 1.
    const kipd::KindPlace place = kipd::fruKind(fru).place;
    return place == kipd::KindPlace::SLOT0 || place == kipd::KindPlace::SLOT1;
}

// Decided by the row's place, not by its board code, because a cassette and the board that carries
// it hold the same code.
bool isSubUnit(SelectedFRU fru) { return kipd::fruKind(fru).place == kipd::KindPlace::SUB_UNIT; }

// The place has to be tested first: ZPCI_OPTLINK gives COMP_ZPCI_BOARD, its carrier, while the
// ZPCI row holds that same code as its own kind and must give COMP_NONE.
int carrierKindOf(SelectedFRU fru) { return isSubUnit(fru) ? kipd::fruKind(fru).boardKind : COMP_NONE; }

// Turns a kind and its sub number into the position 0 to 3 that indexes the state and kind
// entries. HPCI+ 3VX cassette 2 is looked up as 3V and gives 2, the HPCI+ 5V cassette 0 gives 3,
// and a ZPCI 5V cassette gives 3 whatever `sub` is. A number the kind does not have, such as HPCI
// 3V cassette 2, gives -1.
int subUnitPosition(SelectedFRU fru, int sub) {
    if (!isSubUnit(fru)) return -1;
    const kipd::Layout* layout = kipd::layoutOf(kipd::fruKind(fru).boardKind);
    const SelectedFRU place = kipd::placeKind(fru);
    const bool numbered = kipd::maxSubOf(fru) >= 0;
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        // The layout is not null here, because every sub-unit row names an HPCI, HPCI+ or ZPCI
        // board as its carrier. A new sub-unit row must name a board that layoutOf knows.
        const kipd::SubUnitPlace& p = (*layout)[static_cast<std::size_t>(k)];
        if (p.fru == place && (!numbered || p.sub == sub)) return k;
    }
    return -1;
}

// The selection's sub number matters only for cassettes and optlinks; for units and slot boards
// stateIndex ignores it.
int stateEntryOf(const FRUSelection& s) { return kipd::stateIndex(kipd::fruKind(s.fru), s.number, s.sub); }
