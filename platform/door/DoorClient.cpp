// The door client. The call being built and the reply being read are kept
// per calling thread, so threads sharing one client never mix their values.
// Connections are pooled per object: a call takes an idle connection (or
// opens one), so concurrent calls on one object never wait on each other's
// server work, and a connection found broken is replaced once before the
// call fails.
#include "DoorClient.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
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
using doorsock::UniqueFd;

// Idle connections kept per object; more are closed after their call.
constexpr std::size_t kMaxIdle = 4;

std::atomic<std::uint64_t> nextSerial{1};

struct Connection {
    UniqueFd fd;
    FrameReader reader;
};

// One thread's call on one client object.
struct CallState {
    bool hasMethod = false;
    unsigned method = 0;
    doorwire::ValueWriter request;
    std::vector<unsigned char> replyBytes;  // holds the reply frame; its values are read in place
    doorwire::ValueReader reply;
};

// A send that failed for one of these delivered nothing: the server closed
// the connection (it restarted, or dropped us after an error).
bool peerGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

}  // namespace

struct DoorClient::Impl {
    std::uint64_t serial = nextSerial.fetch_add(1);
    std::string path;
    unsigned objectId = 0;
    bool bound = false;
    std::atomic<int> timeoutMs{0};

    std::mutex poolMutex;
    std::vector<std::unique_ptr<Connection>> idle;

    std::mutex callsMutex;
    std::unordered_map<std::thread::id, CallState> calls;

    CallState& current();
    int connect(std::unique_ptr<Connection>& out);
    std::unique_ptr<Connection> takeIdle();
    void giveBack(std::unique_ptr<Connection> c);
    int call(CallState& st);
};

CallState& DoorClient::Impl::current() {
    // One-entry cache per thread; the serial tells objects apart even when
    // a new object reuses a freed one's address.
    struct Cache {
        std::uint64_t serial = 0;
        CallState* state = nullptr;
    };
    thread_local Cache cache;
    if (cache.serial == serial) return *cache.state;
    std::lock_guard<std::mutex> lock(callsMutex);
    CallState& st = calls[std::this_thread::get_id()];  // node-based: the reference stays valid
    cache = {serial, &st};
    return st;
}

int DoorClient::Impl::connect(std::unique_ptr<Connection>& out) {
    auto c = std::make_unique<Connection>();
    if (int e = doorsock::connectTo(path.c_str(), c->fd)) return e;
    out = std::move(c);
    return 0;
}

std::unique_ptr<Connection> DoorClient::Impl::takeIdle() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (idle.empty()) return nullptr;
    auto c = std::move(idle.back());
    idle.pop_back();
    return c;
}

void DoorClient::Impl::giveBack(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(c));
}

int DoorClient::Impl::call(CallState& st) {
    doorwire::Header h;
    h.kind = doorwire::kRequest;
    h.object = objectId;
    h.method = st.method;
    const std::vector<unsigned char>& frame = st.request.finish(h);

    std::unique_ptr<Connection> conn = takeIdle();
    if (!conn && connect(conn) != 0) return DOORERR_CONNECT;

    // On a Unix socket a send to a closed peer fails at once, before any
    // byte is delivered, so a connection found broken is replaced once and
    // the request sent again without risk of running it twice.
    if (int e = doorsock::sendAll(conn->fd.get(), frame.data(), frame.size())) {
        if (!peerGone(e)) return DOORERR_SEND;
        if (connect(conn) != 0) return DOORERR_CONNECT;
        if (doorsock::sendAll(conn->fd.get(), frame.data(), frame.size()) != 0) return DOORERR_SEND;
    }

    int wait = timeoutMs.load(std::memory_order_relaxed);
    int limit = wait > 0 ? wait : -1;
    ReadResult r = conn->reader.read(conn->fd.get(), limit, limit);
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
    {
        std::lock_guard<std::mutex> lock(impl_->poolMutex);
        impl_->idle.clear();
    }
    impl_->bound = false;
    sockaddr_un addr;
    socklen_t len;
    if (int e = doorsock::makeAddress(door, addr, len)) {
        errno = e;
        return -1;
    }
    impl_->path = door;
    impl_->objectId = objectId;
    std::unique_ptr<Connection> c;
    if (int e = impl_->connect(c)) {
        errno = e;
        return -1;
    }
    impl_->giveBack(std::move(c));
    impl_->bound = true;
    return 0;
}

bool DoorClient::isBound() const { return impl_->bound; }
const char* DoorClient::getDoorPath() const { return impl_->path.c_str(); }
unsigned DoorClient::getObjectID() const { return impl_->objectId; }

void DoorClient::setCallTimeout(int milliseconds) const { impl_->timeoutMs.store(milliseconds > 0 ? milliseconds : 0); }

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
