// Bare Unix stream sockets carrying one message of a door frame's size and
// back, through a chain of servers: with one hop the bare ping-pong a door
// call is measured against; with two, the least a call costs whose server
// must ask another server before it can answer. A server is a thread, to
// compare with a door server in the same process, or a process, to compare
// with daemons.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace benchratio {

class BareChain {
public:
    enum class Server { Thread, Process };

    // `payload` bytes plus a frame header each way, through `hops` servers.
    BareChain(std::size_t payload, int hops, Server kind = Server::Thread)
        : size_(payload + 24), buf_(size_, 0x5a), serverBuf_(size_) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_) != 0) std::abort();
        // Each server answers from the next one in the chain, the last by echo.
        if (hops > 1) next_ = std::make_unique<BareChain>(payload, hops - 1, kind);
        if (kind == Server::Thread) {
            server_ = std::thread([this] { serve(); });
            return;
        }
        child_ = ::fork();
        if (child_ < 0) std::abort();
        if (child_ == 0) {
            // Only system calls on memory made before the fork.
            serve();
            ::_exit(0);
        }
    }
    ~BareChain() {
        ::shutdown(sv_[0], SHUT_RDWR);
        if (server_.joinable()) server_.join();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        ::close(sv_[0]);
        ::close(sv_[1]);
    }
    BareChain(const BareChain&) = delete;
    BareChain& operator=(const BareChain&) = delete;

    bool roundTrip() { return exchange(buf_.data()); }

private:
    bool exchange(unsigned char* p) {
        if (::send(sv_[0], p, size_, MSG_NOSIGNAL) < 0) return false;
        return readAll(sv_[0], p, size_);
    }
    void serve() {
        unsigned char* b = serverBuf_.data();
        for (;;) {
            if (!readAll(sv_[1], b, size_)) return;
            if (next_ && !next_->exchange(b)) return;
            if (::send(sv_[1], b, size_, MSG_NOSIGNAL) < 0) return;
        }
    }
    static bool readAll(int fd, unsigned char* p, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    std::size_t size_;
    std::vector<unsigned char> buf_, serverBuf_;
    int sv_[2];
    std::unique_ptr<BareChain> next_;
    std::thread server_;
    pid_t child_ = -1;
};

}  // namespace benchratio
