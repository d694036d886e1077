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
#include "KIPDFRUKind.h"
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

}  // namespace

namespace kipd {

int powerOnKind(KIPDApp& app, SelectedFRU fru, int n, hux::YesNo rebuild, PowerCall call, bool* changed) {
    const FRUKind& kind = fruKind(fru);
    if (!kind.hasPower || n < 0 || n >= kind.count) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, std::string(kind.name) + " " + std::to_string(n));
        return KIPD_INVALID_FRU_TYPE;
    }
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, kind.poweringOn, n);
    // Every CSB power-on sends the host id, with no FRU-kind mutex held:
    // its record read takes the container store's locks.
    if (fru == SelectedFRU::CSB) app.updateChassisHostId();
    int result = 0;
    bool dark = false;   // the table holds the board as powered off
    {
        FRUKindLock lock(app, kindMutex(app, kind, n));
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (!powerMayProceed(app, kind, n, rebuild != hux::NO, true, call)) return 0;
        if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
            bool probeFailed = false;
            result = fru == SelectedFRU::CPU    ? cpuPowerOn(tree, n, probeFailed)
                     : fru == SelectedFRU::KCPU ? kcpuPowerOn(tree, n, probeFailed)
                                                : tree.request(kind.powerOnOp, {n});
            if (result != 0 && !probeFailed) logTreeFailure(kSource, MSG_ERROR, kind.ctType, n, 0, result);
        }
        dark = app.getFRUStateEntry(stateIndex(kind, n, 0)) == KIPDApp::FRU_POWERED_OFF;
        if (result == 0 && !rebuild) {
            app.setFRUStateEntry(stateIndex(kind, n, 0), KIPDApp::FRU_POWERED_ON);
            (app.*kind.dump)();
            if (changed) *changed = true;
        }
    }
    // The PCI boards insert their pending cassettes and cards after the
    // expander's mutex is released: the children's handlers take it again.
    // A board whose power-on the tree refused keeps its state in the table
    // and is still in the tree: unless it is recorded powered off it holds
    // its cassettes and cards, which follow it there all the same (each
    // insert looks at the board's state again), while those of a board
    // recorded powered off wait on for a power-on. The refusal stays the
    // result. A rebuild offers the tree what the table holds: a pending FRU
    // is not in it.
    if (kind.place == KindPlace::SLOT1 && carriesSubUnits(kind.boardKind) && (result == 0 || !dark) && !rebuild) {
        const int swept = insertPendingChildren(app, fru, n);
        return result != 0 ? result : swept;
    }
    return result;
}

}  // namespace kipd

int KIPDApp::handlePowerOnFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::FAN_TRAY, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::POWER_SUPPLY, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnCSB(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::CSB, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnEXB(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::EXPANDER, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnSC(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::SC, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::SC_PER, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnCPU(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::CPU, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::KCPU, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::SPCI, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::ZPCI, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::HPCI, n, rebuild, kipd::PowerCall::HANDLER);
}
int KIPDApp::handlePowerOnHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::powerOnKind(*this, SelectedFRU::HPCIX, n, rebuild, kipd::PowerCall::HANDLER);
}

// ---------------------------------------------------------------------------
// The dispatcher.

int KIPDApp::handlePowerOnEvent(const char* text) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnEvent(%s)", text ? text : "(none)");
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::POWER_ON, s); rc != 0) return rc;
    const kipd::FRUKind& kind = kipd::fruKind(s.fru);
    if (!kind.hasPower) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
        return KIPD_INVALID_FRU_TYPE;
    }
    const int n = s.number;
    if (getFRUStateEntry(stateEntryOf(s)) == FRU_POWERED_ON) {
        MSG_LOG(kSource, MSG_TRACE, 0, kind.alreadyOn, n);
        if (s.fru == SelectedFRU::CSB) updateChassisHostId();
        return 0;
    }
    bool changed = false;
    if (int rc = kipd::powerOnKind(*this, s.fru, n, hux::NO, kipd::PowerCall::EVENT, &changed); rc != 0) return rc;
    if (changed && checkDoorOK(FRU_EVENT_DOOR)) notifyObservers(QVAD_EVENT_BOARD_POWER_ON, text);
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
