// KIPDApp: the event entry of door object 2. Frames are routed by their
// source: environmental monitor events to the four FRU dispatchers, failover
// manager events to a role change, refresh requests to a remove and an
// insert of the same FRU.
#include "KIPDApp.h"
#include "KIPDFailoverService.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDHandleEvent.cpp";

constexpr int SOURCE_QVAD = 3;
constexpr int SOURCE_TISD = 13;
constexpr int SOURCE_REFRESH_A = 21;
constexpr int SOURCE_REFRESH_B = 22;

constexpr int TISD_BECOME_MAIN_A = 3;
constexpr int TISD_BECOME_MAIN_B = 4;
constexpr int TISD_LEAVE_MAIN = 5;

constexpr int REFRESH_FRU_NODE = 0;

// The receipt line shows a frame without a text as "(none)"; the text is
// always an argument, never the format.
const char* shown(const char* text) { return text ? text : "(none)"; }
}  // namespace

int KIPDApp::handleEvent(HUXEventFrame* frame) {
    if (frame == nullptr) return KIPD_NO_EVENT_TEXT;
    const int source = frame->getEventSource();
    switch (source) {
    case SOURCE_QVAD:
        return handleQvadEvent(frame);
    case SOURCE_TISD:
        return handleTisdEvent(frame);
    case SOURCE_REFRESH_A:
    case SOURCE_REFRESH_B:
        if (frame->getEventCode() != REFRESH_FRU_NODE) return 0;
        if (frame->getEventText() == nullptr) {
            // A refresh names its FRU in the text; without one there is
            // nothing to refresh.
            MSG_LOG(kSource, MSG_ERROR, KIPD_NO_EVENT_TEXT, source, frame->getEventCode());
            return KIPD_NO_EVENT_TEXT;
        }
        waitUntilStarted();
        return handleRefreshFruNode(frame->getEventText());
    default:
        MSG_LOG(kSource, MSG_ERROR, KIPD_UNKNOWN_EVENT_SOURCE, source);
        return KIPD_UNKNOWN_EVENT_SOURCE;
    }
}

int KIPDApp::handleQvadEvent(HUXEventFrame* frame) {
    const char* text = frame->getEventText();
    const int source = frame->getEventSource();
    const int code = frame->getEventCode();
    if (source != SOURCE_QVAD) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_UNKNOWN_EVENT_SOURCE, source);
        return KIPD_UNKNOWN_EVENT_SOURCE;
    }

    int (KIPDApp::*dispatcher)(const char*) = nullptr;
    switch (code) {
    case QVAD_EVENT_COMPONENT_INSERT:
        MSG_LOG(kSource, MSG_TRACE, 0, "received QVAD_EVENT_COMPONENT_INSERT event(%s)", shown(text));
        dispatcher = &KIPDApp::handleInsertEvent;
        break;
    case QVAD_EVENT_COMPONENT_REMOVE:
        MSG_LOG(kSource, MSG_TRACE, 0, "received QVAD_EVENT_COMPONENT_REMOVE event (%s)", shown(text));
        dispatcher = &KIPDApp::handleRemoveEvent;
        break;
    case QVAD_EVENT_BOARD_POWER_ON:
        MSG_LOG(kSource, MSG_TRACE, 0, "received QVAD_EVENT_BOARD_POWER_ON event (%s)", shown(text));
        dispatcher = &KIPDApp::handlePowerOnEvent;
        break;
    case QVAD_EVENT_BOARD_POWER_OFF:
        MSG_LOG(kSource, MSG_TRACE, 0, "received QVAD_EVENT_BOARD_POWER_OFF event (%s)", shown(text));
        dispatcher = &KIPDApp::handlePowerOffEvent;
        break;
    default:
        MSG_LOG(kSource, MSG_ERROR, KIPD_UNKNOWN_EVENT_CODE, source, code);
        return KIPD_UNKNOWN_EVENT_CODE;
    }
    if (text == nullptr) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_NO_EVENT_TEXT, source, code);
        return KIPD_NO_EVENT_TEXT;
    }
    // FRU events are tested against the state table only once start-up has
    // rebuilt it and the FRU tree.
    waitUntilStarted();
    return (this->*dispatcher)(text);
}

int KIPDApp::handleTisdEvent(HUXEventFrame* frame) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleTisdEvent()");
    const int source = frame->getEventSource();
    if (source != SOURCE_TISD) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_UNKNOWN_EVENT_SOURCE, source);
        return KIPD_UNKNOWN_EVENT_SOURCE;
    }
    KIPDFailoverService* failover = nullptr;
    try {
        failover = KIPDFailoverService::Instance();
    } catch (int) {
        failover = nullptr;
    }
    if (failover == nullptr) {
        // No failover service, no role change: the sender learns it failed.
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "KIPDFAiloverService");
        return MEM_ALLOC_FAILED;
    }
    switch (frame->getEventCode()) {
    case TISD_BECOME_MAIN_A:
    case TISD_BECOME_MAIN_B:
        return failover->setRole(hux::MAIN, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT);
    case TISD_LEAVE_MAIN:
        return failover->setRole(hux::SPARE, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT);
    default:
        return 0;
    }
}

int KIPDApp::handleRefreshFruNode(const char* text) {
    // The children the remove takes out of the tree wait insert pending for
    // the re-insert of their CSB or expander.
    if (int r = kipd::removeEvent(*this, text, true); r != 0) return r;
    const int r = handleInsertEvent(text);
    // Otherwise a later remove of the board would be pitched and its
    // cassettes inserted under the next board of its kind.
    if (r != 0) kipd::dropRefreshed(*this, text);
    return r;
}

int KIPDApp::selectEventFRU(const char* text, FRUDispatcher d, FRUSelection& out) {
    std::optional<FRUSelection> sel = selectFRU(text, d);
    if (!sel) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, shown(text));
        return KIPD_INVALID_FRU_TYPE;
    }
    out = std::move(*sel);
    return 0;
}
