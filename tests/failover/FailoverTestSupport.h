// Fixtures of the failover tests: a temporary directory, the checkpoint
// service served in process on TISD_DOOR, and a log capture that a test
// can wait on (every wait bounded).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChkptService.h"
#include "ChkptStore.h"
#include "DoorServer.h"
#include "HuxDoors.h"
#include "MsgLib.h"

namespace failtest {

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "failover-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points the door paths at a runtime directory of this test program, once.
inline const std::filesystem::path& runtimeDir() {
    static TempDir dir;
    static const bool set = [] {
        huxSetRuntimeDir(dir.path().c_str());
        return true;
    }();
    (void)set;
    return dir.path();
}

// The checkpoint service on TISD_DOOR, with its own state directory.
class ChkptServer {
public:
    ChkptServer() : ChkptServer(std::make_shared<TempDir>()) {}
    explicit ChkptServer(std::shared_ptr<TempDir> state)
        : state_(std::move(state)), store_(state_->path()), service_(store_) {
        runtimeDir();
        server_ = std::make_unique<DoorServer>(TISD_DOOR);
        if (server_->registerObj(ChkptProxy::CHKPT_OBJECT, &service_) != 0 || server_->doorCreate() != 0)
            throw std::runtime_error("cannot serve the checkpoint door");
    }
    ~ChkptServer() { server_.reset(); }
    ChkptStore& store() { return store_; }
    std::shared_ptr<TempDir> stateDir() const { return state_; }

private:
    std::shared_ptr<TempDir> state_;
    ChkptStore store_;
    ChkptService service_;
    std::unique_ptr<DoorServer> server_;
};

// Everything logged while it lives.
class LogCapture {
public:
    LogCapture() {
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard lock(mutex_);
            seen_.push_back(m);
            cond_.notify_all();
        });
    }
    ~LogCapture() { setMsgCaptureHook({}); }

    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& m : seen_)
            if (m.text == text)
                return true;
        return false;
    }
    bool containsId(int id) {
        std::lock_guard lock(mutex_);
        for (const auto& m : seen_)
            if (m.id == id)
                return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    // Waits (at most `limit`) until `text` has been logged.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, limit, [&] {
            for (const auto& m : seen_)
                if (m.text == text)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<MsgCapture> seen_;
};

}  // namespace failtest
