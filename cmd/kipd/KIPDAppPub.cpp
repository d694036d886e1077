// KIPDApp: the FRU state table, the door liveness test, the start-up
// rebuild of the table and of the FRU tree, and the state dumps.
#include <array>
#include <memory>
#include <string>

#include "Config.h"
#include "ContainerNum.h"
#include "DevPresentProxy.h"
#include "DoorIPC.h"
#include "FRUData.h"
#include "FRUTreeProxy.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"

namespace {
constexpr const char* kSource = "KIPDAppPub.cpp";
constexpr unsigned DEV_PRESENT_OBJECT = 719;

// The display text of a FRU for messages.
std::string fruText(int containerType, int instance, int subUnit) {
    return ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(containerType, instance, subUnit));
}

// One sub-unit place of a slot-1 board as the start-up rebuild looks at it:
// a cassette (presence slot) or an Optlink card (card number), and the
// component type and number its kind is read with.
struct SubUnitPlace {
    bool optlink;
    int presence;
    int type;
    int number;
};

using SubUnitLayout = std::array<SubUnitPlace, KIPDApp::NUM_SUB_UNITS>;

// Places by position 0-3. The HPCI+ board keeps its third 3V or 3VX
// cassette at 2 and its 5V cassette at 3, as the event handlers do.
constexpr SubUnitLayout kHPCILayout{{{false, 0, COMP_C3V_CASSETTE, 0},
                                     {false, 2, COMP_C3V_CASSETTE, 1},
                                     {false, 1, COMP_C5V_CASSETTE, 0},
                                     {false, 3, COMP_C5V_CASSETTE, 1}}};
constexpr SubUnitLayout kHPCIXLayout{{{false, 0, COMP_C3V_CASSETTE, 0},
                                      {false, 2, COMP_C3V_CASSETTE, 1},
                                      {false, 3, COMP_C3V_CASSETTE, 2},
                                      {false, 1, COMP_C5V_CASSETTE, 0}}};
constexpr SubUnitLayout kZPCILayout{{{true, 0, COMP_OPTLINK, 0},
                                     {true, 1, COMP_OPTLINK, 1},
                                     {false, 0, COMP_C3V_CASSETTE, 0},
                                     {false, 1, COMP_C5V_CASSETTE, 0}}};

const SubUnitLayout* layoutOf(int slot1Kind) {
    switch (slot1Kind) {
    case COMP_HPCI_BOARD: return &kHPCILayout;
    case COMP_HPCIX_BOARD: return &kHPCIXLayout;
    case COMP_ZPCI_BOARD: return &kZPCILayout;
    default: return nullptr;
    }
}

// The container type of a slot-1 board kind, for messages.
int slot1ContainerType(int kind) {
    switch (kind) {
    case COMP_KCPU_BOARD: return CT_DCPU_BOARD;
    case COMP_HPCIX_BOARD: return CT_HPCIX_BOARD;
    case COMP_ZPCI_BOARD: return CT_ZPCI_BOARD;
    case COMP_SPCI_BOARD: return CT_SPCI_BOARD;
    default: return CT_HPCI_BOARD;
    }
}

bool isSlot1Kind(int kind) {
    return kind == COMP_KCPU_BOARD || kind == COMP_HPCI_BOARD || kind == COMP_HPCIX_BOARD ||
           kind == COMP_ZPCI_BOARD || kind == COMP_SPCI_BOARD;
}

// Whether expander n's slot-1 board of `kind` is on. The data service keeps
// a record of its own for the KCPU, ZPCI and HPCI+ boards; the HPCI and SPCI
// boards share the PCI board record.
int slot1PowerState(QvadDataServiceProxy& qvad, unsigned n, qmzl1bt_t kind, bool& on) {
    if (static_cast<int>(kind) == COMP_HPCI_BOARD || static_cast<int>(kind) == COMP_SPCI_BOARD) {
        IOBoardState record;
        if (int r = qvad.getPCIBStateData(n, record); r != 0) return r;
        on = record.isOn();
        return 0;
    }
    QvadRecord* raw = nullptr;
    const int r = qvad.getSlot1StateData(n, raw, kind);
    std::unique_ptr<QvadRecord> owned(raw);
    if (r != 0) return r;
    const auto* record = dynamic_cast<const BoardState*>(owned.get());
    if (record == nullptr) return QVAD_NO_RECORD;
    on = record->isOn();
    return 0;
}

bool isInTree(int state) {
    return state == KIPDApp::FRU_PRESENT || state == KIPDApp::FRU_POWERED_ON || state == KIPDApp::FRU_POWERED_OFF;
}
}  // namespace

// ---- the state table ----

void KIPDApp::resetFRUStateTable() {
    for (int i = 0; i < FRU_STATE_TABLE_SIZE; ++i) {
        fruStateTable[i].store(i < SUB_KIND_BASE ? FRU_ABSENT : NO_BOARD_TYPE, std::memory_order_relaxed);
    }
}

int KIPDApp::getFRUStateEntry(int index) const {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return -1;
    return fruStateTable[index].load(std::memory_order_relaxed);
}

void KIPDApp::setFRUStateEntry(int index, int value) {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return;
    fruStateTable[index].store(value, std::memory_order_relaxed);
}

// ---- the door liveness test ----

bool KIPDApp::checkDoorOK(const char* path) {
    // A door is a socket here: opening it would fail (and a FIFO in its
    // place would block), so the door layer is asked who serves it.
    if (path == nullptr) return false;
    door_info_t info{};
    if (door_info(path, &info) != 0) return false;
    return info.di_target > 0;
}

// ---- start-up ----

void KIPDApp::initKIPD() {
    resetFRUStateTable();
    try {
        FRUTreeProxy tree(0, FRU_EVENT_DOOR);
        const bool treeUp = checkDoorOK(FRU_EVENT_DOOR);
        const bool qvadUp = checkDoorOK(QVAD_DOOR);
        if (treeUp) {
            if (int r = tree.destroyFRUTree(); r != 0) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_RESET_FRU_TREE_FAILED, r);
                unlockAllMutex();
                return;
            }
            if (qvadUp) {
                rebuildFRUStateMachine();
                unlockAllMutex();
                rebuildFRUTree();
                return;
            }
            MSG_LOG(kSource, MSG_TRACE, 0, "initKIPD: Normal KIPD bringup detected");
            unlockAllMutex();
            return;
        }
        if (qvadUp) {
            MSG_LOG(kSource, MSG_TRACE, 0, "vormd down, qvad up, rebuilding FRU State Machine");
            rebuildFRUStateMachine();
        } else {
            MSG_LOG(kSource, MSG_TRACE, 0, "initKIPD: VORMD & QVAD both not up, done");
        }
        unlockAllMutex();
    } catch (...) {
        // Whatever failed, the event handlers must not wait for these
        // mutexes for ever.
        MSG_LOG(kSource, MSG_ERROR, KIPD_CREATE_OBJ_FAILED, "the start-up rebuild");
        unlockAllMutex();
    }
}

// Asks presence (and, when present, the state record) of one unit kind:
// numbers 0 .. count-1 at `location`, state entries from `base`.
template <typename Record, typename Query>
static void rebuildUnits(KIPDApp& app, DevPresentProxy& presence, HUXComponent& component, int location,
                         int count, int base, int containerType, Query query,
                         bool (*isOn)(const Record&)) {
    for (int n = 0; n < count; ++n) {
        component.setLocation(location);
        component.setNumber(n);
        bool present = false;
        if (int r = presence.getDevPresence(component, present); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED, fruText(containerType, n, 0).c_str(), r);
            continue;
        }
        if (!present) continue;
        app.setFRUStateEntry(base + n, KIPDApp::FRU_PRESENT);
        Record record;
        if (int r = query(n, record); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, fruText(containerType, n, 0).c_str(), r);
            continue;
        }
        if (isOn(record)) app.setFRUStateEntry(base + n, KIPDApp::FRU_POWERED_ON);
    }
}

template <typename Record>
static bool boardOn(const Record& r) {
    return r.isOn();
}

static bool fanTrayOn(const FanTrayState& r) {
    hux::OnOff power = hux::OFF;
    r.getPowerState(power);
    return power == hux::ON;
}

static bool powerSupplyOn(const BulkPowerSupplyState& r) {
    hux::PassFail unit = hux::FAIL;
    r.getUnitState(unit);
    return unit == hux::PASS;
}

void KIPDApp::rebuildFRUStateMachine() {
    std::unique_ptr<DevPresentProxy> presence;
    try {
        presence = std::make_unique<DevPresentProxy>(DEV_PRESENT_OBJECT, NOKD_DOOR, nullptr);
    } catch (int) {
        // Without presence nothing can be rebuilt: the table stays reset
        // and is filled by the events that follow.
        MSG_LOG(kSource, MSG_ERROR, KIPD_CREATE_OBJ_FAILED, "DevPresentProxy");
        return;
    }
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    HUXComponent component;

    MSG_LOG(kSource, MSG_TRACE, 0, "Doing Rebuild FRU State Machine processing");

    rebuildUnits<FanTrayState>(*this, *presence, component, LOC_FAN_TRAY, NUM_FAN_TRAYS, FT_STATE_BASE, CT_FAN_TRAY,
                               [&](int n, FanTrayState& r) { return qvad.getFanTrayStateData(n, r); }, fanTrayOn);
    dumpFTFRUState();
    rebuildUnits<BulkPowerSupplyState>(
        *this, *presence, component, LOC_POWER_SUPPLY, NUM_POWER_SUPPLIES, PS_STATE_BASE, CT_POWER_SUPPLY,
        [&](int n, BulkPowerSupplyState& r) { return qvad.getBulkPowerStateData(n, r); }, powerSupplyOn);
    dumpPSFRUState();
    rebuildUnits<CSBoardState>(*this, *presence, component, LOC_CSB, NUM_CSBS, CSB_STATE_BASE, CT_CSB,
                               [&](int n, CSBoardState& r) { return qvad.getCSBStateData(n, r); },
                               boardOn<CSBoardState>);
    dumpCSBFRUState();
    rebuildUnits<EXBoardState>(*this, *presence, component, LOC_EXPANDER, NUM_EXPANDERS, EXB_STATE_BASE,
                               CT_EXPANDER, [&](int n, EXBoardState& r) { return qvad.getEXBStateData(n, r); },
                               boardOn<EXBoardState>);
    dumpEXBFRUState();
    rebuildUnits<SCBoardState>(*this, *presence, component, LOC_SC, NUM_CSBS, SC_STATE_BASE, CT_SC,
                               [&](int n, SCBoardState& r) { return qvad.getSCBStateData(n, r); },
                               boardOn<SCBoardState>);
    dumpSCFRUState();
    rebuildUnits<SCIOBoardState>(*this, *presence, component, LOC_SC_PERIPHERAL, NUM_CSBS, SCPER_STATE_BASE,
                                 CT_SC_PERIPHERAL,
                                 [&](int n, SCIOBoardState& r) { return qvad.getSCPERStateData(n, r); },
                                 boardOn<SCIOBoardState>);
    dumpSCPerFRUState();

    rebuildSlot0Boards(*presence, qvad, component);
    dumpSlot0FRUState();
    rebuildSlot1Boards(*presence, qvad, component);
    dumpSlot1FRUState();
    rebuildSubUnits(qvad, component);
    dumpCassFRUState();
}

void KIPDApp::rebuildSlot0Boards(DevPresentProxy& presence, QvadDataServiceProxy& qvad, HUXComponent& component) {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        component.setLocation(LOC_SLOT0);
        component.setNumber(n);
        bool present = false;
        if (int r = presence.getDevPresence(component, present); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED, fruText(CT_CPU_BOARD, n, 0).c_str(), r);
            continue;
        }
        if (!present) continue;
        setFRUStateEntry(slot0StateIndex(n), FRU_PRESENT);
        qmzl1bt_t kind{};
        if (int r = presence.getBoardType(QMZ_SLOT0_BOARD, static_cast<unsigned>(n), kind); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_BRD_TYPE_FAILED, "SB", n, r);
            continue;
        }
        if (static_cast<int>(kind) != COMP_CPU_BOARD) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, static_cast<int>(kind), "SB", n);
            continue;
        }
        setFRUStateEntry(slot0KindIndex(n), COMP_CPU_BOARD);
        CPUBoardState record;
        if (int r = qvad.getCPUBStateData(n, record); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, fruText(CT_CPU_BOARD, n, 0).c_str(), r);
            continue;
        }
        if (record.isOn()) setFRUStateEntry(slot0StateIndex(n), FRU_POWERED_ON);
    }
}

void KIPDApp::rebuildSlot1Boards(DevPresentProxy& presence, QvadDataServiceProxy& qvad, HUXComponent& component) {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        component.setLocation(LOC_SLOT1);
        component.setNumber(n);
        bool present = false;
        if (int r = presence.getDevPresence(component, present); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED, fruText(CT_HPCI_BOARD, n, 0).c_str(), r);
            continue;
        }
        if (!present) continue;
        setFRUStateEntry(slot1StateIndex(n), FRU_PRESENT);
        qmzl1bt_t kind{};
        if (int r = presence.getBoardType(QMZ_SLOT1_BOARD, static_cast<unsigned>(n), kind); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_BRD_TYPE_FAILED, "IO", n, r);
            continue;
        }
        const int k = static_cast<int>(kind);
        if (!isSlot1Kind(k)) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, k, "IO", n);
            continue;
        }
        setFRUStateEntry(slot1KindIndex(n), k);
        bool on = false;
        if (int r = slot1PowerState(qvad, static_cast<unsigned>(n), kind, on); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, fruText(slot1ContainerType(k), n, 0).c_str(), r);
            continue;
        }
        if (on) setFRUStateEntry(slot1StateIndex(n), FRU_POWERED_ON);
    }
}

void KIPDApp::rebuildSubUnits(QvadDataServiceProxy& qvad, HUXComponent& component) {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        const int boardKind = getFRUStateEntry(slot1KindIndex(n));
        const SubUnitLayout* layout = layoutOf(boardKind);
        if (!layout) continue;
        component.setLocation(LOC_SLOT1);
        component.setNumber(n);
        component.setCarrier(boardKind);
        Config config;
        if (int r = qvad.getDevicePresData(config); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED, fruText(slot1ContainerType(boardKind), n, 0).c_str(),
                    r);
            continue;
        }
        for (int k = 0; k < NUM_SUB_UNITS; ++k) {
            const SubUnitPlace& place = (*layout)[k];
            const int absent = place.optlink ? config.getOptlinkCardPresence(n, place.presence)
                                             : config.getHPCassettePresence(n, place.presence);
            if (absent != 0) continue;
            setFRUStateEntry(subStateIndex(n, k), FRU_POWERED_ON);
            component.setType(place.type);
            component.setSub(0, place.number);
            hux::HUXComponentType_t kind = COMP_NONE;
            int r = fruData_ ? fruData_->getSubFRUType(component, kind) : KIPD_CREATE_OBJ_FAILED;
            if (r != 0) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_GET_FRU_TYPE_FAILED, component.slotID().c_str(), r);
                kind = COMP_NONE;
            }
            setFRUStateEntry(subKindIndex(n, k), kind);
        }
    }
}

// ---- the FRU tree rebuild ----

void KIPDApp::rebuildFRUTree() {
    const hux::YesNo rebuild = hux::YES;
    MSG_LOG(kSource, MSG_TRACE, 0, "Doing Rebuild FRU Tree processing");

    for (int n = 0; n < NUM_FAN_TRAYS; ++n)
        if (isInTree(getFRUStateEntry(ftStateIndex(n)))) handleInsertFanTray(static_cast<hux::FanTrays>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding fan tray portion of fru tree");
    dumpFTFRUState();

    for (int n = 0; n < NUM_POWER_SUPPLIES; ++n)
        if (isInTree(getFRUStateEntry(psStateIndex(n))))
            handleInsertPowerSupply(static_cast<hux::PsNum>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding power supply portion of fru tree");
    dumpPSFRUState();

    for (int n = 0; n < NUM_EXPANDERS; ++n)
        if (isInTree(getFRUStateEntry(exbStateIndex(n)))) handleInsertEXB(static_cast<hux::ExpNum>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding expander portion of fru tree");
    dumpEXBFRUState();

    for (int n = 0; n < NUM_CSBS; ++n)
        if (isInTree(getFRUStateEntry(csbStateIndex(n)))) handleInsertCSB(static_cast<hux::CSBNum>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding csb portion of fru tree");
    dumpCSBFRUState();

    for (int n = 0; n < NUM_CSBS; ++n)
        if (isInTree(getFRUStateEntry(scStateIndex(n)))) handleInsertSC(static_cast<hux::CSBNum>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding sc portion of fru tree");
    dumpSCFRUState();

    for (int n = 0; n < NUM_CSBS; ++n)
        if (isInTree(getFRUStateEntry(scPerStateIndex(n)))) handleInsertSCPer(static_cast<hux::CSBNum>(n), rebuild);
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding scper portion of fru tree");
    dumpSCPerFRUState();

    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        if (!isInTree(getFRUStateEntry(slot0StateIndex(n)))) continue;
        const int kind = getFRUStateEntry(slot0KindIndex(n));
        if (kind == COMP_CPU_BOARD) {
            handleInsertCPU(static_cast<hux::ExpNum>(n), rebuild);
        } else {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "SB", n);
        }
    }
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding slot0 portion of fru tree");
    dumpSlot0FRUState();

    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        if (!isInTree(getFRUStateEntry(slot1StateIndex(n)))) continue;
        const auto exp = static_cast<hux::ExpNum>(n);
        const int kind = getFRUStateEntry(slot1KindIndex(n));
        switch (kind) {
        case COMP_KCPU_BOARD: handleInsertKCPU(exp, rebuild); break;
        case COMP_HPCIX_BOARD: handleInsertHPCIX(exp, rebuild); break;
        case COMP_HPCI_BOARD: handleInsertHPCI(exp, rebuild); break;
        case COMP_ZPCI_BOARD: handleInsertZPCI(exp, rebuild); break;
        case COMP_SPCI_BOARD: handleInsertSPCI(exp, rebuild); break;
        default: MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "IO", n); break;
        }
    }
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding slot1 portion of fru tree");
    dumpSlot1FRUState();

    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        for (int k = 0; k < NUM_SUB_UNITS; ++k) {
            if (getFRUStateEntry(subStateIndex(n, k)) == FRU_POWERED_ON) rebuildSubUnitInTree(n, k);
        }
    }
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding cassette portion of fru tree");
    dumpCassFRUState();
}

void KIPDApp::rebuildSubUnitInTree(int n, int k) {
    const hux::YesNo rebuild = hux::YES;
    const auto exp = static_cast<hux::ExpNum>(n);
    const int boardKind = getFRUStateEntry(slot1KindIndex(n));
    switch (boardKind) {
    case COMP_HPCI_BOARD:
        if (k < 2) {
            handleInsert3VCassHPCI(exp, static_cast<hux::C3VPCINum>(k), rebuild);
        } else {
            handleInsert5VCassHPCI(exp, static_cast<hux::C5VPCINum>(k - 2), rebuild);
        }
        break;
    case COMP_HPCIX_BOARD:
        if (k == subUnitPosition(SelectedFRU::HPCIX_5V_CASS, 0)) {
            handleInsert5VCassHPCIX(exp, hux::C5V0, rebuild);
        } else if (getFRUStateEntry(subKindIndex(n, k)) == COMP_C3VX_CASSETTE) {
            handleInsert3VXCassHPCIX(exp, static_cast<hux::C3VXPCINum_t>(k), rebuild);
        } else {
            handleInsert3VCassHPCIX(exp, static_cast<hux::C3VPCINum>(k), rebuild);
        }
        break;
    case COMP_ZPCI_BOARD:
        if (k < 2) {
            handleInsertOptlinkSZPCI(exp, static_cast<hux::OptlinkNum>(k), rebuild);
        } else if (k == 2) {
            handleInsert3VCassZPCI(exp, rebuild);
        } else {
            handleInsert5VCassZPCI(exp, rebuild);
        }
        break;
    default:
        MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, boardKind, "IO", n);
        break;
    }
}

// ---- state dumps ----

void KIPDApp::dumpUnitStates(const char* format, int base, int count) {
    for (int n = 0; n < count; ++n) MSG_LOG(kSource, MSG_TRACE, 0, format, n, getFRUStateEntry(base + n));
}

void KIPDApp::dumpFTFRUState() { dumpUnitStates("Fan Tray %1$d is in state: %2$d", FT_STATE_BASE, NUM_FAN_TRAYS); }
void KIPDApp::dumpPSFRUState() {
    dumpUnitStates("Power Supply %1$d is in state: %2$d", PS_STATE_BASE, NUM_POWER_SUPPLIES);
}
void KIPDApp::dumpCSBFRUState() { dumpUnitStates("CSB %1$d is in state: %2$d", CSB_STATE_BASE, NUM_CSBS); }
void KIPDApp::dumpEXBFRUState() { dumpUnitStates("Expander %1$d is in state: %2$d", EXB_STATE_BASE, NUM_EXPANDERS); }
void KIPDApp::dumpSCFRUState() { dumpUnitStates("SC %1$d is in state: %2$d", SC_STATE_BASE, NUM_CSBS); }
void KIPDApp::dumpSCPerFRUState() { dumpUnitStates("SC Per %1$d is in state: %2$d", SCPER_STATE_BASE, NUM_CSBS); }

void KIPDApp::dumpSlot0FRUState() {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        MSG_LOG(kSource, MSG_TRACE, 0, "Slot0 %1$d is in state: %2$d", n, getFRUStateEntry(slot0StateIndex(n)));
        MSG_LOG(kSource, MSG_TRACE, 0, "Slot0 %1$d is type:     %2$d", n, getFRUStateEntry(slot0KindIndex(n)));
    }
}

void KIPDApp::dumpSlot1FRUState() {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        MSG_LOG(kSource, MSG_TRACE, 0, "Slot1 %1$d is in state: %2$d", n, getFRUStateEntry(slot1StateIndex(n)));
        MSG_LOG(kSource, MSG_TRACE, 0, "Slot1 %1$d is type:     %2$d", n, getFRUStateEntry(slot1KindIndex(n)));
    }
}

void KIPDApp::dumpCassFRUState() {
    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        for (int k = 0; k < NUM_SUB_UNITS; ++k) {
            MSG_LOG(kSource, MSG_TRACE, 0, "IO%d, sub-FRU %d of type %d is in state: %d", n, k,
                    getFRUStateEntry(subKindIndex(n, k)), getFRUStateEntry(subStateIndex(n, k)));
        }
    }
}
