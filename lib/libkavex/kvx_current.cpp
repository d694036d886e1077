// Current readings of a component, by sensor id.
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// The four supply currents that the PCI I/O and SC boards share, then for
// the PCI I/O board its two 1.5 V converter readings.
template <class R>
Readings supplyCurrents(const R& r) {
    return {{2, reading(r, &R::get5p0V_I0)},
            {3, reading(r, &R::get5p0V_I1)},
            {0, reading(r, &R::get3p3V_I0)},
            {1, reading(r, &R::get3p3V_I1)}};
}

bool currents(int type, unsigned unit, Readings& out) {
    switch (type) {
    case 2: case 3: case 6: {
        IOBoardVoltage r;
        if (!kvx_getPCIBVoltData(unit, r)) return false;
        out = supplyCurrents(r);
        out.emplace_back(4, reading(r, &IOBoardVoltage::get1p5V_CVT0));
        out.emplace_back(5, reading(r, &IOBoardVoltage::get1p5V_CVT1));
        return true;
    }
    case 12: {
        SCBoardVoltage r;
        if (!kvx_getSCBVoltData(unit, r)) return false;
        out = supplyCurrents(r);
        return true;
    }
    default: return false;
    }
}

}  // namespace
}  // namespace kvx

extern "C" int kvx_getComponentCurrent(const kvx_ComponentID* component, kvx_Current** currents, int* count) {
    const kvx::QueryLimit limit;
    return kvx::readingsQuery<kvx::Readings>(component, currents, count, [](const auto& c, auto& rows) {
        return kvx::currents(c.type, static_cast<unsigned>(c.number), rows);
    });
}
