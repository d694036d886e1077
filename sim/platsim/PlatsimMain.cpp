// platsim --platform FILE --state DIR [--log FILE] [--only NAME,...]
//
// Serves the doors of the simulated platform's daemons from one platform
// description, in the foreground, until SIGTERM or SIGINT; then stops every
// service, which removes its doors, and exits 0.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlService.h"
#include "DoorServer.h"
#include "HuxDoors.h"
#include "PlatsimService.h"

namespace {

// An empty `only` means no filter, so every registered service runs; `platform` and `state` must
// be non-empty for the run to start.
struct Options {
    std::string platform;
    std::string state;
    std::string log;
    std::set<std::string> only;
};

// Returns the exit status itself so that main can return the call directly: 2 for a bad command
// line, where a failed startup gives 1.
int usage() {
    std::fprintf(stderr, "usage: platsim --platform FILE --state DIR [--log FILE] [--only NAME,...]\n");
    return 2;
}

// Every option takes a value, so the loop eats arguments in pairs; an option without a value or an
// unknown name fails the whole parse. A repeated --only adds to the set, while the other options
// keep their last value. For example, "--only qvad,,nokd" yields two names, as the empty piece is
// skipped.
bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (a == "--platform") {
            o.platform = v;
        } else if (a == "--state") {
            o.state = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--only") {
            std::stringstream ss(v);
            std::string name;
            while (std::getline(ss, name, ',')) {
                if (!name.empty()) o.only.insert(name);
            }
        } else {
            return false;
        }
    }
    return !o.platform.empty() && !o.state.empty();
}

bool loadDescription(const std::string& path, nlohmann::json& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value, which the next test reports together with valid JSON that is not an object.
    out = nlohmann::json::parse(in, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        error = path + " is not a JSON object";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseArgs(argc, argv, opt)) return usage();

    // Taken by sigwait below; blocked before any thread exists so that every
    // thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a pipe or socket whose reader has gone would otherwise kill the whole process;
    // ignored, it shows up as a failed write.
    signal(SIGPIPE, SIG_IGN);

    platsim::SimLog log(opt.log);
    nlohmann::json description;
    std::string error;
    if (!loadDescription(opt.platform, description, error)) {
        log.log("%s", error.c_str());
        return 1;
    }
    std::error_code ec;
    // The error code only keeps this call from throwing. The directory test decides, so a
    // directory that already exists passes.
    std::filesystem::create_directories(opt.state, ec);
    if (!std::filesystem::is_directory(opt.state)) {
        log.log("cannot create state directory %s", opt.state.c_str());
        return 1;
    }

    // The context holds references to these objects and services may keep a pointer to it, so all
    // of them are declared before `running` and outlive the services.
    platsim::Journal journal;
    platsim::FaultTable faults;
    platsim::PlatformState state;
    if (!state.load(description, error)) {
        log.log("platform description: %s", error.c_str());
        return 1;
    }
    platsim::ServiceContext context{description, opt.state, journal, faults, state, log};

    std::vector<std::pair<std::string, std::unique_ptr<platsim::PlatsimService>>> running;
    // Borrowed pointers into the services that `running` owns; they dangle once stopAll has
    // cleared it.
    std::map<std::string, platsim::PlatsimService*> byName;
    auto stopAll = [&running] {
        for (auto it = running.rbegin(); it != running.rend(); ++it) it->second->stop();
        running.clear();
    };
    for (auto& reg : platsim::registeredServices()) {
        if (!opt.only.empty() && !opt.only.count(reg.name)) continue;
        auto service = reg.create();
        // A service that fails here is not in `running` yet, so stopAll passes it by and its own
        // destructor has to clean up.
        if (!service->start(context, error)) {
            log.log("service %s failed to start: %s", reg.name.c_str(), error.c_str());
            stopAll();
            return 1;
        }
        log.log("service %s started", reg.name.c_str());
        // Must come before the move below, after which `service` is null.
        byName[reg.name] = service.get();
        running.emplace_back(reg.name, std::move(service));
    }

    // The control door comes last: once it is served, every service is.
    auto control = std::make_unique<platsim::ControlService>(context, byName);
    auto controlDoor = std::make_unique<DoorServer>(PLATSIM_CTL_DOOR);
    // The object is registered first, so the door never exists without it.
    if (controlDoor->registerObj(platsim::CTL_OBJECT, control.get()) != 0 || controlDoor->doorCreate() != 0) {
        log.log("cannot create the control door %s", PLATSIM_CTL_DOOR);
        controlDoor.reset();
        stopAll();
        return 1;
    }
    log.log("ready in %s", huxRuntimeDir());

    int sig = 0;
    // A stop signal that arrived during startup is still pending because of the mask, and is taken
    // here at once.
    sigwait(&stopSignals, &sig);
    log.log("signal %d: stopping", sig);
    // The control door goes first, so no command can reach a service through `byName` while the
    // services are being stopped.
    controlDoor.reset();
    stopAll();
    log.log("stopped");
    return 0;
}
