// The simulated environmental data service on QVAD_DOOR (object 0): answers
// the board state queries from the shared platform state, so a board is on
// exactly when the hardware access daemon powers it. Every request is
// journalled under "qvad" and goes through the fault table.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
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

    QvadService();
    ~QvadService() override;

    bool start(ServiceContext& context, std::string& error) override;
    void stop() override;
    // Commands:
    //   csb N power on|off    the CSB's power (the hardware object 593 + N)
    //   csb N fail RESULT     every state query of the CSB answers RESULT
    //                         (0 answers normally again)
    //   csb N show            the CSB's state as the service answers it
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;

private:
    struct Answer {
        int result = 0;
        std::vector<WireValue> record;   // sent after a 0 result
    };
    Answer csbState(const std::vector<WireValue>& request);
    std::string describeCSB(unsigned csb);

    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
    std::mutex mutex_;
    std::array<int, NUM_CSB> failure_{};
};

}  // namespace platsim
