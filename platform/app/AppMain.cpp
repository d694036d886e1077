#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "AppTermination.h"
#include "Application.h"
#include "MsgLib.h"
#include "PseudoMain.h"
#include "WorkArea.h"

namespace {

// The signals the framework always takes on its signal thread.
sigset_t standardSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, s);
    }
    return set;
}

void signalLoop(sigset_t set, Application* app) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        try {
            app->dispatchSignal(signal);
        } catch (...) {
            MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_SIGNAL, app->getAppName(), signal);
        }
    }
}

// Sets the framework's failure status unless the program chose one.
void failWith(Application* app, int status) {
    if (app->getExitStatus() == 0) {
        app->setExitStatus(status);
    }
}

}  // namespace

void huxApplicationMain(PseudoMain* pseudoMain, int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits the mask
    // and the signals reach only the signal thread's sigwait.
    sigset_t set = standardSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (!pseudoMain) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_CREATE_FAILED,
                static_cast<int>(HUX_EXIT_NO_PSEUDOMAIN));
        appTermination::endProcess(HUX_EXIT_NO_PSEUDOMAIN);
    }
    pseudoMain->setUpI18N();

    Application* app = pseudoMain->createApplicationObject();
    if (!app) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_CREATE_FAILED,
                static_cast<int>(HUX_EXIT_APPLICATION_CREATE_FAILED));
        appTermination::endProcess(HUX_EXIT_APPLICATION_CREATE_FAILED);
    }
    theApplication = app;

    for (int s : app->getAdditionalSignals()) {
        if (s > 0 && s < NSIG && s != SIGKILL && s != SIGSTOP) {
            sigaddset(&set, s);
        }
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(signalLoop, set, app).detach();
    } catch (const std::exception&) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, SIGNAL_SETUP_FAILED, static_cast<int>(HUX_EXIT_SIGNAL_SETUP_FAILED));
        failWith(app, HUX_EXIT_SIGNAL_SETUP_FAILED);
        app->terminateApplication();
    }

    if (app->registerApplicationCommandLineFlags() != 0) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, COULD_NOT_REGISTER_FLAGS);
        failWith(app, HUX_EXIT_USAGE);
        app->terminateApplication();
    }
    if (app->parseCommandLine(argc, argv) != 0 || app->checkCommandLineDependencies() != 0) {
        failWith(app, HUX_EXIT_USAGE);
        app->usage();
        app->terminateApplication();
    }
    if (app->helpRequested()) {
        app->usage();
        app->terminateApplication();
    }

    WorkArea* workArea = pseudoMain->createWorkAreaObject();
    if (!workArea) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, WORKAREA_CREATE_FAILED,
                static_cast<int>(HUX_EXIT_WORKAREA_CREATE_FAILED));
        failWith(app, HUX_EXIT_WORKAREA_CREATE_FAILED);
        app->terminateApplication();
    }
    theWorkArea = workArea;
    if (int r = workArea->initialize(); r != 0) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, WORKAREA_INIT_FAILED, workArea->getName(), r);
        failWith(app, HUX_EXIT_WORKAREA_INIT_FAILED);
        app->terminateApplication();
    }

    app->handleEvents();
    app->terminateApplication();
    appTermination::endProcess(app->getExitStatus());
}
