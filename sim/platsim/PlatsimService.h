// A simulated daemon of the platform. Each is a class in its own source
// file, registered there with PLATSIM_SERVICE(name, Class); the simulator
// creates every registered service, starts it with the shared context, and
// stops them in reverse order on SIGTERM.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FaultTable.h"
#include "Journal.h"
#include "PlatformState.h"
#include "SimLog.h"

namespace platsim {

// What every service is handed.
struct ServiceContext {
    const nlohmann::json& description;  // the platform description
    std::string stateDir;               // where the service keeps its files
    Journal& journal;
    FaultTable& faults;
    PlatformState& state;
    SimLog& log;
};

class PlatsimService {
public:
    virtual ~PlatsimService() = default;

    // Creates the service's doors and starts serving: false, with `error`
    // set, when it cannot.
    virtual bool start(ServiceContext& context, std::string& error) = 0;
    // Stops serving and removes the service's doors.
    virtual void stop() = 0;
    // A command from a test through the control door: 0 with `reply` set, or
    // CTL_ERR_COMMAND with the reason in `reply`.
    virtual int control(const std::string& command, std::string& reply);
};

using ServiceFactory = std::function<std::unique_ptr<PlatsimService>()>;

struct ServiceRegistration {
    std::string name;
    ServiceFactory create;
};

// Every registered service, in name order.
std::vector<ServiceRegistration> registeredServices();

// Adds a service to the registry; used by PLATSIM_SERVICE.
struct ServiceRegistrar {
    ServiceRegistrar(const char* name, ServiceFactory create);
};

}  // namespace platsim

#define PLATSIM_SERVICE(name, Class)                                                  \
    static const ::platsim::ServiceRegistrar platsimRegistrar_##Class{                \
        name, [] { return std::unique_ptr<::platsim::PlatsimService>(std::make_unique<Class>()); }}
