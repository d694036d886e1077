/*
 * Gives the framework what it asks for at start-up: the message catalogue, the application object
 * and the work area. Both factories allocate without throwing; on failure they log the error and
 * return null, so the caller has to check the pointer.
 */
#include "peerconsolePseudoMain.h"

#include <libintl.h>

#include <clocale>
#include <new>

#include "MsgLib.h"
#include "peerconsoleApp.h"
#include "peerconsoleWorkArea.h"

namespace {
constexpr const char* kSource = "peerconsolePseudoMain.cpp";
constexpr const char* kTextDomain = "KQRT_VLHUX_CMD";
constexpr const char* kLocaleDir = "/opt/KQRTHUX/lib/locale";
constexpr int kNoMemory = 12;
}  // namespace

peerconsolePseudoMain::peerconsolePseudoMain() { setProgramTag("peerconsole"); }

peerconsolePseudoMain::~peerconsolePseudoMain() = default;

// The command's gettext calls name no domain, so textdomain has to select this one before they can
// find their translations.
void peerconsolePseudoMain::setUpI18N() {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, kLocaleDir);
    textdomain(kTextDomain);
}

// The framework owns the objects made here for the life of the process.
Application* peerconsolePseudoMain::createApplicationObject() {
    Application* app = new (std::nothrow) peerconsoleApp("peerconsole");
    if (app == nullptr) MSG_LOG(kSource, MSG_ERROR, APPLICATION_CREATE_FAILED, kNoMemory);
    return app;
}

WorkArea* peerconsolePseudoMain::createWorkAreaObject() {
    WorkArea* workArea = new (std::nothrow) peerconsoleWorkArea("peerconsoleWorkArea");
    if (workArea == nullptr) MSG_LOG(kSource, MSG_ERROR, WORKAREA_CREATE_FAILED, kNoMemory);
    return workArea;
}
