// Helpers of the FRU data tests that run against platsim: SEEPROM images on
// the simulated devices, packets and manufacturing-record payloads for the
// image builder, and a capture of what the daemon side logs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ImgBuild.h"
#include "MsgLib.h"
#include "PlatsimControl.h"

namespace frutest {

using nlohmann::json;

// A SEEPROM device of the simulated hardware: object, device kind and
// selector (-1 where the kind takes none).
struct Device {
    unsigned object;
    const char* kind;
    int selector;
};

inline std::string imagePath(platsim::PlatsimControl& ctl, const Device& d) {
    std::string cmd = "image " + std::to_string(d.object) + " " + d.kind;
    if (d.selector >= 0) cmd += " " + std::to_string(d.selector);
    std::string path;
    EXPECT_EQ(ctl.serviceControl("nokd", cmd, path), 0) << path;
    return path;
}

inline void writeImage(platsim::PlatsimControl& ctl, const Device& d, const imgbuild::Image& image) {
    std::ofstream(imagePath(ctl, d), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

inline imgbuild::Image readImage(platsim::PlatsimControl& ctl, const Device& d) {
    std::ifstream in(imagePath(ctl, d), std::ios::binary);
    return imgbuild::Image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline json packet(const std::string& tag, const std::vector<unsigned char>& payload) {
    return json{{"tag", tag}, {"payload", payload}};
}

// `n` bytes whose every byte tells its position.
inline std::vector<unsigned char> pattern(unsigned n, unsigned char seed) {
    std::vector<unsigned char> p(n);
    for (unsigned i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed + 7 * i);
    return p;
}

// A manufacturing-record payload with the given short name and part number
// (the rest a pattern).
inline std::vector<unsigned char> manRecPayload(const std::string& shortName, const std::string& partNumber,
                                                unsigned char seed = 3) {
    std::vector<unsigned char> p = pattern(183, seed);
    for (unsigned i = 0; i < 7; ++i) p[148 + i] = i < partNumber.size() ? partNumber[i] : 0;
    for (unsigned i = 0; i < 16; ++i) p[167 + i] = i < shortName.size() ? shortName[i] : 0;
    return p;
}

inline json manRecPacket(const std::vector<unsigned char>& payload) { return packet("f8 00 10", payload); }

// An image with section 1 holding segment "ID" with `idPackets` and
// section 2 holding the given segments (each a {"name", "packets"} object).
inline imgbuild::Image image(json protectedSegments, json idPackets = json::array({packet("03", {1, 2, 3})})) {
    json d{{"sections",
            json::array({json{{"number", 1},
                              {"segments", json::array({json{{"name", "ID"}, {"packets", std::move(idPackets)}}})}},
                         json{{"number", 2}, {"segments", std::move(protectedSegments)}}})}};
    return imgbuild::buildImage(d);
}

// A segment description; `check` overrides its check value ("wrong").
inline json segment(const std::string& name, json packets, const char* check = nullptr) {
    json s{{"name", name}, {"packets", std::move(packets)}};
    if (check) s["check"] = check;
    return s;
}

// Records what the daemon side logs (it runs in the test process), from
// `minSeverity` up.
class Capture {
public:
    explicit Capture(int minSeverity = MSG_TRACE) {
        setMsgCaptureHook([this, minSeverity](const MsgCapture& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (m.severity >= minSeverity) seen_.push_back(m);
        });
    }
    ~Capture() { setMsgCaptureHook({}); }
    std::vector<MsgCapture> with(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<MsgCapture> out;
        for (const auto& m : seen_)
            if (m.id == id) out.push_back(m);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<MsgCapture> seen_;
};

}  // namespace frutest
