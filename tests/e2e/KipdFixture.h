// platsim and kipd as processes for each test, in a fresh temporary runtime
// directory: the test puts its platform in place, then both start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ImgBuild.h"
#include "KipdProcess.h"
#include "SimProcess.h"

class KipdFixture : public ::testing::Test {
protected:
    // `describe` sets the simulator's platform (its files go into
    // sim.dir()); platsim starts on it, then kipd.
    void startDaemons(const std::function<void(SimProcess& sim)>& describe) {
        sim_ = std::make_unique<SimProcess>();
        ASSERT_FALSE(sim_->dir().empty());
        describe(*sim_);
        ASSERT_TRUE(sim_->start()) << sim_->error();
        kipd_ = std::make_unique<KipdProcess>(sim_->dir(), sim_->runtimeDir());
        ASSERT_TRUE(kipd_->start()) << kipd_->error();
    }
    void TearDown() override {
        kipd_.reset();
        sim_.reset();
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<KipdProcess> kipd_;
};

// A platform of one board SEEPROM: `object`'s device holds `image`, kept in
// the file `fileName` of the simulator's directory.
inline void oneBoardImage(SimProcess& sim, unsigned object, const imgbuild::Image& image, const std::string& fileName) {
    const std::string file = sim.dir() + "/" + fileName;
    imgbuild::writeImageFile(file, image);
    sim.platform() = {{"seeproms", {{{"object", object}, {"device", "board"}, {"file", file}}}}};
}
