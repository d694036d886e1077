// The registry of simulated services.
#include <algorithm>

#include "PlatsimService.h"

namespace platsim {

namespace {
// A function-local list, so registrations made during static
// initialisation of other sources find it constructed.
std::vector<ServiceRegistration>& registry() {
    static std::vector<ServiceRegistration> services;
    return services;
}
}  // namespace

int PlatsimService::control(const std::string& command, std::string& reply) {
    reply = "unknown command: " + command;
    return CTL_ERR_COMMAND;
}

ServiceRegistrar::ServiceRegistrar(const char* name, ServiceFactory create) {
    registry().push_back({name, std::move(create)});
}

std::vector<ServiceRegistration> registeredServices() {
    auto services = registry();
    std::sort(services.begin(), services.end(),
              [](const ServiceRegistration& a, const ServiceRegistration& b) { return a.name < b.name; });
    return services;
}

}  // namespace platsim
