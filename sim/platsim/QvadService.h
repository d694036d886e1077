// The simulated environmental data service on QVAD_DOOR (object 0): answers
// the state queries of every board, fan tray and power supply from the
// shared platform state, so a unit is on exactly when the hardware access
// daemon powers it (the SC peripheral boards, which have no hardware object
// of their own, follow their SC). Every request is journalled under "qvad"
// and goes through the fault table.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"
#include "PlatsimService.h"
#include "WireValue.h"

namespace platsim {

class QvadService : public PlatsimService, public DoorService {
public:
    static constexpr unsigned NUM_CSB = 2;
    static constexpr unsigned FIRST_CSB_OBJECT = 593;

    // One kind of unit the service answers for.
    struct UnitKind {
        const char* noun;       // its name in control commands
        unsigned method;        // the query's method id
        unsigned count;         // units 0 .. count-1
        unsigned firstObject;   // hardware object of unit 0
    };

    QvadService();
    ~QvadService() override;

    bool start(ServiceContext& context, std::string& error) override;
    void stop() override;
    // Commands, NOUN one of csb, exb, sc, scper, cpu, slot1, ft, ps:
    //   NOUN N power on|off   the unit's power (its hardware object's)
    //   NOUN N fail RESULT    every state query of the unit answers RESULT
    //                         (0 answers normally again)
    //   NOUN N show           the unit's state as the service answers it
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;

private:
    struct Answer {
        int result = 0;
        std::vector<WireValue> record;   // sent after a 0 result
    };
    Answer unitState(const UnitKind& kind, const std::vector<WireValue>& request);
    std::string describe(const UnitKind& kind, unsigned unit);

    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
    std::mutex mutex_;
    // (method, unit) -> the result every query of the unit answers.
    std::map<std::pair<unsigned, unsigned>, int> failure_;
};

}  // namespace platsim
