// The fan trays of a platsim description with SEEPROM containers that hold
// a manufacturing record: tray n's record is filled with the byte fill + n.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ImgBuild.h"
#include "SimProcess.h"

// Fan trays 0 to count - 1 (board objects 703 on) as the platform of `sim`,
// their images written into its directory.
inline void addFanTrayRecords(SimProcess& sim, int count, char fill) {
    nlohmann::json seeproms = nlohmann::json::array();
    for (int n = 0; n < count; ++n) {
        nlohmann::json image = {
            {"sections",
             {{{"number", 2},
               {"segments",
                {{{"name", "ZQ"},
                  {"offset", 7936},
                  {"length", 256},
                  {"packets", {{{"tag", "f8 00 10"}, {"payloadSize", 183}, {"payloadFill", fill + n}}}}}}}}}}};
        const std::string file = sim.dir() + "/ft" + std::to_string(n) + ".img";
        imgbuild::writeImageFile(file, imgbuild::buildImage(image));
        seeproms.push_back({{"object", 703 + n}, {"device", "board"}, {"file", file}});
    }
    sim.platform() = {{"seeproms", seeproms}};
}
