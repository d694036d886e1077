// The door server. One poller thread accepts connections and watches the
// idle ones; a connection with a request is handed to a worker thread, which
// serves requests on it for as long as they keep coming and then parks it
// with the poller again. Workers are started on demand up to MAX_THREADS, so
// a call that blocks in its service never holds up a call on another
// connection, and a connection that keeps calling stays on one thread.
#include "DoorServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <vector>

#include "DoorIPC.h"
#include "DoorServerCall.h"
#include "DoorService.h"
#include "DoorSocket.h"
#include "DoorWire.h"
#include "MsgLib.h"

namespace {

using doorsock::FrameReader;
using doorsock::ReadResult;
using doorsock::UniqueFd;

constexpr const char* kSource = "DoorServer";
// How long a worker keeps waiting on its connection for the next request
// before it parks the connection with the poller. Also the longest a
// revoke waits for an idle worker to notice.
constexpr int kLingerMs = 20;
// The rest of a frame must follow its first byte within this time.
constexpr int kFrameCompletionMs = 5000;
// How long the liveness probe of an existing door file may take.
constexpr int kProbeMs = 500;

enum class ConnState { Parked, Queued, Active };

struct Connection {
    UniqueFd fd;
    FrameReader reader;
    door_cred_t cred{};
    ConnState state = ConnState::Parked;
    // Reused from request to request.
    doorwire::ValueReader request;
    doorwire::ValueWriter reply;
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

}  // namespace

struct DoorServer::Impl {
    std::string path;

    std::shared_mutex objectsMutex;
    std::map<unsigned, DoorService*> objects;

    // Serving state; guarded by mutex.
    std::mutex mutex;
    std::condition_variable cv;
    bool serving = false;
    bool stopping = false;
    std::deque<Connection*> ready;
    int idleWorkers = 0;
    std::vector<std::thread> workers;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;

    UniqueFd listenFd;
    UniqueFd epollFd;
    UniqueFd wakeFd;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    std::thread poller;

    int create();
    int bindSocket();
    void pollLoop();
    void acceptAll();
    void enqueue(Connection* c);
    void workerLoop();
    void serve(Connection* c);
    void park(Connection* c);
    void closeConnection(Connection* c);
    void handleRequest(Connection* c);
    int sendReply(Connection* c, const doorwire::Header& req, int status, doorwire::ValueWriter* values);
    void refuse(Connection* c, const doorwire::Header& req, int status, const char* why);
    DoorService* lookup(unsigned id);
    void revoke();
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
    epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epollFd || !wakeFd) {
        int e = errno;
        revoke();
        errno = e;
        return DOORERR_INVALID;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd.get();
    ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, listenFd.get(), &ev);
    ev.data.fd = wakeFd.get();
    ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, wakeFd.get(), &ev);
    {
        std::lock_guard<std::mutex> lock(mutex);
        serving = true;
        stopping = false;
    }
    poller = std::thread([this] { pollLoop(); });
    return DOOR_OK;
}

// ---- poller ----

void DoorServer::Impl::pollLoop() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epollFd.get(), events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wakeFd.get()) return;
            if (fd == listenFd.get()) {
                try {
                    acceptAll();
                } catch (const std::exception&) {
                    // Out of memory for a new connection: it was closed; go on.
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            auto it = connections.find(fd);
            if (it != connections.end() && it->second->state == ConnState::Parked) enqueue(it->second.get());
        }
    }
}

void DoorServer::Impl::acceptAll() {
    for (;;) {
        int fd = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: the pending connection keeps the listening
            // socket readable, so pause rather than spin on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        UniqueFd owned(fd);  // closed if anything below fails
        auto c = std::make_unique<Connection>();
        c->fd = std::move(owned);
        // A worker waits on its connection in recv for at most the linger
        // time, and a reply the client does not take is given up on.
        timeval rcv{0, kLingerMs * 1000};
        timeval snd{kFrameCompletionMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
        c->reader.setSocketTimed(true);
        ucred uc{};
        socklen_t len = sizeof uc;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) == 0) c->cred = {uc.uid, uc.gid, uc.pid};
        else c->cred = {static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1};
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.fd = fd;
        std::lock_guard<std::mutex> lock(mutex);
        c->state = ConnState::Parked;
        Connection* raw = c.get();
        connections.emplace(fd, std::move(c));
        if (::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) connections.erase(raw->fd.get());
    }
}

// Caller holds mutex.
void DoorServer::Impl::enqueue(Connection* c) {
    c->state = ConnState::Queued;
    ready.push_back(c);
    // Each waiting worker takes one queued connection; start another worker
    // when the queue holds more than are waiting, so no connection waits
    // behind a call in progress.
    if (static_cast<std::size_t>(idleWorkers) >= ready.size()) {
        cv.notify_one();
    } else if (workers.size() < static_cast<std::size_t>(MAX_THREADS)) {
        try {
            workers.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had now: the next worker to come free takes it.
        }
    }
    // Otherwise the next worker to come free takes it.
}

// ---- workers ----

void DoorServer::Impl::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idleWorkers;
        cv.wait(lock, [this] { return stopping || !ready.empty(); });
        --idleWorkers;
        if (ready.empty()) return;  // stopping and nothing left
        Connection* c = ready.front();
        ready.pop_front();
        c->state = ConnState::Active;
        lock.unlock();
        try {
            serve(c);
        } catch (const std::exception&) {
            // Out of memory while decoding or answering: drop this client,
            // keep serving the others.
            closeConnection(c);
        }
        lock.lock();
    }
}

void DoorServer::Impl::serve(Connection* c) {
    int fd = c->fd.get();
    for (;;) {
        // Blocks up to the linger time (the socket's receive time-out).
        ReadResult r = c->reader.read(fd, 0, kFrameCompletionMs);
        if (r == ReadResult::NoData) {
            park(c);
            return;
        }
        if (r == ReadResult::Eof || r == ReadResult::Error) {
            closeConnection(c);
            return;
        }
        if (r != ReadResult::Frame) {
            // Framing is lost: answer (the client may still read) and close.
            refuse(c, c->reader.lastHeader(), readResultStatus(r), readResultText(r));
            closeConnection(c);
            return;
        }
        handleRequest(c);
    }
}

void DoorServer::Impl::park(Connection* c) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
        connections.erase(c->fd.get());
        return;
    }
    c->state = ConnState::Parked;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.fd = c->fd.get();
    if (::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev) != 0) connections.erase(c->fd.get());
}

void DoorServer::Impl::closeConnection(Connection* c) {
    std::lock_guard<std::mutex> lock(mutex);
    // Closing the descriptor also takes it out of the epoll set.
    connections.erase(c->fd.get());
}

// ---- requests ----

DoorService* DoorServer::Impl::lookup(unsigned id) {
    std::shared_lock<std::shared_mutex> lock(objectsMutex);
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
}

int DoorServer::Impl::sendReply(Connection* c, const doorwire::Header& req, int status, doorwire::ValueWriter* values) {
    doorwire::Header h;
    h.kind = doorwire::kReply;
    h.object = req.object;
    h.method = req.method;
    h.status = status;
    int rc;
    if (status == 0 && values != nullptr) {
        const std::vector<unsigned char>& frame = values->finish(h);
        rc = doorsock::sendAll(c->fd.get(), frame.data(), frame.size());
    } else {
        // An error status travels alone, without the values set so far.
        unsigned char frame[doorwire::kHeaderSize];
        doorwire::encodeHeader(h, frame);
        rc = doorsock::sendAll(c->fd.get(), frame, sizeof frame);
    }
    if (rc != 0) {
        // The client is gone; mark the connection for closing.
        ::shutdown(c->fd.get(), SHUT_RDWR);
        return DOORERR_SEND;
    }
    return DOOR_OK;
}

void DoorServer::Impl::refuse(Connection* c, const doorwire::Header& req, int status, const char* why) {
    MSG_LOG(kSource, MSG_WARNING, DOOR_BAD_REQUEST, path, static_cast<int>(c->cred.dc_pid), why);
    sendReply(c, req, status, nullptr);
}

void DoorServer::Impl::handleRequest(Connection* c) {
    const doorwire::Header req = c->reader.header();
    if (req.kind != doorwire::kRequest) {
        refuse(c, req, DOORERR_BAD_REQUEST, "not a request");
        return;
    }
    if (!c->request.load(c->reader.payload(), c->reader.payloadSize())) {
        refuse(c, req, DOORERR_BAD_REQUEST, "undecodable values");
        return;
    }
    DoorService* service = lookup(req.object);
    if (service == nullptr) {
        refuse(c, req, DOORERR_UNKNOWN_OBJECT, "unknown object");
        return;
    }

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

void DoorServer::Impl::revoke() {
    if (poller.joinable()) {
        std::uint64_t one = 1;
        ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
        (void)n;
        poller.join();
    }
    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (listenFd) {
            // Remove the file only while it is still the one we bound.
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && st.st_dev == fileDev && st.st_ino == fileIno) ::unlink(path.c_str());
            listenFd.reset();
        }
        stopping = true;
        ready.clear();
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->second->state == ConnState::Active) {
                // Its worker finishes the call in progress, then sees end of input.
                ::shutdown(it->second->fd.get(), SHUT_RD);
                ++it;
            } else {
                it = connections.erase(it);
            }
        }
        toJoin.swap(workers);
        cv.notify_all();
    }
    std::vector<std::thread> self;
    for (auto& t : toJoin) {
        // Revoked from one of its own calls: that worker cannot join itself;
        // it ends after the call, and a later revoke or the destructor joins it.
        if (t.get_id() == std::this_thread::get_id()) self.push_back(std::move(t));
        else t.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Every joined worker closed its connection; the calling worker's own
    // connection is still in use and closed by that worker.
    if (self.empty()) connections.clear();
    for (auto& t : self) workers.push_back(std::move(t));
    epollFd.reset();
    wakeFd.reset();
    serving = false;
}

// ---- public interface ----

DoorServer::DoorServer(const char* path) : impl_(std::make_unique<Impl>()) {
    if (path != nullptr) impl_->path = path;
}

DoorServer::~DoorServer() { doorRevoke(); }

int DoorServer::registerObj(unsigned objectId, DoorService* service) {
    if (service == nullptr) return DOORERR_INVALID;
    std::unique_lock<std::shared_mutex> lock(impl_->objectsMutex);
    if (!impl_->objects.emplace(objectId, service).second) return DOORERR_EXISTS;
    return DOOR_OK;
}

int DoorServer::doorCreate(int) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->serving) return DOORERR_EXISTS;
    }
    int rc = impl_->create();
    if (rc != DOOR_OK) {
        int e = errno;
        MSG_LOG(kSource, MSG_ERROR, CREATE_DOOR_FAILED, impl_->path, e);
        errno = e;
    }
    return rc;
}

void DoorServer::doorRevoke() { impl_->revoke(); }

const char* DoorServer::getDoorPath() const { return impl_->path.c_str(); }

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
