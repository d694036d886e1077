// Temperature readings of a component, by sensor id.
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// byGetters pairs each sensor id with the getter that supplies it. The ids are shared between
// board types, so a reading must keep the same id wherever it appears: FIXO is 8 on each board
// that lists it.
bool cpuBoard(unsigned unit, Readings& out) {
    CPUBoardTemp r;
    if (!kvx_getCPUBTempData(unit, r)) return false;
    using R = CPUBoardTemp;
    out = byGetters<R>(r, {{0, &R::getCPU0Temp}, {1, &R::getCPU1Temp}, {2, &R::getCPU2Temp},
                           {3, &R::getCPU3Temp}, {4, &R::getJUVA0Temp}, {5, &R::getJUVA1Temp},
                           {6, &R::getJUVA2Temp}, {7, &R::getJUVA3Temp}, {8, &R::getFIXOTemp},
                           {9, &R::getTLMC0Temp}, {10, &R::getTLMC1Temp}, {11, &R::getYEBOTemp}});
    return true;
}

bool ioBoard(unsigned unit, Readings& out) {
    IOBoardTemp r;
    if (!kvx_getPCIBTempData(unit, r)) return false;
    using R = IOBoardTemp;
    // This record has a single TLMC getter, filed under id 9, the id the CPU board uses for TLMC0.
    // Ids 6 and 7 are left out, as only JUVA 0 and 1 are read.
    out = byGetters<R>(r, {{12, &R::getPS0Temp}, {13, &R::getPS1Temp}, {14, &R::getFennec0Temp},
                           {15, &R::getFennec1Temp}, {4, &R::getJUVA0Temp}, {5, &R::getJUVA1Temp},
                           {8, &R::getFIXOTemp}, {9, &R::getTLMCTemp}, {11, &R::getYEBOTemp}});
    return true;
}

bool dunlinBoard(unsigned unit, Readings& out) {
    std::unique_ptr<DunlinBoardTemp> r;
    // The fetch fills a pointer instead of a record on the stack, which is why byGetters is given
    // *r, and only after success.
    if (!kvx_getDunlinBTempData(unit, r)) return false;
    using R = DunlinBoardTemp;
    // Two CPUs are read here, so ids 2 and 3 don't appear, while all four JUVA ids do.
    out = byGetters<R>(*r, {{0, &R::getCPU0Temp}, {1, &R::getCPU1Temp}, {4, &R::getJUVA0Temp},
                            {5, &R::getJUVA1Temp}, {6, &R::getJUVA2Temp}, {7, &R::getJUVA3Temp},
                            {8, &R::getFIXOTemp}, {9, &R::getTLMC0Temp}, {11, &R::getYEBOTemp}});
    return true;
}

bool zpciBoard(unsigned unit, Readings& out) {
    std::unique_ptr<ZPCIBoardTemp> r;
    if (!kvx_getZPCIBTempData(unit, r)) return false;
    using R = ZPCIBoardTemp;
    // Id 14 is the same id the I/O board gives its first Fennec sensor, although the getter is
    // spelled differently here.
    out = byGetters<R>(*r, {{14, &R::getFENNEC0Temp}, {4, &R::getJUVA0Temp}, {5, &R::getJUVA1Temp},
                            {8, &R::getFIXOTemp}, {9, &R::getTLMCTemp}, {11, &R::getYEBOTemp},
                            {41, &R::getZRAX0Temp}, {42, &R::getZRAX1Temp}});
    return true;
}

bool hpcixBoard(unsigned unit, Readings& out) {
    std::unique_ptr<hPCIXBoardTemp> r;
    if (!kvx_getHPCIXBTempData(unit, r)) return false;
    // Supplies 0 to 5 become sensors 16 to 21. These rows are appended, not assigned, so rows
    // already in out would stay in front of them.
    for (int ps = 0; ps < 6; ++ps) out.emplace_back(16 + ps, reading(*r, &hPCIXBoardTemp::getPSTemp, ps));
    // ASIC index to sensor id.
    static constexpr std::pair<int, int> asics[] = {{43, 0}, {44, 1}, {4, 5}, {5, 6}, {8, 3}, {9, 2}, {11, 4}};
    // Each pair holds the sensor id first and the ASIC index second: {4, 5} reads ASIC 5 and files
    // it under sensor 4. Swapping them would still compile.
    for (const auto& [id, asic] : asics)
        out.emplace_back(id, reading(*r, &hPCIXBoardTemp::getASICTemp, asic));
    return true;
}

bool expander(unsigned unit, Readings& out) {
    EXBoardTemp r;
    if (!kvx_getEXBTempData(unit, r)) return false;
    using R = EXBoardTemp;
    // The top ambient sensor has the higher id, 23, and the bottom one 22; the CSB uses the same
    // two ids.
    out = byGetters<R>(r, {{23, &R::getAmbTopTemp}, {22, &R::getAmbBotTemp}, {9, &R::getTLMCTemp},
                           {40, &R::getVORNSETemp}, {38, &R::getVORNMTemp}, {39, &R::getVORNSCTemp},
                           {24, &R::getKELBTemp}});
    return true;
}

bool csb(unsigned unit, Readings& out) {
    CSBoardTemp r;
    if (!kvx_getCSBTempData(unit, r)) return false;
    using R = CSBoardTemp;
    out = byGetters<R>(r, {{23, &R::getAmbTopTemp}, {22, &R::getAmbBotTemp}, {9, &R::getTLMCTemp}});
    return true;
}

bool centerplane(unsigned unit, Readings& out) {
    CPBoardTemp r;
    if (!kvx_getCPBTempData(unit, r)) return false;
    using R = CPBoardTemp;
    // The TOLQ ids run on without gaps while the getters skip: 25 and 26 are TOLQ 0 and 1, but 27
    // is TOLQ 3 and 28 is TOLQ 5.
    out = byGetters<R>(r, {{29, &R::getPIMZTemp}, {32, &R::getWEFTTemp}, {30, &R::getGUXO0Temp},
                           {31, &R::getGUXO1Temp}, {25, &R::getTOLQ0Temp}, {26, &R::getTOLQ1Temp},
                           {27, &R::getTOLQ3Temp}, {28, &R::getTOLQ5Temp}});
    return true;
}

bool sc(unsigned unit, Readings& out) {
    SCBoardTemp r;
    if (!kvx_getSCBTempData(unit, r)) return false;
    using R = SCBoardTemp;
    // Id 14 is the local PCIB sensor here but a Fennec sensor on the I/O and ZPCI boards, so an id
    // has meaning only together with the component type.
    out = byGetters<R>(r, {{12, &R::getPS0Temp}, {13, &R::getPS1Temp}, {9, &R::getTLMCTemp},
                           {34, &R::getNURGTemp}, {33, &R::getLocZEMATemp}, {14, &R::getLocPCIBTemp}});
    return true;
}

bool scPeripheral(unsigned unit, Readings& out) {
    SCIOBoardTemp r;
    if (!kvx_getSCPERTempData(unit, r)) return false;
    using R = SCIOBoardTemp;
    out = byGetters<R>(r, {{35, &R::getAmb0Temp}, {36, &R::getAmb1Temp}, {37, &R::getAmb2Temp}});
    return true;
}

// Three I/O types share one reader. Type 11, the centerplane, has a case here but none in the
// state or voltage switches; fan trays (13) and power supplies (14) return false.
bool temperatures(int type, unsigned unit, Readings& out) {
    switch (type) {
    case 0: return cpuBoard(unit, out);
    case 2: case 3: case 6: return ioBoard(unit, out);
    case 4: return dunlinBoard(unit, out);
    case 5: return zpciBoard(unit, out);
    case 7: return hpcixBoard(unit, out);
    case 9: return expander(unit, out);
    case 10: return csb(unit, out);
    case 11: return centerplane(unit, out);
    case 12: return sc(unit, out);
    case 34: return scPeripheral(unit, out);
    default: return false;
    }
}

}  // namespace
}  // namespace kvx

extern "C" int kvx_getComponentTemp(const kvx_ComponentID* component, kvx_Temp** temps, int* count) {
    const kvx::QueryLimit limit;
    // Only the type and number are used. The cast to unsigned turns a negative number into a very
    // large unit, which goes to the fetch function unchecked.
    return kvx::readingsQuery<kvx::Readings>(component, temps, count, [](const auto& c, auto& rows) {
        return kvx::temperatures(c.type, static_cast<unsigned>(c.number), rows);
    });
}
