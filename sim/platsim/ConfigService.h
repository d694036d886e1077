// The simulated platform configuration daemon (ZUVD_DOOR: object 0 the
// platform, 1 the domains, 2 the system boards) and the domain status
// daemon (YELD_DOOR, object 0: external host names). Every answer comes from
// one table of fields set by the description's "config" object or by
// control commands; a field never set answers "" or 0. Requests are
// journalled under "zuvd" or "yeld" and go through the fault table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"
#include "PlatsimService.h"
#include "WireValue.h"
#include "ZuvdEvents.h"

namespace platsim {

// Decodes, journals (under `service`), applies faults and answers one call.
void serveConfigCall(DoorService& door, ServiceContext& context, const std::string& service,
                     const std::function<std::vector<WireValue>(const std::vector<WireValue>&, bool&)>& answer);

class ConfigService : public PlatsimService, public DoorService {
public:
    ConfigService();
    ~ConfigService() override;

    bool start(ServiceContext& context, std::string& error) override;
    void stop() override;
    // Commands:
    //   set platform FIELD VALUE...      type, name, rack, scip, clockfreq, clocktype
    //   set domain D FIELD VALUE...      tag, hostname, ip, osversion, ostype,
    //                                    goldensram "W0 W1", ethernet "W0 W1",
    //                                    abl / assigned / active "MASK1 MASK2",
    //                                    keyswitch, created, state, errcode, errdetail
    //   set board W0 W1 FIELD VALUE      state, domain, abl (MASK), teststatus, testlevel
    //   set yeld D hostname VALUE
    //   clear                            forgets every field and every frame
    //   frames, result N                 the event receiver's (ZuvdEvents.h)
    // The "config" object of the description holds the same keys: "platform.name",
    // "domain.3.tag", "board.0.5.state", "yeld.3.hostname".
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;
    // The answer of the domain status daemon (YeldService) from the same fields.
    std::vector<WireValue> answerYeld(unsigned method, const std::vector<WireValue>& request, bool& known);
    // The one instance, for YeldService; null while none is started.
    static ConfigService* instance();

    // The field `key` as the services answer it.
    std::string field(const std::string& key);

private:
    std::vector<WireValue> answer(const std::string& door, unsigned object, unsigned method,
                                  const std::vector<WireValue>& request, bool& known);

    ServiceContext* context_ = nullptr;
    // Object 56: the frames other daemons send.
    ZuvdEvents events_;
    std::unique_ptr<DoorServer> zuvd_;
    std::mutex mutex_;
    std::map<std::string, std::string> fields_;
};

}  // namespace platsim
