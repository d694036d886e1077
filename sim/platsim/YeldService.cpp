// The simulated domain status daemon (YELD_DOOR, object 0): the domains'
// external host names, from the fields of the configuration service ("set
// yeld D hostname VALUE" there). Journalled and faulted under "yeld".
#include <memory>

#include "ConfigService.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "HuxDoors.h"
#include "PlatsimProtocol.h"
#include "PlatsimService.h"

namespace platsim {

class YeldService : public PlatsimService, public DoorService {
public:
    ~YeldService() override { stop(); }

    bool start(ServiceContext& context, std::string& error) override {
        context_ = &context;
        server_ = std::make_unique<DoorServer>(YELD_DOOR);
        if (server_->registerObj(0, this) != 0 || server_->doorCreate() != 0) {
            error = std::string("cannot create ") + YELD_DOOR;
            server_.reset();
            return false;
        }
        return true;
    }
    void stop() override { server_.reset(); }
    int control(const std::string& command, std::string& reply) override {
        reply = "set the host names through zuvd: set yeld D hostname VALUE";
        return CTL_ERR_COMMAND;
    }

    void methodDispatch() override {
        serveConfigCall(*this, *context_, "yeld", [&](const std::vector<WireValue>& request, bool& known) {
            ConfigService* config = ConfigService::instance();
            if (config == nullptr) {
                known = true;
                return std::vector<WireValue>{WireValue::Int(-2)};
            }
            return config->answerYeld(getMethodID(), request, known);
        });
    }

private:
    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
};

PLATSIM_SERVICE("yeld", YeldService);

}  // namespace platsim
