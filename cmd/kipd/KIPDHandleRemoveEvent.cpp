// KIPDApp: remove and power-off handling. Both dispatchers select the FRU
// the event names and bring the FRU tree (when its service is served) and
// the state table into line under the FRU's kind mutex. Removing a CSB or an
// expander removes its present children first; a power-off leaves children
// alone except the cassettes and cards of a slot-1 PCI board, which lose
// power with it.
#include <functional>
#include <string>

#include "ContainerType.h"
#include "FRUTreeProxy.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"

namespace {

constexpr const char* kSource = "KIPDHandleRemoveEvent.cpp";

using kipd::FRUKindLock;

// What the remove and power-off of one FRU kind use.
struct FRUKindTexts {
    SelectedFRU fru;
    int ctType;
    const char* removing;      // before removing
    const char* removed;       // when already absent
    const char* poweringOff;   // before powering off (boards only)
    const char* alreadyOff;    // when already off
};

const FRUKindTexts kTexts[] = {
    {SelectedFRU::FAN_TRAY, CT_FAN_TRAY, "Removing Fan Tray, slot = %1$d",
     "Fan Tray is already removed, pitching remove event, slot: %1$d", nullptr,
     "Fan Tray is already powered off, pitching power off event, slot:  %1$d"},
    {SelectedFRU::POWER_SUPPLY, CT_POWER_SUPPLY, "Removing Power Supply, slot = %1$d",
     "Power Supply is already removed, pitching remove event, slot: %1$d", nullptr,
     "Power Supply is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::CSB, CT_CSB, "Removing CSB, slot = %1$d", "CSB is already removed, pitching remove event, slot: %1$d",
     "Powering off a CSB, slot = %1$d", "CSB is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::EXPANDER, CT_EXPANDER, "Removing Expander, slot = %1$d",
     "EXB is already removed, pitching remove event, slot: %1$d", "Powering off an Expander, slot = %1$d",
     "EXB is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SC, CT_SC, "Removing SC, slot = %1$d", "SC is already removed, pitching remove event, slot: %1$d",
     "Powering off an SC, slot = %1$d", "SC is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SC_PER, CT_SC_PERIPHERAL, "Removing SCPer, slot = %1$d",
     "SCPER is already removed, pitching remove event, slot: %1$d", "Powering off an SCPer, slot = %1$d",
     "SCPER is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::CPU, CT_CPU_BOARD, "Removing CPU, slot = %1$d",
     "CPU is already removed, pitching remove event, slot: %1$d", "Powering off a CPU, slot = %1$d",
     "CPU is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::KCPU, CT_DCPU_BOARD, "Removing KCPU, slot = %1$d",
     "KCPU is already removed, pitching remove event, slot: %1$d", "Powering off a KCPU, slot = %1$d",
     "KCPU is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::SPCI, CT_SPCI_BOARD, "Removing SPCI, slot = %1$d",
     "SPCI is already removed, pitching remove event, slot: %1$d", "Powering off an SPCI, slot = %1$d",
     "SPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::ZPCI, CT_ZPCI_BOARD, "Removing ZPCI, slot = %1$d",
     "ZPCI is already removed, pitching remove event, slot: %1$d", "Powering off a ZPCI, slot = %1$d",
     "ZPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCI, CT_HPCI_BOARD, "Removing HPCI, slot = %1$d",
     "HPCI is already removed, pitching remove event, slot: %1$d", "Powering off an HPCI, slot = %1$d",
     "HPCI is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCIX, CT_HPCIX_BOARD, "Removing HPCIX, slot = %1$d",
     "HPCIX is already removed, pitching remove event, slot: %1$d", "Powering off an HPCI+, slot = %1$d",
     "HPCI+ is already powered off, pitching power off event, slot: %1$d"},
    {SelectedFRU::HPCI_3V_CASS, CT_HPCI_C3V, "Removing HPCI 3V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI, C3V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr},
    {SelectedFRU::HPCI_5V_CASS, CT_HPCI_C5V, "Removing HPCI 5V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI, C5V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr},
    {SelectedFRU::HPCIX_3V_CASS, CT_HPCIX_C3V, "Removing HPCIX 3V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCIX, C3V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr},
    {SelectedFRU::HPCIX_5V_CASS, CT_HPCIX_C5V, "Removing HPCI+ 5V Cassette, slot: %1$d, board  slot: %2$d",
     "HPCI+, C5V is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr},
    {SelectedFRU::ZPCI_3V_CASS, CT_ZPCI_C3V, "Removing ZPCI 3V Cassette, slot: %1$d",
     "ZPCI, C3V is already removed, pitching remove, slot: %1$d, ", nullptr, nullptr},
    {SelectedFRU::ZPCI_5V_CASS, CT_ZPCI_C5V, "Removing ZPCI 5V Cassette, slot: %1$d",
     "ZPCI, C5V is already removed, pitching remove, slot: %1$d, ", nullptr, nullptr},
    {SelectedFRU::ZPCI_OPTLINK, CT_ZPCI_OPTLINK, "Removing ZPCI Optlink, slot: %1$d, board slot: %2$d",
     "ZPCI, Optlink is already removed, pitching remove, slot: %1$d, boardSlot: %2$d", nullptr, nullptr},
};

const FRUKindTexts& textsOf(SelectedFRU fru) {
    for (const auto& t : kTexts)
        if (t.fru == fru) return t;
    return kTexts[0];
}

bool hasTwoNumbers(SelectedFRU fru) {
    return isSubUnit(fru) && fru != SelectedFRU::ZPCI_3V_CASS && fru != SelectedFRU::ZPCI_5V_CASS;
}

void logLine(const char* format, const FRUSelection& s) {
    if (hasTwoNumbers(s.fru))
        MSG_LOG(kSource, MSG_TRACE, 0, format, s.number, s.sub);
    else
        MSG_LOG(kSource, MSG_TRACE, 0, format, s.number);
}

bool isPCIBoard(SelectedFRU fru) {
    return fru == SelectedFRU::HPCI || fru == SelectedFRU::HPCIX || fru == SelectedFRU::ZPCI;
}

bool isUnit(SelectedFRU fru) {
    return fru == SelectedFRU::FAN_TRAY || fru == SelectedFRU::POWER_SUPPLY || fru == SelectedFRU::CSB ||
           fru == SelectedFRU::EXPANDER || fru == SelectedFRU::SC || fru == SelectedFRU::SC_PER;
}

bool holdsBoard(int state) {
    return state == KIPDApp::FRU_PRESENT || state == KIPDApp::FRU_POWERED_ON || state == KIPDApp::FRU_POWERED_OFF;
}

// The mutex of the selected FRU's kind.
pthread_mutex_t* mutexOf(KIPDApp& app, const FRUSelection& s) {
    switch (s.fru) {
        case SelectedFRU::FAN_TRAY: return app.fanTrayMutex();
        case SelectedFRU::POWER_SUPPLY: return app.powerSupplyMutex();
        case SelectedFRU::CSB:
        case SelectedFRU::SC:
        case SelectedFRU::SC_PER: return app.csbMutex(s.number);
        default: return app.expanderMutex(s.number);
    }
}

// Every sub-unit of expander n's slot-1 board: absent, no kind.
void clearSubUnits(KIPDApp& app, int n) {
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        app.setFRUStateEntry(KIPDApp::SUB_STATE_BASE + KIPDApp::NUM_SUB_UNITS * n + k, KIPDApp::FRU_ABSENT);
        app.setFRUStateEntry(KIPDApp::SUB_KIND_BASE + KIPDApp::NUM_SUB_UNITS * n + k, KIPDApp::NO_BOARD_TYPE);
    }
}

// The FRU tree remove of the selection; `ctType` receives the container
// type that names it in a failure message.
int treeRemove(FRUTreeProxy& tree, const FRUSelection& s, int subKind, int& ctType) {
    const int n = s.number, c = s.sub;
    ctType = textsOf(s.fru).ctType;
    switch (s.fru) {
        case SelectedFRU::FAN_TRAY: return tree.removeFanTray(n);
        case SelectedFRU::POWER_SUPPLY: return tree.removePowerSupply(n);
        case SelectedFRU::CSB: return tree.removeCSB(n);
        case SelectedFRU::EXPANDER: return tree.removeExpander(n);
        case SelectedFRU::SC: return tree.removeSC(n);
        case SelectedFRU::SC_PER: return tree.removeSCPer(n);
        case SelectedFRU::CPU: return tree.removeCPU(n);
        case SelectedFRU::KCPU: return tree.removeKCPU(n);
        case SelectedFRU::SPCI: return tree.removeSPCI(n);
        case SelectedFRU::ZPCI: return tree.removeZPCI(n);
        case SelectedFRU::HPCI: return tree.removeHPCI(n);
        case SelectedFRU::HPCIX: return tree.removeHPCIX(n);
        case SelectedFRU::HPCI_3V_CASS: return tree.remove3VCassHPCI(n, c);
        case SelectedFRU::HPCI_5V_CASS: return tree.remove5VCassHPCI(n, c);
        case SelectedFRU::HPCIX_3V_CASS:
            if (subKind == COMP_C3VX_CASSETTE) {
                ctType = CT_HPCIX_C3VX;
                return tree.remove3VXCassHPCIX(n, c);
            }
            return tree.remove3VCassHPCIX(n, c);
        case SelectedFRU::HPCIX_5V_CASS: return tree.remove5VCassHPCIX(n, c);
        case SelectedFRU::ZPCI_3V_CASS: return tree.remove3VCassZPCI(n);
        case SelectedFRU::ZPCI_5V_CASS: return tree.remove5VCassZPCI(n);
        case SelectedFRU::ZPCI_OPTLINK: return tree.removeOptlinkS(n, c);
    }
    return KIPD_UNKNOWN_FRU_TYPE;
}

int treePowerOff(FRUTreeProxy& tree, const FRUSelection& s) {
    const int n = s.number;
    switch (s.fru) {
        case SelectedFRU::CSB: return tree.poweroffCSB(n);
        case SelectedFRU::EXPANDER: return tree.poweroffExpander(n);
        case SelectedFRU::SC: return tree.poweroffSC(n);
        case SelectedFRU::SC_PER: return tree.poweroffSCPer(n);
        case SelectedFRU::CPU: return tree.poweroffCPU(n);
        case SelectedFRU::KCPU: return tree.poweroffKCPU(n);
        case SelectedFRU::SPCI: return tree.poweroffSPCI(n);
        case SelectedFRU::ZPCI: return tree.poweroffZPCI(n);
        case SelectedFRU::HPCI: return tree.poweroffHPCI(n);
        case SelectedFRU::HPCIX: return tree.poweroffHPCIX(n);
        default: return KIPD_UNKNOWN_FRU_TYPE;
    }
}

// The dump lines that follow a change of the selected FRU.
void dumpAfter(KIPDApp& app, SelectedFRU fru, bool remove) {
    switch (fru) {
        case SelectedFRU::FAN_TRAY: app.dumpFTFRUState(); break;
        case SelectedFRU::POWER_SUPPLY: app.dumpPSFRUState(); break;
        case SelectedFRU::CSB:
            app.dumpCSBFRUState();
            if (remove) {
                app.dumpSCFRUState();
                app.dumpSCPerFRUState();
            }
            break;
        case SelectedFRU::EXPANDER: app.dumpEXBFRUState(); break;
        case SelectedFRU::SC: app.dumpSCFRUState(); break;
        case SelectedFRU::SC_PER: app.dumpSCPerFRUState(); break;
        case SelectedFRU::CPU: app.dumpSlot0FRUState(); break;
        case SelectedFRU::KCPU:
        case SelectedFRU::SPCI: app.dumpSlot1FRUState(); break;
        case SelectedFRU::ZPCI:
        case SelectedFRU::HPCI:
        case SelectedFRU::HPCIX:
            app.dumpSlot1FRUState();
            app.dumpCassFRUState();
            break;
        default: app.dumpCassFRUState(); break;
    }
}

// The entries of a removed FRU: its state absent, its kinds none.
void clearRemoved(KIPDApp& app, const FRUSelection& s, int entry) {
    app.setFRUStateEntry(entry, KIPDApp::FRU_ABSENT);
    const int n = s.number;
    if (s.fru == SelectedFRU::CPU) {
        app.setFRUStateEntry(KIPDApp::SLOT0_KIND_BASE + n, KIPDApp::NO_BOARD_TYPE);
    } else if (isSlotBoard(s.fru)) {
        app.setFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + n, KIPDApp::NO_BOARD_TYPE);
        if (isPCIBoard(s.fru)) clearSubUnits(app, n);
    } else if (isSubUnit(s.fru)) {
        app.setFRUStateEntry(entry - KIPDApp::SUB_STATE_BASE + KIPDApp::SUB_KIND_BASE, KIPDApp::NO_BOARD_TYPE);
    }
}

// The present SC and SC peripheral board of CSB n, before the CSB itself
// (CSB mutex held). Pending children stay.
int removeCSBChildren(KIPDApp& app, FRUTreeProxy& tree, int n, bool served) {
    if (holdsBoard(app.getFRUStateEntry(KIPDApp::SC_STATE_BASE + n))) {
        if (served) {
            if (int r = tree.removeSC(n); r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, CT_SC, n, 0, r);
                return r;
            }
        }
        app.setFRUStateEntry(KIPDApp::SC_STATE_BASE + n, KIPDApp::FRU_ABSENT);
    }
    if (holdsBoard(app.getFRUStateEntry(KIPDApp::SCPER_STATE_BASE + n))) {
        if (served) {
            if (int r = tree.removeSCPer(n); r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, CT_SC_PERIPHERAL, n, 0, r);
                return r;
            }
        }
        app.setFRUStateEntry(KIPDApp::SCPER_STATE_BASE + n, KIPDApp::FRU_ABSENT);
    }
    return 0;
}

// The present slot boards of expander n, before the expander itself
// (expander mutex held). The cassettes and cards of a slot-1 board go with
// it, without removes of their own. Pending boards stay.
int removeEXBChildren(KIPDApp& app, FRUTreeProxy& tree, int n, bool served) {
    if (holdsBoard(app.getFRUStateEntry(KIPDApp::SLOT0_STATE_BASE + n))) {
        if (served) {
            const int kind = app.getFRUStateEntry(KIPDApp::SLOT0_KIND_BASE + n);
            if (kind != COMP_CPU_BOARD) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "SB", n);
                return KIPD_UNKNOWN_FRU_TYPE;
            }
            if (int r = tree.removeCPU(n); r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, CT_CPU_BOARD, n, 0, r);
                return r;
            }
        }
        app.setFRUStateEntry(KIPDApp::SLOT0_STATE_BASE + n, KIPDApp::FRU_ABSENT);
        app.setFRUStateEntry(KIPDApp::SLOT0_KIND_BASE + n, KIPDApp::NO_BOARD_TYPE);
        app.dumpSlot0FRUState();
    }
    if (holdsBoard(app.getFRUStateEntry(KIPDApp::SLOT1_STATE_BASE + n))) {
        if (served) {
            const int kind = app.getFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + n);
            int r = 0, ct = 0;
            switch (kind) {
                case COMP_KCPU_BOARD: ct = CT_DCPU_BOARD; r = tree.removeKCPU(n); break;
                case COMP_HPCI_BOARD: ct = CT_HPCI_BOARD; r = tree.removeHPCI(n); break;
                case COMP_HPCIX_BOARD: ct = CT_HPCIX_BOARD; r = tree.removeHPCIX(n); break;
                case COMP_ZPCI_BOARD: ct = CT_ZPCI_BOARD; r = tree.removeZPCI(n); break;
                case COMP_SPCI_BOARD: ct = CT_SPCI_BOARD; r = tree.removeSPCI(n); break;
                default:
                    MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, kind, "IO", n);
                    return KIPD_UNKNOWN_FRU_TYPE;
            }
            if (r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, ct, n, 0, r);
                return r;
            }
        }
        app.setFRUStateEntry(KIPDApp::SLOT1_STATE_BASE + n, KIPDApp::FRU_ABSENT);
        app.setFRUStateEntry(KIPDApp::SLOT1_KIND_BASE + n, KIPDApp::NO_BOARD_TYPE);
        clearSubUnits(app, n);
        app.dumpSlot1FRUState();
        app.dumpCassFRUState();
    }
    return 0;
}

}  // namespace

int KIPDApp::handleRemoveEvent(const char* text) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::REMOVE, s); rc != 0) return rc;
    const bool served = checkDoorOK(FRU_EVENT_DOOR);
    const FRUKindTexts& texts = textsOf(s.fru);
    const int entry = stateEntryOf(s);
    const int state = getFRUStateEntry(entry);
    if (state == FRU_ABSENT) {
        logLine(texts.removed, s);
        return 0;
    }
    logLine(texts.removing, s);
    {
        FRUKindLock lock(*this, mutexOf(*this, s));
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (s.fru == SelectedFRU::CSB) {
            if (int r = removeCSBChildren(*this, tree, s.number, served); r != 0) return r;
        } else if (s.fru == SelectedFRU::EXPANDER) {
            if (int r = removeEXBChildren(*this, tree, s.number, served); r != 0) return r;
        }
        if (served) {
            const int subKind = isSubUnit(s.fru)
                                    ? getFRUStateEntry(entry - SUB_STATE_BASE + SUB_KIND_BASE)
                                    : static_cast<int>(NO_BOARD_TYPE);
            int ct = 0;
            if (int r = treeRemove(tree, s, subKind, ct); r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, ct, s.number, isSubUnit(s.fru) ? s.sub : 0, r);
                // A pending FRU may never have reached the tree, which may
                // then refuse to remove it; it is gone all the same, and
                // keeping the mark would pitch every later insert of it.
                if (getFRUStateEntry(entry) == FRU_INSERT_PENDING) {
                    clearRemoved(*this, s, entry);
                    dumpAfter(*this, s.fru, true);
                }
                return r;
            }
        }
        clearRemoved(*this, s, entry);
        dumpAfter(*this, s.fru, true);
    }
    if (served) notifyObservers(QVAD_EVENT_COMPONENT_REMOVE, text);
    return 0;
}

int KIPDApp::handlePowerOffEvent(const char* text) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::POWER_OFF, s); rc != 0) return rc;
    if (!isUnit(s.fru) && !isSlotBoard(s.fru)) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
        return KIPD_INVALID_FRU_TYPE;
    }
    const bool served = checkDoorOK(FRU_EVENT_DOOR);
    const FRUKindTexts& texts = textsOf(s.fru);
    const int entry = stateEntryOf(s);
    if (getFRUStateEntry(entry) == FRU_POWERED_OFF) {
        logLine(texts.alreadyOff, s);
        return 0;
    }
    if (s.fru == SelectedFRU::FAN_TRAY || s.fru == SelectedFRU::POWER_SUPPLY) {
        int r = s.fru == SelectedFRU::FAN_TRAY ? handlePowerOffFanTray(static_cast<hux::FanTrays>(s.number))
                                               : handlePowerOffPowerSupply(static_cast<hux::PsNum>(s.number));
        if (r != 0) return r;
    } else {
        logLine(texts.poweringOff, s);
        FRUKindLock lock(*this, mutexOf(*this, s));
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (served) {
            if (int r = treePowerOff(tree, s); r != 0) {
                kipd::logTreeFailure(kSource, MSG_ERROR, texts.ctType, s.number, 0, r);
                return r;
            }
        }
        setFRUStateEntry(entry, FRU_POWERED_OFF);
        // The cassettes and cards of a PCI board lose power with it.
        if (isPCIBoard(s.fru)) clearSubUnits(*this, s.number);
        dumpAfter(*this, s.fru, false);
    }
    if (served) notifyObservers(QVAD_EVENT_BOARD_POWER_OFF, text);
    return 0;
}

namespace {

// The power-off of a fan tray or power supply: the poller calls it too, so
// it tests the door itself and does not look at the current state.
int powerOffUnit(KIPDApp& app, pthread_mutex_t* mutex, const char* trace, int ctType, int n, int entry,
                 void (KIPDApp::*dump)(), const std::function<int(FRUTreeProxy&)>& op) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, trace, n);
    FRUKindLock lock(app, mutex);
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
        if (int r = op(tree); r != 0) {
            kipd::logTreeFailure(kSource, MSG_ERROR, ctType, n, 0, r);
            return r;
        }
    }
    app.setFRUStateEntry(entry, KIPDApp::FRU_POWERED_OFF);
    (app.*dump)();
    return 0;
}

}  // namespace

int KIPDApp::handlePowerOffFanTray(hux::FanTrays n) {
    if (n < 0 || n >= NUM_FAN_TRAYS) return KIPD_INVALID_FRU_TYPE;
    return powerOffUnit(*this, fanTrayMutex(), "Powering off Fan Tray, slot: %1$d", CT_FAN_TRAY, n,
                        FT_STATE_BASE + n, &KIPDApp::dumpFTFRUState,
                        [n](FRUTreeProxy& t) { return t.poweroffFanTray(n); });
}

int KIPDApp::handlePowerOffPowerSupply(hux::PsNum n) {
    if (n < 0 || n >= NUM_POWER_SUPPLIES) return KIPD_INVALID_FRU_TYPE;
    return powerOffUnit(*this, powerSupplyMutex(), "Powering off a Power Supply, slot: %1$d", CT_POWER_SUPPLY, n,
                        PS_STATE_BASE + n, &KIPDApp::dumpPSFRUState,
                        [n](FRUTreeProxy& t) { return t.poweroffPowerSupply(n); });
}
