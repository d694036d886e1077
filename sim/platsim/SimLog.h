// The simulator's own log: one line per event, appended to a file (or to
// standard error when no file was given).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace platsim {

class SimLog {
public:
    explicit SimLog(const std::string& path = "");
    ~SimLog();
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    // printf-style; the line gets a time stamp and a newline.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace platsim
