// The environmental monitor's tuners: per board kind, the thresholds with
// which the monitor judges temperatures or voltages. A tuner is made with its
// built-in values; TunerInterpreter can overwrite them from the tuning file.
// Each holds its values as consecutive doubles, in a fixed order.
#pragma once

#include <array>
#include <cstddef>

template <std::size_t N>
class MonTuner {
public:
    static constexpr std::size_t COUNT = N;
    explicit MonTuner(const std::array<double, N>& builtIn) : values_(builtIn) {}
    virtual ~MonTuner() = default;

    std::size_t size() const { return N; }
    const double* values() const { return values_.data(); }
    double value(std::size_t i) const { return i < N ? values_[i] : 0.0; }
    bool setValue(std::size_t i, double v) {
        if (i >= N) return false;
        values_[i] = v;
        return true;
    }

private:
    std::array<double, N> values_;
};

#define HUX_TUNER(Name, N, ...)                                            \
    class Name : public MonTuner<N> {                                      \
    public:                                                                \
        static constexpr const char* NAME = #Name;                         \
        Name() : MonTuner<N>(std::array<double, N>{__VA_ARGS__}) {}        \
    };

// Temperature tuners, in degrees C: per sensor group a warning low, warning
// high and shutdown level (the cabinet tuner adds an ambient offset).
HUX_TUNER(CPUBTempMonTuner, 9, 0, 85, 95, 0, 70, 80, 0, 60, 70)
HUX_TUNER(PCIBTempMonTuner, 6, 0, 70, 80, 0, 60, 70)
HUX_TUNER(DLTBTempMonTuner, 9, 0, 85, 95, 0, 70, 80, 0, 60, 70)
HUX_TUNER(ZPCIBTempMonTuner, 6, 0, 70, 80, 0, 60, 70)
HUX_TUNER(hPCIXTempMonTuner, 9, 0, 75, 85, 0, 70, 80, 0, 60, 70)
HUX_TUNER(EXBTempMonTuner, 9, 0, 50, 60, 0, 70, 80, 0, 85, 95)
HUX_TUNER(CSBTempMonTuner, 6, 0, 50, 60, 0, 70, 80)
HUX_TUNER(CPBTempMonTuner, 3, 0, 65, 75)
HUX_TUNER(SCBTempMonTuner, 9, 0, 60, 70, 0, 70, 80, 0, 85, 95)
HUX_TUNER(CabTempMonTuner, 10, 0, 35, 40, 0, 35, 40, 0, 35, 40, 2)

// Voltage tuners: nominal levels and the allowed deviation in per cent.
HUX_TUNER(CPUBVolMonTuner, 8, 3.3, 1.5, 1.7, 1.7, 5, 5, 5, 10)
HUX_TUNER(PCIBVolMonTuner, 15, 12, -12, 3.3, 3.3, 1.5, 1.5, 1.5, 5.0, 5, 5, 5, 5, 5, 5, 10)
HUX_TUNER(DLTBVolMonTuner, 10, 3.3, 1.5, 1.7, 1.7, 3.3, 5, 5, 5, 5, 10)
HUX_TUNER(ZPCIBVolMonTuner, 18, 12, -12, 3.3, 3.3, 1.5, 2.5, 5.0, 1.5, 3.3, 1.5, 3.3, 5, 5, 5, 5, 5, 5, 10)
HUX_TUNER(hPCIXVolMonTuner, 14, 1.5, 1.8, 3.3, 5.0, 12, -12, 3.3, 5, 5, 5, 5, 5, 5, 10)
HUX_TUNER(EXBVolMonTuner, 8, 3.3, 3.3, 1.5, 2.5, 5, 5, 5, 10)
HUX_TUNER(CSBVolMonTuner, 8, 3.3, 3.3, 1.5, 2.5, 5, 5, 5, 10)
HUX_TUNER(SCBVolMonTuner, 15, 12, -12, 3.3, 3.3, 1.5, 5.0, 5, 5, 5, 5, 5, 5, 5, 5, 10)
HUX_TUNER(SCIOBVolMonTuner, 8, 5.0, 12, 3.3, 5, 5, 5, 5, 10)

#undef HUX_TUNER
