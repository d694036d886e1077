// The demonstration's sample platform (sim/samples) end to end: every FRU it
// describes answers its manufacturing record through kipd's FRU data
// service with the part and serial number its image description holds, and
// kipd refuses a start-up without the hardware access daemon plainly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoorIPC.h"
#include "FRUDataProxy.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

namespace fs = std::filesystem;

// The manufacturing-record payload bytes of an image description.
std::vector<unsigned char> manRecPayload(const nlohmann::json& image) {
    for (const auto& section : image["sections"]) {
        for (const auto& segment : section["segments"]) {
            if (segment["name"] != "ZQ") continue;
            std::string hex = segment["packets"][0]["payload"];
            std::vector<unsigned char> out;
            for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
                if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) continue;
                out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                ++i;
            }
            return out;
        }
    }
    return {};
}

// The FRU data query of a sample image's name ("ft2", "sb0-dimm3", "cp").
std::function<int(FRUDataProxy&, man_rec&)> queryFor(const std::string& name) {
    auto num = [&](std::size_t at) { return std::atoi(name.c_str() + at); };
    if (name == "cp") return [](FRUDataProxy& p, man_rec& r) { return p.getCPManRec(hux::CSBNum(0), r); };
    if (name.rfind("scper", 0) == 0) {
        int n = num(5);
        return [n](FRUDataProxy& p, man_rec& r) { return p.getSCPerManRec(hux::CSBNum(n), r); };
    }
    if (name.find("-dimm") != std::string::npos) {
        int exp = num(2), d = std::atoi(name.c_str() + name.find("-dimm") + 5);
        return [exp, d](FRUDataProxy& p, man_rec& r) {
            return p.getDIMMManRec(hux::ExpNum(exp), hux::HUX_Dimm(d), r);
        };
    }
    const std::string kind = name.substr(0, 2);
    const int n = num(2);
    if (kind == "cs") return [n](FRUDataProxy& p, man_rec& r) { return p.getCSBManRec(hux::CSBNum(n), r); };
    if (kind == "sc") return [n](FRUDataProxy& p, man_rec& r) { return p.getSCManRec(hux::CSBNum(n), r); };
    if (kind == "ft") return [n](FRUDataProxy& p, man_rec& r) { return p.getFanTrayManRec(hux::FanTrays(n), r); };
    if (kind == "ps") return [n](FRUDataProxy& p, man_rec& r) { return p.getPwrSupplyManRec(hux::PsNum(n), r); };
    if (kind == "ex") return [n](FRUDataProxy& p, man_rec& r) { return p.getEXBManRec(hux::ExpNum(n), r); };
    if (kind == "sb") return [n](FRUDataProxy& p, man_rec& r) { return p.getCPUManRec(hux::ExpNum(n), r); };
    if (kind == "io") return [n](FRUDataProxy& p, man_rec& r) { return p.getHPCIManRec(hux::ExpNum(n), r); };
    return nullptr;
}

// The centerplane, CSB and expander devices keep their own bytes from 6104
// to the top of section 1 (time stamp, thermal block): no sample segment of
// theirs may reach into them.
TEST(KipdSampleImages, NoSegmentReachesTheBoardsOwnBytes) {
    const fs::path samples = HUX_SAMPLES_DIR;
    int checked = 0;
    for (const auto& file : fs::directory_iterator(samples / "images")) {
        const std::string kind = file.path().stem().string().substr(0, 2);
        if (file.path().extension() != ".json" || (kind != "cp" && kind != "cs" && kind != "ex")) continue;
        SCOPED_TRACE(file.path().string());
        std::ifstream desc(file.path());
        const nlohmann::json image = nlohmann::json::parse(desc);
        for (const auto& section : image["sections"]) {
            if (section["number"] != 1 || !section.contains("segments")) continue;
            for (const auto& segment : section["segments"]) {
                EXPECT_LE(segment["offset"].get<int>() + segment["length"].get<int>(), 6104) << segment["name"];
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 6);
}

// The sample platform on platsim, its images built from their
// descriptions, and kipd started on it.
class KipdSamplePlatform : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(samples / "platform.json");
        ASSERT_TRUE(in) << samples;
        nlohmann::json platform = nlohmann::json::parse(in);
        ASSERT_FALSE(sim.dir().empty());
        // The description names its images relative to its own directory.
        for (auto& entry : platform["seeproms"]) {
            const fs::path image = entry["file"].get<std::string>();
            const fs::path built = fs::path(sim.dir()) / image;
            fs::create_directories(built.parent_path());
            if (!fs::exists(built)) {
                imgbuild::writeImageFile(
                    built.string(),
                    imgbuild::buildImageFromFile((samples / image).replace_extension(".json").string()));
            }
            entry["file"] = built.string();
        }
        sim.platform() = platform;
        ASSERT_TRUE(sim.start()) << sim.error();
        kipd = std::make_unique<KipdProcess>(sim.dir(), sim.runtimeDir());
        ASSERT_TRUE(kipd->start()) << kipd->error();
    }

    const fs::path samples = HUX_SAMPLES_DIR;
    SimProcess sim;
    std::unique_ptr<KipdProcess> kipd;
};

// Start-up finds what the description says is there, powered as it is, and
// logs no error; the poller then leaves every unit as it found it.
TEST_F(KipdSamplePlatform, StartUpBuildsTheDescribedTreeWithoutAnError) {
    platsim::PlatsimControl ctl;
    std::string tree;
    ASSERT_EQ(ctl.serviceControl("fru_tree", "journal", tree), 0);
    // Two rounds of the fan tray and power supply poller.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    std::string later;
    ASSERT_EQ(ctl.serviceControl("fru_tree", "journal", later), 0);
    EXPECT_EQ(later, tree) << "the tree changed after start-up";

    const std::vector<std::string> expected = {
        "destroyFRUTree() = 0",
        "insertFanTray(0) = 0", "poweronFanTray(0) = 0", "insertFanTray(1) = 0", "poweronFanTray(1) = 0",
        "insertFanTray(2) = 0", "poweronFanTray(2) = 0", "insertFanTray(3) = 0", "poweronFanTray(3) = 0",
        "insertPowerSupply(0) = 0", "poweronPowerSupply(0) = 0", "insertPowerSupply(1) = 0",
        "poweronPowerSupply(1) = 0", "insertPowerSupply(2) = 0", "poweronPowerSupply(2) = 0",
        "insertExpander(0) = 0", "poweronExpander(0) = 0", "insertExpander(1) = 0", "poweronExpander(1) = 0",
        "insertExpander(4) = 0", "poweronExpander(4) = 0",
        "insertCSB(0) = 0", "poweronCSB(0) = 0", "insertCSB(1) = 0", "poweronCSB(1) = 0",
        "insertSC(0) = 0", "poweronSC(0) = 0", "insertSC(1) = 0", "poweronSC(1) = 0",
        "insertSCPer(0) = 0", "poweronSCPer(0) = 0", "insertSCPer(1) = 0", "poweronSCPer(1) = 0",
        "insertCPU(0) = 0", "poweronCPU(0,0x0,0xf) = 0", "insertCPU(1) = 0", "poweronCPU(1,0x0,0x3) = 0",
        "insertCPU(4) = 0", "poweronCPU(4,0x0,0x0) = 0",
        "insertHPCI(1) = 0", "poweronHPCI(1) = 0",
    };
    std::vector<std::string> lines;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(lines, expected) << tree;

    const std::string log = kipd->logText();
    std::istringstream logLines(log);
    for (std::string line; std::getline(logLines, line);) {
        EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
        EXPECT_EQ(line.find(" WARNING "), std::string::npos) << line;
    }
}

TEST_F(KipdSamplePlatform, EveryDescribedFRUAnswersItsManufacturingRecord) {
    FRUDataProxy proxy;
    int checked = 0;
    for (const auto& file : fs::directory_iterator(samples / "images")) {
        if (file.path().extension() != ".json") continue;
        const std::string name = file.path().stem().string();
        SCOPED_TRACE(name);
        auto query = queryFor(name);
        ASSERT_TRUE(query) << "no query for sample " << name;
        std::ifstream desc(file.path());
        const auto payload = manRecPayload(nlohmann::json::parse(desc));
        ASSERT_EQ(payload.size(), 183u);
        man_rec record{};
        ASSERT_EQ(query(proxy, record), 0) << kipd->logText();
        EXPECT_EQ(std::string(record.part_number, 7), std::string(payload.begin() + 148, payload.begin() + 155));
        EXPECT_EQ(std::string(record.serial_number, 6), std::string(payload.begin() + 155, payload.begin() + 161));
        EXPECT_EQ(std::string(record.short_name, 16), std::string(payload.begin() + 167, payload.begin() + 183));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Without the hardware access daemon the container store cannot be built:
// start-up ends with a log line and a failure status before any door exists.
TEST(KipdStartUp, EndsPlainlyWithoutTheHardwareAccessDaemon) {
    std::string pattern = (fs::temp_directory_path() / "kipd-nosim-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string run = dir + "/run";
    fs::create_directories(run);
    huxSetRuntimeDir(run.c_str());
    {
        KipdProcess kipd(dir, run);
        ASSERT_TRUE(kipd.launch());
        int status = 0;
        ASSERT_TRUE(kipd.waitExit(20000, status)) << kipd.logText();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        const std::string log = kipd.logText();
        EXPECT_NE(log.find("WORKAREA_INIT_FAILED"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(KIPD_DOOR));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
