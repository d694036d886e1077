// Small helpers of the door tests: a private temporary runtime directory,
// a log capture, an in-process echo server, raw frames.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "EchoService.h"
#include "MsgLib.h"

namespace doortest {

// Whether a process's resident size tells what the program holds: not under
// a sanitizer (the address sanitizer keeps freed memory in quarantine, the
// thread sanitizer adds memory per thread).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// A fresh directory (mode 0700) removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/doorXXXXXX";
        char* p = ::mkdtemp(tmpl);
        if (p != nullptr) path_ = p;
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static void removeTree(const std::string& p) {
        if (p.empty()) return;
        if (DIR* d = ::opendir(p.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                std::string child = p + "/" + n;
                struct stat st;
                if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    ::chmod(child.c_str(), 0700);
                    removeTree(child);
                } else {
                    ::unlink(child.c_str());
                }
            }
            ::closedir(d);
        }
        ::rmdir(p.c_str());
    }
    std::string path_;
};

// Collects the ids logged while it is alive.
class LogCapture {
public:
    LogCapture() {
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(m);
        });
    }
    ~LogCapture() { setMsgCaptureHook({}); }
    bool logged(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& m : seen_)
            if (m.id == id) return true;
        return false;
    }
    std::vector<MsgCapture> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<MsgCapture> seen_;
};

// The echo service served as object 1 on a door in a temporary directory.
struct EchoServer {
    TempDir dir;
    std::string path = dir.file("echo_door");
    EchoService echo;
    DoorServer server{path.c_str()};
    int created = [this] {
        server.registerObj(1, &echo);
        return server.doorCreate(0);
    }();
};

inline void putLE(std::vector<unsigned char>& v, std::uint64_t x, int width) {
    for (int i = 0; i < width; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A request header as the transport writes it.
inline std::vector<unsigned char> rawHeader(std::uint32_t length, std::uint32_t object = 1, std::uint32_t method = M_PID,
                                            std::uint32_t magic = 0x52445848, std::uint16_t version = 1, std::uint16_t kind = 1) {
    std::vector<unsigned char> h;
    putLE(h, magic, 4);
    putLE(h, version, 2);
    putLE(h, kind, 2);
    putLE(h, object, 4);
    putLE(h, method, 4);
    putLE(h, 0, 4);
    putLE(h, length, 4);
    return h;
}

// A blocking stream socket connected to `path`, or -1.
inline int connectRaw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes within a bounded wait: false on EOF or time-out.
inline bool readExactly(int fd, unsigned char* p, std::size_t n, int ms = 10000) {
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, ms) <= 0) return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace doortest
