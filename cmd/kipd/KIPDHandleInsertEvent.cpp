// KIPDApp: insert handling. The dispatcher applies the parent-presence rules
// (an SC or SC peripheral board needs its CSB, a slot board its expander, a
// cassette or Optlink card its slot-1 board) and marks a FRU whose parent is
// missing insert pending; the per-kind handlers insert one FRU into the FRU
// tree under its kind's mutex, record it in the state table (not in rebuild
// mode), and run the power-on handler when the environmental data service
// reports the FRU powered. The CSB and expander handlers then insert the
// children left pending.
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ContainerType.h"
#include "FRUData.h"
#include "FRUTreeProxy.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"

namespace {

constexpr const char* kSource = "KIPDHandleInsertEvent.cpp";

using kipd::FRUKindLock;

// What one board, fan tray or power supply insert does.
struct UnitInsert {
    const char* trace;                        // "Inserting ..., slot: %1$d"
    int ctType;                               // container type of its FRU text
    int stateIndex;                           // its state entry
    int kindIndex;                            // its board-kind entry, or -1
    int kindValue;                            // the kind written there
    void (KIPDApp::*dump)();
    std::function<int(FRUTreeProxy&)> treeInsert;
    // The environmental data query: 0 and whether the FRU is powered.
    std::function<int(QvadDataServiceProxy&, bool&)> poweredQuery;
    std::function<int()> powerOn;             // the power-on handler
    std::function<int()> children;            // pending children, or empty
};

// What one cassette or Optlink card insert does.
struct SubInsert {
    std::string trace;                        // already formatted
    int ctType;
    int sub;                                  // sub-unit of the FRU text
    int stateIndex;                           // its sub-FRU state entry
    std::function<int(FRUTreeProxy&)> treeInsert;
};

int queryFailed(int ctType, int n, int rc) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, kipd::fruText(ctType, n, 0), rc);
    return rc;
}

// The state query of a slot-1 board of `kind`. The data service keeps the
// records of the PCI boards without a slot-1 record of their own (HPCI and
// SPCI) with the other PCI board records; the others come as a new record
// of the board's kind, released here on every path.
int slot1Powered(QvadDataServiceProxy& qvad, int n, int kind, bool& powered) {
    if (kind == COMP_HPCI_BOARD || kind == COMP_SPCI_BOARD) {
        IOBoardState record;
        int rc = qvad.getPCIBStateData(static_cast<unsigned>(n), record);
        if (rc == 0) powered = record.isOn();
        return rc;
    }
    QvadRecord* raw = nullptr;
    qmzl1bt_t k = static_cast<qmzl1bt_t>(kind);
    int rc = qvad.getSlot1StateData(static_cast<unsigned>(n), raw, k);
    std::unique_ptr<QvadRecord> record(raw);
    if (rc != 0) return rc;
    const auto* state = dynamic_cast<const BoardState*>(record.get());
    powered = state != nullptr && state->isOn();
    return 0;
}

template <class Record, class Query>
std::function<int(QvadDataServiceProxy&, bool&)> boardQuery(Query query, int n) {
    return [query, n](QvadDataServiceProxy& qvad, bool& powered) {
        Record record;
        int rc = (qvad.*query)(static_cast<unsigned>(n), record);
        if (rc == 0) powered = record.isOn();
        return rc;
    };
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared shape of the handlers.

namespace {

int insertUnit(KIPDApp& app, const UnitInsert& d, int n, hux::YesNo rebuild, pthread_mutex_t* mutex) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, d.trace, n);
    {
        FRUKindLock lock(app, mutex);
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
            int r = d.treeInsert(tree);
            if (r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, d.ctType, n, 0, r);
                return r;
            }
        }
        if (!rebuild) {
            app.setFRUStateEntry(d.stateIndex, KIPDApp::FRU_PRESENT);
            if (d.kindIndex >= 0) app.setFRUStateEntry(d.kindIndex, d.kindValue);
            (app.*d.dump)();
        }
    }
    bool powered = false;
    if (int rc = d.poweredQuery(qvad, powered); rc != 0) return queryFailed(d.ctType, n, rc);
    if (powered) {
        if (int r = d.powerOn(); r != 0) return r;
    }
    if (d.children) {
        if (int r = d.children(); r != 0) return r;
    }
    return 0;
}

int insertSub(KIPDApp& app, const SubInsert& d, int n, hux::YesNo rebuild) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, "%s", d.trace);
    FRUKindLock lock(app, app.expanderMutex(n));
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
        int r = d.treeInsert(tree);
        if (r != 0) {
            kipd::logTreeFailure(kSource, MSG_ERROR, d.ctType, n, d.sub, r);
            return r;
        }
    }
    if (!rebuild) {
        app.setFRUStateEntry(d.stateIndex, KIPDApp::FRU_POWERED_ON);
        app.dumpCassFRUState();
    }
    return 0;
}

std::string format2(const char* head, int n, int c) {
    return std::string(head) + ", slot: " + std::to_string(n) + ", board slot: " + std::to_string(c);
}

bool validExpander(int n) { return n >= 0 && n < KIPDApp::NUM_EXPANDERS; }
bool validCSB(int n) { return n >= 0 && n < KIPDApp::NUM_CSBS; }

// A handler called with a number outside its kind's range (a caller's
// fault: the dispatcher checks the event's numbers) touches nothing.
int badNumber(const char* what, int n, int sub = 0) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE,
            std::string(what) + " " + std::to_string(n) + "/" + std::to_string(sub));
    return KIPD_INVALID_FRU_TYPE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fan trays, power supplies, CSBs, expanders, SCs and SC peripheral boards.

int KIPDApp::handleInsertFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    if (n < 0 || n >= NUM_FAN_TRAYS) return badNumber("FT", n);
    UnitInsert d{"Inserting Fan Tray, slot: %1$d", CT_FAN_TRAY, FT_STATE_BASE + n, -1, 0,
                 &KIPDApp::dumpFTFRUState, [n](FRUTreeProxy& t) { return t.insertFanTray(n); },
                 [n](QvadDataServiceProxy& q, bool& powered) {
                     FanTrayState record;
                     int rc = q.getFanTrayStateData(static_cast<unsigned>(n), record);
                     hux::OnOff state = hux::OFF;
                     if (rc == 0) record.getPowerState(state);
                     powered = state == hux::ON;
                     return rc;
                 },
                 [this, n, rebuild] { return handlePowerOnFanTray(n, rebuild); }, {}};
    return insertUnit(*this, d, n, rebuild, fanTrayMutex());
}

int KIPDApp::handleInsertPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    if (n < 0 || n >= NUM_POWER_SUPPLIES) return badNumber("PS", n);
    UnitInsert d{"Inserting Power Supply, slot: %1$d", CT_POWER_SUPPLY, PS_STATE_BASE + n, -1, 0,
                 &KIPDApp::dumpPSFRUState, [n](FRUTreeProxy& t) { return t.insertPowerSupply(n); },
                 [n](QvadDataServiceProxy& q, bool& powered) {
                     BulkPowerSupplyState record;
                     int rc = q.getBulkPowerStateData(static_cast<unsigned>(n), record);
                     hux::PassFail state = hux::FAIL;
                     if (rc == 0) record.getUnitState(state);
                     powered = state == hux::PASS;
                     return rc;
                 },
                 [this, n, rebuild] { return handlePowerOnPowerSupply(n, rebuild); }, {}};
    return insertUnit(*this, d, n, rebuild, powerSupplyMutex());
}

int KIPDApp::handleInsertCSB(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("CS", n);
    // The SC and SC peripheral board the dispatcher left pending for want
    // of this CSB.
    auto children = [this, n, rebuild] {
        if (getFRUStateEntry(SC_STATE_BASE + n) == FRU_INSERT_PENDING) {
            if (int r = handleInsertSC(n, rebuild); r != 0) return r;
        }
        if (getFRUStateEntry(SCPER_STATE_BASE + n) == FRU_INSERT_PENDING) {
            if (int r = handleInsertSCPer(n, rebuild); r != 0) return r;
        }
        return 0;
    };
    UnitInsert d{"Inserting CSB, slot: %1$d", CT_CSB, CSB_STATE_BASE + n, -1, 0, &KIPDApp::dumpCSBFRUState,
                 [n](FRUTreeProxy& t) { return t.insertCSB(n); },
                 boardQuery<CSBoardState>(&QvadDataServiceProxy::getCSBStateData, n),
                 [this, n, rebuild] { return handlePowerOnCSB(n, rebuild); }, children};
    return insertUnit(*this, d, n, rebuild, csbMutex(n));
}

int KIPDApp::handleInsertEXB(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("EX", n);
    // The slot boards the dispatcher left pending for want of this
    // expander; cassettes and Optlink cards wait for their board's power-on.
    auto children = [this, n, rebuild] {
        if (getFRUStateEntry(SLOT0_STATE_BASE + n) == FRU_INSERT_PENDING) {
            const int kind = getFRUStateEntry(SLOT0_KIND_BASE + n);
            if (kind != COMP_CPU_BOARD) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "SB", static_cast<int>(n));
                return static_cast<int>(KIPD_UNKNOWN_FRU_TYPE);
            }
            if (int r = handleInsertCPU(n, rebuild); r != 0) return r;
        }
        if (getFRUStateEntry(SLOT1_STATE_BASE + n) == FRU_INSERT_PENDING) {
            const int kind = getFRUStateEntry(SLOT1_KIND_BASE + n);
            int r = 0;
            switch (kind) {
                case COMP_KCPU_BOARD: r = handleInsertKCPU(n, rebuild); break;
                case COMP_HPCI_BOARD: r = handleInsertHPCI(n, rebuild); break;
                case COMP_ZPCI_BOARD: r = handleInsertZPCI(n, rebuild); break;
                case COMP_SPCI_BOARD: r = handleInsertSPCI(n, rebuild); break;
                case COMP_HPCIX_BOARD: r = handleInsertHPCIX(n, rebuild); break;
                default:
                    MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "IO", static_cast<int>(n));
                    return static_cast<int>(KIPD_UNKNOWN_FRU_TYPE);
            }
            if (r != 0) return r;
        }
        return 0;
    };
    UnitInsert d{"Inserting Expander, slot: %1$d", CT_EXPANDER, EXB_STATE_BASE + n, -1, 0,
                 &KIPDApp::dumpEXBFRUState, [n](FRUTreeProxy& t) { return t.insertExpander(n); },
                 boardQuery<EXBoardState>(&QvadDataServiceProxy::getEXBStateData, n),
                 [this, n, rebuild] { return handlePowerOnEXB(n, rebuild); }, children};
    return insertUnit(*this, d, n, rebuild, expanderMutex(n));
}

int KIPDApp::handleInsertSC(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("SC", n);
    UnitInsert d{"Inserting SC, slot: %1$d", CT_SC, SC_STATE_BASE + n, -1, 0, &KIPDApp::dumpSCFRUState,
                 [n](FRUTreeProxy& t) { return t.insertSC(n); },
                 boardQuery<SCBoardState>(&QvadDataServiceProxy::getSCBStateData, n),
                 [this, n, rebuild] { return handlePowerOnSC(n, rebuild); }, {}};
    return insertUnit(*this, d, n, rebuild, csbMutex(n));
}

int KIPDApp::handleInsertSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("SCPER", n);
    UnitInsert d{"Inserting SCPer, slot: %1$d", CT_SC_PERIPHERAL, SCPER_STATE_BASE + n, -1, 0,
                 &KIPDApp::dumpSCPerFRUState, [n](FRUTreeProxy& t) { return t.insertSCPer(n); },
                 boardQuery<SCIOBoardState>(&QvadDataServiceProxy::getSCPERStateData, n),
                 [this, n, rebuild] { return handlePowerOnSCPer(n, rebuild); }, {}};
    return insertUnit(*this, d, n, rebuild, csbMutex(n));
}

// ---------------------------------------------------------------------------
// Slot boards.

int KIPDApp::handleInsertCPU(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("SB", n);
    UnitInsert d{"Inserting CPU, slot: %1$d", CT_CPU_BOARD, SLOT0_STATE_BASE + n, SLOT0_KIND_BASE + n,
                 COMP_CPU_BOARD, &KIPDApp::dumpSlot0FRUState, [n](FRUTreeProxy& t) { return t.insertCPU(n); },
                 boardQuery<CPUBoardState>(&QvadDataServiceProxy::getCPUBStateData, n),
                 [this, n, rebuild] { return handlePowerOnCPU(n, rebuild); }, {}};
    return insertUnit(*this, d, n, rebuild, expanderMutex(n));
}

namespace {

UnitInsert slot1Insert(const char* trace, int ctType, int n, int kind, std::function<int(FRUTreeProxy&)> tree,
                       std::function<int()> powerOn) {
    return UnitInsert{trace,
                      ctType,
                      KIPDApp::SLOT1_STATE_BASE + n,
                      KIPDApp::SLOT1_KIND_BASE + n,
                      kind,
                      &KIPDApp::dumpSlot1FRUState,
                      std::move(tree),
                      [n, kind](QvadDataServiceProxy& q, bool& powered) { return slot1Powered(q, n, kind, powered); },
                      std::move(powerOn),
                      {}};
}

}  // namespace

int KIPDApp::handleInsertKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return insertUnit(*this,
                      slot1Insert("Inserting KCPU, slot: %1$d", CT_DCPU_BOARD, n, COMP_KCPU_BOARD,
                                  [n](FRUTreeProxy& t) { return t.insertKCPU(n); },
                                  [this, n, rebuild] { return handlePowerOnKCPU(n, rebuild); }),
                      n, rebuild, expanderMutex(n));
}

int KIPDApp::handleInsertSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return insertUnit(*this,
                      slot1Insert("Inserting SPCI, slot: %1$d", CT_SPCI_BOARD, n, COMP_SPCI_BOARD,
                                  [n](FRUTreeProxy& t) { return t.insertSPCI(n); },
                                  [this, n, rebuild] { return handlePowerOnSPCI(n, rebuild); }),
                      n, rebuild, expanderMutex(n));
}

int KIPDApp::handleInsertZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return insertUnit(*this,
                      slot1Insert("Inserting ZPCI, slot: %1$d", CT_ZPCI_BOARD, n, COMP_ZPCI_BOARD,
                                  [n](FRUTreeProxy& t) { return t.insertZPCI(n); },
                                  [this, n, rebuild] { return handlePowerOnZPCI(n, rebuild); }),
                      n, rebuild, expanderMutex(n));
}

int KIPDApp::handleInsertHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return insertUnit(*this,
                      slot1Insert("Inserting HPCI, slot: %1$d", CT_HPCI_BOARD, n, COMP_HPCI_BOARD,
                                  [n](FRUTreeProxy& t) { return t.insertHPCI(n); },
                                  [this, n, rebuild] { return handlePowerOnHPCI(n, rebuild); }),
                      n, rebuild, expanderMutex(n));
}

int KIPDApp::handleInsertHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return insertUnit(*this,
                      slot1Insert("Inserting HPCI+, slot: %1$d", CT_HPCIX_BOARD, n, COMP_HPCIX_BOARD,
                                  [n](FRUTreeProxy& t) { return t.insertHPCIX(n); },
                                  [this, n, rebuild] { return handlePowerOnHPCIX(n, rebuild); }),
                      n, rebuild, expanderMutex(n));
}

// ---------------------------------------------------------------------------
// Cassettes and Optlink cards: recorded powered on, no state query.

namespace {
int subEntry(int n, int k) { return KIPDApp::SUB_STATE_BASE + KIPDApp::NUM_SUB_UNITS * n + k; }
}  // namespace

int KIPDApp::handleInsert3VCassHPCI(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::HPCI_3V_CASS, c);
    if (!validExpander(n) || k < 0) return badNumber("IO C3V", n, c);
    return insertSub(*this,
                     SubInsert{format2("Inserting HPCI 3V Cassette", n, c), CT_HPCI_C3V, c, subEntry(n, k),
                               [n, c](FRUTreeProxy& t) { return t.insert3VCassHPCI(n, c); }},
                     n, rebuild);
}

int KIPDApp::handleInsert5VCassHPCI(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::HPCI_5V_CASS, c);
    if (!validExpander(n) || k < 0) return badNumber("IO C5V", n, c);
    return insertSub(*this,
                     SubInsert{format2("Inserting HPCI 5V Cassette", n, c), CT_HPCI_C5V, c, subEntry(n, k),
                               [n, c](FRUTreeProxy& t) { return t.insert5VCassHPCI(n, c); }},
                     n, rebuild);
}

int KIPDApp::handleInsert3VCassHPCIX(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::HPCIX_3V_CASS, c);
    if (!validExpander(n) || k < 0) return badNumber("IO C3V", n, c);
    return insertSub(*this,
                     SubInsert{format2("Inserting HPCI+ 3V Cassette", n, c), CT_HPCIX_C3V, c, subEntry(n, k),
                               [n, c](FRUTreeProxy& t) { return t.insert3VCassHPCIX(n, c); }},
                     n, rebuild);
}

int KIPDApp::handleInsert3VXCassHPCIX(hux::ExpNum n, hux::C3VXPCINum_t c, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::HPCIX_3V_CASS, c);
    if (!validExpander(n) || k < 0) return badNumber("IO C3VX", n, c);
    return insertSub(*this,
                     SubInsert{format2("Inserting HPCI+ 3VX Cassette", n, c), CT_HPCIX_C3VX, c, subEntry(n, k),
                               [n, c](FRUTreeProxy& t) { return t.insert3VXCassHPCIX(n, c); }},
                     n, rebuild);
}

int KIPDApp::handleInsert5VCassHPCIX(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::HPCIX_5V_CASS, c);
    if (!validExpander(n) || k < 0) return badNumber("IO C5V", n, c);
    return insertSub(*this,
                     SubInsert{format2("Inserting HPCI+ 5V Cassette", n, c), CT_HPCIX_C5V, c, subEntry(n, k),
                               [n, c](FRUTreeProxy& t) { return t.insert5VCassHPCIX(n, c); }},
                     n, rebuild);
}

int KIPDApp::handleInsert3VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO C3V", n);
    return insertSub(*this,
                     SubInsert{"Inserting ZPCI 3V Cassette, slot: " + std::to_string(n), CT_ZPCI_C3V, 0,
                               subEntry(n, subUnitPosition(SelectedFRU::ZPCI_3V_CASS, 0)),
                               [n](FRUTreeProxy& t) { return t.insert3VCassZPCI(n); }},
                     n, rebuild);
}

int KIPDApp::handleInsert5VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO C5V", n);
    return insertSub(*this,
                     SubInsert{"Inserting ZPCI 5V Cassette, slot: " + std::to_string(n), CT_ZPCI_C5V, 0,
                               subEntry(n, subUnitPosition(SelectedFRU::ZPCI_5V_CASS, 0)),
                               [n](FRUTreeProxy& t) { return t.insert5VCassZPCI(n); }},
                     n, rebuild);
}

int KIPDApp::handleInsertOptlinkSZPCI(hux::ExpNum n, hux::OptlinkNum p, hux::YesNo rebuild) {
    const int k = subUnitPosition(SelectedFRU::ZPCI_OPTLINK, p);
    if (!validExpander(n) || k < 0) return badNumber("IO PARS", n, p);
    return insertSub(*this,
                     SubInsert{format2("Inserting ZPCI Optlink", n, p), CT_ZPCI_OPTLINK, p, subEntry(n, k),
                               [n, p](FRUTreeProxy& t) { return t.insertOptlinkS(n, p); }},
                     n, rebuild);
}

// ---------------------------------------------------------------------------
// The insert dispatcher.

namespace {

struct InsertTexts {
    SelectedFRU fru;
    const char* present;   // "already present"; cassettes and cards: (slot, boardSlot)
    const char* pending;   // null for the kinds without a parent
    bool notify;           // a successful insert notifies the observers
};

const InsertTexts kInsertTexts[] = {
    {SelectedFRU::FAN_TRAY, "Fan Tray is already present, pitching insert, slot: %1$d", nullptr, true},
    {SelectedFRU::POWER_SUPPLY, "Power Supply is already present, pitching insert, slot: %1$d", nullptr, true},
    {SelectedFRU::CSB, "CSB is already present, pitching insert, slot: %1$d", nullptr, true},
    {SelectedFRU::EXPANDER, "EXB is already present, pitching insert, slot: %1$d", nullptr, true},
    {SelectedFRU::SC, "SC is already present, pitching insert, slot: %1$d",
     "Needed CSB is not present, SC set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::SC_PER, "SCPER is already present, pitching insert, slot: %1$d",
     "Needed CSB is not present, SCPer set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::CPU, "CPU is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, CPU set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::KCPU, "KCPU is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, KCPU set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::SPCI, "SPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, SPCI set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::ZPCI, "ZPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, ZPCI set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::HPCI, "HPCI is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, HPCI set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::HPCIX, "HPCI+ is already present, pitching insert, slot: %1$d",
     "Needed EXB is not present, HPCI set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::HPCI_3V_CASS, "HPCI, C3V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci is not in app. state, C3V set to Insert Pending, slot: %1$d", true},
    {SelectedFRU::HPCI_5V_CASS, "HPCI, C5V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci is not in app. state, C5V set to Insert Pending, slot: %1$d", false},
    {SelectedFRU::HPCIX_3V_CASS, "HPCI+, C3V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpci+ is not in app. state, C3V set to Insert Pending, slot: %1$d", false},
    {SelectedFRU::HPCIX_5V_CASS, "HPCIX, C5V is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed hpcix is not in app. state, C5V set to Insert Pending, slot: %1$d", false},
    {SelectedFRU::ZPCI_3V_CASS, "ZPCI, C3V is already present, pitching insert, slot: %d",
     "Needed zpci is not in app. state, C3V set to Insert Pending, slot: %1$d", false},
    {SelectedFRU::ZPCI_5V_CASS, "ZPCI, C5V is already present, pitching insert, slot: %d",
     "Needed zpci is not in app. state, C5V set to Insert Pending, slot: %d", false},
    {SelectedFRU::ZPCI_OPTLINK, "ZPCI, Optlink is already present, pitching insert, slot: %1$d, boardSlot: %2$d",
     "Needed zpci is not in app. state, Optlink set to Insert Pending, slot: %1$d", false},
};

const InsertTexts& insertTexts(SelectedFRU fru) {
    for (const auto& t : kInsertTexts)
        if (t.fru == fru) return t;
    return kInsertTexts[0];
}

bool hasTwoNumbers(SelectedFRU fru) {
    return isSubUnit(fru) && fru != SelectedFRU::ZPCI_3V_CASS && fru != SelectedFRU::ZPCI_5V_CASS;
}

void logPresent(const InsertTexts& t, const FRUSelection& s) {
    if (hasTwoNumbers(s.fru))
        MSG_LOG(kSource, MSG_TRACE, 0, t.present, s.number, s.sub);
    else
        MSG_LOG(kSource, MSG_TRACE, 0, t.present, s.number);
}

// The board kind and kind word an unselectable text shows, for the trace
// line after the refusal: the leading decimal kind (41 without one) and the
// kind word of the name after it (empty when it does not parse).
void traceUnselected(const char* text) {
    int kind = COMP_NONE;
    std::string word;
    if (text != nullptr) {
        const char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (v >= 0 && v <= 255) kind = static_cast<int>(v);
            p = end;
        }
        HUXComponent component;
        if (component.initComponent(p) == 0) word = component.fruID();
    }
    MSG_LOG(kSource, MSG_TRACE, 0, "fruID: %1$d & fruIDString: %2$s", kind, word);
}

bool slot1Holds(int state) {
    return state == KIPDApp::FRU_PRESENT || state == KIPDApp::FRU_POWERED_ON || state == KIPDApp::FRU_POWERED_OFF;
}

int subUnitHandler(KIPDApp& app, const FRUSelection& s, int kind) {
    const auto n = static_cast<hux::ExpNum>(s.number);
    switch (s.fru) {
        case SelectedFRU::HPCI_3V_CASS: return app.handleInsert3VCassHPCI(n, static_cast<hux::C3VPCINum>(s.sub), hux::NO);
        case SelectedFRU::HPCI_5V_CASS: return app.handleInsert5VCassHPCI(n, static_cast<hux::C5VPCINum>(s.sub), hux::NO);
        case SelectedFRU::HPCIX_3V_CASS:
            return kind == COMP_C3VX_CASSETTE
                       ? app.handleInsert3VXCassHPCIX(n, static_cast<hux::C3VXPCINum_t>(s.sub), hux::NO)
                       : app.handleInsert3VCassHPCIX(n, static_cast<hux::C3VPCINum>(s.sub), hux::NO);
        case SelectedFRU::HPCIX_5V_CASS:
            return app.handleInsert5VCassHPCIX(n, static_cast<hux::C5VPCINum>(s.sub), hux::NO);
        case SelectedFRU::ZPCI_3V_CASS: return app.handleInsert3VCassZPCI(n, hux::NO);
        case SelectedFRU::ZPCI_5V_CASS: return app.handleInsert5VCassZPCI(n, hux::NO);
        default: return app.handleInsertOptlinkSZPCI(n, static_cast<hux::OptlinkNum>(s.sub), hux::NO);
    }
}

// A cassette or Optlink card. `settled` is set when the event ends here
// (pitched, marked pending or refused) with the result returned.
int insertSubUnitEvent(KIPDApp& app, const FRUSelection& s, const InsertTexts& texts, const char* text,
                       bool& settled) {
    const int n = s.number;
    const int entry = stateEntryOf(s);
    const int kindEntry = entry - KIPDApp::SUB_STATE_BASE + KIPDApp::SUB_KIND_BASE;
    hux::HUXComponentType_t kind = COMP_NONE;
    {
        FRUKindLock lock(app, app.expanderMutex(n));
        settled = true;
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (app.getFRUStateEntry(entry) != KIPDApp::FRU_ABSENT) {
            logPresent(texts, s);
            return 0;
        }
        // The sub-unit places of the board kinds overlap (an HPCI 3V
        // cassette and a ZPCI Optlink card share a place): a cassette of
        // another kind than the board recorded in the slot would take the
        // place of one of that board's own.
        const int recorded = app.getFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + n);
        if (recorded != KIPDApp::NO_BOARD_TYPE && recorded != carrierKindOf(s.fru)) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
            return KIPD_INVALID_FRU_TYPE;
        }
        FRUData* data = app.getFRUData();
        if (data == nullptr) return KIPD_UNKNOWN_FRU_TYPE;
        if (int rc = kipd::guardedStoreCall([&] { return data->getSubFRUType(s.component, kind); }); rc != 0)
            return rc;
        app.setFRUStateEntry(kindEntry, kind);
        if (!slot1Holds(app.getFRUStateEntry(KIPDApp::SLOT1_STATE_BASE + n))) {
            MSG_LOG(kSource, MSG_TRACE, 0, texts.pending, n);
            app.setFRUStateEntry(entry, KIPDApp::FRU_INSERT_PENDING);
            app.dumpCassFRUState();
            return 0;
        }
        settled = false;
    }
    int rc = subUnitHandler(app, s, kind);
    if (rc != 0) {
        // The kind stays only with a FRU the table holds.
        FRUKindLock lock(app, app.expanderMutex(n));
        if (lock.result() == 0 && app.getFRUStateEntry(entry) == KIPDApp::FRU_ABSENT)
            app.setFRUStateEntry(kindEntry, KIPDApp::NO_BOARD_TYPE);
    }
    return rc;
}

}  // namespace

// The parent test and the pending mark are made under the kind's mutex,
// which is also the parent's (the CSB's for its SC and SC peripheral board,
// the expander's for its slot boards, cassettes and cards), so a parent
// inserted at the same moment either is seen here or finds the mark when it
// looks for pending children afterwards.
int KIPDApp::handleInsertEvent(const char* text) {
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::INSERT, s); rc != 0) {
        traceUnselected(text);
        return rc;
    }
    const InsertTexts& texts = insertTexts(s.fru);
    const int n = s.number;
    const int entry = stateEntryOf(s);

    int rc = 0;
    switch (s.fru) {
        case SelectedFRU::FAN_TRAY:
        case SelectedFRU::POWER_SUPPLY:
        case SelectedFRU::CSB:
        case SelectedFRU::EXPANDER:
            if (getFRUStateEntry(entry) != FRU_ABSENT) {
                logPresent(texts, s);
                return 0;
            }
            rc = s.fru == SelectedFRU::FAN_TRAY       ? handleInsertFanTray(static_cast<hux::FanTrays>(n), hux::NO)
                 : s.fru == SelectedFRU::POWER_SUPPLY ? handleInsertPowerSupply(static_cast<hux::PsNum>(n), hux::NO)
                 : s.fru == SelectedFRU::CSB          ? handleInsertCSB(static_cast<hux::CSBNum>(n), hux::NO)
                                                      : handleInsertEXB(static_cast<hux::ExpNum>(n), hux::NO);
            break;
        case SelectedFRU::SC:
        case SelectedFRU::SC_PER: {
            {
                FRUKindLock lock(*this, csbMutex(n));
                if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
                if (getFRUStateEntry(entry) != FRU_ABSENT) {
                    logPresent(texts, s);
                    return 0;
                }
                if (getFRUStateEntry(CSB_STATE_BASE + n) == FRU_ABSENT) {
                    MSG_LOG(kSource, MSG_TRACE, 0, texts.pending, n);
                    setFRUStateEntry(entry, FRU_INSERT_PENDING);
                    if (s.fru == SelectedFRU::SC)
                        dumpSCFRUState();
                    else
                        dumpSCPerFRUState();
                    return 0;
                }
            }
            const auto csb = static_cast<hux::CSBNum>(n);
            rc = s.fru == SelectedFRU::SC ? handleInsertSC(csb, hux::NO) : handleInsertSCPer(csb, hux::NO);
            break;
        }
        case SelectedFRU::CPU:
        case SelectedFRU::KCPU:
        case SelectedFRU::SPCI:
        case SelectedFRU::ZPCI:
        case SelectedFRU::HPCI:
        case SelectedFRU::HPCIX: {
            const bool slot0 = s.fru == SelectedFRU::CPU;
            {
                FRUKindLock lock(*this, expanderMutex(n));
                if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
                if (getFRUStateEntry(entry) != FRU_ABSENT) {
                    logPresent(texts, s);
                    return 0;
                }
                if (getFRUStateEntry(EXB_STATE_BASE + n) == FRU_ABSENT) {
                    MSG_LOG(kSource, MSG_TRACE, 0, texts.pending, n);
                    setFRUStateEntry(entry, FRU_INSERT_PENDING);
                    if (slot0) {
                        setFRUStateEntry(SLOT0_KIND_BASE + n, COMP_CPU_BOARD);
                        dumpSlot0FRUState();
                    } else {
                        setFRUStateEntry(SLOT1_KIND_BASE + n, s.boardKind);
                        dumpSlot1FRUState();
                    }
                    return 0;
                }
            }
            const auto exp = static_cast<hux::ExpNum>(n);
            switch (s.fru) {
                case SelectedFRU::CPU: rc = handleInsertCPU(exp, hux::NO); break;
                case SelectedFRU::KCPU: rc = handleInsertKCPU(exp, hux::NO); break;
                case SelectedFRU::SPCI: rc = handleInsertSPCI(exp, hux::NO); break;
                case SelectedFRU::ZPCI: rc = handleInsertZPCI(exp, hux::NO); break;
                case SelectedFRU::HPCI: rc = handleInsertHPCI(exp, hux::NO); break;
                default: rc = handleInsertHPCIX(exp, hux::NO); break;
            }
            break;
        }
        default: {
            bool settled = false;
            rc = insertSubUnitEvent(*this, s, texts, text, settled);
            if (settled) return rc;
            break;
        }
    }
    if (rc != 0) return rc;
    if (texts.notify && checkDoorOK(FRU_EVENT_DOOR)) notifyObservers(QVAD_EVENT_COMPONENT_INSERT, text);
    return 0;
}
