#include "DoorApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <future>
#include <thread>

#include "AppTermination.h"
#include "DoorIPC.h"
#include "DoorServer.h"
#include "DoorStatus.h"
#include "HuxDoors.h"

namespace {

std::string defaultDoorPath(const std::string& name) {
    std::string file;
    for (char c : name) {
        file.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return std::string(huxRuntimeDir()) + "/" + file + "_door";
}

}  // namespace

DoorApplication::DoorApplication(const char* name, int numObjects, int flags, const char* doorPath)
    : Application(name, flags),
      doorPath_(doorPath ? doorPath : defaultDoorPath(getAppName())),
      numObjects_(numObjects),
      server_(std::make_unique<DoorServer>(doorPath_.c_str())) {}

DoorApplication::~DoorApplication() = default;

void DoorApplication::terminateApplication() {
    if (!appTermination::claim()) {
        appTermination::waitForEnd();
    }
    setExitState(true);
    // No new calls, and the door file goes at once. Calls in progress get a
    // grace period to finish and reply; one that is stuck (waiting for the
    // very start-up or shutdown that is ending) must not keep the process.
    auto revoked = std::make_shared<std::promise<void>>();
    std::future<void> done = revoked->get_future();
    try {
        std::thread([server = server_.get(), revoked] {
            server->doorRevoke();
            revoked->set_value();
        }).detach();
        done.wait_for(REVOKE_GRACE);
    } catch (const std::exception&) {
        // No thread to spare: end without the grace period.
    }
    Application::terminateApplication();
}

int DoorApplication::handleEvents() {
    doorStart();
    return 0;
}

int DoorApplication::checkCommandLineDependencies() { return Application::checkCommandLineDependencies(); }

int DoorApplication::registerApplicationCommandLineFlags() {
    return Application::registerApplicationCommandLineFlags();
}

void DoorApplication::doorStart() {
    while (!waitForExitState(std::chrono::seconds(3600))) {
    }
}

void DoorApplication::doorInvocation() {}

int DoorApplication::registerObj(unsigned objectId, DoorService* service) {
    if (numObjects_ >= 0 && objectId >= static_cast<unsigned>(numObjects_)) {
        return DOORERR_INVALID;
    }
    return server_->registerObj(objectId, service);
}

int DoorApplication::doorCreate(int flags) { return server_->doorCreate(flags); }
