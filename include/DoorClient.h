// The door client: bound to one door path and one object on it, it builds a
// request of typed values, makes the call and hands out the reply's values in
// order. The call in progress is kept per calling thread (and ends with the
// thread), so threads sharing one client never interleave their values; each thread's call is sent over
// the client's connection, which is re-established once when it is found
// broken, so a client survives a restart of its server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "DoorStatus.h"
#include "HuxDoors.h"

class HUXComponent;

class DoorClient {
public:
    // Arguments of doorClientInit; kept for the callers' sake, the transport
    // always reconnects to a restarted server.
    static constexpr int HEARTBEAT = 1;
    static constexpr int SERVER_MONITOR = 1;

    // Largest byte block or string a value may carry.
    static constexpr std::int64_t MAX_BLOCK = 128 * 1024;

    DoorClient();
    virtual ~DoorClient();
    DoorClient(const DoorClient&) = delete;
    DoorClient& operator=(const DoorClient&) = delete;

    // Binds the object to `door` and `objectId`: 0 when bound (a server
    // accepted a connection), -1 with errno set otherwise (EINVAL for a null
    // path, ENAMETOOLONG for a path that does not fit, the connect error).
    int doorClientInit(const char* door, unsigned objectId, int heartbeat = HEARTBEAT,
                       int reserved = 0, int monitor = SERVER_MONITOR);
    bool isBound() const;
    const char* getDoorPath() const;
    unsigned getObjectID() const;

    // Bounds a call, from its connect to the end of its reply (milliseconds;
    // 0 waits for ever). A call that runs out gets DOORERR_TIMEOUT and drops
    // the connection. A client that sets none has the limit of the calling
    // thread's DoorCallLimit, or none. A connect is bounded by the limit, or
    // by 10 s without one. A thread's DoorCallDeadline bounds it further.
    void setCallTimeout(int milliseconds) const;

    // Building the request. Each returns 0, or a door status; a failed value
    // spoils the call, so MakeDoorCall then sends nothing and fails.
    int setMethodID(unsigned id) const;
    int setParam(int v) const;
    int setParam(unsigned v) const;
    int setParam(unsigned char v) const;
    int setParam(char v) const;
    int setParam(long long v) const;
    int setParam(unsigned long long v) const;
    int setParam(double v) const;
    int setParam(const char* s) const;            // a string (null spoils the call)
    int setParam(const std::string& s) const;
    int setParam(const HUXComponent& c) const;
    int setVoidParam(const void* buffer, long long length) const;  // copies the bytes

    // Sends the request and waits for the reply: 0 when the call completed
    // (the reply's values can be taken), a door status otherwise.
    int MakeDoorCall() const;

    // Taking the reply's values in order. Each returns 0, or a door status
    // (wrong type, no value left) and then leaves `out` untouched.
    int getReturn(int& out) const;
    int getReturn(unsigned& out) const;
    int getReturn(unsigned char& out) const;
    int getReturn(char& out) const;
    int getReturn(long long& out) const;
    int getReturn(unsigned long long& out) const;
    int getReturn(double& out) const;
    int getReturn(std::string& out) const;
    int getReturn(HUXComponent& out) const;
    // Copies a byte block of exactly `length` bytes; a block of any other
    // length is refused (DOORERR_LENGTH) and nothing is copied.
    int getVoidReturn(void* buffer, long long length) const;
    // The length of the next reply value if it is a block, else -1.
    long long peekVoidReturnLength() const;
    // How many reply values are left to take.
    int getNumReturns() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// While it lives, bounds each call the constructing thread makes on a
// client without a limit of its own (milliseconds; 0 lifts the bound). A
// library sets one around its work, so its calls are bounded without
// touching its host program's own clients.
class DoorCallLimit {
public:
    explicit DoorCallLimit(int milliseconds);
    ~DoorCallLimit();
    DoorCallLimit(const DoorCallLimit&) = delete;
    DoorCallLimit& operator=(const DoorCallLimit&) = delete;

private:
    int previous_;
};

// While it lives, bounds the calls the constructing thread makes on clients
// without a limit of their own together: each call (and each bind) gets
// what is left of `milliseconds` from the construction, and once nothing
// is left it fails at once (DOORERR_TIMEOUT; a bind with ETIMEDOUT). A
// library sets one around each of its operations, so an operation of
// several calls ends within its limit. Nested, the earlier deadline holds.
class DoorCallDeadline {
public:
    explicit DoorCallDeadline(int milliseconds);
    ~DoorCallDeadline();
    DoorCallDeadline(const DoorCallDeadline&) = delete;
    DoorCallDeadline& operator=(const DoorCallDeadline&) = delete;

private:
    std::chrono::steady_clock::time_point previous_;
};
