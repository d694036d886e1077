// KIPDApp: power-on handling and the chassis host id. The per-kind handlers
// record a power-on in the FRU tree and (not in rebuild mode) the state
// table under the kind's mutex; the CPU board handlers pass which of the
// board's SEEPROMs answer, and the PCI board handlers afterwards insert the
// cassettes and cards left insert pending. Every CSB power-on sends the
// chassis host id to the platform configuration daemon.
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "ContainerType.h"
#include "FRUData.h"
#include "FRUTreeProxy.h"
#include "HUXComponent.h"
#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

constexpr const char* kSource = "KIPDHandlePwrOnEvent.cpp";

using kipd::FRUKindLock;

// Hardware objects of the slot boards whose SEEPROMs are probed.
constexpr unsigned kFirstSlot0Object = 613;
constexpr unsigned kFirstSlot1Object = 631;
constexpr int kProbeLength = 10;
constexpr int kCPUECaches = 8;
constexpr int kCPUDimms = 32;
constexpr int kKCPUECaches = 4;

// The chassis host id event.
constexpr int kHostIdSource = 23;
constexpr int kHostIdCode = 18;
constexpr int kHostIdPriority = 3;
constexpr unsigned kConfigEventObject = 56;

struct PowerOn {
    const char* trace;   // "Powering On ..., slot: %1$d"
    int ctType;
    int stateIndex;
    void (KIPDApp::*dump)();
    // The tree call; a non-zero `failure` from it is returned without a
    // tree failure message of its own (a probe that could not start).
    std::function<int(FRUTreeProxy&, bool& probeFailed)> tree;
};

int powerOnUnit(KIPDApp& app, const PowerOn& d, int n, hux::YesNo rebuild, pthread_mutex_t* mutex) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, d.trace, n);
    FRUKindLock lock(app, mutex);
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
        bool probeFailed = false;
        int r = d.tree(tree, probeFailed);
        if (r != 0) {
            if (!probeFailed) kipd::logTreeFailure(kSource, MSG_ERROR, d.ctType, n, 0, r);
            return r;
        }
    }
    if (!rebuild) {
        app.setFRUStateEntry(d.stateIndex, KIPDApp::FRU_POWERED_ON);
        (app.*d.dump)();
    }
    return 0;
}

// Bit i set for each SEEPROM i of `count` that answers a read of its first
// bytes; the bytes themselves are not looked at.
template <class Read>
unsigned presenceMask(int count, Read read) {
    unsigned mask = 0, bit = 1;
    for (int i = 0; i < count; ++i) {
        unsigned char buffer[kProbeLength] = {};
        if (read(i, buffer) == 0) mask |= bit;
        bit <<= 1;
    }
    return mask;
}

// A board proxy that cannot be bound throws its negated message id.
int probeFailure(const char* what, int n, int thrown) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_CREATE_OBJ_FAILED, std::string(what) + " " + std::to_string(n));
    return thrown < 0 ? -thrown : KIPD_CREATE_OBJ_FAILED;
}

int cpuPowerOn(FRUTreeProxy& tree, int n, bool& probeFailed) {
    unsigned ecache = 0, dimm = 0;
    try {
        Slot0CSRProxy board(kFirstSlot0Object + static_cast<unsigned>(n), NOKD_DOOR);
        ecache = presenceMask(kCPUECaches, [&board](int i, unsigned char* b) {
            return board.readLocalSeeprom(static_cast<hux::SeeprNum>(i), 0, b, kProbeLength);
        });
        dimm = presenceMask(kCPUDimms, [&board](int i, unsigned char* b) {
            return board.readDIMMSeeprom(static_cast<hux::HUX_Dimm>(i), 0, b, kProbeLength);
        });
        MSG_LOG(kSource, MSG_TRACE, 0, "E-Cache present on CPU in slot %1$d are %2$x", n, ecache);
        MSG_LOG(kSource, MSG_TRACE, 0, "DIMMs present on CPU in slot %1$d are %2$x", n, dimm);
        return tree.poweronCPU(n, ecache, dimm);
    } catch (int thrown) {
        probeFailed = true;
        return probeFailure("Slot0CSRProxy", n, thrown);
    }
}

int kcpuPowerOn(FRUTreeProxy& tree, int n, bool& probeFailed) {
    try {
        Slot1CSRProxy board(kFirstSlot1Object + static_cast<unsigned>(n), NOKD_DOOR);
        unsigned ecache = presenceMask(kKCPUECaches, [&board](int i, unsigned char* b) {
            return board.readDunlSeeprom(static_cast<hux::SeeprNum>(i), 0, b, kProbeLength);
        });
        MSG_LOG(kSource, MSG_TRACE, 0, "E-Cache present on KCPU in slot %1$d are %2$x", n, ecache);
        return tree.poweronKCPU(n, ecache);
    } catch (int thrown) {
        probeFailed = true;
        return probeFailure("Slot1CSRProxy", n, thrown);
    }
}

bool validExpander(int n) { return n >= 0 && n < KIPDApp::NUM_EXPANDERS; }
bool validCSB(int n) { return n >= 0 && n < KIPDApp::NUM_CSBS; }

int badNumber(const char* what, int n) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, std::string(what) + " " + std::to_string(n));
    return KIPD_INVALID_FRU_TYPE;
}

template <class Op>
std::function<int(FRUTreeProxy&, bool&)> plain(Op op, int n) {
    return [op, n](FRUTreeProxy& t, bool&) { return (t.*op)(n); };
}

int subState(const KIPDApp& app, int n, int k) {
    return app.getFRUStateEntry(KIPDApp::SUB_STATE_BASE + KIPDApp::NUM_SUB_UNITS * n + k);
}

int subKind(const KIPDApp& app, int n, int k) {
    return app.getFRUStateEntry(KIPDApp::SUB_KIND_BASE + KIPDApp::NUM_SUB_UNITS * n + k);
}

}  // namespace

int KIPDApp::handlePowerOnFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    if (n < 0 || n >= NUM_FAN_TRAYS) return badNumber("FT", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On Fan Tray, slot: %1$d", CT_FAN_TRAY, FT_STATE_BASE + n,
                               &KIPDApp::dumpFTFRUState, plain(&FRUTreeProxy::poweronFanTray, n)},
                       n, rebuild, fanTrayMutex());
}

int KIPDApp::handlePowerOnPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    if (n < 0 || n >= NUM_POWER_SUPPLIES) return badNumber("PS", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On Power Supply, slot: %1$d", CT_POWER_SUPPLY, PS_STATE_BASE + n,
                               &KIPDApp::dumpPSFRUState, plain(&FRUTreeProxy::poweronPowerSupply, n)},
                       n, rebuild, powerSupplyMutex());
}

int KIPDApp::handlePowerOnCSB(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("CS", n);
    // The trace line comes first, then the host id (with no FRU-kind mutex
    // held: its record read takes the container store's locks).
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, "Powering On CSB, slot: %1$d", static_cast<int>(n));
    updateChassisHostId();
    FRUKindLock lock(*this, csbMutex(n));
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (checkDoorOK(FRU_EVENT_DOOR)) {
        if (int r = tree.poweronCSB(n); r != 0) {
            kipd::logTreeFailure(kSource, MSG_ERROR, CT_CSB, n, 0, r);
            return r;
        }
    }
    if (!rebuild) {
        setFRUStateEntry(CSB_STATE_BASE + n, FRU_POWERED_ON);
        dumpCSBFRUState();
    }
    return 0;
}

int KIPDApp::handlePowerOnEXB(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("EX", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On Expander, slot: %1$d", CT_EXPANDER, EXB_STATE_BASE + n,
                               &KIPDApp::dumpEXBFRUState, plain(&FRUTreeProxy::poweronExpander, n)},
                       n, rebuild, expanderMutex(n));
}

int KIPDApp::handlePowerOnSC(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("SC", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On SC, slot: %1$d", CT_SC, SC_STATE_BASE + n, &KIPDApp::dumpSCFRUState,
                               plain(&FRUTreeProxy::poweronSC, n)},
                       n, rebuild, csbMutex(n));
}

int KIPDApp::handlePowerOnSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    if (!validCSB(n)) return badNumber("SCPER", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On SCPer, slot: %1$d", CT_SC_PERIPHERAL, SCPER_STATE_BASE + n,
                               &KIPDApp::dumpSCPerFRUState, plain(&FRUTreeProxy::poweronSCPer, n)},
                       n, rebuild, csbMutex(n));
}

int KIPDApp::handlePowerOnCPU(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("SB", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On CPU, slot: %1$d", CT_CPU_BOARD, SLOT0_STATE_BASE + n,
                               &KIPDApp::dumpSlot0FRUState,
                               [n](FRUTreeProxy& t, bool& probeFailed) { return cpuPowerOn(t, n, probeFailed); }},
                       n, rebuild, expanderMutex(n));
}

int KIPDApp::handlePowerOnKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On KCPU, slot: %1$d", CT_DCPU_BOARD, SLOT1_STATE_BASE + n,
                               &KIPDApp::dumpSlot1FRUState,
                               [n](FRUTreeProxy& t, bool& probeFailed) { return kcpuPowerOn(t, n, probeFailed); }},
                       n, rebuild, expanderMutex(n));
}

int KIPDApp::handlePowerOnSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    return powerOnUnit(*this,
                       PowerOn{"Powering On SPCI, slot: %1$d", CT_SPCI_BOARD, SLOT1_STATE_BASE + n,
                               &KIPDApp::dumpSlot1FRUState, plain(&FRUTreeProxy::poweronSPCI, n)},
                       n, rebuild, expanderMutex(n));
}

// The PCI boards insert their pending cassettes and cards after the
// expander's mutex is released: the children's handlers take it again.
int KIPDApp::handlePowerOnZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    int r = powerOnUnit(*this,
                        PowerOn{"Powering On ZPCI, slot: %1$d", CT_ZPCI_BOARD, SLOT1_STATE_BASE + n,
                                &KIPDApp::dumpSlot1FRUState, plain(&FRUTreeProxy::poweronZPCI, n)},
                        n, rebuild, expanderMutex(n));
    if (r != 0) return r;
    for (int k = 0; k < NUM_SUB_UNITS; ++k) {
        if (subState(*this, n, k) != FRU_INSERT_PENDING) continue;
        switch (k) {
            case 0:
            case 1: r = handleInsertOptlinkSZPCI(n, static_cast<hux::OptlinkNum>(k), rebuild); break;
            case 2: r = handleInsert3VCassZPCI(n, rebuild); break;
            default: r = handleInsert5VCassZPCI(n, rebuild); break;
        }
        if (r != 0) return r;
    }
    return 0;
}

int KIPDApp::handlePowerOnHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    int r = powerOnUnit(*this,
                        PowerOn{"Powering On HPCI, slot: %1$d", CT_HPCI_BOARD, SLOT1_STATE_BASE + n,
                                &KIPDApp::dumpSlot1FRUState, plain(&FRUTreeProxy::poweronHPCI, n)},
                        n, rebuild, expanderMutex(n));
    if (r != 0) return r;
    for (int k = 0; k < NUM_SUB_UNITS; ++k) {
        if (subState(*this, n, k) != FRU_INSERT_PENDING) continue;
        r = k < 2 ? handleInsert3VCassHPCI(n, static_cast<hux::C3VPCINum>(k), rebuild)
                  : handleInsert5VCassHPCI(n, static_cast<hux::C5VPCINum>(k - 2), rebuild);
        if (r != 0) return r;
    }
    return 0;
}

int KIPDApp::handlePowerOnHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    if (!validExpander(n)) return badNumber("IO", n);
    int r = powerOnUnit(*this,
                        PowerOn{"Powering On HPCI+, slot: %1$d", CT_HPCIX_BOARD, SLOT1_STATE_BASE + n,
                                &KIPDApp::dumpSlot1FRUState, plain(&FRUTreeProxy::poweronHPCIX, n)},
                        n, rebuild, expanderMutex(n));
    if (r != 0) return r;
    const int fiveVolt = subUnitPosition(SelectedFRU::HPCIX_5V_CASS, 0);
    for (int k = 0; k < NUM_SUB_UNITS; ++k) {
        if (subState(*this, n, k) != FRU_INSERT_PENDING) continue;
        if (k == fiveVolt) {
            r = handleInsert5VCassHPCIX(n, hux::C5V0, rebuild);
        } else {
            // The 3V and 3VX cassettes share their places; the SEEPROM
            // kind the dispatcher recorded tells which this one is.
            int c = -1;
            for (int i = 0; i < hux::MAX_C3V; ++i)
                if (subUnitPosition(SelectedFRU::HPCIX_3V_CASS, i) == k) c = i;
            if (c < 0) continue;
            r = subKind(*this, n, k) == COMP_C3VX_CASSETTE
                    ? handleInsert3VXCassHPCIX(n, static_cast<hux::C3VXPCINum_t>(c), rebuild)
                    : handleInsert3VCassHPCIX(n, static_cast<hux::C3VPCINum>(c), rebuild);
        }
        if (r != 0) return r;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The dispatcher.

namespace {

struct PowerOnTexts {
    SelectedFRU fru;
    const char* alreadyOn;
};

const PowerOnTexts kPowerOnTexts[] = {
    {SelectedFRU::FAN_TRAY, "Fan Tray is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::POWER_SUPPLY, "Power Supply is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::CSB, "CSB is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::EXPANDER, "EXB is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::SC, "SC is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::SC_PER, "SCPER is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::CPU, "CPU is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::KCPU, "KCPU is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::SPCI, "SPCI is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::ZPCI, "ZPCI is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::HPCI, "HPCI is already powered on, pitching power on event, slot: %1$d"},
    {SelectedFRU::HPCIX, "HPCI+ is already powered on, pitching power on event, slot: %1$d"},
};

const char* alreadyOnText(SelectedFRU fru) {
    for (const auto& t : kPowerOnTexts)
        if (t.fru == fru) return t.alreadyOn;
    return nullptr;
}

}  // namespace

int KIPDApp::handlePowerOnEvent(const char* text) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnEvent(%s)", text ? text : "(none)");
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::POWER_ON, s); rc != 0) return rc;
    const char* alreadyOn = alreadyOnText(s.fru);
    if (alreadyOn == nullptr) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
        return KIPD_INVALID_FRU_TYPE;
    }
    const int n = s.number;
    if (getFRUStateEntry(stateEntryOf(s)) == FRU_POWERED_ON) {
        MSG_LOG(kSource, MSG_TRACE, 0, alreadyOn, n);
        if (s.fru == SelectedFRU::CSB) updateChassisHostId();
        return 0;
    }
    const auto exp = static_cast<hux::ExpNum>(n);
    const auto csb = static_cast<hux::CSBNum>(n);
    int rc = 0;
    switch (s.fru) {
        case SelectedFRU::FAN_TRAY: rc = handlePowerOnFanTray(static_cast<hux::FanTrays>(n), hux::NO); break;
        case SelectedFRU::POWER_SUPPLY: rc = handlePowerOnPowerSupply(static_cast<hux::PsNum>(n), hux::NO); break;
        case SelectedFRU::CSB: rc = handlePowerOnCSB(csb, hux::NO); break;
        case SelectedFRU::EXPANDER: rc = handlePowerOnEXB(exp, hux::NO); break;
        case SelectedFRU::SC: rc = handlePowerOnSC(csb, hux::NO); break;
        case SelectedFRU::SC_PER: rc = handlePowerOnSCPer(csb, hux::NO); break;
        case SelectedFRU::CPU: rc = handlePowerOnCPU(exp, hux::NO); break;
        case SelectedFRU::KCPU: rc = handlePowerOnKCPU(exp, hux::NO); break;
        case SelectedFRU::SPCI: rc = handlePowerOnSPCI(exp, hux::NO); break;
        case SelectedFRU::ZPCI: rc = handlePowerOnZPCI(exp, hux::NO); break;
        case SelectedFRU::HPCI: rc = handlePowerOnHPCI(exp, hux::NO); break;
        default: rc = handlePowerOnHPCIX(exp, hux::NO); break;
    }
    if (rc != 0) return rc;
    if (checkDoorOK(FRU_EVENT_DOOR)) notifyObservers(QVAD_EVENT_BOARD_POWER_ON, text);
    return 0;
}

// ---------------------------------------------------------------------------
// The chassis host id: the centerplane's part number (7 characters) and
// serial number (6), as one text; a zero byte in a field ends the text.

int KIPDApp::updateChassisHostId() {
    HUXComponent component;
    HUXEventFrame frame;
    HUXSendEvent sender(ZUVD_DOOR, kConfigEventObject, 0);
    MSG_LOG(kSource, MSG_TRACE, 0, "updateChassisHostId()");
    component.setLocation(LOC_CENTERPLANE);
    component.setType(COMP_CENTERPLANE);
    component.setNumber(0);

    man_rec record{};
    FRUData* data = getFRUData();
    int r = data != nullptr ? kipd::guardedStoreCall([&] { return data->getManRec(component, record); })
                            : static_cast<int>(KIPD_UNKNOWN_FRU_TYPE);
    if (r != 0) {
        MSG_LOG(kSource, MSG_TRACE, 0, "getManRec(%s) failed, rc=%d", component.msgString(), r);
        return r;
    }
    char hostId[sizeof record.part_number + sizeof record.serial_number + 1] = {};
    std::memcpy(hostId, record.part_number, sizeof record.part_number);
    std::memcpy(hostId + sizeof record.part_number, record.serial_number, sizeof record.serial_number);

    frame.setEventSource(kHostIdSource);
    frame.setTimeStamp(static_cast<long long>(std::time(nullptr)));
    frame.setEventCode(kHostIdCode);
    frame.setPriorityLevel(kHostIdPriority);
    frame.setEventText(hostId);
    frame.setAsynchronous(true);
    MSG_LOG(kSource, MSG_TRACE, 0, "sendQVADEvent: sending event code %d \"%s\"", kHostIdCode,
            frame.getEventText());
    r = sender.sendIt(&frame);
    if (r != 0) MSG_LOG(kSource, MSG_ERROR, SEND_EVENT_FAILED, frame.getEventCode(), frame.getEventText(), r);
    return r;
}
