// Voltage readings of a component, by sensor id.
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

bool cpuBoard(unsigned unit, Readings& out) {
    CPUBoardVoltage r;
    if (!kvx_getCPUBVoltData(unit, r)) return false;
    using R = CPUBoardVoltage;
    // Each core's nominal voltage sits four ids above its measured one: core A is 23 and its
    // nominal 27, core D 26 and 30.
    out = byGetters<R>(r, {{15, &R::get3p3VDC}, {5, &R::get1p5VDC}, {23, &R::getCoreA}, {24, &R::getCoreB},
                           {25, &R::getCoreC}, {26, &R::getCoreD}, {27, &R::getCoreANom}, {28, &R::getCoreBNom},
                           {29, &R::getCoreCNom}, {30, &R::getCoreDNom}});
    return true;
}

bool ioBoard(unsigned unit, Readings& out) {
    IOBoardVoltage r;
    if (!kvx_getPCIBVoltData(unit, r)) return false;
    using R = IOBoardVoltage;
    // Ids 7 and 8 keep the two 1.5 V converters apart from the 1.5 V rail itself, which is id 5 as
    // on the other boards.
    out = byGetters<R>(r, {{0, &R::getP12VDC}, {2, &R::getN12VDC}, {15, &R::get3p3VDC}, {17, &R::get3p3VDC_HK},
                           {5, &R::get1p5VDC}, {7, &R::get1p5V_CVT0}, {8, &R::get1p5V_CVT1}, {21, &R::get5p0VDC}});
    return true;
}

bool dunlinBoard(unsigned unit, Readings& out) {
    std::unique_ptr<DunlinBoardVoltage> r;
    if (!kvx_getDunlinBVoltData(unit, r)) return false;
    using R = DunlinBoardVoltage;
    out = byGetters<R>(*r, {{15, &R::get3p3VDC}, {5, &R::get1p5VDC}, {23, &R::getCoreA}, {24, &R::getCoreB},
                            {27, &R::getCoreANom}, {28, &R::getCoreBNom}});
    // Starts at 0, so a getter that writes no version counts as an old board.
    int version = 0;
    r->getDunlinVersion(version);
    // The housekeeping 3.3 V rail is read only above version 1: a version 1 board yields six rows,
    // a version 2 board seven.
    if (version > 1) out.emplace_back(17, reading(*r, &R::get3p3VDC_HK));
    return true;
}

bool zpciBoard(unsigned unit, Readings& out) {
    std::unique_ptr<ZPCIBoardVoltage> r;
    if (!kvx_getZPCIBVoltData(unit, r)) return false;
    using R = ZPCIBoardVoltage;
    // The two PAR channels have their own ids, 11 and 19 for PAR0 and 12 and 20 for PAR1, next to
    // the board's own 1.5 V and 3.3 V rails at 5 and 15.
    out = byGetters<R>(*r, {{0, &R::getP12VDC}, {2, &R::getN12VDC}, {17, &R::get3p3VDC_HK}, {15, &R::get3p3VDC},
                            {5, &R::get1p5VDC}, {13, &R::get2p5VDC}, {21, &R::get5p0VDC},
                            {11, &R::getPAR01p5VDC}, {19, &R::getPAR03p3VDC}, {12, &R::getPAR11p5VDC},
                            {20, &R::getPAR13p3VDC}});
    return true;
}

bool hpcixBoard(unsigned unit, Readings& out) {
    std::unique_ptr<hPCIXBoardVoltage> r;
    if (!kvx_getHPCIXBVoltData(unit, r)) return false;
    // Sensor id, supply, converter.
    static constexpr int rows[][3] = {{0, 0, 4},  {1, 1, 4},  {2, 0, 5},  {3, 1, 5},  {15, 0, 2},
                                      {16, 1, 2}, {17, 0, 6}, {18, 1, 6}, {5, 0, 0},  {6, 1, 0},
                                      {21, 0, 3}, {22, 1, 3}, {9, 0, 1},  {10, 1, 1}};
    // Row {16, 1, 2} reads supply 1, converter 2 into sensor 16. Supply 0 has the id just below
    // its partner in supply 1, here 15. The column order matters, since all three are plain ints.
    for (const auto& row : rows) out.emplace_back(row[0], reading(*r, &hPCIXBoardVoltage::getCvtrVolt, row[1], row[2]));
    return true;
}

// The expander and CSB records are separate types whose getters have the same names, so a template
// covers both. An R lacking one of the four getters won't compile.
template <class R>
bool fourRails(bool (*fetch)(unsigned, R&), unsigned unit, Readings& out) {
    R r;
    if (!fetch(unit, r)) return false;
    out = byGetters<R>(r, {{17, &R::get3p3VDC_HK}, {15, &R::get3p3VDC}, {5, &R::get1p5VDC}, {13, &R::get2p5VDC}});
    return true;
}

bool sc(unsigned unit, Readings& out) {
    SCBoardVoltage r;
    if (!kvx_getSCBVoltData(unit, r)) return false;
    using R = SCBoardVoltage;
    // These are the I/O board's rails without its two converter readings; each rail keeps the same
    // id.
    out = byGetters<R>(r, {{0, &R::getP12VDC}, {2, &R::getN12VDC}, {17, &R::get3p3VDC_HK}, {15, &R::get3p3VDC},
                           {5, &R::get1p5VDC}, {21, &R::get5p0VDC}});
    return true;
}

// A power supply's voltages come with its state record.
bool powerSupply(unsigned unit, Readings& out) {
    BulkPowerSupplyState r;
    if (!kvx_getBPSStateData(unit, r)) return false;
    using R = BulkPowerSupplyState;
    // Ids 31 and 32 come from the current getters; only 33 is a voltage. A caller that treats each
    // row as volts would misread the first two.
    out = byGetters<R>(r, {{31, &R::getCurrent0}, {32, &R::getCurrent1}, {33, &R::get48VDC}});
    return true;
}

bool scPeripheral(unsigned unit, Readings& out) {
    SCIOBoardVoltage r;
    if (!kvx_getSCPERVoltData(unit, r)) return false;
    using R = SCIOBoardVoltage;
    out = byGetters<R>(r, {{21, &R::get5p0VDC}, {0, &R::getP12VDC}, {17, &R::get3p3VDC_HK}});
    return true;
}

// A type without a case returns false and adds no rows, among them the centerplane (11) and the
// fan tray (13), which other queries do serve.
bool voltages(int type, unsigned unit, Readings& out) {
    switch (type) {
    case 0: return cpuBoard(unit, out);
    case 2: case 3: case 6: return ioBoard(unit, out);
    case 4: return dunlinBoard(unit, out);
    case 5: return zpciBoard(unit, out);
    case 7: return hpcixBoard(unit, out);
    case 9: return fourRails<EXBoardVoltage>(&kvx_getEXBVoltData, unit, out);
    case 10: return fourRails<CSBoardVoltage>(&kvx_getCSBVoltData, unit, out);
    case 12: return sc(unit, out);
    case 14: return powerSupply(unit, out);
    case 34: return scPeripheral(unit, out);
    default: return false;
    }
}

}  // namespace
}  // namespace kvx

extern "C" int kvx_getComponentVolt(const kvx_ComponentID* component, kvx_Volt** volts, int* count) {
    const kvx::QueryLimit limit;
    // The lambda fits the type switch to the shared query, which passes it the component and the
    // rows to fill.
    return kvx::readingsQuery<kvx::Readings>(component, volts, count, [](const auto& c, auto& rows) {
        return kvx::voltages(c.type, static_cast<unsigned>(c.number), rows);
    });
}
