// Reads the environmental tuning file and applies it to tuners. The file is
// lines of
//     TUNER.INDEX = VALUE
// (for example "CPUBVolMonTuner.7 = 1.62": value 7 of that tuner), with '#'
// comments and blank lines ignored. VALUE is a decimal number in the C
// notation whatever the caller's locale. A page with any line that is not of
// this form, names an unknown tuner or an index past the tuner's values, or
// carries a number outside +-1e6, is refused whole, as is a file over 64 KiB
// or with a line over 256 characters: the tuners then keep their values.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "MonTuners.h"

// The tuning file: "/etc/opt/KQRTHUX/HUX1.3/config/qvad_tuning.txt" unless
// the program itself (a test) points it elsewhere; never from the environment.
const char* tuningFilePath();
void setTuningFilePath(const char* path);

class TunerInterpreter {
public:
    static constexpr const char* DEFAULT_TUNING_FILE = "/etc/opt/KQRTHUX/HUX1.3/config/qvad_tuning.txt";
    static constexpr std::size_t MAX_FILE = 64 * 1024;
    static constexpr std::size_t MAX_LINE = 256;
    static constexpr double MAX_MAGNITUDE = 1e6;

    TunerInterpreter() = default;

    // Loads the page of `path`: 0 when the whole file was read and accepted;
    // non-zero (errno of the read, or EINVAL for a refused page) otherwise,
    // and the page is then empty.
    int getTunerPage(const char* path);

    // Overwrite the values of `t` that the loaded page sets.
    void setCPUBTempTuner(CPUBTempMonTuner* t) const { apply(t); }
    void setPCIBTempTuner(PCIBTempMonTuner* t) const { apply(t); }
    void setDLTBTempTuner(DLTBTempMonTuner* t) const { apply(t); }
    void setZPCIBTempTuner(ZPCIBTempMonTuner* t) const { apply(t); }
    void sethPCIXTempTuner(hPCIXTempMonTuner* t) const { apply(t); }
    void setEXBTempTuner(EXBTempMonTuner* t) const { apply(t); }
    void setCSBTempTuner(CSBTempMonTuner* t) const { apply(t); }
    void setCPBTempTuner(CPBTempMonTuner* t) const { apply(t); }
    void setSCBTempTuner(SCBTempMonTuner* t) const { apply(t); }
    void setCabTempTuner(CabTempMonTuner* t) const { apply(t); }
    void setCPUBVolTuner(CPUBVolMonTuner* t) const { apply(t); }
    void setPCIBVolTuner(PCIBVolMonTuner* t) const { apply(t); }
    void setDLTBVolTuner(DLTBVolMonTuner* t) const { apply(t); }
    void setZPCIBVolTuner(ZPCIBVolMonTuner* t) const { apply(t); }
    void sethPCIXVolTuner(hPCIXVolMonTuner* t) const { apply(t); }
    void setEXBVolTuner(EXBVolMonTuner* t) const { apply(t); }
    void setCSBVolTuner(CSBVolMonTuner* t) const { apply(t); }
    void setSCBVolTuner(SCBVolMonTuner* t) const { apply(t); }
    void setSCPERVolTuner(SCIOBVolMonTuner* t) const { apply(t); }

    // How many values the loaded page sets.
    std::size_t pageSize() const { return page_.size(); }

private:
    template <class T>
    void apply(T* t) const {
        if (t == nullptr) return;
        for (auto it = page_.lower_bound({T::NAME, 0}); it != page_.end() && it->first.first == T::NAME; ++it)
            t->setValue(it->first.second, it->second);
    }
    bool parseLine(const std::string& line, std::map<std::pair<std::string, std::size_t>, double>& page) const;

    std::map<std::pair<std::string, std::size_t>, double> page_;
};
