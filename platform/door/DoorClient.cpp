// The door client. The call being built and the reply being read are kept
// per calling thread, so threads sharing one client never mix their values.
// Connections are pooled per object: a call takes an idle connection (or
// opens one), so concurrent calls on one object never wait on each other's
// server work, and a connection found broken is replaced once before the
// call fails. Idle connections outlive their object: they go to a pool
// shared by every client of the same door path, where a newly bound object
// takes one instead of connecting, so objects made for one call each cost
// no connect. A shared connection is checked before reuse: one the server
// closed (it ended or restarted) or that holds bytes nobody asked for is
// closed, so binding to a server that is gone still fails.
//
// A child made by fork never uses a connection it inherited: its replies
// would go to whichever process reads first. A fork handler moves the
// process to a new generation, and a pool stamped with an older one is
// emptied (the child closes its copies; the parent's connections stay as
// they are) before it is used. Every connect is bounded, so a server whose
// backlog is full delays a call, never a program.
//
// Nor does a child inherit a lock held by a thread it does not have: fork
// takes every client's locks first (the list of clients, the shared pool,
// then each client's pool and call-state locks) and both sides release them. No lock is held
// over I/O, so a fork waits for short bookkeeping only, never for a call.
//
// A thread's call state on a client ends with the thread: each thread keeps
// a list of the clients' call tables it has an entry in and takes its
// entries out as it ends, so a program whose threads come and go keeps
// only the states of the threads it has.
#include "DoorClient.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DoorSocket.h"
#include "DoorWire.h"
#include "HUXComponent.h"

namespace {

using doorsock::FrameReader;
using doorsock::ReadResult;
using doorsock::remainingMs;
using doorsock::UniqueFd;

// Idle connections kept per object; more go to the shared pool.
constexpr std::size_t kMaxIdle = 4;

// Idle connections kept per door path in the shared pool; more are closed.
constexpr std::size_t kMaxSharedIdle = 64;

// The longest a connect waits when the client has no call time limit.
constexpr int kConnectBoundMs = 10000;

std::atomic<std::uint64_t> nextSerial{1};

// The limit of the calls this thread makes on clients that set none (0:
// none); see DoorCallLimit.
thread_local int threadLimitMs = 0;

// The end of the operation this thread runs (kNoDeadline: none); see
// DoorCallDeadline.
thread_local std::chrono::steady_clock::time_point threadDeadline = doorsock::kNoDeadline;

bool threadDeadlinePassed() { return threadDeadline != doorsock::kNoDeadline && remainingMs(threadDeadline) == 0; }

// Counts the forks this process came out of as a child.
std::atomic<unsigned> forkGeneration{0};

unsigned currentGeneration() { return forkGeneration.load(std::memory_order_relaxed); }

// One thread's call on one client object.
struct CallState {
    bool hasMethod = false;
    unsigned method = 0;
    doorwire::ValueWriter request;
    std::vector<unsigned char> replyBytes;  // holds the reply frame; its values are read in place
    doorwire::ValueReader reply;
};

using Calls = std::unordered_map<std::thread::id, CallState>;

// The call states of one client, one per thread that has used it. Shared
// with the threads that have an entry, so an ending thread can take its
// entry out of a client that is still there, and never touches one that
// has gone.
struct CallTable {
    std::mutex mutex;
    // Guarded by `mutex`.
    unsigned generation = currentGeneration();
    Calls calls;
    // The states of threads a child of fork does not have: one of them may
    // have been caught half-written, so they are kept, never used or freed.
    std::vector<Calls*> setAside;
};

// The call tables this thread has an entry in; its entries go as it ends.
struct ThreadCalls {
    std::vector<std::weak_ptr<CallTable>> tables;
    std::size_t pruneAt = 16;

    ~ThreadCalls();
    void add(const std::shared_ptr<CallTable>& table) {
        // Clients that went away leave expired entries: dropped whenever
        // the list has doubled, so it stays within twice the live ones.
        if (tables.size() >= pruneAt) {
            std::erase_if(tables, [](const std::weak_ptr<CallTable>& t) { return t.expired(); });
            pruneAt = std::max<std::size_t>(16, 2 * tables.size());
        }
        tables.push_back(table);
    }
};

// The last call state this thread used: one-entry cache. The serial tells
// clients apart even when a new one reuses a freed one's address.
struct CallCache {
    std::uint64_t serial = 0;
    CallState* state = nullptr;
};
thread_local CallCache callCache;
// Set once this thread's ThreadCalls has ended: a client used after that
// (from another thread-local object's destructor) keeps the entry.
thread_local bool threadCallsEnded = false;
thread_local ThreadCalls threadCalls;

ThreadCalls::~ThreadCalls() {
    threadCallsEnded = true;
    callCache = {};
    const std::thread::id self = std::this_thread::get_id();
    for (auto& weak : tables) {
        if (std::shared_ptr<CallTable> t = weak.lock()) {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->calls.erase(self);
        }
    }
}

// The locks of one client, and its place in the list of every client that
// fork goes through. The list is constant-initialised, so clients made
// while the program loads, in any order, are on it.
struct ClientLocks {
    std::mutex poolMutex;
    const std::shared_ptr<CallTable> table = std::make_shared<CallTable>();
    ClientLocks* prev = nullptr;
    ClientLocks* next = nullptr;

    ClientLocks();
    ~ClientLocks();
    ClientLocks(const ClientLocks&) = delete;
    ClientLocks& operator=(const ClientLocks&) = delete;
};

std::mutex clientsMutex;
ClientLocks* clients = nullptr;

// Guards the shared pool (below); never held with a client's own lock.
std::mutex sharedMutex;

ClientLocks::ClientLocks() {
    std::lock_guard<std::mutex> lock(clientsMutex);
    next = clients;
    if (next != nullptr) next->prev = this;
    clients = this;
}

ClientLocks::~ClientLocks() {
    std::lock_guard<std::mutex> lock(clientsMutex);
    (prev != nullptr ? prev->next : clients) = next;
    if (next != nullptr) next->prev = prev;
}

// Always in this order: the list, then each client's pool, then its calls.
void lockAllBeforeFork() {
    clientsMutex.lock();
    sharedMutex.lock();
    for (ClientLocks* c = clients; c != nullptr; c = c->next) {
        c->poolMutex.lock();
        c->table->mutex.lock();
    }
}

void unlockAllAfterFork() {
    for (ClientLocks* c = clients; c != nullptr; c = c->next) {
        c->table->mutex.unlock();
        c->poolMutex.unlock();
    }
    sharedMutex.unlock();
    clientsMutex.unlock();
}

// The child's only thread is the one that took the locks; the pools it
// inherited are emptied on their next use, not here.
void childAfterFork() {
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
    unlockAllAfterFork();
}

// Installed as the library loads, before any thread of the program can fork.
[[maybe_unused]] const int forkHandlers = pthread_atfork(lockAllBeforeFork, unlockAllAfterFork, childAfterFork);

struct Connection {
    UniqueFd fd;
    FrameReader reader;
};

using Idle = std::vector<std::unique_ptr<Connection>>;

// The idle connections of every door path, taken by whichever client of
// the path needs one. Guarded by sharedMutex; never destroyed, so clients
// that outlive static destruction can still give theirs back.
struct SharedPool {
    unsigned generation = currentGeneration();
    std::unordered_map<std::string, Idle> idle;
};
SharedPool& sharedPool() {
    static auto* pool = new SharedPool;
    return *pool;
}

// Whether an idle connection can carry a call: nothing arrived on it since
// its last reply. End of input (the server closed it), an error or bytes
// nobody asked for all mean it must not be used.
bool stillIdle(const Connection& c) {
    pollfd p{c.fd.get(), POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 0;
}

// The most recently pooled idle connection of `path`, unchecked, or null.
std::unique_ptr<Connection> popShared(const std::string& path) {
    std::lock_guard<std::mutex> lock(sharedMutex);
    SharedPool& pool = sharedPool();
    if (unsigned g = currentGeneration(); g != pool.generation) {
        pool.idle.clear();  // the parent's connections: close this process's copies only
        pool.generation = g;
    }
    auto it = pool.idle.find(path);
    if (it == pool.idle.end() || it->second.empty()) return nullptr;
    std::unique_ptr<Connection> c = std::move(it->second.back());
    it->second.pop_back();
    return c;
}

// A checked idle connection of `path` from the shared pool, or null. The
// check is a system call, made outside the pool's lock so that the threads
// of a busy process do not queue on it.
std::unique_ptr<Connection> takeShared(const std::string& path) {
    while (std::unique_ptr<Connection> c = popShared(path))
        if (stillIdle(*c)) return c;
    return nullptr;
}

// Hands idle connections of `path`, made in fork generation `generation`,
// to the shared pool (those of an older generation, or beyond its bound,
// are closed).
void giveShared(const std::string& path, unsigned generation, Idle conns) {
    if (conns.empty()) return;
    std::lock_guard<std::mutex> lock(sharedMutex);
    SharedPool& pool = sharedPool();
    if (generation != currentGeneration() || pool.generation != generation) return;
    Idle& list = pool.idle[path];
    for (auto& c : conns) {
        if (list.size() >= kMaxSharedIdle) break;
        list.push_back(std::move(c));
    }
}

// A send that failed for one of these delivered nothing: the server closed
// the connection (it restarted, or dropped us after an error).
bool peerGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

}  // namespace

struct DoorClient::Impl : ClientLocks {
    ~Impl();

    std::uint64_t serial = nextSerial.fetch_add(1);
    std::string path;
    unsigned objectId = 0;
    bool bound = false;
    std::atomic<int> timeoutMs{-1};  // -1: the default

    // Guarded by `poolMutex`.
    unsigned generation = currentGeneration();  // of the connections in `idle`
    Idle idle;

    CallState& current();
    int limitMs() const;
    bool outOfTime() const;
    int connect(std::unique_ptr<Connection>& out, int boundMs);
    std::unique_ptr<Connection> takeIdle();
    void giveBack(std::unique_ptr<Connection> c);
    void releaseIdle();
    int call(CallState& st);
};

DoorClient::Impl::~Impl() { releaseIdle(); }

// Passes this object's idle connections on to the other clients of its path.
void DoorClient::Impl::releaseIdle() {
    Idle conns;
    unsigned g;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        conns.swap(idle);
        g = generation;
        generation = currentGeneration();  // empty now, so of this process
    }
    if (bound) giveShared(path, g, std::move(conns));
}

CallState& DoorClient::Impl::current() {
    if (callCache.serial == serial) return *callCache.state;
    CallTable& t = *table;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (unsigned g = currentGeneration(); g != t.generation) {
        auto own = t.calls.extract(std::this_thread::get_id());  // the thread that forked: whole
        if (!t.calls.empty()) t.setAside.push_back(new Calls(std::move(t.calls)));
        t.calls.clear();
        if (own) t.calls.insert(std::move(own));
        t.generation = g;
    }
    auto [it, added] = t.calls.try_emplace(std::this_thread::get_id());  // node-based: the reference stays valid
    if (added && !threadCallsEnded) threadCalls.add(table);
    callCache = {serial, &it->second};
    return it->second;
}

int DoorClient::Impl::limitMs() const {
    int own = timeoutMs.load(std::memory_order_relaxed);
    if (own >= 0) return own;
    if (threadDeadline == doorsock::kNoDeadline) return threadLimitMs;
    const int left = std::max(remainingMs(threadDeadline), 1);  // a passed deadline is refused before
    return threadLimitMs > 0 ? std::min(threadLimitMs, left) : left;
}

// Whether the thread's deadline, which bounds this client, has passed.
bool DoorClient::Impl::outOfTime() const { return timeoutMs.load(std::memory_order_relaxed) < 0 && threadDeadlinePassed(); }

// Connects within `boundMs` and hands out a blocking socket: 0, or an errno value.
int DoorClient::Impl::connect(std::unique_ptr<Connection>& out, int boundMs) {
    auto c = std::make_unique<Connection>();
    if (int e = doorsock::connectBounded(path.c_str(), boundMs > 0 ? boundMs : 1, c->fd)) return e;
    int flags = ::fcntl(c->fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(c->fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    out = std::move(c);
    return 0;
}

std::unique_ptr<Connection> DoorClient::Impl::takeIdle() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (unsigned g = currentGeneration(); g != generation) {
        idle.clear();  // the parent's connections: close this process's copies only
        generation = g;
    }
    if (idle.empty()) return nullptr;
    auto c = std::move(idle.back());
    idle.pop_back();
    return c;
}

void DoorClient::Impl::giveBack(std::unique_ptr<Connection> c) {
    unsigned g;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        g = generation;
        if (g == currentGeneration() && idle.size() < kMaxIdle) {
            idle.push_back(std::move(c));
            return;
        }
    }
    Idle one;
    one.push_back(std::move(c));
    giveShared(path, g, std::move(one));
}

int DoorClient::Impl::call(CallState& st) {
    doorwire::Header h;
    h.kind = doorwire::kRequest;
    h.object = objectId;
    h.method = st.method;
    const std::vector<unsigned char>& frame = st.request.finish(h);
    if (outOfTime()) return DOORERR_TIMEOUT;

    // One deadline for the whole call when the client has a limit: the
    // connect, every part of the request and the reply share it.
    const int limit = limitMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit > 0 ? limit : kConnectBoundMs);
    const auto sendDeadline = limit > 0 ? deadline : doorsock::kNoDeadline;
    auto open = [&](std::unique_ptr<Connection>& c) { return connect(c, remainingMs(deadline)) == 0; };
    std::unique_ptr<Connection> conn = takeIdle();
    if (!conn) conn = takeShared(path);
    if (!conn && !open(conn)) return DOORERR_CONNECT;

    // On a Unix socket a send to a closed peer fails at once, before any
    // byte is delivered, so a connection found broken is replaced once and
    // the request sent again without risk of running it twice.
    // A request the server did not take within the limit ran out of time.
    auto sendFailure = [](int e) { return e == ETIMEDOUT ? DOORERR_TIMEOUT : DOORERR_SEND; };
    if (int e = doorsock::sendAll(conn->fd.get(), frame.data(), frame.size(), sendDeadline)) {
        if (!peerGone(e)) return sendFailure(e);
        if (!open(conn)) return DOORERR_CONNECT;
        if (int again = doorsock::sendAll(conn->fd.get(), frame.data(), frame.size(), sendDeadline)) return sendFailure(again);
    }

    const int wait = limit > 0 ? remainingMs(deadline) : -1;
    if (wait == 0) return DOORERR_TIMEOUT;
    ReadResult r = conn->reader.read(conn->fd.get(), wait, wait);
    switch (r) {
    case ReadResult::Frame: break;
    case ReadResult::Timeout: return DOORERR_TIMEOUT;
    case ReadResult::Eof:
    case ReadResult::Truncated:
    case ReadResult::Error:
    case ReadResult::NoData: return DOORERR_RECV;
    case ReadResult::BadMagic:
    case ReadResult::BadVersion:
    case ReadResult::TooLarge: return DOORERR_BAD_REPLY;
    }
    const doorwire::Header& rh = conn->reader.header();
    if (rh.kind != doorwire::kReply || rh.object != objectId || rh.method != st.method) return DOORERR_BAD_REPLY;
    if (rh.status != 0) {
        int status = isDoorStatus(rh.status) ? rh.status : DOORERR_BAD_REPLY;
        if (status != DOORERR_BAD_REPLY && !conn->reader.buffered()) giveBack(std::move(conn));
        return status;
    }
    if (conn->reader.buffered()) return DOORERR_BAD_REPLY;  // bytes nobody asked for: do not reuse
    const std::size_t size = conn->reader.payloadSize();
    const std::size_t offset = conn->reader.takePayload(st.replyBytes);
    giveBack(std::move(conn));
    if (!st.reply.load(st.replyBytes.data() + offset, size)) return DOORERR_BAD_REPLY;
    return DOOR_OK;
}

DoorClient::DoorClient() : impl_(std::make_unique<Impl>()) {}

DoorClient::~DoorClient() = default;

int DoorClient::doorClientInit(const char* door, unsigned objectId, int, int, int) {
    impl_->releaseIdle();
    impl_->bound = false;
    sockaddr_un addr;
    socklen_t len;
    if (int e = doorsock::makeAddress(door, addr, len)) {
        errno = e;
        return -1;
    }
    impl_->path = door;
    impl_->objectId = objectId;
    if (impl_->outOfTime()) {
        errno = ETIMEDOUT;
        return -1;
    }
    // A live idle connection of the path shows a server is there.
    std::unique_ptr<Connection> c = takeShared(impl_->path);
    const int limit = impl_->limitMs();
    if (!c) {
        if (int e = impl_->connect(c, limit > 0 ? limit : kConnectBoundMs)) {
            errno = e;
            return -1;
        }
    }
    impl_->giveBack(std::move(c));
    impl_->bound = true;
    return 0;
}
bool DoorClient::isBound() const { return impl_->bound; }
const char* DoorClient::getDoorPath() const { return impl_->path.c_str(); }
unsigned DoorClient::getObjectID() const { return impl_->objectId; }

void DoorClient::setCallTimeout(int milliseconds) const { impl_->timeoutMs.store(milliseconds > 0 ? milliseconds : 0); }

DoorCallLimit::DoorCallLimit(int milliseconds) : previous_(threadLimitMs) { threadLimitMs = milliseconds > 0 ? milliseconds : 0; }

DoorCallLimit::~DoorCallLimit() { threadLimitMs = previous_; }

DoorCallDeadline::DoorCallDeadline(int milliseconds) : previous_(threadDeadline) {
    if (milliseconds > 0)
        threadDeadline = std::min(threadDeadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

DoorCallDeadline::~DoorCallDeadline() { threadDeadline = previous_; }

int DoorClient::setMethodID(unsigned id) const {
    CallState& st = impl_->current();
    st.hasMethod = true;
    st.method = id;
    st.request.reset();
    st.reply.clear();
    return DOOR_OK;
}

int DoorClient::setParam(int v) const { return impl_->current().request.putInt32(v); }
int DoorClient::setParam(unsigned v) const { return impl_->current().request.putUint32(v); }
int DoorClient::setParam(unsigned char v) const { return impl_->current().request.putUint8(v); }
int DoorClient::setParam(char v) const { return impl_->current().request.putChar(v); }
int DoorClient::setParam(long long v) const { return impl_->current().request.putInt64(v); }
int DoorClient::setParam(unsigned long long v) const { return impl_->current().request.putUint64(v); }
int DoorClient::setParam(double v) const { return impl_->current().request.putDouble(v); }
int DoorClient::setParam(const char* s) const { return impl_->current().request.putString(s); }
int DoorClient::setParam(const std::string& s) const { return impl_->current().request.putString(s); }
int DoorClient::setParam(const HUXComponent& c) const { return impl_->current().request.putComponent(c); }
int DoorClient::setVoidParam(const void* buffer, long long length) const { return impl_->current().request.putBlock(buffer, length); }

int DoorClient::MakeDoorCall() const {
    CallState& st = impl_->current();
    st.reply.clear();
    if (!impl_->bound) return DOORERR_NOT_BOUND;
    if (!st.hasMethod) return DOORERR_NO_METHOD;
    if (st.request.spoiled()) return DOORERR_SPOILED;
    return impl_->call(st);
}

int DoorClient::getReturn(int& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(unsigned& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(unsigned char& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(char& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(long long& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(unsigned long long& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(double& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(std::string& out) const { return impl_->current().reply.get(out); }
int DoorClient::getReturn(HUXComponent& out) const { return impl_->current().reply.get(out); }
int DoorClient::getVoidReturn(void* buffer, long long length) const { return impl_->current().reply.getBlock(buffer, length); }
long long DoorClient::peekVoidReturnLength() const { return impl_->current().reply.peekBlockLength(); }
int DoorClient::getNumReturns() const { return impl_->current().reply.remaining(); }
