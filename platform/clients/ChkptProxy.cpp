// The checkpoint client: one door call per operation on the failover
// manager's checkpoint object. The client keeps no session state of its own
// beyond the application name; the service keeps the sessions.
#include "ChkptProxy.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "DoorStatus.h"

// A null door becomes an empty path, for which ensureBound() gives DOORERR_INVALID while unbound.
ChkptProxy::ChkptProxy(const char* door) : doorPath_(door ? door : "") {
    // Bind now when the service is already up; otherwise the first call does.
    ensureBound();
}

ChkptProxy::~ChkptProxy() = default;

// Accepts 1 to MAX_NAME printable characters without slashes or backslashes. Two dots in a row are
// refused anywhere, so "a..b" fails while "a.b" passes.
bool ChkptProxy::isValidName(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME || name == "." || name.find("..") != std::string::npos)
        return false;
    // The unsigned type matters: isprint() is undefined for negative values other than EOF.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || !std::isprint(c))
            return false;
    }
    return true;
}

int ChkptProxy::ensureBound() {
    // Held across both the test and the bind, so that two threads making their first call do not
    // both bind.
    std::lock_guard lock(mutex_);
    if (isBound())
        return DOOR_OK;
    if (doorPath_.empty())
        return DOORERR_INVALID;
    return doorClientInit(doorPath_.c_str(), CHKPT_OBJECT) == 0 ? DOOR_OK : DOORERR_CONNECT;
}

// Returns a copy made under the lock, so a chkptInit() on another thread cannot change the name
// while a call is using it.
std::string ChkptProxy::getAppName() const {
    std::lock_guard lock(mutex_);
    return appName_;
}

// Opens a request: bind, method, then the application name as first parameter. Callers append
// their own parameters in the order the service reads them and then call finishCall().
int ChkptProxy::beginCall(Method m, const std::string& app) {
    if (int rc = ensureBound(); rc != DOOR_OK)
        return rc;
    if (int rc = setMethodID(m); rc != 0)
        return rc;
    return setParam(app);
}

// Common start of read and write. The arguments are checked before the door is touched, and a null
// buffer is allowed only with length 0. The session id follows the application name.
int ChkptProxy::beginRecordCall(Method m, int sessionId, const void* buffer, std::uint32_t length) {
    const std::string app = getAppName();
    if (app.empty())
        return HUXERR_NOTINIT;
    if (sessionId <= 0 || (buffer == nullptr && length != 0))
        return HUXERR_INVAL;
    if (length > MAX_RECORD)
        return HUXERR_TOOBIG;
    if (int rc = beginCall(m, app); rc != 0)
        return rc;
    setParam(sessionId);
    return 0;
}

// Separates two kinds of failure: a non-zero code from the door call is returned as it is,
// otherwise the first value of the reply is the service's own result. Further values must be taken
// after this call, since the result precedes them.
HUXCLIErrCode ChkptProxy::finishCall() {
    if (int rc = MakeDoorCall(); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    int result = HUXERR_PROTO;
    if (getReturn(result) != 0)
        return HUXERR_PROTO;
    return static_cast<HUXCLIErrCode>(result);
}

HUXCLIErrCode ChkptProxy::callWithKey(Method m, chkptshare::Key key, chkptshare::Priority priority) {
    const std::string app = getAppName();
    if (app.empty())
        return HUXERR_NOTINIT;
    if (int rc = beginCall(m, app); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    setParam(static_cast<int>(key));
    setParam(static_cast<int>(priority));
    return finishCall();
}

HUXCLIErrCode ChkptProxy::chkptInit(const char* appName, const char* instance, int flags) {
    const std::string app = appName ? appName : "";
    const std::string inst = instance ? instance : "";
    // The instance may be null or empty, but the application name may not.
    if (!isValidName(app) || (!inst.empty() && !isValidName(inst)))
        return HUXERR_INVAL;
    if (int rc = beginCall(M_INIT, app); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    setParam(inst);
    setParam(flags);
    const HUXCLIErrCode rc = finishCall();
    // The name is remembered only after the service accepted it. Until then the other operations
    // return HUXERR_NOTINIT, and a failed repeat leaves the earlier name in force.
    if (rc == HUXERR_OK) {
        std::lock_guard lock(mutex_);
        appName_ = app;
    }
    return rc;
}

HUXCLIErrCode ChkptProxy::chkptOpenDyn(int& sessionId, chkptshare::Key key, chkptshare::Priority priority) {
    const HUXCLIErrCode rc = callWithKey(M_OPEN_DYN, key, priority);
    if (rc != HUXERR_OK)
        return rc;
    int id = -1;
    // An id of 0 or less is a protocol error, because the read, write and close calls refuse such
    // ids. The caller's sessionId stays unchanged on failure.
    if (getReturn(id) != 0 || id <= 0)
        return HUXERR_PROTO;
    sessionId = id;
    return HUXERR_OK;
}

HUXCLIErrCode ChkptProxy::chkptWrite(int sessionId, const void* buffer, std::uint32_t length) {
    if (int rc = beginRecordCall(M_WRITE, sessionId, buffer, length); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    static const unsigned char none = 0;
    // A write of length 0 may come with a null buffer; the static byte provides a valid address
    // for it.
    setVoidParam(length ? buffer : &none, length);
    return finishCall();
}

HUXCLIErrCode ChkptProxy::chkptRead(int sessionId, void* buffer, std::uint32_t length) {
    if (int rc = beginRecordCall(M_READ, sessionId, buffer, length); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    setParam(static_cast<int>(length));
    const HUXCLIErrCode rc = finishCall();
    if (rc != HUXERR_OK)
        return rc;
    if (length == 0)
        return HUXERR_OK;
    // getVoidReturn copies only a block of exactly the length asked for.
    if (getVoidReturn(buffer, length) != 0)
        return HUXERR_PROTO;
    return HUXERR_OK;
}

HUXCLIErrCode ChkptProxy::chkptClose(int sessionId) {
    const std::string app = getAppName();
    if (app.empty())
        return HUXERR_NOTINIT;
    if (sessionId <= 0)
        return HUXERR_INVAL;
    if (int rc = beginCall(M_CLOSE, app); rc != 0)
        return static_cast<HUXCLIErrCode>(rc);
    setParam(sessionId);
    return finishCall();
}

HUXCLIErrCode ChkptProxy::getDynamicSession(std::unique_ptr<int[]>& sessionIds, int& count,
                                            chkptshare::Key key, chkptshare::Priority priority) {
    // Cleared first, so after any error return the caller holds no ids and a count of 0. An empty
    // list is reported as HUXERR_NOEXIST, so HUXERR_OK means at least one id.
    sessionIds.reset();
    count = 0;
    const HUXCLIErrCode rc = callWithKey(M_LIST, key, priority);
    if (rc != HUXERR_OK)
        return rc;
    int n = 0;
    if (getReturn(n) != 0 || n < 0 || n > MAX_LIST)
        return HUXERR_PROTO;
    if (n == 0)
        return HUXERR_NOEXIST;
    const long long bytes = static_cast<long long>(n) * 4;
    // The block must match the announced count exactly before anything is allocated for it: 3 ids
    // need 12 bytes.
    if (peekVoidReturnLength() != bytes)
        return HUXERR_PROTO;
    std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
    if (getVoidReturn(raw.data(), bytes) != 0)
        return HUXERR_PROTO;
    std::unique_ptr<int[]> ids(new (std::nothrow) int[static_cast<std::size_t>(n)]);
    if (!ids)
        return HUXERR_IO;
    for (int i = 0; i < n; ++i) {
        // Little-endian 32-bit ids, as every number on the door.
        const unsigned char* p = raw.data() + 4 * i;
        // Built by shifts, so the host's byte order does not matter: bytes 1, 2, 0, 0 give 1 + 2 *
        // 256 = 513.
        const std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                std::uint32_t(p[3]) << 24;
        ids[i] = static_cast<int>(v);
    }
    sessionIds = std::move(ids);
    count = n;
    return HUXERR_OK;
}
