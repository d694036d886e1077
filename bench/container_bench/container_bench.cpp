// Cost of populating a container's whole tree (header parse, packet walks,
// segment checks, object creation) from an in-memory image, against the bare
// reads of the same byte ranges. Prints the ratio from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ImgBuild.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

using nlohmann::json;

constexpr unsigned kWord = container_info::make(CT_CPU_BOARD, 2, 0);

// Two sections, four segments, 60 packets, as a board image might hold.
imgbuild::Image sampleImage() {
    auto packets = [](int n, int size) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"tag", "f8 00 10"}, {"payloadSize", size}, {"payloadFill", i}});
        return list;
    };
    return imgbuild::buildImage(
        {{"sections",
          {{{"number", 1},
            {"segments", {{{"name", "SA"}, {"packets", packets(20, 100)}}, {{"name", "SB"}, {"packets", packets(20, 40)}}}}},
           {{"number", 2},
            {"segments", {{{"name", "ZQ"}, {"packets", packets(10, 100)}}, {{"name", "ID"}, {"packets", packets(10, 30)}}}}}}}});
}

class ImageSource : public SeepromByteSource {
public:
    imgbuild::Image image = sampleImage();
    int readSeeprom(unsigned, unsigned offset, void* buffer, int length, hux::YesNo) override {
        if (length < 0 || offset + static_cast<std::size_t>(length) > image.size()) return KIPD_NOKD_CALL_FAILED;
        std::memcpy(buffer, image.data() + offset, static_cast<std::size_t>(length));
        return 0;
    }
};

class BenchSeepromInfo : public SeepromInfo {
public:
    using SeepromInfo::SeepromInfo;
    // Populates every level; the number of packets cached.
    int populateAll() {
        unsigned short slot = 0;
        ContainerNum::calcContainerNum(kWord, slot);
        ContainerLock lock(*this, slot);
        populateContainerObject(handle::ofContainer(slot), kWord);
        Container* c = containerInSlot(slot);
        populateSectionObjects(c);
        int packets = 0;
        for (Section* s = c->sections.get(); s != nullptr; s = s->next.get()) {
            populateSegmentObjects(kWord, s);
            for (Segment* g = s->segments.get(); g != nullptr; g = g->next.get()) {
                populatePacketObjects(kWord, g);
                packets += g->numPackets;
            }
        }
        return packets;
    }
};

void BM_populate_image(benchmark::State& state) {
    ImageSource source;
    BenchSeepromInfo info(SeepromInfo::Settings{false, false, &source});
    for (auto _ : state) {
        benchmark::DoNotOptimize(info.populateAll());
        info.purgeSeepromInfo(kWord);
    }
}

// The same reads the population makes: headers, descriptors, segments.
void BM_read_image(benchmark::State& state) {
    ImageSource source;
    std::vector<unsigned char> buf(8192);
    for (auto _ : state) {
        for (unsigned off : {0u, 6144u}) {
            source.readSeeprom(kWord, off, buf.data(), 6, hux::NO);
            source.readSeeprom(kWord, off + 6, buf.data(), 20, hux::NO);
        }
        source.readSeeprom(kWord, 0, buf.data(), 8192, hux::NO);
        benchmark::DoNotOptimize(buf.data());
    }
}

BENCHMARK(BM_populate_image);
BENCHMARK(BM_read_image);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.benchmark_name() == "BM_populate_image") populate_ = r.GetAdjustedRealTime();
            if (r.benchmark_name() == "BM_read_image") read_ = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio() const {
        if (populate_ > 0 && read_ > 0) std::printf("ratio populate / bare reads: %.1fx\n", populate_ / read_);
    }

private:
    double populate_ = 0;
    double read_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Population logs trace lines (object counts, check values); their cost
    // is part of what is measured, as it is in the daemon.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
