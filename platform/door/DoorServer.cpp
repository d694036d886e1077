// The door server: a leader/follower pool. Every server thread waits in
// epoll_wait on the one epoll set; the thread that gets a connection's
// readiness reads the request, serves it and sends the reply itself, then
// waits a moment on that connection for the caller's next request before it
// hands the connection back to the set. The thread that accepts a
// connection serves its first request the same way. A request changes
// threads between arriving and being served only when it waits for its
// resource (below).
//
// A thread that takes an event while no other thread waits starts one more
// (up to MAX_THREADS), so a call that blocks in its service never holds up
// a call on another connection. A thread that has waited kIdleMs without an
// event ends while another thread still waits: the pool shrinks back to one
// waiting thread. A frame that arrives in parts never keeps a thread: its
// connection goes back to the set with the bytes so far, and a timer answers
// and closes it if the rest is not there within kFrameCompletionMs of the
// first byte. A reply goes out as far as the socket takes it at once; the
// rest waits with its connection in the set for room on the socket, under
// the same timer, so a client that does not read its replies holds no
// thread: it is closed when a reply is not taken within that time. The rest
// stays in the reply's own buffer, no request of that connection is read
// until it is out, and all the rests together hold at most
// MAX_PENDING_REPLY_BYTES: past that, the connections whose replies have
// waited longest are closed to make room (callers that read take theirs
// within moments, so those are the ones that stopped reading), and only
// when none is left to close does the new reply close its own.
//
// A call whose service names its resource (DoorService::resourceKey) is
// served only while fewer than MAX_RESOURCE_CALLS calls of that resource
// are; the others wait in the resource's queue, with no thread and out of
// the set. The thread that ends a call of the resource puts the next one
// waiting on the ready list, for whichever thread takes it next, and goes
// on with its own connection (sends the rest of its reply, lingers for the
// next request). A call whose caller has gone while it waited is not served.
//
// Idle connections hold no buffers, and after many connections have closed
// the allocator is asked to give back what it keeps, so a flood of
// connections leaves nothing behind once it is over.
//
// Each doorCreate starts a serving of its own (socket, epoll set, threads);
// the registered objects are shared by all of them. Every thread holds its
// serving, so a thread whose call revoked the door, or destroyed the server,
// finishes that call on the serving it came from and ends there, never
// taking events of a later serving.
#include "DoorServer.h"

#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DoorIPC.h"
#include "DoorServerCall.h"
#include "DoorService.h"
#include "DoorSocket.h"
#include "DoorWire.h"
#include "MsgLib.h"

namespace {

using doorsock::ReadResult;
using doorsock::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr const char* kSource = "DoorServer";
// How long a thread waits on its connection for the caller's next request
// before handing the connection back to the epoll set.
constexpr int kLingerMs = 20;
// The rest of a frame must follow its first byte within this time, and the
// rest of a reply be taken within it once the socket is full.
constexpr int kFrameCompletionMs = 5000;
// Closed connections after which the allocator is trimmed, at the least;
// more when more connections stay open (so that trims stay rare while
// many connections come and go).
constexpr std::size_t kTrimAfterCloses = 64;
// A thread that has had nothing to do for this long ends, unless it is the
// last one waiting.
constexpr int kIdleMs = 10000;
// How long the liveness probe of an existing door file may take.
constexpr int kProbeMs = 500;
// Frames this large are mapped on their own (the allocator's default
// threshold, pinned; see create).
constexpr int kMmapFrameBytes = 128 * 1024;
// Tries at arming the listening socket or the frame timer again (waiting
// 20, 40, 80 and 160 ms between them) before giving up.
constexpr int kRearmTries = 5;

// Parked: in the epoll set, armed, owned by nobody. Active: owned by the
// thread that took it from Parked (by its event or by the frame timer), or
// from its resource's queue. Queued: its request, read whole, waits in its
// resource's queue; owned by nobody, out of the set.
enum class ConnState { Parked, Active, Queued };

// A resource: the object whose service named it, and the service's key.
using ResourceId = std::pair<unsigned, std::uint64_t>;

struct Connection {
    // `pendingBytes`: the serving's count of the bytes held by the replies
    // of all its connections that wait for their peer.
    explicit Connection(std::atomic<std::size_t>& pendingBytes) : pendingReplyBytes(pendingBytes) {}
    ~Connection() { dropOut(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    UniqueFd fd;
    doorsock::FrameReader reader;
    door_cred_t cred{};
    ConnState state = ConnState::Parked;
    bool inEpoll = false;  // added to the epoll set (at its first parking)
    // Set while part of a frame is buffered.
    bool partial = false;
    // A reply the socket has not taken whole yet (its buffer, taken over
    // from the reply writer, and how much of it has gone), and whether the
    // connection closes once it is sent.
    std::vector<unsigned char> out;
    std::size_t outSent = 0;
    bool closeAfterOut = false;
    // The bytes of `out` counted in pendingReplyBytes.
    std::size_t outCharged = 0;
    std::atomic<std::size_t>& pendingReplyBytes;
    // Keeps `frame` until its rest is sent: false, leaving `frame` as it
    // was and nothing held, when that would take the serving past
    // MAX_PENDING_REPLY_BYTES.
    bool holdOut(std::vector<unsigned char>& frame, std::size_t sent) {
        const std::size_t bytes = frame.capacity();
        if (pendingReplyBytes.fetch_add(bytes) + bytes > DoorServer::MAX_PENDING_REPLY_BYTES) {
            pendingReplyBytes -= bytes;
            return false;
        }
        out = std::move(frame);
        outSent = sent;
        outCharged = bytes;
        return true;
    }
    // Gives up the reply held, sent or not.
    void dropOut() {
        std::vector<unsigned char>().swap(out);
        outSent = 0;
        pendingReplyBytes -= std::exchange(outCharged, 0);
    }
    // While the peer is waited for (a partial frame, a reply not taken):
    // when it is closed if it has not done its part. Set as a reply starts
    // to wait, so the earliest due is the reply that has waited longest.
    Clock::time_point due{};
    bool waitsOnPeer() const { return partial || !out.empty(); }
    // The resource of the request in hand (key 0: none) and its service.
    ResourceId resource;
    DoorService* service = nullptr;
    // Reused from request to request.
    doorwire::ValueReader request;
    doorwire::ValueWriter reply;
};

// A caller has gone when its socket is closed at both ends (a caller that
// timed out or died closes its descriptor: the server's end then hangs up)
// or has failed. A caller that only shut down its sending side has sent
// all it means to and waits for its reply: it is served like any other.
// These conditions are reported by poll and epoll whatever was asked for.
constexpr short kCallerGoneEvents = POLLHUP | POLLERR | POLLNVAL;

// Whether the caller of `c` has gone: its call, waiting for its turn, has
// nobody to answer.
bool callerGone(const Connection* c) {
    pollfd p{c->fd.get(), 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & kCallerGoneEvents) != 0;
}

// The calls of one resource being served, and those waiting for their turn.
struct ResourceCalls {
    int serving = 0;
    std::deque<Connection*> waiting;
};

const char* readResultText(ReadResult r) {
    switch (r) {
    case ReadResult::Truncated: return "truncated frame";
    case ReadResult::Timeout: return "frame not completed in time";
    case ReadResult::BadMagic: return "not a door frame";
    case ReadResult::BadVersion: return "unknown protocol version";
    case ReadResult::TooLarge: return "frame over the size limit";
    default: return "socket error";
    }
}

int readResultStatus(ReadResult r) { return r == ReadResult::TooLarge ? DOORERR_TOO_LARGE : DOORERR_BAD_REQUEST; }

// Sets the timer descriptor to go off at `at` (steady_clock is CLOCK_MONOTONIC).
void setTimer(int fd, Clock::time_point at) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &due, nullptr);
}

// Makes every missing directory of `dir` (mode 0755).
int makeDirs(const std::string& dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return 0;
    std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (int e = makeDirs(dir.substr(0, slash))) return e;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) return errno == EEXIST ? 0 : errno;
    // Whatever the umask, a directory we made is 0755.
    if (::chmod(dir.c_str(), 0755) != 0) return errno;
    return 0;
}

// The directory of a door must be ours and writable by us alone, so nobody
// else can replace the socket file.
int checkDirectory(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (int e = makeDirs(dir)) return e;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    return 0;
}

// The objects a door serves, shared by its servings.
struct Registry {
    std::shared_mutex mutex;
    std::map<unsigned, DoorService*> objects;
};

// The door whose serving this thread belongs to (compared, never used).
thread_local const void* threadsDoor = nullptr;

}  // namespace

struct DoorServer::Impl : std::enable_shared_from_this<DoorServer::Impl> {
    Impl(const void* d, std::string p, std::shared_ptr<Registry> r) : door(d), path(std::move(p)), registry(std::move(r)) {}

    const void* const door;  // the DoorServer's, to tell its own threads
    const std::string path;
    const std::shared_ptr<Registry> registry;

    // Serving state; guarded by mutex.
    std::mutex mutex;
    // Bytes held by replies waiting for their peer (see Connection::holdOut);
    // counted without the lock. Declared before the connections, which
    // give theirs back as they go.
    std::atomic<std::size_t> pendingReplyBytes{0};
    // Set once by revoke, never cleared; read without the lock by a thread
    // deciding whether to serve its connection's next request.
    std::atomic<bool> stopping{false};
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::map<ResourceId, ResourceCalls> resources;
    // Calls whose turn has come, for the next thread that takes readyFd.
    std::deque<Connection*> ready;
    std::size_t closedSinceTrim = 0;
    bool trimDue = false;  // threads ended since the last trim
    std::unordered_map<std::thread::id, std::thread> threads;
    std::vector<std::thread> ended;  // threads that gave themselves back, to join
    // When the frame timer is set to go off (max() when it is not set).
    Clock::time_point timerDue = Clock::time_point::max();
    // Threads waiting in (or about to enter) epoll_wait, and all threads;
    // written under mutex, read without it to decide on lingering.
    std::atomic<int> waiting{0};
    std::atomic<int> threadCount{0};

    UniqueFd listenFd;
    UniqueFd epollFd;
    UniqueFd wakeFd;
    UniqueFd timerFd;
    UniqueFd readyFd;  // counts the calls in `ready`
    dev_t fileDev = 0;
    ino_t fileIno = 0;

    int create();
    int bindSocket();
    bool startThread();
    void threadLoop();
    void dispatch(int fd);
    Connection* acceptOne();
    bool rearmRetrying(int fd, const char* what);
    void closeToCallers();
    void unlinkOwnFile();
    void expireOverdue();
    void serve(Connection* c, bool wait, bool callInHand = false);
    bool lingerAllowed() const;
    void park(Connection* c);
    bool rearm(int fd, Connection* c);
    void closeConnection(Connection* c);
    bool prepareCall(Connection* c);
    bool takeTurn(Connection* c);
    void endTurn(const ResourceId& resource) noexcept;
    void serveReady();
    void runCall(Connection* c);
    int sendReply(Connection* c, const doorwire::Header& req, int status, doorwire::ValueWriter* values);
    int sendFrame(Connection* c, const unsigned char* data, std::size_t size, doorwire::ValueWriter* owner = nullptr);
    bool flushOutput(Connection* c);
    bool holdReply(Connection* c, std::vector<unsigned char>& rest, std::size_t sent);
    bool makeRoomForReply(std::size_t bytes);
    void refuse(Connection* c, const doorwire::Header& req, int status, const char* why);
    void refuseAndClose(Connection* c, const doorwire::Header& req, ReadResult why);
    DoorService* lookup(unsigned id);
    bool revoke();
    bool allEnded() const { return threadCount.load() == 0; }
    void letCallerGo();
};

// What a DoorServer owns.
struct DoorServer::Door {
    std::string path;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    // Guards what follows; never held while waiting for a call to end.
    std::mutex mutex;
    std::shared_ptr<Impl> serving;  // from doorCreate to doorRevoke
    // Servings revoked from inside one of their calls, whose thread may
    // still be finishing it; the next revoke from another thread joins it.
    std::vector<std::shared_ptr<Impl>> retired;
    // doorRevoke calls stopping servings; each waits for the others.
    int revoking = 0;
    std::condition_variable revoked;
};

// ---- creation ----

int DoorServer::Impl::bindSocket() {
    sockaddr_un addr;
    socklen_t len;
    if (int e = doorsock::makeAddress(path.c_str(), addr, len)) return e;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return errno;
    // The file is created with the socket's mode: start narrow, widen to
    // 0660 once it exists, so it is never more open than that.
    if (::fchmod(fd.get(), 0600) != 0) return errno;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return errno == EADDRINUSE ? EEXIST : errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    fileDev = st.st_dev;
    fileIno = st.st_ino;
    if (::chmod(path.c_str(), 0660) != 0 || ::listen(fd.get(), 128) != 0) {
        int e = errno;
        ::unlink(path.c_str());
        return e;
    }
    listenFd = std::move(fd);
    return 0;
}

int DoorServer::Impl::create() {
    sockaddr_un addr;
    socklen_t len;
    if (int e = doorsock::makeAddress(path.c_str(), addr, len)) {
        errno = e;
        return DOORERR_INVALID;
    }
    if (int e = checkDirectory(path)) {
        errno = e;
        return DOORERR_INVALID;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // Never follow or remove anything but a socket at the path.
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return DOORERR_EXISTS;
        }
        UniqueFd probe;
        int e = doorsock::connectBounded(path.c_str(), kProbeMs, probe);
        if (e == 0 || (e != ECONNREFUSED && e != ENOENT)) {
            errno = EEXIST;
            return DOORERR_EXISTS;
        }
        // Nobody listens: a stale file left by a server that died.
        if (e == ECONNREFUSED && ::unlink(path.c_str()) != 0 && errno != ENOENT) return DOORERR_INVALID;
    } else if (errno != ENOENT) {
        return DOORERR_INVALID;
    }
    if (int e = bindSocket()) {
        errno = e;
        return e == EEXIST ? DOORERR_EXISTS : DOORERR_INVALID;
    }
    // Frames of 128 KiB and more get pages of their own, given back the
    // moment they are freed. Left to itself the allocator raises that
    // threshold once such a frame is freed, and every thread's arena then
    // keeps the largest frame it built: with a full pool, tens of MB that
    // no caller holds any more.
    ::mallopt(M_MMAP_THRESHOLD, kMmapFrameBytes);
    epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    timerFd.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    readyFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    auto add = [this](int fd, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        return ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    // The wake descriptor stays readable once written, so every thread sees it.
    bool ok = epollFd && wakeFd && timerFd && readyFd && add(wakeFd.get(), EPOLLIN) &&
              add(listenFd.get(), EPOLLIN | EPOLLONESHOT) && add(timerFd.get(), EPOLLIN | EPOLLONESHOT) &&
              add(readyFd.get(), EPOLLIN | EPOLLONESHOT);
    if (ok) {
        std::lock_guard<std::mutex> lock(mutex);
        ok = startThread();
    }
    if (!ok) {
        int e = errno;
        revoke();
        errno = e;
        return DOORERR_INVALID;
    }
    return DOOR_OK;
}

// ---- threads ----

// Caller holds mutex. The new thread counts as waiting from here on.
bool DoorServer::Impl::startThread() {
    try {
        std::thread t([self = shared_from_this()] { self->threadLoop(); });
        std::thread::id id = t.get_id();
        threads.emplace(id, std::move(t));
    } catch (const std::exception&) {
        // No thread to be had now: the next thread to come free takes the work.
        return false;
    }
    ++waiting;
    ++threadCount;
    return true;
}

void DoorServer::Impl::threadLoop() {
    threadsDoor = door;
    for (;;) {
        epoll_event ev;
        int n = ::epoll_wait(epollFd.get(), &ev, 1, kIdleMs);
        // Read before taking the lock, which may leave errno changed.
        const bool failed = n < 0 && errno != EINTR;
        std::vector<std::thread> toJoin;
        bool trim = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            --waiting;
            bool idleTooLong = n == 0 && waiting > 0;
            if (stopping || idleTooLong || failed) {
                if (!stopping) {
                    // Given back: the next thread to start, the last one
                    // idle, or revoke joins it.
                    auto self = threads.find(std::this_thread::get_id());
                    ended.push_back(std::move(self->second));
                    threads.erase(self);
                    trimDue = true;
                }
                --threadCount;
                return;
            }
            if (n <= 0) {
                ++waiting;
                // The last thread, idle: the threads that ended give back
                // their stacks once joined, and the allocator what they freed.
                if (n == 0) {
                    toJoin.swap(ended);
                    trim = std::exchange(trimDue, false);
                }
            } else if (waiting == 0 && threadCount < MAX_THREADS) {
                // Someone must wait for the next event while this one is served.
                toJoin.swap(ended);
                startThread();
            }
        }
        for (auto& t : toJoin) t.join();
        if (trim) ::malloc_trim(0);
        if (n <= 0) continue;
        try {
            dispatch(ev.data.fd);
        } catch (const std::exception&) {
            // Out of memory for a new connection: it was closed; go on.
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++waiting;
    }
}

void DoorServer::Impl::dispatch(int fd) {
    if (fd == wakeFd.get()) return;
    if (fd == listenFd.get()) {
        Connection* c = acceptOne();
        // Let another thread take the next connection while this one serves.
        if (!rearmRetrying(fd, "new callers")) closeToCallers();
        if (c == nullptr) return;
        try {
            serve(c, true);  // a client sends its first request right after connecting
        } catch (const std::exception&) {
            closeConnection(c);
        }
        return;
    }
    if (fd == timerFd.get()) {
        expireOverdue();
        return;
    }
    if (fd == readyFd.get()) {
        serveReady();
        return;
    }
    Connection* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(fd);
        // Not parked: the frame timer took it first, or the descriptor was
        // closed and reused; the owner sees to it.
        if (it == connections.end() || it->second->state != ConnState::Parked) return;
        c = it->second.get();
        c->state = ConnState::Active;
    }
    try {
        serve(c, false);
    } catch (const std::exception&) {
        // Out of memory while decoding or answering: drop this client, keep
        // serving the others.
        closeConnection(c);
    }
}

// Accepts one connection and owns it (Active, not yet in the epoll set), or
// nullptr when there is none to be had.
Connection* DoorServer::Impl::acceptOne() {
    int fd;
    do {
        fd = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) {
        // Out of descriptors: the pending connection keeps the listening
        // socket readable, so pause rather than spin on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return nullptr;
    }
    UniqueFd owned(fd);  // closed if anything below fails
    auto c = std::make_unique<Connection>(pendingReplyBytes);
    c->fd = std::move(owned);
    c->state = ConnState::Active;
    // A lingering thread waits in recv for at most the linger time.
    timeval rcv{0, kLingerMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
    ucred uc{};
    socklen_t len = sizeof uc;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) == 0) c->cred = {uc.uid, uc.gid, uc.pid};
    else c->cred = {static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1};
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return nullptr;
    Connection* raw = c.get();
    connections.emplace(fd, std::move(c));
    return raw;
}

// Caller holds mutex (or owns the descriptor alone). Arms `fd` for one more
// event: false, errno set, when that failed; a connection that cannot be
// armed is closed.
bool DoorServer::Impl::rearm(int fd, Connection* c) {
    epoll_event ev{};
    // A connection with a reply to finish waits for room on its socket. A
    // caller gone (kCallerGoneEvents) wakes it either way; a caller that
    // only stopped sending must not, or a reply waiting for room would
    // wake its connection again and again.
    ev.events = (c != nullptr && !c->out.empty() ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    ev.data.fd = fd;
    const bool add = c != nullptr && !c->inEpoll;
    if (::epoll_ctl(epollFd.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) {
        if (c != nullptr) {
            int e = errno;
            connections.erase(fd);
            errno = e;
        }
        return false;
    }
    if (add) c->inEpoll = true;
    return true;
}

// The caller owns the event of `fd` (the listening socket or the frame
// timer, `what` the server waits for on it) and arms it again. A failure
// (the kernel short of memory) is logged and retried for a while: false
// when every try failed. A revoke ends the tries: nothing is waited for then.
bool DoorServer::Impl::rearmRetrying(int fd, const char* what) {
    int e = 0;
    for (int attempt = 0; attempt < kRearmTries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        if (stopping || rearm(fd, nullptr)) return true;
        e = errno;
        if (attempt == 0) MSG_LOG(kSource, MSG_WARNING, DOOR_REARM_FAILED, path, what, e);
    }
    MSG_LOG(kSource, MSG_ERROR, DOOR_REARM_GAVE_UP, path, what, e);
    return false;
}

// Nobody waits for new callers any more: rather than let them sit in the
// backlog, the door is closed to them. The file goes (while it is ours), new
// connects are refused, and those already waiting are closed; connections
// accepted before are served on.
void DoorServer::Impl::closeToCallers() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        unlinkOwnFile();
    }
    ::shutdown(listenFd.get(), SHUT_RDWR);
    for (int fd; (fd = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(fd);
}

// Caller holds mutex. Removes the door file only while it is still the one we bound.
void DoorServer::Impl::unlinkOwnFile() {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == fileDev && st.st_ino == fileIno) ::unlink(path.c_str());
}

// Closes every parked connection whose peer has not done its part in time
// (a partial frame is answered first, as far as the socket takes it), then
// sets the timer for the next one due.
void DoorServer::Impl::expireOverdue() {
    std::uint64_t ticks;
    ssize_t got = ::read(timerFd.get(), &ticks, sizeof ticks);
    (void)got;
    std::vector<Connection*> overdue;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& [fd, c] : connections) {
            if (c->state != ConnState::Parked || !c->waitsOnPeer()) continue;
            if (c->due <= now) {
                c->state = ConnState::Active;
                overdue.push_back(c.get());
            } else if (c->due < next) {
                next = c->due;
            }
        }
        timerDue = Clock::time_point::max();
        if (next != Clock::time_point::max()) {
            timerDue = next;
            setTimer(timerFd.get(), timerDue);
        }
    }
    // Should every try fail, an overdue peer is seen to only at its next event.
    rearmRetrying(timerFd.get(), "overdue frames");
    for (Connection* c : overdue) {
        if (!c->out.empty()) {
            MSG_LOG(kSource, MSG_WARNING, DOOR_REPLY_NOT_TAKEN, path, static_cast<int>(c->cred.dc_pid), kFrameCompletionMs);
        } else {
            refuse(c, c->reader.lastHeader(), readResultStatus(ReadResult::Timeout), readResultText(ReadResult::Timeout));
        }
        closeConnection(c);
    }
}

// ---- one connection ----

// Whether a thread may wait on its connection for the next request: not when
// that would leave a full pool with nobody to take other connections' calls.
bool DoorServer::Impl::lingerAllowed() const { return waiting.load() > 0 || threadCount.load() < MAX_THREADS; }

// `wait`: whether the first read may wait (up to the linger time) for the
// request, where nothing says it has arrived.
// `callInHand`: the connection's request was read and prepared already and
// its turn has come.
void DoorServer::Impl::serve(Connection* c, bool wait, bool callInHand) {
    if (!callInHand && !flushOutput(c)) return;
    for (;;) {
        ReadResult r = callInHand ? ReadResult::Frame : c->reader.readPart(c->fd.get(), wait);
        if (r == ReadResult::Frame) {
            c->partial = false;
            if (!callInHand && prepareCall(c) && !takeTurn(c)) return;  // waits for its turn, thread-free
            if (callInHand || c->service != nullptr) {
                // The call's turn passes on however the call ends.
                struct TurnScope {
                    Impl* impl;
                    ResourceId resource;
                    ~TurnScope() {
                        if (resource.second != 0) impl->endTurn(resource);
                    }
                } turn{this, c->resource};
                runCall(c);
            }
            callInHand = false;
            c->service = nullptr;
            c->resource = {};
            if (stopping) {
                // Revoked during the call: its reply was the last.
                closeConnection(c);
                return;
            }
            if (!flushOutput(c)) return;
            wait = lingerAllowed();
            continue;
        }
        if (r == ReadResult::NoData) {
            if (!c->reader.buffered()) {
                c->partial = false;
            } else if (!c->partial) {
                c->partial = true;
                c->due = Clock::now() + std::chrono::milliseconds(kFrameCompletionMs);
            } else if (Clock::now() >= c->due) {
                refuseAndClose(c, c->reader.lastHeader(), ReadResult::Timeout);
                return;
            }
            park(c);
            return;
        }
        if (r == ReadResult::Eof || r == ReadResult::Error) {
            closeConnection(c);
            return;
        }
        // Framing is lost: answer (the client may still read) and close.
        refuseAndClose(c, c->reader.lastHeader(), r);
        return;
    }
}

void DoorServer::Impl::park(Connection* c) {
    // Nothing of the peer's is held but a partial frame (which the reader
    // keeps) or the rest of a reply (which left the writer): an idle
    // connection keeps no buffers.
    c->reader.release();
    c->reply.release();
    c->request.clear();
    std::lock_guard<std::mutex> lock(mutex);
    int fd = c->fd.get();
    if (stopping) {
        connections.erase(fd);
        return;
    }
    c->state = ConnState::Parked;
    if (c->waitsOnPeer() && c->due < timerDue) {
        timerDue = c->due;
        setTimer(timerFd.get(), timerDue);
    }
    rearm(fd, c);
}

void DoorServer::Impl::closeConnection(Connection* c) {
    bool trim = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Closing the descriptor also takes it out of the epoll set.
        connections.erase(c->fd.get());
        // Trimmed once as many connections have closed as are still open.
        if (++closedSinceTrim >= std::max(kTrimAfterCloses, connections.size())) {
            closedSinceTrim = 0;
            trim = true;
        }
    }
    if (trim) ::malloc_trim(0);
}

// ---- requests ----

DoorService* DoorServer::Impl::lookup(unsigned id) {
    std::shared_lock<std::shared_mutex> lock(registry->mutex);
    auto it = registry->objects.find(id);
    return it == registry->objects.end() ? nullptr : it->second;
}

// Sends a reply frame as far as the socket takes it at once; the rest waits
// in the connection (see flushOutput), in the frame's own buffer when
// `owner`, the writer that holds the frame, can hand it over. A door status
// on failure: the connection is then shut down and closes once its owner
// has flushed it.
int DoorServer::Impl::sendFrame(Connection* c, const unsigned char* data, std::size_t size, doorwire::ValueWriter* owner) {
    auto fail = [c] {
        ::shutdown(c->fd.get(), SHUT_RDWR);
        c->closeAfterOut = true;
        return DOORERR_SEND;
    };
    // No request is read while a reply is owed (serve flushes first), so a
    // second reply never queues behind the first.
    if (!c->out.empty()) return fail();
    const std::size_t whole = size;
    while (size > 0) {
        ssize_t n = ::send(c->fd.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // An error status alone is a header: copied. A reply's frame
            // changes hands, so its rest is held once.
            std::vector<unsigned char> rest = owner != nullptr ? owner->takeFrame() : std::vector<unsigned char>(data, data + size);
            if (!holdReply(c, rest, owner != nullptr ? whole - size : 0)) return fail();
            c->due = Clock::now() + std::chrono::milliseconds(kFrameCompletionMs);
            return DOOR_OK;
        }
        // The client is gone; mark the connection for closing.
        return fail();
    }
    return DOOR_OK;
}

// Keeps the rest of a reply in its connection, making room among the
// replies held when they hold all they may: false when even that leaves
// none, and the connection is to close.
bool DoorServer::Impl::holdReply(Connection* c, std::vector<unsigned char>& rest, std::size_t sent) {
    if (c->holdOut(rest, sent)) return true;
    if (makeRoomForReply(rest.capacity()) && c->holdOut(rest, sent)) return true;
    MSG_LOG(kSource, MSG_WARNING, DOOR_REPLIES_OVER_LIMIT, path, static_cast<int>(DoorServer::MAX_PENDING_REPLY_BYTES / 1024),
            static_cast<int>(c->cred.dc_pid));
    return false;
}

// The replies held leave no room for `bytes` more: closes the connections
// whose replies have waited longest, of those no thread has in hand, until
// there would be. False when there were none to close.
bool DoorServer::Impl::makeRoomForReply(std::size_t bytes) {
    std::vector<Connection*> oldest;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Connection*> holders;
        for (auto& [fd, c] : connections)
            if (c->state == ConnState::Parked && !c->out.empty()) holders.push_back(c.get());
        std::sort(holders.begin(), holders.end(), [](const Connection* a, const Connection* b) { return a->due < b->due; });
        std::size_t held = pendingReplyBytes.load();
        for (Connection* h : holders) {
            if (held + bytes <= DoorServer::MAX_PENDING_REPLY_BYTES) break;
            h->state = ConnState::Active;  // ours to close: no event of its own takes it now
            oldest.push_back(h);
            held -= std::min(held, h->outCharged);
        }
    }
    for (Connection* h : oldest) {
        MSG_LOG(kSource, MSG_WARNING, DOOR_REPLIES_OVER_LIMIT, path, static_cast<int>(DoorServer::MAX_PENDING_REPLY_BYTES / 1024),
                static_cast<int>(h->cred.dc_pid));
        closeConnection(h);
    }
    return !oldest.empty();
}

// Sends what is left of the connection's reply: true when all of it has
// gone and the connection goes on. Otherwise the connection waits in the
// set for room on its socket (until the reply is due), or is closed: its
// reply was not taken in time, the peer is gone, or the connection was to
// close after its last reply.
bool DoorServer::Impl::flushOutput(Connection* c) {
    while (c->outSent < c->out.size()) {
        ssize_t n = ::send(c->fd.get(), c->out.data() + c->outSent, c->out.size() - c->outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            c->outSent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            closeConnection(c);
            return false;
        }
        if (Clock::now() >= c->due) {
            MSG_LOG(kSource, MSG_WARNING, DOOR_REPLY_NOT_TAKEN, path, static_cast<int>(c->cred.dc_pid), kFrameCompletionMs);
            closeConnection(c);
            return false;
        }
        park(c);
        return false;
    }
    c->dropOut();
    if (c->closeAfterOut) {
        closeConnection(c);
        return false;
    }
    return true;
}

int DoorServer::Impl::sendReply(Connection* c, const doorwire::Header& req, int status, doorwire::ValueWriter* values) {
    doorwire::Header h;
    h.kind = doorwire::kReply;
    h.object = req.object;
    h.method = req.method;
    h.status = status;
    if (status == 0 && values != nullptr) {
        const std::vector<unsigned char>& frame = values->finish(h);
        return sendFrame(c, frame.data(), frame.size(), values);
    }
    // An error status travels alone, without the values set so far.
    unsigned char frame[doorwire::kHeaderSize];
    doorwire::encodeHeader(h, frame);
    return sendFrame(c, frame, sizeof frame);
}

void DoorServer::Impl::refuse(Connection* c, const doorwire::Header& req, int status, const char* why) {
    MSG_LOG(kSource, MSG_WARNING, DOOR_BAD_REQUEST, path, static_cast<int>(c->cred.dc_pid), why);
    sendReply(c, req, status, nullptr);
}

// Answers a frame that cannot be served and closes the connection once the
// answer has gone (or could not be delivered in time).
void DoorServer::Impl::refuseAndClose(Connection* c, const doorwire::Header& req, ReadResult why) {
    refuse(c, req, readResultStatus(why), readResultText(why));
    c->closeAfterOut = true;
    flushOutput(c);
}

// Checks the request in hand and finds its service and resource: false
// when it was refused (the refusal is on its way).
bool DoorServer::Impl::prepareCall(Connection* c) {
    const doorwire::Header req = c->reader.header();
    if (req.kind != doorwire::kRequest) {
        refuse(c, req, DOORERR_BAD_REQUEST, "not a request");
        return false;
    }
    if (!c->request.load(c->reader.payload(), c->reader.payloadSize())) {
        refuse(c, req, DOORERR_BAD_REQUEST, "undecodable values");
        return false;
    }
    c->service = lookup(req.object);
    if (c->service == nullptr) {
        refuse(c, req, DOORERR_UNKNOWN_OBJECT, "unknown object");
        return false;
    }
    DoorServerCall probe;
    probe.objectId = req.object;
    probe.methodId = req.method;
    probe.cred = c->cred;
    probe.request = &c->request;
    probe.returned = true;  // nothing is answered from here
    setCurrentDoorCall(&probe);
    try {
        c->resource = {req.object, c->service->resourceKey(req.method)};
    } catch (...) {
        c->resource = {};  // the call itself meets the fault and answers it
    }
    setCurrentDoorCall(nullptr);
    c->request.rewind();
    return true;
}

// Whether the call of `c` may be served now; if its resource serves its
// most calls already, `c` waits in the resource's queue.
bool DoorServer::Impl::takeTurn(Connection* c) {
    if (c->resource.second == 0) return true;
    std::lock_guard<std::mutex> lock(mutex);
    ResourceCalls& r = resources[c->resource];
    if (r.serving < DoorServer::MAX_RESOURCE_CALLS || stopping) {
        ++r.serving;
        return true;
    }
    c->state = ConnState::Queued;
    r.waiting.push_back(c);
    return false;
}

// Ends a call of `resource`: its turn passes to the next call waiting for
// it, which goes to the ready list for the next free thread. The ready
// count is armed again here as well as by the thread that takes it, so a
// call handed its turn is served even after that thread failed to arm it.
void DoorServer::Impl::endTurn(const ResourceId& resource) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = resources.find(resource);
        if (it == resources.end()) return;
        ResourceCalls& r = it->second;
        if (r.waiting.empty()) {
            if (--r.serving == 0) resources.erase(it);
            return;
        }
        try {
            ready.push_back(r.waiting.front());
        } catch (const std::exception&) {
            // No memory for the hand-over: the turn goes to the waiter
            // behind, once the next call of the resource ends.
            return;
        }
        r.waiting.pop_front();
        std::uint64_t one = 1;
        ssize_t n = ::write(readyFd.get(), &one, sizeof one);
        (void)n;
        if (stopping || rearm(readyFd.get(), nullptr)) return;
    }
    try {
        rearmRetrying(readyFd.get(), "calls whose turn came");
    } catch (const std::exception&) {
        // Not even the log line: the next call to end tries again.
    }
}

// A call whose turn has come: its thread serves it, then its connection.
void DoorServer::Impl::serveReady() {
    std::uint64_t count;
    ssize_t got = ::read(readyFd.get(), &count, sizeof count);
    (void)got;
    // Should every try fail, this call is still served; the next call of
    // its resource to end arms the count again for the ones behind.
    rearmRetrying(readyFd.get(), "calls whose turn came");
    Connection* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ready.empty()) return;
        c = ready.front();
        ready.pop_front();
        c->state = ConnState::Active;
    }
    if (callerGone(c)) {
        // Its caller left while it waited: not served, and its turn goes
        // straight to the next call waiting.
        const ResourceId resource = c->resource;
        closeConnection(c);
        endTurn(resource);
        return;
    }
    try {
        serve(c, false, true);
    } catch (const std::exception&) {
        closeConnection(c);
    }
}

void DoorServer::Impl::runCall(Connection* c) {
    const doorwire::Header req = c->reader.header();
    DoorService* service = c->service;
    c->reply.reset();
    DoorServerCall call;
    call.objectId = req.object;
    call.methodId = req.method;
    call.cred = c->cred;
    call.request = &c->request;
    call.reply = &c->reply;
    call.send = [this, c, &req] {
        int spoil = c->reply.spoilStatus();
        int status = spoil == 0 ? 0 : (spoil == DOORERR_TOO_LARGE ? DOORERR_TOO_LARGE : DOORERR_SERVER_FAULT);
        return sendReply(c, req, status, &c->reply);
    };

    setCurrentDoorCall(&call);
    std::string fault;
    bool denied = false;
    try {
        if (!service->admitCaller(call.cred, call.methodId)) denied = true;
        else service->methodDispatch();
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (int v) {
        fault = "int " + std::to_string(v) + " thrown";
    } catch (...) {
        fault = "unknown exception";
    }
    setCurrentDoorCall(nullptr);

    if (denied) {
        MSG_LOG(kSource, MSG_WARNING, DOOR_CALL_DENIED, static_cast<unsigned>(call.cred.dc_euid), static_cast<int>(call.cred.dc_pid));
        sendReply(c, req, DOORERR_DENIED, nullptr);
        return;
    }
    if (!fault.empty()) {
        MSG_LOG(kSource, MSG_ERROR, DOOR_SERVICE_FAULT, path, req.object, req.method, static_cast<int>(call.cred.dc_pid), fault);
        if (!call.returned) sendReply(c, req, DOORERR_SERVER_FAULT, nullptr);
        return;
    }
    if (!call.returned) call.send();
}

// ---- shutdown ----

// Stops this serving: true when the calling thread is one of its own,
// revoking from inside a call. That thread cannot join itself: it finishes
// the call and ends, and a later revoke from another thread joins it.
bool DoorServer::Impl::revoke() {
    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (listenFd) unlinkOwnFile();
        stopping = true;
        if (wakeFd) {
            std::uint64_t one = 1;
            ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
            (void)n;
        }
        // Calls waiting for their turn are never served.
        resources.clear();
        ready.clear();
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->second->state == ConnState::Active) {
                // Its thread finishes the call in progress, then sees end of input.
                ::shutdown(it->second->fd.get(), SHUT_RD);
                ++it;
            } else {
                it = connections.erase(it);
            }
        }
        for (auto& [id, t] : threads) toJoin.push_back(std::move(t));
        threads.clear();
        for (auto& t : ended) toJoin.push_back(std::move(t));
        ended.clear();
    }
    std::vector<std::thread> self;
    for (auto& t : toJoin) {
        if (t.get_id() == std::this_thread::get_id()) self.push_back(std::move(t));
        else if (t.joinable()) t.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Every joined thread closed its connection; the calling thread's own
    // connection and descriptors are still in use, closed with the serving.
    if (self.empty()) {
        connections.clear();
        epollFd.reset();
        wakeFd.reset();
        timerFd.reset();
        readyFd.reset();
    }
    listenFd.reset();
    for (auto& t : self) threads.emplace(t.get_id(), std::move(t));
    return !self.empty();
}

// The server is destroyed from inside a call of this serving: nobody is
// left to join the calling thread, which keeps the serving until it ends.
void DoorServer::Impl::letCallerGo() {
    std::lock_guard<std::mutex> lock(mutex);
    auto self = threads.find(std::this_thread::get_id());
    if (self == threads.end()) return;
    self->second.detach();
    threads.erase(self);
}

// ---- public interface ----

DoorServer::DoorServer(const char* path) : door_(std::make_unique<Door>()) {
    if (path != nullptr) door_->path = path;
}

DoorServer::~DoorServer() {
    doorRevoke();
    // Left retired: only servings whose call is the one destroying us.
    for (auto& s : door_->retired) s->letCallerGo();
}

int DoorServer::registerObj(unsigned objectId, DoorService* service) {
    if (service == nullptr) return DOORERR_INVALID;
    std::unique_lock<std::shared_mutex> lock(door_->registry->mutex);
    if (!door_->registry->objects.emplace(objectId, service).second) return DOORERR_EXISTS;
    return DOOR_OK;
}

int DoorServer::doorCreate(int) {
    std::lock_guard<std::mutex> lock(door_->mutex);
    if (door_->serving) return DOORERR_EXISTS;
    // Retired servings whose last thread has left its loop: join it now.
    std::erase_if(door_->retired, [](const std::shared_ptr<Impl>& s) { return s->allEnded() && !s->revoke(); });
    auto serving = std::make_shared<Impl>(door_.get(), door_->path, door_->registry);
    int rc = serving->create();
    if (rc != DOOR_OK) {
        int e = errno;
        MSG_LOG(kSource, MSG_ERROR, CREATE_DOOR_FAILED, door_->path, e);
        errno = e;
        return rc;
    }
    door_->serving = std::move(serving);
    return DOOR_OK;
}

void DoorServer::doorRevoke() {
    std::vector<std::shared_ptr<Impl>> servings;
    {
        std::lock_guard<std::mutex> lock(door_->mutex);
        if (door_->serving) servings.push_back(std::move(door_->serving));
        for (auto& s : door_->retired) servings.push_back(std::move(s));
        door_->retired.clear();
        ++door_->revoking;
    }
    std::vector<std::shared_ptr<Impl>> stillInCall;
    for (auto& s : servings)
        if (s->revoke()) stillInCall.push_back(std::move(s));
    std::unique_lock<std::mutex> lock(door_->mutex);
    for (auto& s : stillInCall) door_->retired.push_back(std::move(s));
    --door_->revoking;
    door_->revoked.notify_all();
    // A revoke in another thread may still wait for calls in progress: they
    // are over once this returns too. Not in a call of this door, though:
    // that revoke may be waiting for this very thread.
    if (threadsDoor != door_.get()) door_->revoked.wait(lock, [this] { return door_->revoking == 0; });
}

const char* DoorServer::getDoorPath() const { return door_->path.c_str(); }

int DoorServer::doorStatus(const char* path) {
    door_info_t info{};
    return (door_info(path, &info) == 0 && info.di_target > 0) ? DOOR_SERVED : 0;
}

// ---- door_info ----

int door_info(const char* path, door_info_t* info) {
    if (info != nullptr) info->di_target = -1;
    if (path == nullptr || info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::lstat(path, &st) != 0) return -1;
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENOTSOCK;
        return -1;
    }
    UniqueFd fd;
    if (int e = doorsock::connectBounded(path, kProbeMs, fd)) {
        errno = e;
        return -1;
    }
    ucred uc{};
    socklen_t len = sizeof uc;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0) return -1;
    if (uc.pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    info->di_target = uc.pid;
    info->di_uid = uc.uid;
    return 0;
}
