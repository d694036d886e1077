#include "PlatsimEnvironment.h"

void PlatsimEnvironment::SetUp() {
    sim_ = std::make_unique<SimProcess>(description());
    ASSERT_TRUE(sim_->start()) << sim_->error();  // points the door paths at its runtime directory
    ctl_ = std::make_unique<platsim::PlatsimControl>();
    ASSERT_TRUE(ctl_->bound());
    started();
}

void PlatsimEnvironment::TearDown() {
    stopping();
    ctl_.reset();
    if (sim_) sim_->stop();
    sim_.reset();
}
