// A door service for the transport's tests: each method exercises one part
// of the request and reply accessors. Shared by the in-process tests and the
// helper server that the multi-process tests start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "DoorService.h"

class DoorServer;

namespace doortest {

enum Method : unsigned {
    M_ALL_TYPES = 1,     // every value type in, the same values back in order
    M_TAGGED = 2,        // int thread, int seq, string -> int thread, int seq, string reversed, block of seq bytes
    M_THROW_STD = 3,     // throws std::runtime_error after setting a value
    M_THROW_INT = 4,     // throws an int
    M_READ_INT = 5,      // reads one int: replies the getParam status, the value read, the values left
    M_HANG = 6,          // blocks until released, then replies int 1
    M_CRED = 7,          // replies uid, gid, pid of getCallerCred, then door_cred's result and pid
    M_EARLY_RETURN = 8,  // int 7, doorReturn, then a refused setReturn; nothing else is sent
    M_NO_RETURN = 9,     // sets int 9 and returns without doorReturn
    M_HUGE_REPLY = 10,   // a reply over the limits
    M_BLOCK_ECHO = 11,   // reads a block of the peeked length and sends it back
    M_RETURN_TWICE = 12, // doorReturn twice: the second is refused
    M_PID = 13,          // replies the server's pid
    M_CALL_BACK = 14,    // string door: calls M_PID on object 1 of that door, replies the status and the pid
    M_REVOKE = 15,       // revokes the server set in revokeTarget from inside the call
    M_LARGE_REPLY = 16,  // two blocks of 120 KiB: a reply larger than a socket holds
    M_IN_CALL = 17,      // runs inCall from inside the call, replies its result and the serving thread's id
    M_SLOW_RESOURCE = 18, // int ms: holds the service's one resource (a lock) for ms, replies int 18
};

class EchoService : public DoorService {
public:
    void methodDispatch() override;
    bool admitCaller(const door_cred_t& cred, unsigned methodId) const override;
    // M_SLOW_RESOURCE calls all wait on one resource.
    std::uint64_t resourceKey(unsigned methodId) override;

    // M_HANG waits for this; tests release it.
    void releaseHang();
    // Lets exactly one call out of M_HANG.
    void releaseOne();
    // Makes M_HANG block again (no call may be inside it).
    void reset();
    // Blocks (bounded) until `calls` calls are inside M_HANG at once.
    bool waitHangEntered(int ms, int calls = 1);

    // Method ids above this are refused by admitCaller.
    unsigned refuseAbove = 1000;
    std::atomic<unsigned> lastMethod{0};
    // Status of the setReturn after doorReturn in M_EARLY_RETURN, of the
    // second doorReturn in M_RETURN_TWICE.
    std::atomic<int> lateStatus{0};
    DoorServer* revokeTarget = nullptr;
    std::function<int()> inCall;

private:
    void allTypes();
    void tagged();

    std::mutex m_;
    std::mutex resource_;
    std::condition_variable cv_;
    bool released_ = false;
    int entered_ = 0;
    int releasedOnes_ = 0;
};

}  // namespace doortest
