// Threshold ranges: a board kind's tuner, with the tuning file applied when
// it can be read, copied into a malloc'd run of doubles for the caller.
#include <cstring>

#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// 1 when the tuning file's page is loaded into `tuner`.
int init_tuner(TunerInterpreter& tuner) { return tuner.getTunerPage(tuningFilePath()) == 0 ? 1 : 0; }

// Builds tuner T, applies the page with `set` when it loads, and hands the
// tuner's values `pick` (all of them when empty) to the caller.
template <class T>
bool range(void (TunerInterpreter::*set)(T*) const, std::initializer_list<std::size_t> pick, void** out) {
    const std::size_t n = pick.size() != 0 ? pick.size() : T::COUNT;
    auto* record = static_cast<double*>(std::malloc(n * sizeof(double)));
    if (record == nullptr) return false;
    auto release = [](double* p) { std::free(p); };
    std::unique_ptr<double, decltype(release)> owned(record, release);
    auto t = std::make_unique<T>();
    // Each query reads the page into an interpreter of its own: nothing is
    // shared, so no lock is held over the file read.
    TunerInterpreter tuner;
    if (init_tuner(tuner) == 1) (tuner.*set)(t.get());
    if (pick.size() == 0) {
        std::memcpy(record, t->values(), n * sizeof(double));
    } else {
        std::size_t k = 0;
        for (std::size_t i : pick) record[k++] = t->value(i);
    }
    *out = owned.release();
    return true;
}

bool temperatureRange(int type, void** out) {
    using I = TunerInterpreter;
    switch (type) {
    case 0: return range<CPUBTempMonTuner>(&I::setCPUBTempTuner, {}, out);
    case 2: case 3: case 6: return range<PCIBTempMonTuner>(&I::setPCIBTempTuner, {}, out);
    case 4: return range<DLTBTempMonTuner>(&I::setDLTBTempTuner, {}, out);
    case 5: return range<ZPCIBTempMonTuner>(&I::setZPCIBTempTuner, {}, out);
    case 7: return range<hPCIXTempMonTuner>(&I::sethPCIXTempTuner, {}, out);
    case 9: return range<EXBTempMonTuner>(&I::setEXBTempTuner, {}, out);
    case 10: return range<CSBTempMonTuner>(&I::setCSBTempTuner, {}, out);
    case 11: return range<CPBTempMonTuner>(&I::setCPBTempTuner, {}, out);
    case 12: return range<SCBTempMonTuner>(&I::setSCBTempTuner, {}, out);
    case 34: return range<CabTempMonTuner>(&I::setCabTempTuner, {}, out);
    default: return false;
    }
}

bool voltageRange(int type, void** out) {
    using I = TunerInterpreter;
    switch (type) {
    case 0: return range<CPUBVolMonTuner>(&I::setCPUBVolTuner, {0, 1, 2, 3, 7}, out);
    case 2: case 3: case 6: return range<PCIBVolMonTuner>(&I::setPCIBVolTuner, {}, out);
    case 4: return range<DLTBVolMonTuner>(&I::setDLTBVolTuner, {0, 1, 2, 3, 4, 5, 9}, out);
    case 5: return range<ZPCIBVolMonTuner>(&I::setZPCIBVolTuner, {}, out);
    case 7: return range<hPCIXVolMonTuner>(&I::sethPCIXVolTuner, {}, out);
    case 9: return range<EXBVolMonTuner>(&I::setEXBVolTuner, {}, out);
    case 10: return range<CSBVolMonTuner>(&I::setCSBVolTuner, {}, out);
    case 12: return range<SCBVolMonTuner>(&I::setSCBVolTuner, {}, out);
    case 34: return range<SCIOBVolMonTuner>(&I::setSCPERVolTuner, {}, out);
    default: return false;
    }
}

}  // namespace
}  // namespace kvx

extern "C" {

int kvx_getCompTempRange(const kvx_ComponentID* component, void** range) {
    const kvx::QueryLimit limit;
    if (component == nullptr || range == nullptr) return 0;
    return kvx::guarded([&] { return kvx::temperatureRange(component->type, range); });
}

int kvx_getCompVoltRange(const kvx_ComponentID* component, void** range) {
    const kvx::QueryLimit limit;
    if (component == nullptr || range == nullptr) return 0;
    return kvx::guarded([&] { return kvx::voltageRange(component->type, range); });
}

}  // extern "C"
