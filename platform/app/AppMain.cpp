#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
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

// Runs one start-up step; an exception escaping it is logged and turned
// into `failed`.
template <class R, class F>
R guarded(const char* appName, const char* step, R failed, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_STEP_FAILED, appName, step, e.what());
    } catch (int thrown) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_STEP_FAILED, appName, step,
                "threw " + std::to_string(thrown));
    } catch (...) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_STEP_FAILED, appName, step,
                "unknown exception");
    }
    return failed;
}

// Sets the framework's failure status unless the program chose one.
void failWith(Application* app, int status) {
    if (app->getExitStatus() == 0) {
        app->setExitStatus(status);
    }
}

// Ends start-up: the program's status if it set one, else `status`.
void failStartUp(Application* app, int status) {
    failWith(app, status);
    app->terminateApplication();
}

// Adds the program's own signals to the blocked set and starts the thread
// that takes them all.
void startSignalThread(Application* app, sigset_t set) {
    for (int s : app->getAdditionalSignals()) {
        if (s > 0 && s < NSIG && s != SIGKILL && s != SIGSTOP) {
            sigaddset(&set, s);
        }
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(signalLoop, set, app).detach();
    } catch (const std::exception&) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, SIGNAL_SETUP_FAILED,
                static_cast<int>(HUX_EXIT_SIGNAL_SETUP_FAILED));
        failStartUp(app, HUX_EXIT_SIGNAL_SETUP_FAILED);
    }
}

// Registers, reads and checks the flags; -h shows the usage and ends.
void readCommandLine(Application* app, int argc, char** argv) {
    const char* name = app->getAppName();
    if (guarded(name, "registerApplicationCommandLineFlags", -1,
                [&] { return app->registerApplicationCommandLineFlags(); }) != 0) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, COULD_NOT_REGISTER_FLAGS);
        failStartUp(app, HUX_EXIT_USAGE);
    }
    if (app->parseCommandLine(argc, argv) != 0 ||
        guarded(name, "checkCommandLineDependencies", -1,
                [&] { return app->checkCommandLineDependencies(); }) != 0) {
        failWith(app, app->getUsageExitStatus());
        app->usage();
        app->terminateApplication();
    }
    if (app->helpRequested()) {
        app->usage();
        app->terminateApplication();
    }
}

// Makes the work area and runs its createWorkArea.
void buildWorkArea(PseudoMain* pseudoMain, Application* app) {
    const char* name = app->getAppName();
    WorkArea* workArea = guarded<WorkArea*>(name, "createWorkAreaObject", nullptr,
                                            [&] { return pseudoMain->createWorkAreaObject(); });
    if (!workArea) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, WORKAREA_CREATE_FAILED,
                static_cast<int>(HUX_EXIT_WORKAREA_CREATE_FAILED));
        failStartUp(app, HUX_EXIT_WORKAREA_CREATE_FAILED);
    }
    theWorkArea = workArea;
    if (int r = guarded(name, "createWorkArea", -1, [&] { return workArea->initialize(); }); r != 0) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, WORKAREA_INIT_FAILED, workArea->getName(), r);
        failStartUp(app, HUX_EXIT_WORKAREA_INIT_FAILED);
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
    guarded("-", "setUpI18N", 0, [&] {
        pseudoMain->setUpI18N();
        return 0;
    });
    Application* app = guarded<Application*>("-", "createApplicationObject", nullptr,
                                             [&] { return pseudoMain->createApplicationObject(); });
    if (!app) {
        MSG_LOG("huxApplicationMain", MSG_ERROR, APPLICATION_CREATE_FAILED,
                static_cast<int>(HUX_EXIT_APPLICATION_CREATE_FAILED));
        appTermination::endProcess(HUX_EXIT_APPLICATION_CREATE_FAILED);
    }
    theApplication = app;

    startSignalThread(app, set);
    readCommandLine(app, argc, argv);
    buildWorkArea(pseudoMain, app);

    if (guarded(app->getAppName(), "handleEvents", -1, [&] {
            app->handleEvents();
            return 0;
        }) != 0) {
        failWith(app, HUX_EXIT_EVENT_LOOP_FAILED);
    }
    app->terminateApplication();
    appTermination::endProcess(app->getExitStatus());
}
