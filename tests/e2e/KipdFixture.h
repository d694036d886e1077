// platsim and kipd as processes for each test, in a fresh temporary runtime
// directory: the test puts its platform in place, then both start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ImgBuild.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "SimProcess.h"
#include "TextLines.h"

class KipdFixture : public ::testing::Test {
protected:
    // `describe` sets the simulator's platform (its files go into
    // sim.dir()); platsim starts on it, then kipd.
    void startDaemons(const std::function<void(SimProcess& sim)>& describe) {
        ASSERT_NO_FATAL_FAILURE(startSim(describe));
        startKipd();
    }
    void startSim(const std::function<void(SimProcess& sim)>& describe) {
        sim_ = std::make_unique<SimProcess>();
        ASSERT_FALSE(sim_->dir().empty());
        describe(*sim_);
        ASSERT_TRUE(sim_->start()) << sim_->error();
    }
    // kipd on the running platsim, started and done with its start-up.
    void startKipd() {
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

// platsim's event service command that sends one frame with `text`.
inline std::string sendEventCommand(int source, int code, const std::string& text) {
    return "send-event " + std::to_string(source) + " " + std::to_string(code) + " " + text;
}

// KipdFixture with a client of platsim's control door, for driving the
// simulated services while kipd runs.
class KipdControlFixture : public KipdFixture {
protected:
    using Commands = std::vector<std::pair<std::string, std::string>>;

    // platsim on `platform` and the control client, each of `prepare`
    // (service, command) run on the control door; kipd is not started.
    void startSimWithControl(nlohmann::json platform, const Commands& prepare = {}) {
        ASSERT_NO_FATAL_FAILURE(startSim([&](SimProcess& sim) { sim.platform() = std::move(platform); }));
        ctl_ = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl_->bound());
        for (const auto& [service, command] : prepare) {
            std::string reply;
            ASSERT_EQ(ctl_->serviceControl(service, command, reply), 0) << command << ": " << reply;
        }
    }
    // The above, then kipd.
    void startBoth(nlohmann::json platform, const Commands& prepare = {}) {
        ASSERT_NO_FATAL_FAILURE(startSimWithControl(std::move(platform), prepare));
        startKipd();
    }
    void TearDown() override {
        kipd_.reset();
        ctl_.reset();
        KipdFixture::TearDown();
    }

    // A service command that must succeed: its reply.
    std::string control(const std::string& service, const std::string& command) {
        std::string reply;
        EXPECT_EQ(ctl_->serviceControl(service, command, reply), 0) << command << ": " << reply;
        return reply;
    }
    // The next call of `method` on `object` of `service` waits `ms` first.
    void delay(const std::string& service, unsigned object, int method, int ms) {
        platsim::FaultSpec f;
        f.service = service;
        f.object = object;
        f.method = method;
        f.kind = platsim::FAULT_DELAY;
        f.delayMs = ms;
        f.count = 1;
        ASSERT_EQ(ctl_->injectFault(f), 0);
    }
    // The next call of `method` on object 0 of `service` fails with `code`.
    void failNext(const std::string& service, int method, int code) {
        platsim::FaultSpec f;
        f.service = service;
        f.object = 0;
        f.method = method;
        f.kind = platsim::FAULT_RESULT;
        f.code = code;
        f.count = 1;
        ASSERT_EQ(ctl_->injectFault(f), 0);
    }
    // The FRU tree service's journal, whole and by line; takeTree() clears
    // it after reading.
    std::string treeJournal() { return control("fru_tree", "journal"); }
    testtext::Lines tree() { return testtext::lines(treeJournal()); }
    testtext::Lines takeTree() {
        testtext::Lines out = tree();
        control("fru_tree", "clear");
        return out;
    }

    std::unique_ptr<platsim::PlatsimControl> ctl_;
};

// A platform of one board SEEPROM: `object`'s device holds `image`, kept in
// the file `fileName` of the simulator's directory.
inline void oneBoardImage(SimProcess& sim, unsigned object, const imgbuild::Image& image, const std::string& fileName) {
    const std::string file = sim.dir() + "/" + fileName;
    imgbuild::writeImageFile(file, image);
    sim.platform() = {{"seeproms", {{{"object", object}, {"device", "board"}, {"file", file}}}}};
}
