/*
 * Formats a message, stamps it with the UTC time of day in milliseconds and writes it out under a
 * lock, flushing after each line.
 */
#include "SimLog.h"

#include <cstdarg>
#include <ctime>

namespace platsim {

SimLog::SimLog(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
}

SimLog::~SimLog() {
    if (file_) std::fclose(file_);
}

void SimLog::log(const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    // Text beyond 2047 characters is cut.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::lock_guard<std::mutex> lock(mutex_);
    // A log file that could not be opened also ends up here as standard error.
    std::FILE* out = file_ ? file_ : stderr;
    std::fprintf(out, "%s.%03ld platsim: %s\n", stamp, ts.tv_nsec / 1000000, text);
    std::fflush(out);
}

}  // namespace platsim
