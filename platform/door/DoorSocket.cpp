// Socket plumbing of the door transport.
#include "DoorSocket.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace doorsock {

// The old descriptor is closed first, so fd must not be the one already held. A negative value
// means empty.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Returns 0 or an errno value without setting errno. An empty path is refused because a leading
// zero byte has a special meaning in Linux socket addresses. The terminator must fit too: with a
// 108-byte sun_path, 107 characters pass and 108 give ENAMETOOLONG.
int makeAddress(const char* path, sockaddr_un& addr, socklen_t& len) {
    if (path == nullptr || path[0] == '\0') return EINVAL;
    std::size_t n = strnlen(path, sizeof addr.sun_path);
    if (n >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, n + 1);
    // Counts the bytes before sun_path, the path and its terminator: with a 2-byte family field,
    // "/tmp/d" gives 2 + 6 + 1 = 9.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return 0;
}

int connectTo(const char* path, UniqueFd& out) {
    sockaddr_un addr;
    socklen_t len;
    if (int e = makeAddress(path, addr, len)) return e;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    // errno is copied into the result before the destructor of fd closes the socket, which could
    // change it. out is assigned only on success.
    if (rc != 0) return errno;
    out = std::move(fd);
    return 0;
}

// The deadline is tested after an attempt, so a bound of 0 still tries once. The socket handed out
// stays non-blocking; sendAll() and fill() cope with that by waiting in poll.
int connectBounded(const char* path, int boundMs, UniqueFd& out) {
    sockaddr_un addr;
    socklen_t len;
    if (int e = makeAddress(path, addr, len)) return e;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return errno;
        int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
        if (rc == 0) {
            out = std::move(fd);
            return 0;
        }
        int e = errno;
        // A Unix socket whose backlog is full answers EAGAIN; try again
        // until the bound rather than wait on it.
        if ((e != EAGAIN && e != EINTR) || std::chrono::steady_clock::now() >= deadline) return e == EINTR ? ETIMEDOUT : e;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns 0 or an errno value. After a failure part of the data may already be sent, so the stream
// may have stopped in the middle of a frame.
int sendAll(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    auto p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // MSG_DONTWAIT keeps the deadline in force even on a blocking socket; MSG_NOSIGNAL turns a
        // closed peer into EPIPE instead of a SIGPIPE.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // The peer's side is full: wait for room, within what is left.
        const int left = deadline == kNoDeadline ? -1 : remainingMs(deadline);
        if (left == 0) return ETIMEDOUT;
        pollfd pfd{fd, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, left);
        if (rc < 0 && errno != EINTR) return errno;
        // Woken by an error or hang-up: the next send reports it.
    }
    return 0;
}

// Rounds down, so 1.5 ms gives 1 and 0.9 ms gives 0. It must not go negative, because poll takes a
// negative timeout as no limit.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

namespace {
// A reader's first buffer; it doubles as a frame's bytes arrive.
constexpr std::size_t kInitialBuffer = 4 * 1024;
// A buffer up to this size is kept from frame to frame (most frames fit);
// a larger one is given back once its frame has been handed out.
constexpr std::size_t kKeptBuffer = 16 * 1024;
}  // namespace

FrameReader::FrameReader() = default;

void FrameReader::makeRoom() {
    if (end_ < buf_.size()) return;
    // Move the partial frame to the front, then grow if it still has no room.
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ < buf_.size()) return;
    // Doubling, but never past the frame in hand once its header is known:
    // a frame's buffer follows the bytes that arrived, not the length its
    // header claims.
    std::size_t grown = buf_.empty() ? kInitialBuffer : buf_.size() * 2;
    if (end_ >= doorwire::kHeaderSize) {
        const std::size_t frame = doorwire::kHeaderSize + doorwire::decodeHeader(buf_.data()).length;
        if (frame > end_ && grown > frame) grown = frame;
    }
    buf_.resize(grown);
}

void FrameReader::release() {
    if (begin_ + consumed_ != end_ || buf_.empty()) return;
    std::vector<unsigned char>().swap(buf_);
    begin_ = end_ = consumed_ = 0;
}

// Here Frame only means that some bytes arrived; frameInHand() decides whether they complete a
// frame. A negative waitMs waits without limit, 0 does not wait.
ReadResult FrameReader::fill(int fd, int waitMs, bool inFrame) {
    makeRoom();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        // Waiting for ever on a blocking socket: a plain recv is the fast path.
        int flags = waitMs < 0 ? 0 : MSG_DONTWAIT;
        ssize_t n = ::recv(fd, buf_.data() + end_, buf_.size() - end_, flags);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return ReadResult::Frame;
        }
        if (n == 0) return inFrame ? ReadResult::Truncated : ReadResult::Eof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (waitMs < 0) {
                // A non-blocking socket with no bound: wait in poll.
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
                    errno_ = errno;
                    return ReadResult::Error;
                }
                continue;
            }
            // With nothing to wait for, a half-read frame has used up its time, while between
            // frames there is simply no data yet.
            if (waitMs == 0) return inFrame ? ReadResult::Timeout : ReadResult::NoData;
            int left = remainingMs(deadline);
            if (left == 0) return ReadResult::Timeout;
            pollfd pfd{fd, POLLIN, 0};
            int rc = ::poll(&pfd, 1, left);
            if (rc < 0 && errno != EINTR) {
                errno_ = errno;
                return ReadResult::Error;
            }
            if (rc == 0) return ReadResult::Timeout;
            continue;
        }
        if (errno == ECONNRESET) return inFrame ? ReadResult::Truncated : ReadResult::Eof;
        errno_ = errno;
        return ReadResult::Error;
    }
}

std::size_t FrameReader::takePayload(std::vector<unsigned char>& out) {
    if (buffered()) {
        out.assign(payload(), payload() + payloadSize());
        return 0;
    }
    std::size_t offset = begin_ + doorwire::kHeaderSize;
    std::swap(buf_, out);
    begin_ = end_ = consumed_ = 0;
    return offset;
}

void FrameReader::dropConsumed() {
    begin_ += consumed_;
    consumed_ = 0;
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // Give back what a large frame took.
        if (buf_.size() > kKeptBuffer) {
            buf_.resize(kInitialBuffer);
            buf_.shrink_to_fit();
        }
    }
    header_ = doorwire::Header{};
    header_.magic = 0;
    errno_ = 0;
}

ReadResult FrameReader::frameInHand() {
    if (end_ - begin_ < doorwire::kHeaderSize) return ReadResult::NoData;
    doorwire::Header h = doorwire::decodeHeader(buf_.data() + begin_);
    header_ = h;
    if (h.magic != doorwire::kMagic) return ReadResult::BadMagic;
    if (h.version != doorwire::kVersion) return ReadResult::BadVersion;
    if (h.length > doorwire::kMaxPayload) return ReadResult::TooLarge;
    std::size_t frame = doorwire::kHeaderSize + h.length;
    if (end_ - begin_ >= frame) {
        consumed_ = frame;
        return ReadResult::Frame;
    }
    return ReadResult::NoData;
}

ReadResult FrameReader::read(int fd, int firstWaitMs, int restWaitMs) {
    dropConsumed();

    // The rest of a frame must arrive within restWaitMs of its first byte,
    // so a client that sends a byte now and then cannot hold a thread.
    std::chrono::steady_clock::time_point restDeadline{};
    bool started = false;
    // The clock starts at the first wait for the rest and is not restarted: with restWaitMs 1000
    // and 400 ms spent, the next wait gets about 600.
    auto restWait = [&]() {
        if (!started) {
            started = true;
            restDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(restWaitMs < 0 ? 0 : restWaitMs);
        }
        return restWaitMs < 0 ? -1 : remainingMs(restDeadline);
    };
    for (;;) {
        ReadResult r = frameInHand();
        if (r != ReadResult::NoData) return r;
        bool inFrame = end_ > begin_;
        // If part of a frame is already buffered from an earlier read, firstWaitMs plays no part.
        r = fill(fd, inFrame ? restWait() : firstWaitMs, inFrame);
        if (r != ReadResult::Frame) return r;
    }
}

// Takes what has arrived and keeps a partial frame buffered on NoData, so a later call resumes it.
ReadResult FrameReader::readPart(int fd, bool waitFirst) {
    dropConsumed();
    for (;;) {
        ReadResult r = frameInHand();
        if (r != ReadResult::NoData) return r;
        makeRoom();
        ssize_t n = ::recv(fd, buf_.data() + end_, buf_.size() - end_, waitFirst ? 0 : MSG_DONTWAIT);
        // Only the first recv may block. If a signal interrupts it, the retry does not wait, so
        // NoData is possible even with waitFirst set.
        waitFirst = false;
        bool inFrame = end_ > begin_;
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return inFrame ? ReadResult::Truncated : ReadResult::Eof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::NoData;
        if (errno == ECONNRESET) return inFrame ? ReadResult::Truncated : ReadResult::Eof;
        errno_ = errno;
        return ReadResult::Error;
    }
}

}  // namespace doorsock
