// A door service: one object on a door. The server calls methodDispatch() on
// one of its threads for every request addressed to the object; during that
// call the accessors below read the request and build the reply of the
// request that this thread serves, so one service may serve many calls at
// once.
#pragma once

#include <cstdint>
#include <string>

#include "DoorIPC.h"
#include "DoorStatus.h"

class HUXComponent;

class DoorService {
public:
    DoorService();
    virtual ~DoorService();
    DoorService(const DoorService&) = delete;
    DoorService& operator=(const DoorService&) = delete;

    // Serves the current request. What it leaves unreplied is answered with
    // the values set so far when it returns.
    virtual void methodDispatch() = 0;

    // Whether a caller may be served by this service at all (checked before
    // methodDispatch); the default admits every local caller.
    virtual bool admitCaller(const door_cred_t& cred, unsigned methodId) const;

    // The resource the current request will wait on (a device, a hardware
    // lock, a container lock), as a key of this service's choosing, or 0
    // for none. Called before methodDispatch with the request's values
    // readable (the reading is undone afterwards; nothing can be replied).
    // Calls of one key are served at most DoorServer::MAX_RESOURCE_CALLS at
    // a time; see DoorServer.h. A call that calls back into its own door
    // for the same resource must not name it: its callee's turn could wait
    // behind the call itself.
    virtual std::uint64_t resourceKey(unsigned methodId);

    unsigned getMethodID() const;
    unsigned getObjectID() const;
    const door_cred_t& getCallerCred() const;

    // Reading the request's values in order: 0, or a door status (wrong
    // type, no value left), and then `out` is untouched.
    int getParam(int& out);
    int getParam(unsigned& out);
    int getParam(unsigned char& out);
    int getParam(char& out);
    int getParam(long long& out);
    int getParam(unsigned long long& out);
    int getParam(double& out);
    int getParam(std::string& out);
    int getParam(HUXComponent& out);
    // Copies a block of exactly `length` bytes; any other length is refused.
    int getVoidParam(void* buffer, long long length);
    // The length of the next request value if it is a block, else -1.
    long long peekVoidParamLength() const;
    // How many request values are left.
    int getNumParams() const;

    // Building the reply in order.
    int setReturn(int v);
    int setReturn(unsigned v);
    int setReturn(unsigned char v);
    int setReturn(char v);
    int setReturn(long long v);
    int setReturn(unsigned long long v);
    int setReturn(double v);
    int setReturn(const char* s);
    int setReturn(const std::string& s);
    int setReturn(const HUXComponent& c);
    int setVoidReturn(const void* buffer, long long length);  // copies at once

    // Sends the reply now; later set calls of this request are refused.
    int doorReturn();
};
