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
#include "KIPDFRUKind.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"

namespace {
constexpr const char* kSource = "KIPDAppPub.cpp";
constexpr unsigned DEV_PRESENT_OBJECT = 719;

using kipd::FRUKind;
using kipd::fruKind;

// The display text of a FRU for messages.
std::string fruText(int containerType, int instance, int subUnit) {
    return ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(containerType, instance, subUnit));
}

// Whether FRU n at `location` is present; a failed query is logged with the
// display text of `ctType` and counts as absent.
bool present(DevPresentProxy& presence, HUXComponent& component, int location, int n, int ctType) {
    component.setLocation(location);
    component.setNumber(n);
    bool there = false;
    if (int r = presence.getDevPresence(component, there); r != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED, fruText(ctType, n, 0).c_str(), r);
        return false;
    }
    return there;
}

// Records FRU n of `kind` powered on when the monitor says so; a failed
// query leaves it present.
void recordPower(KIPDApp& app, QvadDataServiceProxy& qvad, const FRUKind& kind, int n) {
    bool on = false;
    if (int r = kind.powered(qvad, n, kind.boardKind, on); r != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, fruText(kind.ctType, n, 0).c_str(), r);
        return;
    }
    if (on) app.setFRUStateEntry(kipd::stateIndex(kind, n, 0), KIPDApp::FRU_POWERED_ON);
}

// The unit kinds in the order the state rebuild asks them, and the order
// the FRU tree rebuild offers them with the name of its finish line.
constexpr SelectedFRU kStateOrder[] = {SelectedFRU::FAN_TRAY, SelectedFRU::POWER_SUPPLY, SelectedFRU::CSB,
                                       SelectedFRU::EXPANDER, SelectedFRU::SC,           SelectedFRU::SC_PER};
struct TreeStep {
    SelectedFRU fru;
    const char* finished;
};
constexpr TreeStep kTreeOrder[] = {{SelectedFRU::FAN_TRAY, "fan tray"}, {SelectedFRU::POWER_SUPPLY, "power supply"},
                                   {SelectedFRU::EXPANDER, "expander"}, {SelectedFRU::CSB, "csb"},
                                   {SelectedFRU::SC, "sc"},             {SelectedFRU::SC_PER, "scper"}};

// One slot of the expanders: slot 0 or 1 as the start-up sees it.
struct SlotView {
    int slot;            // 0 or 1
    int location;
    int presenceCt;      // the text of a failed presence query
    const char* label;   // "SB" or "IO"
    const char* finished;
    void (KIPDApp::*dump)();
};
constexpr SlotView kSlots[] = {
    {0, LOC_SLOT0, CT_CPU_BOARD, "SB", "slot0", &KIPDApp::dumpSlot0FRUState},
    {1, LOC_SLOT1, CT_HPCI_BOARD, "IO", "slot1", &KIPDApp::dumpSlot1FRUState},
};

// The board of `boardKind` in a slot, when the slot takes that kind.
std::optional<SelectedFRU> slotBoard(const SlotView& view, int boardKind) {
    if (view.slot == 0) return boardKind == COMP_CPU_BOARD ? std::optional<SelectedFRU>(SelectedFRU::CPU) : std::nullopt;
    return kipd::slot1Board(boardKind);
}

void logFinished(const char* what) {
    MSG_LOG(kSource, MSG_TRACE, 0, "Finished rebuilding %s portion of fru tree", what);
}
}  // namespace

// ---- the state table ----

void KIPDApp::resetFRUStateTable() {
    for (int i = 0; i < FRU_STATE_TABLE_SIZE; ++i) {
        fruStateTable[i].store(i < SUB_KIND_BASE ? FRU_ABSENT : NO_BOARD_TYPE, std::memory_order_relaxed);
    }
    for (auto& kept : keptPowerEvents_) kept.store(NO_POWER_EVENT, std::memory_order_relaxed);
}

int KIPDApp::getFRUStateEntry(int index) const {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return -1;
    return fruStateTable[index].load(std::memory_order_relaxed);
}

void KIPDApp::setFRUStateEntry(int index, int value) {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return;
    fruStateTable[index].store(value, std::memory_order_relaxed);
}

void KIPDApp::keepPowerEvent(int index, int code) {
    if (index < 0 || index >= SUB_STATE_BASE) return;
    keptPowerEvents_[static_cast<std::size_t>(index)].store(code, std::memory_order_relaxed);
}

int KIPDApp::takeKeptPowerEvent(int index) {
    if (index < 0 || index >= SUB_STATE_BASE) return NO_POWER_EVENT;
    return keptPowerEvents_[static_cast<std::size_t>(index)].exchange(NO_POWER_EVENT, std::memory_order_relaxed);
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
    // Whatever happens below, the mutexes are released exactly once and the
    // events waiting for the start-up go on when it is over.
    struct EventRelease {
        KIPDApp& app;
        ~EventRelease() { app.releaseEventsAfterStartUp(); }
    } events{*this};
    kipd::HeldKindMutexes held(*this);
    resetFRUStateTable();
    try {
        FRUTreeProxy tree(0, FRU_EVENT_DOOR);
        if (checkDoorOK(FRU_EVENT_DOOR)) {
            if (int r = tree.destroyFRUTree(); r != 0) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_RESET_FRU_TREE_FAILED, r);
                return;
            }
            if (checkDoorOK(QVAD_DOOR)) {
                rebuildFRUStateMachine();
                held.release();
                rebuildFRUTree();
                return;
            }
            MSG_LOG(kSource, MSG_TRACE, 0, "initKIPD: Normal KIPD bringup detected");
            return;
        }
        if (checkDoorOK(QVAD_DOOR)) {
            MSG_LOG(kSource, MSG_TRACE, 0, "vormd down, qvad up, rebuilding FRU State Machine");
            rebuildFRUStateMachine();
        } else {
            MSG_LOG(kSource, MSG_TRACE, 0, "initKIPD: VORMD & QVAD both not up, done");
        }
    } catch (...) {
        // Whatever failed, the event handlers must not wait for these
        // mutexes for ever.
        MSG_LOG(kSource, MSG_ERROR, KIPD_CREATE_OBJ_FAILED, "the start-up rebuild");
    }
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

    for (SelectedFRU fru : kStateOrder) {
        const FRUKind& kind = fruKind(fru);
        for (int n = 0; n < kind.count; ++n) {
            if (!present(*presence, component, kind.location, n, kind.ctType)) continue;
            setFRUStateEntry(kipd::stateIndex(kind, n, 0), FRU_PRESENT);
            recordPower(*this, qvad, kind, n);
        }
        (this->*kind.dump)();
    }

    for (const SlotView& view : kSlots) {
        for (int n = 0; n < NUM_EXPANDERS; ++n) {
            if (!present(*presence, component, view.location, n, view.presenceCt)) continue;
            const int entry = view.slot == 0 ? slot0StateIndex(n) : slot1StateIndex(n);
            setFRUStateEntry(entry, FRU_PRESENT);
            qmzl1bt_t kind{};
            const qmzbrdtype_t slot = view.slot == 0 ? QMZ_SLOT0_BOARD : QMZ_SLOT1_BOARD;
            if (int r = presence->getBoardType(slot, static_cast<unsigned>(n), kind); r != 0) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_GET_BRD_TYPE_FAILED, view.label, n, r);
                continue;
            }
            const std::optional<SelectedFRU> board = slotBoard(view, static_cast<int>(kind));
            if (!board) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, static_cast<int>(kind), view.label, n);
                continue;
            }
            setFRUStateEntry(view.slot == 0 ? slot0KindIndex(n) : slot1KindIndex(n), static_cast<int>(kind));
            recordPower(*this, qvad, fruKind(*board), n);
        }
        (this->*view.dump)();
    }

    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        const int boardKind = getFRUStateEntry(slot1KindIndex(n));
        if (!kipd::carriesSubUnits(boardKind)) continue;
        Config config;
        if (int r = qvad.getDevicePresData(config); r != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_DEV_PRES_FAILED,
                    fruText(fruKind(*kipd::slot1Board(boardKind)).ctType, n, 0).c_str(), r);
            continue;
        }
        for (int k = 0; k < NUM_SUB_UNITS; ++k) {
            const kipd::SubUnitPlace& place = *kipd::subUnitPlace(boardKind, k);
            const int absent = place.optlink ? config.getOptlinkCardPresence(n, place.presence)
                                             : config.getHPCassettePresence(n, place.presence);
            if (absent != 0) continue;
            setFRUStateEntry(subStateIndex(n, k), FRU_POWERED_ON);
            setFRUStateEntry(subKindIndex(n, k), kipd::subUnitKind(*this, boardKind, n, k));
        }
    }
    dumpCassFRUState();
}

// ---- the FRU tree rebuild ----

// Each handler re-checks its entry under its kind's mutex: a FRU removed
// after the look here is not offered.
void KIPDApp::rebuildFRUTree() {
    const hux::YesNo rebuild = hux::YES;
    MSG_LOG(kSource, MSG_TRACE, 0, "Doing Rebuild FRU Tree processing");

    for (const TreeStep& step : kTreeOrder) {
        const FRUKind& kind = fruKind(step.fru);
        for (int n = 0; n < kind.count; ++n)
            if (kipd::inTree(getFRUStateEntry(kipd::stateIndex(kind, n, 0))))
                kipd::insertKind(*this, step.fru, n, 0, rebuild);
        logFinished(step.finished);
        (this->*kind.dump)();
    }

    for (const SlotView& view : kSlots) {
        for (int n = 0; n < NUM_EXPANDERS; ++n) {
            const kipd::Child child = kipd::childrenOf(*this, SelectedFRU::EXPANDER, n)[view.slot];
            if (!kipd::inTree(getFRUStateEntry(child.entry))) continue;
            if (child.fru) {
                kipd::insertKind(*this, *child.fru, n, 0, rebuild);
            } else {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, child.kind, view.label, n);
            }
        }
        logFinished(view.finished);
        (this->*view.dump)();
    }

    for (int n = 0; n < NUM_EXPANDERS; ++n) {
        for (int k = 0; k < NUM_SUB_UNITS; ++k) {
            if (getFRUStateEntry(subStateIndex(n, k)) != FRU_POWERED_ON) continue;
            const int boardKind = getFRUStateEntry(slot1KindIndex(n));
            const std::optional<SelectedFRU> fru = kipd::subUnitAt(boardKind, k, getFRUStateEntry(subKindIndex(n, k)));
            if (fru) {
                kipd::insertKind(*this, *fru, n, kipd::subUnitPlace(boardKind, k)->sub, rebuild);
            } else {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, boardKind, "IO", n);
            }
        }
    }
    logFinished("cassette");
    dumpCassFRUState();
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
