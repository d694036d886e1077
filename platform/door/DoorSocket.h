// Socket plumbing of the door transport: an owned descriptor, building a
// Unix socket address without truncating, connecting, writing a whole frame
// and reading whole frames with bounded waits.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "DoorWire.h"

namespace doorsock {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// 0 and the address filled, or an errno value: EINVAL for a null or empty
// path, ENAMETOOLONG for one that does not fit sun_path.
int makeAddress(const char* path, sockaddr_un& addr, socklen_t& len);

// Connects a blocking stream socket to `path`: 0, or an errno value.
int connectTo(const char* path, UniqueFd& out);

// Connects without blocking for longer than `boundMs` (a server whose
// backlog is full is retried until then): 0, or an errno value.
int connectBounded(const char* path, int boundMs, UniqueFd& out);

// No deadline: sendAll waits as long as the peer takes.
inline constexpr std::chrono::steady_clock::time_point kNoDeadline = std::chrono::steady_clock::time_point::max();

// Writes all of `data` before `deadline` (EINTR and short writes handled,
// no SIGPIPE), whether or not the socket blocks: 0, or an errno value
// (ETIMEDOUT when the peer did not take the rest in time). One deadline
// bounds the whole frame, so a peer that reads a little now and then cannot
// stretch it; a deadline already passed still lets one send go out. A frame
// the socket takes at once costs one send.
int sendAll(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

// Whole milliseconds left until `deadline`, 0 once it has passed.
int remainingMs(std::chrono::steady_clock::time_point deadline);

enum class ReadResult {
    Frame,      // a whole frame is available
    NoData,     // nothing arrived and no wait was allowed
    Eof,        // the peer closed before the first byte of a frame
    Truncated,  // the peer closed inside a frame
    Timeout,    // the wait ran out
    BadMagic,   // the header is not a door header
    BadVersion, // a door header of another protocol version
    TooLarge,   // the header announces a frame over the limit
    Error,      // a socket error (errno kept in lastErrno())
};

// Buffered reader of frames from one stream socket; bytes past the frame in
// hand stay buffered for the next one.
class FrameReader {
public:
    FrameReader();

    // Reads one frame. `firstWaitMs` bounds the wait for its first byte,
    // `restWaitMs` the wait for the rest (-1 waits for ever, 0 not at all).
    ReadResult read(int fd, int firstWaitMs, int restWaitMs);

    // The frame of the last successful read(), valid until the next read().
    const doorwire::Header& header() const { return header_; }
    const unsigned char* payload() const { return buf_.data() + begin_ + doorwire::kHeaderSize; }
    std::size_t payloadSize() const { return header_.length; }
    // The header of the last read whatever its outcome (zeroed if it never
    // arrived whole), for answering a bad frame.
    const doorwire::Header& lastHeader() const { return header_; }
    int lastErrno() const { return errno_; }
    // Hands the payload of the frame in hand to `out`, returning where in
    // `out` it starts. When nothing past the frame is buffered the buffers
    // are swapped instead of copied; the frame is then no longer in hand.
    std::size_t takePayload(std::vector<unsigned char>& out);
    // Whether bytes past the frame in hand are already buffered.
    bool buffered() const { return end_ > begin_ + consumed_; }
    // Bytes held for frames not yet handed out.
    std::size_t bufferedBytes() const { return end_ - begin_ - consumed_; }
    // Gives the buffer back when nothing past the frame in hand is buffered
    // (that frame is then no longer in hand): an idle connection holds no
    // buffer. The next read allocates one again.
    void release();

    // Takes what the socket has of one frame without waiting for the rest:
    // Frame when it is whole, NoData when nothing or only part of it has
    // arrived (buffered() tells which; the part is kept for the next call),
    // otherwise what read() would say. With `waitFirst`, the first recv may
    // block (up to the socket's receive time-out); every later one does not.
    ReadResult readPart(int fd, bool waitFirst);

private:
    // Room for at least one more byte at the end of the buffer; the buffer
    // grows with the bytes that arrive, up to the frame in hand.
    void makeRoom();
    // Gives up the frame handed out last (and a large frame's buffer).
    void dropConsumed();
    // Checks the header in hand, if whole: Frame when the frame is
    // buffered, NoData when more is needed, or the header's fault.
    ReadResult frameInHand();
    // Gets more bytes: Frame when some arrived, else the reason.
    ReadResult fill(int fd, int waitMs, bool inFrame);

    std::vector<unsigned char> buf_;
    std::size_t begin_ = 0;    // start of the current frame
    std::size_t end_ = 0;      // end of the buffered bytes
    std::size_t consumed_ = 0; // size of the frame handed out last
    doorwire::Header header_;
    int errno_ = 0;
};

}  // namespace doorsock
