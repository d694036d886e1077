// A tiny program on the application framework, built only for the tests.
// It serves a door with an echo object (0) and an event object (2), writes
// each step it reaches to the file named by FWTEST_TRACE, and fails where
// FWTEST_MODE asks it to:
//   app-null       createApplicationObject gives no object
//   workarea-null  createWorkAreaObject gives no object
//   workarea-fail  createWorkArea creates the door, then fails with 7
//   workarea-throw createWorkArea creates the door, then throws
//   loop-throw     doorStart throws
//   read-input     doorStart leaves text in the standard output's buffer and
//                  waits reading the standard input
//   write-pipe     doorStart writes to a pipe whose reader has gone, notes
//                  the error, and serves on
// FWTEST_STATUS is the exit status it sets when it gets SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "DoorApplication.h"
#include "DoorService.h"
#include "HUXRecvEvent.h"
#include "PseudoMain.h"
#include "WorkArea.h"

namespace {

std::string mode() {
    const char* m = std::getenv("FWTEST_MODE");
    return m ? m : "";
}

// One line per step, written at once so a killed process leaves them too.
void trace(const std::string& step) {
    const char* path = std::getenv("FWTEST_TRACE");
    if (!path) {
        return;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    std::string line = step + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

class EchoService : public DoorService {
public:
    void methodDispatch() override {
        std::string text;
        if (getParam(text) != 0) {
            setReturn(-1);
            return;
        }
        setReturn(0);
        setReturn("echo " + text);
    }
};

class FwTestApp : public DoorApplication, public HUXRecvEvent {
public:
    FwTestApp() : DoorApplication("FWTEST", 3, 3), HUXRecvEvent(2, 100, nullptr, ALL_SOURCES) {
        trace("application");
    }

    int handleEvent(HUXEventFrame* frame) override {
        trace(std::string("event ") + (frame->getEventText() ? frame->getEventText() : "-"));
        return 40 + frame->getEventCode();
    }

    void doorStart() override {
        trace("doorStart");
        if (mode() == "loop-throw") {
            throw std::runtime_error("loop broke");
        }
        if (mode() == "read-input") {
            std::fputs("said before the read", stdout);
            trace("reading");
            while (std::fgetc(stdin) != EOF) {
            }
            trace("input ended");
        }
        if (mode() == "write-pipe") {
            int p[2];
            if (pipe(p) != 0) {
                throw std::runtime_error("no pipe");
            }
            close(p[0]);
            const bool failed = write(p[1], "x", 1) < 0;
            trace(failed && errno == EPIPE ? "write EPIPE" : "write other");
            close(p[1]);
        }
        DoorApplication::doorStart();
    }

    void handleSIGTERM() override {
        trace("SIGTERM");
        if (const char* s = std::getenv("FWTEST_STATUS")) {
            setExitStatus(std::atoi(s));
        }
        DoorApplication::handleSIGTERM();
    }

    void cleanup() override { trace("cleanup"); }

    EchoService echo;
};

class FwTestWorkArea : public WorkArea {
public:
    FwTestWorkArea() : WorkArea("FwTestWorkArea") {}

    int createWorkArea() override {
        auto* app = dynamic_cast<FwTestApp*>(theApplication);
        if (!app) {
            return 1;
        }
        if (int r = app->registerObj(0, &app->echo); r != 0) {
            return r;
        }
        if (int r = app->registerObj(2, static_cast<HUXRecvEvent*>(app)); r != 0) {
            return r;
        }
        if (int r = app->doorCreate(0); r != 0) {
            return r;
        }
        trace("door");
        if (mode() == "workarea-fail") {
            return 7;
        }
        if (mode() == "workarea-throw") {
            throw std::runtime_error("work area broke");
        }
        return 0;
    }
};

class FwTestPseudoMain : public PseudoMain {
public:
    Application* createApplicationObject() override {
        trace("createApplicationObject");
        return mode() == "app-null" ? nullptr : new FwTestApp();
    }
    WorkArea* createWorkAreaObject() override {
        trace("createWorkAreaObject");
        return mode() == "workarea-null" ? nullptr : new FwTestWorkArea();
    }
};

}  // namespace

PseudoMain* thePseudoMain = new FwTestPseudoMain();
