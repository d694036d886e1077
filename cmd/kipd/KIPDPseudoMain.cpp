/*
 * Gives the framework the two objects it needs to start the daemon, the application and its work
 * area, and points message lookup at the daemon's catalogue. Both factories turn a failed
 * allocation or a standard exception into a logged error and a null return.
 */
#include "KIPDPseudoMain.h"

#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <exception>
#include <new>

#include "KIPDApp.h"
#include "KIPDWorkArea.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDPseudoMain.cpp";
constexpr const char* kTextDomain = "KQRT_VLHUX_CMD";
constexpr const char* kLocaleDir = "/opt/KQRTHUX/lib/locale";
}  // namespace

KIPDPseudoMain::KIPDPseudoMain() { setProgramTag("kipd"); }

KIPDPseudoMain::~KIPDPseudoMain() = default;

void KIPDPseudoMain::setUpI18N() {
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, kLocaleDir);
    textdomain(kTextDomain);
}

Application* KIPDPseudoMain::createApplicationObject() {
    KIPDApp* app = nullptr;
    try {
        // The nothrow form covers only the object's own memory. A constructor that throws,
        // std::bad_alloc included, lands in the catch, so both ways meet at the null check.
        app = new (std::nothrow) KIPDApp("KIPD", KIPDApp::NUM_DOOR_OBJECTS);
    } catch (const std::exception&) {
        app = nullptr;
    }
    if (!app) {
        MSG_LOG(kSource, MSG_ERROR, APPLICATION_CREATE_FAILED, ENOMEM);
    }
    return app;
}

WorkArea* KIPDPseudoMain::createWorkAreaObject() {
    KIPDWorkArea* workArea = nullptr;
    try {
        workArea = new (std::nothrow) KIPDWorkArea("KIPDWorkArea");
    } catch (const std::exception&) {
        workArea = nullptr;
    }
    if (!workArea) {
        MSG_LOG(kSource, MSG_ERROR, WORKAREA_CREATE_FAILED, ENOMEM);
    }
    return workArea;
}
