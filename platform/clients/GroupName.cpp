// The group file, read afresh on every lookup so that a change applies at
// once.
#include "GroupName.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "MsgIds.h"

namespace {

std::mutex& pathMutex() {
    // Created on first use, so a lookup made while other static objects are being built still
    // finds a working mutex.
    static std::mutex m;
    return m;
}

std::string& groupFilePath() {
    static std::string path = "/etc/opt/hux/platform_groups";
    return path;
}

}  // namespace

const char* platformGroupFile() {
    std::lock_guard<std::mutex> lock(pathMutex());
    return groupFilePath().c_str();
}

void setPlatformGroupFile(const char* path) {
    // Null keeps the current path; it does not restore the default.
    if (path == nullptr) return;
    std::lock_guard<std::mutex> lock(pathMutex());
    groupFilePath() = path;
}

int getGroupName(const char* role, std::string& group) {
    if (role == nullptr || role[0] == '\0') return PASSED_WRONG_PARAM;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pathMutex());
        // The path is copied so that the file is opened and read without holding the lock.
        path = groupFilePath();
    }
    std::ifstream in(path);
    if (!in) return FILE_OPEN_FAILED;
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string name, value, extra;
        // Only lines of exactly two fields count: "a b # note" is used, while "a" and "a b c" are
        // skipped.
        if (!(fields >> name >> value) || (fields >> extra)) continue;
        // The first matching line wins, and group is written only here.
        if (name == role) {
            group = value;
            return 0;
        }
    }
    return INVALID_PERMISSIONS;
}
