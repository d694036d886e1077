#include "EchoService.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "HUXComponent.h"

namespace doortest {

// The bound is inclusive: with the default of 1000, id 1000 is admitted and 1001 refused. The
// credentials play no part.
bool EchoService::admitCaller(const door_cred_t&, unsigned methodId) const { return methodId <= refuseAbove; }

std::uint64_t EchoService::resourceKey(unsigned methodId) { return methodId == M_SLOW_RESOURCE ? 1 : 0; }

// released_ stays set, so calls that reach M_HANG later also pass straight through until reset().
void EchoService::releaseHang() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
}

// Needs no notify, since clearing the conditions lets no waiter go on. entered_ is left alone
// because each hanging call counts itself out.
void EchoService::reset() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = false;
    releasedOnes_ = 0;
}

// Adds a permit rather than a one-time signal: if no call is hanging yet, the next one to arrive
// uses it.
void EchoService::releaseOne() {
    std::lock_guard<std::mutex> lock(m_);
    ++releasedOnes_;
    // waitHangEntered sleeps on the same cv_, so notify_one could wake that waiter and leave the
    // hanging call asleep.
    cv_.notify_all();
}

// Returns false if fewer than `calls` calls are inside when the time is up. The wait gives up m_,
// which lets M_HANG calls enter and count themselves meanwhile.
bool EchoService::waitHangEntered(int ms, int calls) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this, calls] { return entered_ >= calls; });
}

void EchoService::allTypes() {
    int i = 0;
    unsigned u = 0;
    unsigned char b = 0;
    char c = 0;
    long long l = 0;
    unsigned long long ul = 0;
    double d = 0;
    std::string s;
    HUXComponent comp;
    int rc = getParam(i) | getParam(u) | getParam(b) | getParam(c) | getParam(l) | getParam(ul) | getParam(d) | getParam(s) |
             getParam(comp);
    long long n = peekVoidParamLength();
    std::vector<unsigned char> block(n > 0 ? static_cast<std::size_t>(n) : 0);
    rc |= getVoidParam(block.data(), n);
    // Values left over after the last read count as a failure too; the reply is then the single
    // value -1.
    if (rc != 0 || getNumParams() != 0) {
        setReturn(-1);
        return;
    }
    setReturn(i);
    setReturn(u);
    setReturn(b);
    setReturn(c);
    setReturn(l);
    setReturn(ul);
    setReturn(d);
    setReturn(s);
    setReturn(comp);
    setVoidReturn(block.data(), n);
}

void EchoService::tagged() {
    int thread = -1, seq = -1;
    std::string s;
    if (getParam(thread) || getParam(seq) || getParam(s)) {
        setReturn(-1);
        return;
    }
    std::reverse(s.begin(), s.end());
    // The block's length and content both depend on the request, so a mixed-up reply shows: thread
    // 3 with seq 405 gets 5 bytes of 0x03.
    std::vector<unsigned char> block(static_cast<std::size_t>(seq % 200), static_cast<unsigned char>(thread));
    setReturn(thread);
    setReturn(seq);
    setReturn(s);
    setVoidReturn(block.data(), static_cast<long long>(block.size()));
}

void EchoService::methodDispatch() {
    unsigned m = getMethodID();
    lastMethod = m;
    switch (m) {
    case M_ALL_TYPES: allTypes(); break;
    case M_TAGGED: tagged(); break;
    case M_THROW_STD:
        setReturn(1);
        throw std::runtime_error("service broke");
    case M_THROW_INT: throw 42;
    case M_READ_INT: {
        int v = 12345;
        int rc = getParam(v);
        setReturn(rc);
        setReturn(v);
        setReturn(getNumParams());
        break;
    }
    case M_HANG: {
        std::unique_lock<std::mutex> lock(m_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_ || releasedOnes_ > 0; });
        if (!released_) --releasedOnes_;
        --entered_;
        setReturn(1);
        break;
    }
    case M_CRED: {
        const door_cred_t& c = getCallerCred();
        door_cred_t dc{};
        int rc = door_cred(&dc);
        setReturn(static_cast<unsigned>(c.dc_euid));
        setReturn(static_cast<unsigned>(c.dc_egid));
        setReturn(static_cast<int>(c.dc_pid));
        setReturn(rc);
        setReturn(static_cast<int>(dc.dc_pid));
        break;
    }
    case M_EARLY_RETURN:
        setReturn(7);
        doorReturn();
        lateStatus = setReturn(8);
        break;
    case M_NO_RETURN: setReturn(9); break;
    case M_HUGE_REPLY: {
        std::vector<unsigned char> block(static_cast<std::size_t>(DoorClient::MAX_BLOCK));
        for (int k = 0; k < 3; ++k) setVoidReturn(block.data(), DoorClient::MAX_BLOCK);
        break;
    }
    case M_BLOCK_ECHO: {
        long long n = peekVoidParamLength();
        std::vector<unsigned char> block(n > 0 ? static_cast<std::size_t>(n) : 0);
        int rc = getVoidParam(block.data(), n);
        setReturn(rc);
        if (rc == 0) setVoidReturn(block.data(), n);
        break;
    }
    case M_RETURN_TWICE:
        setReturn(12);
        doorReturn();
        lateStatus = doorReturn();
        break;
    case M_PID: setReturn(static_cast<int>(::getpid())); break;
    case M_CALL_BACK: {
        std::string door;
        getParam(door);
        DoorClient back;
        int status = back.doorClientInit(door.c_str(), 1) == 0 ? 0 : DOORERR_CONNECT;
        int pid = -1;
        if (status == 0) {
            back.setCallTimeout(10000);  // a server that cannot take the call fails the test, not hangs it
            back.setMethodID(M_PID);
            status = back.MakeDoorCall();
            if (status == 0) back.getReturn(pid);
        }
        setReturn(status);
        setReturn(pid);
        break;
    }
    case M_REVOKE:
        if (revokeTarget != nullptr) revokeTarget->doorRevoke();
        setReturn(15);
        break;
    case M_LARGE_REPLY: {
        const std::vector<unsigned char> block(120 * 1024, 0x6c);
        for (int k = 0; k < 2; ++k) setVoidReturn(block.data(), static_cast<long long>(block.size()));
        break;
    }
    case M_SLOW_RESOURCE: {
        int ms = 0;
        getParam(ms);
        std::lock_guard<std::mutex> hold(resource_);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        setReturn(18);
        break;
    }
    case M_IN_CALL:
        setReturn(inCall ? inCall() : -1);
        setReturn(static_cast<int>(::gettid()));
        break;
    default: break;
    }
}

}  // namespace doortest
