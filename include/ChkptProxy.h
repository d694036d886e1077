// The checkpoint client of the failover manager. A program registers under
// its application name (chkptInit) and then keeps records in dynamic
// sessions of the failover manager's checkpoint service: open a session,
// write one record into it, read it back, close it. Sessions belong to the
// application name, not to the process, so a restarted program, or the same
// program on the other system controller, sees the sessions left open.
//
// Every call is one door call on TISD_DOOR, object CHKPT_OBJECT. A client
// constructed before the service is up binds on its first call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DoorClient.h"
#include "HuxDoors.h"

// Results of the checkpoint client. A door failure is returned as the door
// status itself (DoorStatus.h), which lies far from these values.
enum HUXCLIErrCode : int {
    HUXERR_OK = 0,
    HUXERR_NOEXIST = 6,   // no such session; for getDynamicSession: none open
    HUXERR_SHORT = 7,     // more bytes asked for than the session holds
    HUXERR_NOTINIT = 8,   // no successful chkptInit for this client yet
    HUXERR_INVAL = 9,     // bad application name, session id, key or length
    HUXERR_TOOBIG = 10,   // a record larger than the service keeps
    HUXERR_IO = 11,       // the service could not store or load the session
    HUXERR_PROTO = 12,    // a reply that does not follow the protocol
};

namespace chkptshare {
// Sessions are listed by key and priority; the FRU daemon uses key 1,
// priority 0 for all of its sessions.
enum Key : int { KEY_NONE = 0, KEY_DYNAMIC = 1 };
enum Priority : int { PRIORITY_NORMAL = 0 };
}  // namespace chkptshare

class ChkptProxy : public DoorClient {
public:
    // The checkpoint service's object on TISD_DOOR and its methods. Every
    // request starts with the application name; the reply starts with the
    // result (int).
    static constexpr unsigned CHKPT_OBJECT = 1;
    enum Method : unsigned {
        M_INIT = 0,      // app, instance (string), flags (int)         -> rc
        M_OPEN_DYN = 1,  // app, key (int), priority (int)              -> rc, id (int)
        M_WRITE = 2,     // app, id (int), record (block)               -> rc
        M_READ = 3,      // app, id (int), length (int)                 -> rc, block (rc 0 only)
        M_CLOSE = 4,     // app, id (int)                               -> rc
        M_LIST = 5,      // app, key (int), priority (int)              -> rc, count, block of ints
    };
    // Largest record a session keeps, and the longest application name.
    static constexpr std::uint32_t MAX_RECORD = 64 * 1024;
    static constexpr std::size_t MAX_NAME = 64;
    // Most sessions one list reply carries.
    static constexpr int MAX_LIST = 8192;

    explicit ChkptProxy(const char* door = TISD_DOOR);
    ~ChkptProxy() override;

    // Registers the client under `appName`; must precede every other call.
    // `instance` is an optional second name (may be empty), `flags` is 0.
    HUXCLIErrCode chkptInit(const char* appName, const char* instance, int flags);
    // Opens a new, empty dynamic session: 0 and the new id (never 0 or -1).
    HUXCLIErrCode chkptOpenDyn(int& sessionId, chkptshare::Key key, chkptshare::Priority priority);
    // Stores `length` bytes as the session's whole record, replacing what it
    // held; the record is durable when 0 is returned.
    HUXCLIErrCode chkptWrite(int sessionId, const void* buffer, std::uint32_t length);
    // Copies the first `length` bytes of the session's record into `buffer`;
    // HUXERR_SHORT (nothing copied) when the record is shorter.
    HUXCLIErrCode chkptRead(int sessionId, void* buffer, std::uint32_t length);
    // Ends the session; it is no longer listed.
    HUXCLIErrCode chkptClose(int sessionId);
    // Lists this client's open sessions of `key` and `priority` in creation
    // order: 0 with a non-empty array, or HUXERR_NOEXIST with `count` 0 and
    // no array when none is open.
    HUXCLIErrCode getDynamicSession(std::unique_ptr<int[]>& sessionIds, int& count,
                                    chkptshare::Key key, chkptshare::Priority priority);

    // The application name given to a successful chkptInit ("" before).
    std::string getAppName() const;

    // Whether `name` may name an application or an instance: not empty, at
    // most MAX_NAME bytes, printable, no path separator, no "..", not ".".
    static bool isValidName(const std::string& name);

private:
    // Binds the door on first use; false when no server is there yet.
    int ensureBound();
    // Starts a request of method `m` carrying the application name.
    int beginCall(Method m, const std::string& app);
    // Checks the arguments of a session record's write or read, then starts
    // its request with the session id.
    int beginRecordCall(Method m, int sessionId, const void* buffer, std::uint32_t length);
    // Sends the request and takes the leading result.
    HUXCLIErrCode finishCall();
    // Makes the call of method `m` that names sessions by key and priority
    // (opening one, listing them); its further values stay to be read.
    HUXCLIErrCode callWithKey(Method m, chkptshare::Key key, chkptshare::Priority priority);

    std::string doorPath_;
    mutable std::mutex mutex_;   // guards appName_ and the binding
    std::string appName_;
};
