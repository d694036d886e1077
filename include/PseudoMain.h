// The program's side of start-up. Every program built on the application
// framework defines the global thePseudoMain, normally by static
// initialisation of its own PseudoMain subclass; the framework's main()
// reaches the program through it and calls its hooks in this order:
// setUpI18N, createApplicationObject, createWorkAreaObject. That main()
// also ignores SIGPIPE, so a write to a closed pipe fails with EPIPE and
// the program ends in its own order.
#pragma once

class Application;
class WorkArea;

class PseudoMain {
public:
    PseudoMain() = default;
    virtual ~PseudoMain() = default;
    PseudoMain(const PseudoMain&) = delete;
    PseudoMain& operator=(const PseudoMain&) = delete;

    // Sets up the locale and message catalogues; by default nothing.
    virtual void setUpI18N() {}
    // The application object, or nullptr when it cannot be made (start-up
    // then ends with a log line and a failure status).
    virtual Application* createApplicationObject() = 0;
    // The work area, or nullptr when it cannot be made.
    virtual WorkArea* createWorkAreaObject() = 0;
};

// Defined by the program.
extern PseudoMain* thePseudoMain;

// Exit statuses of the framework's own start-up failures. A status the
// program has already set is kept instead.
enum HuxExitStatus : int {
    HUX_EXIT_OK = 0,
    HUX_EXIT_USAGE = 2,                       // the command line could not be read
    HUX_EXIT_NO_PSEUDOMAIN = 100,             // thePseudoMain is null
    HUX_EXIT_APPLICATION_CREATE_FAILED = 101,
    HUX_EXIT_WORKAREA_CREATE_FAILED = 102,
    HUX_EXIT_WORKAREA_INIT_FAILED = 103,
    HUX_EXIT_SIGNAL_SETUP_FAILED = 104,
    HUX_EXIT_EVENT_LOOP_FAILED = 105,         // handleEvents ended by an exception
};

// The framework's start-up and event loop, which the framework's main()
// runs with thePseudoMain. It does not return: the process ends with the
// application's exit status (or a status above). An exception that escapes
// a hook counts as that hook's failure.
[[noreturn]] void huxApplicationMain(PseudoMain* pseudoMain, int argc, char** argv);
