// One simulator for a whole test program: platsim as a process and a
// control client bound to it, for the tests whose daemon-side singletons
// stay bound to the daemons they found at start. A program derives from it
// for what runs beside the simulator (started() after the start, stopping()
// before the stop) and registers it with AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "PlatsimControl.h"
#include "SimProcess.h"

class PlatsimEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    SimProcess* simProcess() const { return sim_.get(); }
    platsim::PlatsimControl* control() const { return ctl_.get(); }

protected:
    // The platform description the simulator starts with.
    virtual nlohmann::json description() const { return nlohmann::json::object(); }
    virtual void started() {}
    virtual void stopping() {}

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<platsim::PlatsimControl> ctl_;
};
