// Sensor and state records of the environmental data service. Every record
// holds its readings as numbered slots, each with the status the monitor
// gave it; the getters below name the slots. A getter returns the slot's
// status and writes its value, except for the status READING_UNSET (the
// monitor has no value), which leaves the output as it was.
#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "BoardState.h"
#include "NokdTypes.h"
#include "hux.h"


// Turns a flat run of doubles and int statuses into named, typed readings. The base class keeps
// the two arrays, and each record type fixes their length through its SLOTS constant when it is
// constructed. Slots are filled by number with setSlot(); the named getters read them back through
// slot() or, for a run of like readings, through indexed(), which ends in slot() too. There as()
// converts the stored double to the getter's type. The slot numbers in the getters are therefore
// the record's layout: moving one changes what a reading means to whoever fills the record. State
// records add the power record of BoardState, which lies outside the slots.
class QvadRecord {
public:
    static constexpr int READING_OK = 0;
    // The one status for which slot() holds the value back. With other non-zero statuses the
    // caller gets both the status and the stored value.
    static constexpr int READING_UNSET = -3;
    // Comes from the bounds checks and not from the status array, so it means a wrong index and
    // says nothing about the hardware.
    static constexpr int READING_NO_SLOT = -4;  // the getter's index names no slot

    // A new record holds 0.0 with READING_OK in every slot, not READING_UNSET. A getter called
    // before the record is filled therefore reports success and writes 0.
    explicit QvadRecord(std::size_t slots) : values_(slots, 0.0), status_(slots, READING_OK) {}
    // Virtual because callers of the slot-1 queries own their record as a QvadRecord pointer and
    // delete the derived object through it.
    virtual ~QvadRecord() = default;

    std::size_t slotCount() const { return values_.size(); }
    // Sets slot `i`; false for a slot the record does not have.
    bool setSlot(std::size_t i, double value, int status = READING_OK);
    // Ignores the status, and answers 0.0 for a missing slot, which looks like a real reading of
    // zero. Ask slotStatus() as well when the difference matters.
    double slotValue(std::size_t i) const { return i < values_.size() ? values_[i] : 0.0; }
    int slotStatus(std::size_t i) const { return i < status_.size() ? status_[i] : READING_NO_SLOT; }

protected:
    template <class T>
    int slot(std::size_t i, T& out) const {
        // The size of values_ stands for both arrays here, so status_ must keep the same length
        // for the accesses below to stay in bounds.
        if (i >= values_.size()) return READING_NO_SLOT;
        if (status_[i] != READING_UNSET) out = as<T>(values_[i]);
        return status_[i];
    }
    // A slot's value in the getter's type; whole-number types get the value
    // cut to their range (a service's value never makes the conversion undefined).
    template <class T>
    static T as(double v) {
        // Floating-point getters take the value as it is, NaN and infinities included. For the
        // others, the branch below first chooses a wrapper type and only then takes its inner
        // type, so std::underlying_type is not instantiated for a T that is no enum.
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(v);
        } else {
            using I = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
            using U = typename I::type;
            // Only NaN differs from itself. It would fail both range tests below and reach the
            // final cast, which is undefined for NaN, so it becomes 0 here.
            if (!(v == v)) return static_cast<T>(U{0});
            // For an enum these are the limits of its underlying type, not of its named values, so
            // a getter can yield an enum value that has no name.
            const double lo = static_cast<double>(std::numeric_limits<U>::min());
            const double hi = static_cast<double>(std::numeric_limits<U>::max());
            if (v <= lo) return static_cast<T>(std::numeric_limits<U>::min());
            // The test is >= because the maximum of a 64-bit type rounds up when converted to
            // double, and a value equal to that rounded limit would no longer fit. For a 32-bit
            // int, 3e9 becomes 2147483647.
            if (v >= hi) return static_cast<T>(std::numeric_limits<U>::max());
            // Only values strictly inside the range get here; the cast drops the fraction towards
            // zero, so 7.9 gives 7 and -7.9 gives -7.
            return static_cast<T>(static_cast<U>(v));
        }
    }
    // Slot `base + index` of a run of `count` slots.
    template <class T>
    int indexed(std::size_t base, int count, int index, T& out) const {
        // Checks against the run, not the whole record; otherwise an index just past one run would
        // read the next. In DunlinBoardState, control bit 8 would land on slot 9, which is a CPU
        // power flag. A negative index must also be refused before the cast to an unsigned type.
        if (index < 0 || index >= count) return READING_NO_SLOT;
        return slot(base + static_cast<std::size_t>(index), out);
    }

private:
    // Parallel arrays: entry i of both describes slot i.
    std::vector<double> values_;
    std::vector<int> status_;
};

// Defines a getter that reads slot i as a double. Nothing checks i against SLOTS at compile time;
// a number too large shows only as READING_NO_SLOT at run time.
#define QVAD_READING(name, i) \
    int name(double& v) const { return slot(i, v); }

// ---- temperatures ----

class CPUBoardTemp : public QvadRecord {
public:
    // Twelve temperatures in slots 0-11, then the CPU type in slot 12, stored as a double like the
    // rest and converted to the enum when read.
    static constexpr std::size_t SLOTS = 13;
    CPUBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getCPU0Temp, 0) QVAD_READING(getCPU1Temp, 1) QVAD_READING(getCPU2Temp, 2)
    QVAD_READING(getCPU3Temp, 3) QVAD_READING(getJUVA0Temp, 4) QVAD_READING(getJUVA1Temp, 5)
    QVAD_READING(getJUVA2Temp, 6) QVAD_READING(getJUVA3Temp, 7) QVAD_READING(getFIXOTemp, 8)
    QVAD_READING(getTLMC0Temp, 9) QVAD_READING(getTLMC1Temp, 10) QVAD_READING(getYEBOTemp, 11)
    int getCPUType(qmzp_cpu_type_t& t) const { return slot(12, t); }
};

class IOBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 9;
    IOBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getPS0Temp, 0) QVAD_READING(getPS1Temp, 1) QVAD_READING(getFennec0Temp, 2)
    QVAD_READING(getFennec1Temp, 3) QVAD_READING(getJUVA0Temp, 4) QVAD_READING(getJUVA1Temp, 5)
    QVAD_READING(getFIXOTemp, 6) QVAD_READING(getTLMCTemp, 7) QVAD_READING(getYEBOTemp, 8)
};

class DunlinBoardTemp : public QvadRecord {
public:
    // The same getter names as in CPUBoardTemp sit at other numbers: getJUVA0Temp is slot 2 here
    // and slot 4 there. Data laid out for one type must not be loaded into the other.
    static constexpr std::size_t SLOTS = 10;
    DunlinBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getCPU0Temp, 0) QVAD_READING(getCPU1Temp, 1) QVAD_READING(getJUVA0Temp, 2)
    QVAD_READING(getJUVA1Temp, 3) QVAD_READING(getJUVA2Temp, 4) QVAD_READING(getJUVA3Temp, 5)
    QVAD_READING(getFIXOTemp, 6) QVAD_READING(getTLMC0Temp, 7) QVAD_READING(getYEBOTemp, 8)
    int getCPUType(qmzp_cpu_type_t& t) const { return slot(9, t); }
};

class ZPCIBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 8;
    ZPCIBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getFENNEC0Temp, 0) QVAD_READING(getJUVA0Temp, 1) QVAD_READING(getJUVA1Temp, 2)
    QVAD_READING(getFIXOTemp, 3) QVAD_READING(getTLMCTemp, 4) QVAD_READING(getYEBOTemp, 5)
    QVAD_READING(getZRAX0Temp, 6) QVAD_READING(getZRAX1Temp, 7)
};

class hPCIXBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 13;
    hPCIXBoardTemp() : QvadRecord(SLOTS) {}
    int getPSTemp(int supply, double& v) const { return indexed(0, 6, supply, v); }
    // The second run starts where the six supplies end, so asic 3 is slot 6 + 3 = 9 and the last,
    // asic 6, is slot 12.
    int getASICTemp(int asic, double& v) const { return indexed(6, 7, asic, v); }
};

class EXBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 7;
    EXBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getAmbTopTemp, 0) QVAD_READING(getAmbBotTemp, 1) QVAD_READING(getTLMCTemp, 2)
    QVAD_READING(getVORNSETemp, 3) QVAD_READING(getVORNMTemp, 4) QVAD_READING(getVORNSCTemp, 5)
    QVAD_READING(getKELBTemp, 6)
};

class CSBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 3;
    CSBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getAmbTopTemp, 0) QVAD_READING(getAmbBotTemp, 1) QVAD_READING(getTLMCTemp, 2)
};

class CPBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 8;
    CPBoardTemp() : QvadRecord(SLOTS) {}
    // The TOLQ names skip 2 and 4, so from getTOLQ3Temp on the number in the name does not follow
    // the slot: 3 is slot 6 and 5 is slot 7.
    QVAD_READING(getPIMZTemp, 0) QVAD_READING(getWEFTTemp, 1) QVAD_READING(getGUXO0Temp, 2)
    QVAD_READING(getGUXO1Temp, 3) QVAD_READING(getTOLQ0Temp, 4) QVAD_READING(getTOLQ1Temp, 5)
    QVAD_READING(getTOLQ3Temp, 6) QVAD_READING(getTOLQ5Temp, 7)
};

class SCBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 6;
    SCBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getPS0Temp, 0) QVAD_READING(getPS1Temp, 1) QVAD_READING(getTLMCTemp, 2)
    QVAD_READING(getNURGTemp, 3) QVAD_READING(getLocZEMATemp, 4) QVAD_READING(getLocPCIBTemp, 5)
};

class SCIOBoardTemp : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 3;
    SCIOBoardTemp() : QvadRecord(SLOTS) {}
    QVAD_READING(getAmb0Temp, 0) QVAD_READING(getAmb1Temp, 1) QVAD_READING(getAmb2Temp, 2)
};

// ---- voltages and currents ----

class CPUBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 10;
    CPUBoardVoltage() : QvadRecord(SLOTS) {}
    // Each core reading has its Nom partner four slots later: getCoreA is slot 2, getCoreANom slot
    // 6.
    QVAD_READING(get3p3VDC, 0) QVAD_READING(get1p5VDC, 1) QVAD_READING(getCoreA, 2)
    QVAD_READING(getCoreB, 3) QVAD_READING(getCoreC, 4) QVAD_READING(getCoreD, 5)
    QVAD_READING(getCoreANom, 6) QVAD_READING(getCoreBNom, 7) QVAD_READING(getCoreCNom, 8)
    QVAD_READING(getCoreDNom, 9)
};

class IOBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 12;
    IOBoardVoltage() : QvadRecord(SLOTS) {}
    QVAD_READING(getP12VDC, 0) QVAD_READING(getN12VDC, 1) QVAD_READING(get3p3VDC, 2)
    QVAD_READING(get3p3VDC_HK, 3) QVAD_READING(get1p5VDC, 4) QVAD_READING(get1p5V_CVT0, 5)
    QVAD_READING(get1p5V_CVT1, 6) QVAD_READING(get5p0VDC, 7) QVAD_READING(get5p0V_I0, 8)
    QVAD_READING(get5p0V_I1, 9) QVAD_READING(get3p3V_I0, 10) QVAD_READING(get3p3V_I1, 11)
};

class DunlinBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 8;
    DunlinBoardVoltage() : QvadRecord(SLOTS) {}
    // With two cores, the Nom partner is only two slots after its reading, unlike the four of
    // CPUBoardVoltage. Slot 7 is no voltage but a version number, cut to an int when read.
    QVAD_READING(get3p3VDC, 0) QVAD_READING(get1p5VDC, 1) QVAD_READING(getCoreA, 2)
    QVAD_READING(getCoreB, 3) QVAD_READING(getCoreANom, 4) QVAD_READING(getCoreBNom, 5)
    QVAD_READING(get3p3VDC_HK, 6)
    int getDunlinVersion(int& v) const { return slot(7, v); }
};

class ZPCIBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 11;
    ZPCIBoardVoltage() : QvadRecord(SLOTS) {}
    // get3p3VDC_HK comes before get3p3VDC here, as in SCBoardVoltage; IOBoardVoltage has the two
    // in the opposite order.
    QVAD_READING(getP12VDC, 0) QVAD_READING(getN12VDC, 1) QVAD_READING(get3p3VDC_HK, 2)
    QVAD_READING(get3p3VDC, 3) QVAD_READING(get1p5VDC, 4) QVAD_READING(get2p5VDC, 5)
    QVAD_READING(get5p0VDC, 6) QVAD_READING(getPAR01p5VDC, 7) QVAD_READING(getPAR03p3VDC, 8)
    QVAD_READING(getPAR11p5VDC, 9) QVAD_READING(getPAR13p3VDC, 10)
};

class hPCIXBoardVoltage : public QvadRecord {
public:
    static constexpr int SUPPLIES = 2, CONVERTERS = 7;
    static constexpr std::size_t SLOTS = SUPPLIES * CONVERTERS;
    hPCIXBoardVoltage() : QvadRecord(SLOTS) {}
    // Converter `converter` (0-6) of power supply `supply` (0-1).
    int getCvtrVolt(int supply, int converter, double& v) const {
        if (supply < 0 || supply >= SUPPLIES) return READING_NO_SLOT;
        // The supplies follow one another in blocks of seven: supply 1, converter 3 is slot 1 * 7
        // + 3 = 10.
        return indexed(static_cast<std::size_t>(supply * CONVERTERS), CONVERTERS, converter, v);
    }
};

class EXBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 4;
    EXBoardVoltage() : QvadRecord(SLOTS) {}
    QVAD_READING(get3p3VDC_HK, 0) QVAD_READING(get3p3VDC, 1) QVAD_READING(get1p5VDC, 2)
    QVAD_READING(get2p5VDC, 3)
};

class CSBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 4;
    CSBoardVoltage() : QvadRecord(SLOTS) {}
    QVAD_READING(get3p3VDC_HK, 0) QVAD_READING(get3p3VDC, 1) QVAD_READING(get1p5VDC, 2)
    QVAD_READING(get2p5VDC, 3)
};

class SCBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 10;
    SCBoardVoltage() : QvadRecord(SLOTS) {}
    QVAD_READING(getP12VDC, 0) QVAD_READING(getN12VDC, 1) QVAD_READING(get3p3VDC_HK, 2)
    QVAD_READING(get3p3VDC, 3) QVAD_READING(get1p5VDC, 4) QVAD_READING(get5p0VDC, 5)
    QVAD_READING(get5p0V_I0, 6) QVAD_READING(get5p0V_I1, 7) QVAD_READING(get3p3V_I0, 8)
    QVAD_READING(get3p3V_I1, 9)
};

class SCIOBoardVoltage : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 3;
    SCIOBoardVoltage() : QvadRecord(SLOTS) {}
    QVAD_READING(get5p0VDC, 0) QVAD_READING(getP12VDC, 1) QVAD_READING(get3p3VDC_HK, 2)
};

#undef QVAD_READING

// ---- states: the board's power record and numbered flags ----

// A state record: the power record of BoardState and the flags in slots.
class QvadStateRecord : public BoardState, public QvadRecord {
public:
    // `slots` counts the numbered flags alone; the power record needs none.
    explicit QvadStateRecord(std::size_t slots) : QvadRecord(slots) {}
};

class CPUBoardState : public QvadStateRecord {
public:
    static constexpr std::size_t SLOTS = 8;
    CPUBoardState() : QvadStateRecord(SLOTS) {}
    int getPowerCntrl(int bit, int& v) const { return indexed(0, 8, bit, v); }
};

class IOBoardState : public QvadStateRecord {
public:
    // With no slots, each slot index answers READING_NO_SLOT, and what the record has to tell is
    // in its BoardState part.
    static constexpr std::size_t SLOTS = 0;
    IOBoardState() : QvadStateRecord(SLOTS) {}
};

class DunlinBoardState : public QvadStateRecord {
public:
    // Five parts back to back: version in slot 0, control bits in 1-8, CPU power flags in 9-12,
    // CPU power status in 13-24 and board power status in 25-32. Lengthening one shifts the base
    // of those after it.
    static constexpr std::size_t SLOTS = 33;
    DunlinBoardState() : QvadStateRecord(SLOTS) {}
    int getDunlinVersion(int& v) const { return slot(0, v); }
    int getPowerCntrl(int bit, int& v) const { return indexed(1, 8, bit, v); }
    // 1 when CPU `cpu` (0-1) of pair `pair` (0-1) is powered.
    int isCPUPowerOn(int pair, int cpu) const {
        int v = 0;
        // Pair 1, CPU 0 is slot 9 + 2 * 1 = 11. The pair needs its own check, since indexed() sees
        // only `cpu` and pair 2 would start at slot 13, in the next run. A bad index or any status
        // but READING_OK gives 0, so 0 can also mean that the state is not known.
        if (pair < 0 || pair > 1 || indexed(static_cast<std::size_t>(9 + 2 * pair), 2, cpu, v) != READING_OK) return 0;
        return v;
    }
    int getCPUPowerStatus(int bit, int& v) const { return indexed(13, 12, bit, v); }
    int getBoardPowerStatus(int bit, int& v) const { return indexed(25, 8, bit, v); }
};

class ZPCIBoardState : public QvadStateRecord {
public:
    // Eighteen status bits in slots 0-17, then eight control bits in 18-25.
    static constexpr std::size_t SLOTS = 26;
    ZPCIBoardState() : QvadStateRecord(SLOTS) {}
    int getPowerStatus(int bit, int& v) const { return indexed(0, 18, bit, v); }
    int getPowerCntrl(int bit, int& v) const { return indexed(18, 8, bit, v); }
};

class hPCIXBoardState : public QvadStateRecord {
public:
    static constexpr int SUPPLIES = 2, CONVERTERS = 7;
    // Fourteen converter flags, then one flag for each supply in slots 14 and 15.
    static constexpr std::size_t SLOTS = SUPPLIES * CONVERTERS + 2;
    hPCIXBoardState() : QvadStateRecord(SLOTS) {}
    int getPowerCvtrOK(int supply, int converter, int& v) const {
        // Without this check, supply 2 with converter 0 would give slot 14 and return a supply's
        // flag as a converter's.
        if (supply < 0 || supply >= SUPPLIES) return READING_NO_SLOT;
        return indexed(static_cast<std::size_t>(supply * CONVERTERS), CONVERTERS, converter, v);
    }
    int getPSOkay(int supply, hux::OkBadUnknown& v) const {
        return indexed(static_cast<std::size_t>(SUPPLIES * CONVERTERS), SUPPLIES, supply, v);
    }
};

// Declaring getPowerCnS here would hide the BoardState functions of that name; the using
// declaration keeps them callable beside the one that reads the slots.
class EXBoardState : public QvadStateRecord {
public:
    static constexpr std::size_t SLOTS = 4;
    EXBoardState() : QvadStateRecord(SLOTS) {}
    using BoardState::getPowerCnS;
    // The converter-and-switch status of bit `i` (0-3) as the monitor read it.
    int getPowerCnS(int i, char& v) const { return indexed(0, 4, i, v); }
};

class SCBoardState : public QvadStateRecord {
public:
    static constexpr std::size_t SLOTS = 0;
    SCBoardState() : QvadStateRecord(SLOTS) {}
};

class SCIOBoardState : public QvadStateRecord {
public:
    static constexpr std::size_t SLOTS = 0;
    SCIOBoardState() : QvadStateRecord(SLOTS) {}
};

// Has no BoardState part, unlike the board states: the tray's power state is an ordinary reading
// in slot 1.
class FanTrayState : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 10;
    FanTrayState() : QvadRecord(SLOTS) {}
    int getSpeed(int& v) const { return slot(0, v); }
    int getPowerState(hux::OnOff& v) const { return slot(1, v); }
    int getHeartBeatEnable(int& v) const { return slot(2, v); }
    // Fans 0-6 occupy slots 3-9, so fan 2 is slot 5.
    int getFanState(int fan, int& v) const { return indexed(3, 7, fan, v); }
};

class BulkPowerSupplyState : public QvadRecord {
public:
    static constexpr std::size_t SLOTS = 12;
    BulkPowerSupplyState() : QvadRecord(SLOTS) {}
    int getFanState(int i, int& v) const { return indexed(0, 2, i, v); }
    int getACState(int i, int& v) const { return indexed(2, 2, i, v); }
    int getUnitState(hux::PassFail& v) const { return slot(4, v); }
    // The single unit state in slot 4 breaks the sequence of pairs, so this pair starts at 5, not
    // 6; index 1 is slot 6.
    int getTripBreakerState(int i, int& v) const { return indexed(5, 2, i, v); }
    int getDCState(int i, int& v) const { return indexed(7, 2, i, v); }
    // The last three slots are read as doubles and keep their fractions, while the state getters
    // above convert to whole-number or enum types.
    int getCurrent0(double& v) const { return slot(9, v); }
    int getCurrent1(double& v) const { return slot(10, v); }
    int get48VDC(double& v) const { return slot(11, v); }
};
