// The environmental tuning file: read whole, checked line by line, applied
// only when every line is sound.
#include "TunerInterpreter.h"

#include <pthread.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Held only to read or set the path; a fork waits for it, so a child of a
// program whose other thread was reading it never finds it taken.
std::mutex pathMutex;
// The variable exists so that the handlers are registered during static initialisation. The first
// locks before the fork; the other two unlock in the parent and in the child, so each side starts
// with a free mutex.
[[maybe_unused]] const int pathForkHandlers = pthread_atfork([] { pathMutex.lock(); }, [] { pathMutex.unlock(); },
                                                             [] { pathMutex.unlock(); });
std::string& pathSetting() {
    static std::string path = TunerInterpreter::DEFAULT_TUNING_FILE;
    return path;
}

// How many values each tuner holds, by name.
const std::map<std::string, std::size_t>& tunerSizes() {
    // The size is the bound for the index in a key: a tuner with 8 values accepts 0 to 7. A name
    // not listed here makes its line, and so the file, invalid.
    static const std::map<std::string, std::size_t> sizes = {
        {CPUBTempMonTuner::NAME, CPUBTempMonTuner::COUNT},   {PCIBTempMonTuner::NAME, PCIBTempMonTuner::COUNT},
        {DLTBTempMonTuner::NAME, DLTBTempMonTuner::COUNT},   {ZPCIBTempMonTuner::NAME, ZPCIBTempMonTuner::COUNT},
        {hPCIXTempMonTuner::NAME, hPCIXTempMonTuner::COUNT}, {EXBTempMonTuner::NAME, EXBTempMonTuner::COUNT},
        {CSBTempMonTuner::NAME, CSBTempMonTuner::COUNT},     {CPBTempMonTuner::NAME, CPBTempMonTuner::COUNT},
        {SCBTempMonTuner::NAME, SCBTempMonTuner::COUNT},     {CabTempMonTuner::NAME, CabTempMonTuner::COUNT},
        {CPUBVolMonTuner::NAME, CPUBVolMonTuner::COUNT},     {PCIBVolMonTuner::NAME, PCIBVolMonTuner::COUNT},
        {DLTBVolMonTuner::NAME, DLTBVolMonTuner::COUNT},     {ZPCIBVolMonTuner::NAME, ZPCIBVolMonTuner::COUNT},
        {hPCIXVolMonTuner::NAME, hPCIXVolMonTuner::COUNT},   {EXBVolMonTuner::NAME, EXBVolMonTuner::COUNT},
        {CSBVolMonTuner::NAME, CSBVolMonTuner::COUNT},       {SCBVolMonTuner::NAME, SCBVolMonTuner::COUNT},
        {SCIOBVolMonTuner::NAME, SCIOBVolMonTuner::COUNT},
    };
    return sizes;
}

std::string trim(const std::string& s) {
    // Stripping the carriage return lets files with CRLF line ends parse like the others.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

const char* tuningFilePath() {
    std::lock_guard<std::mutex> lock(pathMutex);
    return pathSetting().c_str();
}

void setTuningFilePath(const char* path) {
    std::lock_guard<std::mutex> lock(pathMutex);
    // Null goes back to the default path.
    pathSetting() = path != nullptr ? path : TunerInterpreter::DEFAULT_TUNING_FILE;
}

bool TunerInterpreter::parseLine(const std::string& raw,
                                 std::map<std::pair<std::string, std::size_t>, double>& page) const {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::string line = raw.substr(0, raw.find('#'));
    line = trim(line);
    // Blank and comment-only lines are sound and add nothing.
    if (line.empty()) return true;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = trim(line.substr(0, eq));
    const std::string number = trim(line.substr(eq + 1));
    // For "X.3 = 71.5 # hot" the key is "X.3" and the number "71.5". The dot is searched in the
    // key alone, so the one in the number does not matter; name becomes "X" and index "3".
    const auto dot = key.find('.');
    if (dot == std::string::npos || number.empty()) return false;
    const std::string name = key.substr(0, dot);
    const std::string index = key.substr(dot + 1);
    auto size = tunerSizes().find(name);
    if (size == tunerSizes().end() || index.empty()) return false;
    std::size_t i = 0;
    auto [ip, iec] = std::from_chars(index.data(), index.data() + index.size(), i);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked
    // too: "3x" parses as 3 but is refused. A minus sign fails because i is unsigned.
    if (iec != std::errc() || ip != index.data() + index.size() || i >= size->second) return false;
    double v = 0;
    auto [vp, vec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (vec != std::errc() || vp != number.data() + number.size()) return false;
    // from_chars also accepts "inf" and "nan", hence the finite test; NaN would pass the magnitude
    // comparison, which is false for it.
    if (!std::isfinite(v) || std::fabs(v) > MAX_MAGNITUDE) return false;
    // A key given twice keeps the later value.
    page[{name, i}] = v;
    return true;
}

int TunerInterpreter::getTunerPage(const char* path) {
    // Cleared before anything can fail, so after an error the page is empty and holds no values of
    // an earlier file.
    page_.clear();
    if (path == nullptr) return EINVAL;
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno != 0 ? errno : ENOENT;
    std::string text;
    // The one extra byte reveals a file that is too large: MAX_FILE bytes pass, one more is
    // refused. A shorter file just ends the read early, which sets eof and fail but not bad.
    text.resize(MAX_FILE + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return EIO;
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > MAX_FILE) return EINVAL;
    text.resize(got);
    std::map<std::pair<std::string, std::size_t>, double> page;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The first unsound line ends the load, and the values gathered so far go with the local
        // page.
        if (line.size() > MAX_LINE || !parseLine(line, page)) return EINVAL;
    }
    // Reached only when all lines passed, so page_ holds either a complete file or nothing.
    page_ = std::move(page);
    return 0;
}
