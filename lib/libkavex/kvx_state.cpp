// State flags of a component, by sensor id. Each flag is 0, 1 or 2 by one of
// four rules: A a getter's value is non-zero; B the board is on (main power
// and its control bus); C a getter's value 0 or 1 as itself, anything else
// 2; D a Dunlin CPU pair reports exactly 1.
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

using Flag = unsigned char;

// The cast lets enums, chars and ints share this rule. The sign doesn't matter: -1 gives 1, just
// as 3 does.
template <class T>
Flag ruleA(T v) {
    return static_cast<int>(v) != 0 ? 1 : 0;
}
Flag ruleB(const BoardState& r) { return r.isOn() ? 1 : 0; }
// Keeps a third state apart that ruleA would fold into 1: 0 gives 0, 1 gives 1, while 5 or -1
// gives 2.
template <class T>
Flag ruleC(T v) {
    const int i = static_cast<int>(v);
    return i == 0 ? 0 : i == 1 ? 1 : 2;
}

// The value an indexed getter writes (0 where it writes none).
template <class R, class T = int>
T flag(const R& r, int (R::*getter)(int, T&) const, int i) {
    // Zeroed first because the getter's own return value is dropped; a getter that leaves v alone
    // therefore reads as 0 and not as garbage.
    T v{};
    (r.*getter)(i, v);
    return v;
}

bool cpuBoard(unsigned unit, StateReadings& out) {
    CPUBoardState r;
    // out is assigned only after the fetch succeeds, so a failed fetch leaves the caller's rows as
    // they were.
    if (!kvx_getCPUBStateData(unit, r)) return false;
    out = {{0, ruleA(flag(r, &CPUBoardState::getPowerCntrl, 2))},
           {1, ruleA(flag(r, &CPUBoardState::getPowerCntrl, 3))},
           {19, ruleB(r)}};
    return true;
}

// Serves the boards whose single flag is sensor 19. The fetch function is a parameter, and R must
// be default constructible and usable as a BoardState for ruleB.
template <class R>
bool onOnly(bool (*fetch)(unsigned, R&), unsigned unit, StateReadings& out) {
    R r;
    if (!fetch(unit, r)) return false;
    out = {{19, ruleB(r)}};
    return true;
}

bool dunlinBoard(unsigned unit, StateReadings& out) {
    std::unique_ptr<DunlinBoardState> r;
    if (!kvx_getDunlinBStateData(unit, r)) return false;
    using R = DunlinBoardState;
    out = {{19, ruleB(*r)}};
    // Starts at 0, so a getter that writes nothing sends the board down the else branch with its
    // single power control flag.
    int version = 0;
    r->getDunlinVersion(version);
    if (version > 1) {
        // Compares with exactly 1 instead of using ruleA, because other non-zero answers must not
        // count as on: -1 gives 0 here, where ruleA would give 1.
        out.emplace_back(8, r->isCPUPowerOn(0, 0) == 1 ? 1 : 0);
        out.emplace_back(9, r->isCPUPowerOn(0, 1) == 1 ? 1 : 0);
        static constexpr std::pair<int, int> cpu[] = {{2, 3}, {3, 4}, {4, 5}, {5, 9}, {6, 10}, {7, 11}};
        // The bit can't be computed from the sensor id, hence the table: sensor 4 reads bit 5, but
        // sensor 5 reads bit 9.
        for (const auto& [id, bit] : cpu) out.emplace_back(id, ruleA(flag(*r, &R::getCPUPowerStatus, bit)));
        static constexpr std::pair<int, int> board[] = {{22, 2}, {23, 3}, {24, 6}, {25, 7}};
        for (const auto& [id, bit] : board) out.emplace_back(id, ruleA(flag(*r, &R::getBoardPowerStatus, bit)));
    } else {
        out.emplace_back(0, ruleA(flag(*r, &R::getPowerCntrl, 2)));
    }
    return true;
}

bool zpciBoard(unsigned unit, StateReadings& out) {
    std::unique_ptr<ZPCIBoardState> r;
    // The record is owned by r and dereferenced only once the fetch has returned true.
    if (!kvx_getZPCIBStateData(unit, r)) return false;
    out = {{19, ruleB(*r)}};
    // Sensor id, power status bit.
    static constexpr std::pair<int, int> bits[] = {{34, 0},  {35, 2},  {32, 1},  {33, 3},  {40, 4},  {41, 6},
                                                   {38, 5},  {39, 7},  {47, 8},  {48, 10}, {49, 12}, {44, 9},
                                                   {45, 11}, {46, 13}, {56, 14}, {57, 16}, {54, 15}, {55, 17}};
    // Each row is id first, then bit: {47, 8} makes sensor 47 report whether power status 8 is
    // non-zero.
    for (const auto& [id, bit] : bits) out.emplace_back(id, ruleA(flag(*r, &ZPCIBoardState::getPowerStatus, bit)));
    return true;
}

bool hpcixBoard(unsigned unit, StateReadings& out) {
    std::unique_ptr<hPCIXBoardState> r;
    if (!kvx_getHPCIXBStateData(unit, r)) return false;
    out = {{19, ruleB(*r)}};
    // Sensor id, supply, converter.
    static constexpr int rows[][3] = {{26, 0, 4}, {27, 1, 4}, {28, 0, 5}, {29, 1, 5}, {52, 0, 3},
                                      {53, 1, 3}, {42, 0, 2}, {43, 1, 2}, {36, 0, 1}, {37, 1, 1},
                                      {30, 0, 0}, {31, 1, 0}, {50, 0, 6}, {51, 1, 6}};
    for (const auto& row : rows) {
        // Declared inside the loop so that each row starts from 0; otherwise a getter that writes
        // nothing would repeat the previous converter's value.
        int v = 0;
        // Row {27, 1, 4} asks supply 1 for converter 4 and files the answer under sensor 27.
        r->getPowerCvtrOK(row[1], row[2], v);
        out.emplace_back(row[0], ruleA(v));
    }
    for (int ps = 0; ps < 2; ++ps) {
        // Starts at OK, so a supply whose getter writes nothing reports the flag for OK. Supply 0
        // becomes sensor 20 and supply 1 sensor 21.
        hux::OkBadUnknown v = hux::OK;
        r->getPSOkay(ps, v);
        out.emplace_back(20 + ps, ruleC(v));
    }
    return true;
}

bool expander(unsigned unit, StateReadings& out) {
    EXBoardState r;
    if (!kvx_getEXBStateData(unit, r)) return false;
    char cns2 = 0, cns3 = 0;
    r.getPowerCnS(2, cns2);
    r.getPowerCnS(3, cns3);
    out = {{20, ruleC(cns2)}, {21, ruleC(cns3)}, {19, ruleB(r)}};
    return true;
}

// The CSB's converter-and-switch status is a bit of its power record.
bool csb(unsigned unit, StateReadings& out) {
    CSBoardState r;
    if (!kvx_getCSBStateData(unit, r)) return false;
    // The ternaries leave just 0 or 1, so sensors 20 and 21 can't become 2 on this board, unlike
    // on the expander, where the raw char goes to ruleC.
    out = {{20, ruleC(r.getPowerCnS(2) ? 1 : 0)}, {21, ruleC(r.getPowerCnS(3) ? 1 : 0)}, {19, ruleB(r)}};
    return true;
}

bool fanTray(unsigned unit, StateReadings& out) {
    FanTrayState r;
    if (!kvx_getFTStateData(unit, r)) return false;
    int speed = 0, heartbeat = 0;
    // Unlike speed and heartbeat, which start at 0, power starts at ON and keeps that value if its
    // getter writes nothing.
    hux::OnOff power = hux::ON;
    r.getSpeed(speed);
    r.getPowerState(power);
    r.getHeartBeatEnable(heartbeat);
    // Sensor 17 says only whether the speed is non-zero: speeds 1 and 3 both give 1.
    out = {{17, ruleA(speed)}, {19, ruleA(power)}, {18, ruleA(heartbeat)}};
    // Fans 0 to 6 become sensors 10 to 16, just below the tray's own ids 17 to 19.
    for (int fan = 0; fan < 7; ++fan) out.emplace_back(10 + fan, ruleA(flag(r, &FanTrayState::getFanState, fan)));
    return true;
}

bool powerSupply(unsigned unit, StateReadings& out) {
    BulkPowerSupplyState r;
    if (!kvx_getBPSStateData(unit, r)) return false;
    using R = BulkPowerSupplyState;
    hux::PassFail unitState = hux::PASS;
    r.getUnitState(unitState);
    // Paired getters take index 0 and then 1 under neighbouring ids, such as 60 and 61 for AC;
    // sensor 62, the unit's own state, stands between the pairs.
    out = {{58, ruleA(flag(r, &R::getFanState, 0))},
           {59, ruleA(flag(r, &R::getFanState, 1))},
           {60, ruleA(flag(r, &R::getACState, 0))},
           {61, ruleA(flag(r, &R::getACState, 1))},
           {62, ruleA(unitState)},
           {63, ruleA(flag(r, &R::getTripBreakerState, 0))},
           {64, ruleA(flag(r, &R::getTripBreakerState, 1))},
           {65, ruleA(flag(r, &R::getDCState, 0))},
           {66, ruleA(flag(r, &R::getDCState, 1))}};
    return true;
}

// An Optlink card's power: control bit 6 of its ZPCI board for card 0, bit 7
// for the other card.
bool optlinkCard(unsigned expander, int card, StateReadings& out) {
    std::unique_ptr<ZPCIBoardState> r;
    if (!kvx_getZPCIBStateData(expander, r)) return false;
    // Any card number other than 0 reads bit 7; the number isn't range checked here.
    out = {{19, ruleA(flag(*r, &ZPCIBoardState::getPowerCntrl, card == 0 ? 6 : 7))}};
    return true;
}

// Picks the reader by component type. A type without a case returns false and leaves out
// untouched, so a new type needs its own case here.
bool states(const kvx_ComponentID& c, StateReadings& out) {
    const auto unit = static_cast<unsigned>(c.number);
    switch (c.type) {
    case 0: return cpuBoard(unit, out);
    case 2: case 3: case 6: return onOnly<IOBoardState>(&kvx_getPCIBStateData, unit, out);
    case 4: return dunlinBoard(unit, out);
    case 5: return zpciBoard(unit, out);
    case 7: return hpcixBoard(unit, out);
    case 9: return expander(unit, out);
    case 10: return csb(unit, out);
    case 12: return onOnly<SCBoardState>(&kvx_getSCBStateData, unit, out);
    case 13: return fanTray(unit, out);
    case 14: return powerSupply(unit, out);
    case 28: case 29: return optlinkCard(unit, c.other.sub0, out);
    case 34: return onOnly<SCIOBoardState>(&kvx_getSCPERStateData, unit, out);
    default: return false;
    }
}

}  // namespace
}  // namespace kvx

extern "C" int kvx_getComponentState(const kvx_ComponentID* component, kvx_State** states, int* count) {
    const kvx::QueryLimit limit;
    // The whole component is passed on, not just type and number, because Optlink cards also need
    // other.sub0 to choose their control bit.
    return kvx::readingsQuery<kvx::StateReadings>(component, states, count, [](const auto& c, auto& rows) {
        return kvx::states(c, rows);
    });
}
