// The simulated environmental data service on QVAD_DOOR (object 0): answers
// the board state queries from the shared platform state, so a board is on
// exactly when the hardware access daemon powers it. Every request is
// journalled under "qvad" and goes through the fault table.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Config.h"
#include "DoorServer.h"
#include "NokdPresence.h"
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
    //   csb N fail RESULT     every state and power-state query of the CSB
    //                         answers RESULT
    //                         (0 answers normally again)
    //   csb N show            the CSB's state as the service answers it
    //   slot METHOD UNIT SLOT VALUE [STATUS]
    //                         what slot SLOT of the record that method METHOD
    //                         answers for UNIT holds (for the slot-1 methods
    //                         UNIT is the expander; the record follows its kind)
    //   boardtype SLOT EXPANDER KIND
    //                         the board kind in slot 0 or 1 of an expander
    //                         (41: none)
    //   present WHAT FIRST [SECOND] 0|1
    //                         one FRU of the presence snapshot; WHAT is scb,
    //                         scpb, csb, exb, hpc, par, ft, ps, s0 or s1
    //   reset                 every slot, kind and presence back to the start
    // Unset slots hold UNIT * 100 + SLOT + 0.5 in the sensor records, 1 in
    // the state records (the slot-1 board's version 2 in Dunlin records).
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;

private:
    struct Answer {
        int result = 0;
        std::vector<WireValue> record;   // sent after a 0 result
    };
    Answer csbState(const std::vector<WireValue>& request);
    Answer powerState(const std::vector<WireValue>& request);
    Answer recordAnswer(unsigned method, const std::vector<WireValue>& request);
    Answer slotType(unsigned method, const std::vector<WireValue>& request);
    Answer presence();
    std::string describeCSB(unsigned csb);
    int controlRecords(const std::string& command, std::string& reply);
    void resetRecords();
    bool loadRecords(std::string& error);

    // What the records' slots hold where set: by (method, unit, slot).
    struct Reading {
        double value = 0;
        int status = 0;
    };
    std::map<std::tuple<unsigned, unsigned, unsigned>, Reading> readings_;
    NokdPresence kinds_;
    Config snapshot_;

    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
    std::mutex mutex_;
    std::array<int, NUM_CSB> failure_{};
};

}  // namespace platsim
