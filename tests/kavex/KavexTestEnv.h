// The setting of libkavex's tests: a fresh temporary directory whose "run"
// folder is the runtime directory of the door paths, set before the library
// is loaded (it copies the door paths at load). Removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HuxDoors.h"
#include "KavexLib.h"

class KavexTempDir {
public:
    KavexTempDir() {
        char tmpl[] = "/tmp/kavex-test-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        std::filesystem::create_directories(runDir());
    }
    ~KavexTempDir() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    KavexTempDir(const KavexTempDir&) = delete;
    KavexTempDir& operator=(const KavexTempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string runDir() const { return dir_ + "/run"; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    // Points the door paths at runDir() and loads the library.
    void useAndLoad() {
        huxSetRuntimeDir(runDir().c_str());
        KavexLib::loadWithDoorsIn(runDir());
    }

private:
    std::string dir_;
};
