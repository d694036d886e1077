// The simulated event front end (IKOX_DOOR, object 0), served only when the
// platform description says so ("ikox": true): nothing in this system asks
// it anything, but programs tell whether the platform's core daemons are up
// by its door. Every call is journalled under "ikox" and refused.
#include <memory>

#include <nlohmann/json.hpp>

#include "ConfigService.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "HuxDoors.h"
#include "MsgIds.h"
#include "PlatsimService.h"

namespace platsim {

class IkoxService : public PlatsimService, public DoorService {
public:
    ~IkoxService() override { stop(); }

    bool start(ServiceContext& context, std::string& error) override {
        context_ = &context;
        const auto it = context.description.find("ikox");
        if (it != context.description.end() && !it->is_boolean()) {
            error = "\"ikox\" must be true or false";
            return false;
        }
        if (it == context.description.end() || !it->get<bool>()) return true;
        server_ = std::make_unique<DoorServer>(IKOX_DOOR);
        if (server_->registerObj(0, this) != 0 || server_->doorCreate() != 0) {
            error = std::string("cannot create ") + IKOX_DOOR;
            server_.reset();
            return false;
        }
        return true;
    }
    void stop() override { server_.reset(); }

    void methodDispatch() override {
        serveConfigCall(*this, *context_, "ikox", [](const std::vector<WireValue>&, bool& known) {
            known = false;
            return std::vector<WireValue>{WireValue::Int(INVALID_ARG_RECEIVED)};
        });
    }

private:
    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
};

PLATSIM_SERVICE("ikox", IkoxService);

}  // namespace platsim
