// DoorService accessors: each acts on the request the calling thread serves.
#include "DoorService.h"

#include <cerrno>

#include "DoorServerCall.h"
#include "HUXComponent.h"

namespace {
// One slot per thread lets several threads serve calls at once without a lock and without seeing
// each other's request. The slot only borrows the object, so it has to be cleared before that
// object goes away.
thread_local DoorServerCall* tlsCall = nullptr;

// Credentials reported outside a call: nobody.
const door_cred_t kNoCred{static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1};

// The type of out selects the get() overload. Unlike writeReturn(), this does not look at
// returned, so parameters can still be read after doorReturn().
template <class T>
int readParam(T& out) {
    DoorServerCall* c = tlsCall;
    if (c == nullptr) return DOORERR_NOT_IN_CALL;
    return c->request->get(out);
}

// Runs put only while the reply is still open: once doorReturn() has marked the call, later values
// are refused instead of being added to a reply already handed to send.
template <class F>
int writeReturn(F&& put) {
    DoorServerCall* c = tlsCall;
    if (c == nullptr || c->returned) return DOORERR_NOT_IN_CALL;
    return put(*c->reply);
}
}  // namespace

DoorServerCall* currentDoorCall() { return tlsCall; }
void setCurrentDoorCall(DoorServerCall* call) { tlsCall = call; }

// Reports failure through -1 and errno, unlike the accessors below, which return a door status. On
// failure *cred is left untouched.
int door_cred(door_cred_t* cred) {
    DoorServerCall* c = tlsCall;
    if (c == nullptr || cred == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *cred = c->cred;
    return 0;
}

DoorService::DoorService() = default;
DoorService::~DoorService() = default;

bool DoorService::admitCaller(const door_cred_t&, unsigned) const { return true; }

std::uint64_t DoorService::resourceKey(unsigned) { return 0; }

// 0 is also the default in DoorServerCall, so a 0 does not prove that the thread is outside a
// call.
unsigned DoorService::getMethodID() const { return tlsCall ? tlsCall->methodId : 0; }
unsigned DoorService::getObjectID() const { return tlsCall ? tlsCall->objectId : 0; }
// The reference points into the current call, so copy the value if it must outlive that call.
const door_cred_t& DoorService::getCallerCred() const { return tlsCall ? tlsCall->cred : kNoCred; }

int DoorService::getParam(int& out) { return readParam(out); }
int DoorService::getParam(unsigned& out) { return readParam(out); }
int DoorService::getParam(unsigned char& out) { return readParam(out); }
int DoorService::getParam(char& out) { return readParam(out); }
int DoorService::getParam(long long& out) { return readParam(out); }
int DoorService::getParam(unsigned long long& out) { return readParam(out); }
int DoorService::getParam(double& out) { return readParam(out); }
int DoorService::getParam(std::string& out) { return readParam(out); }
int DoorService::getParam(HUXComponent& out) { return readParam(out); }

int DoorService::getVoidParam(void* buffer, long long length) {
    DoorServerCall* c = tlsCall;
    if (c == nullptr) return DOORERR_NOT_IN_CALL;
    return c->request->getBlock(buffer, length);
}

// -1 keeps "no call" apart from a block of length 0.
long long DoorService::peekVoidParamLength() const { return tlsCall ? tlsCall->request->peekBlockLength() : -1; }
int DoorService::getNumParams() const { return tlsCall ? tlsCall->request->remaining() : 0; }

// The argument's static type picks the wire type: setReturn(5) uses putInt32, setReturn(5u)
// putUint32 and setReturn('5') putChar. A plain long matches no overload exactly and is ambiguous,
// so cast it.
int DoorService::setReturn(int v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putInt32(v); }); }
int DoorService::setReturn(unsigned v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putUint32(v); }); }
int DoorService::setReturn(unsigned char v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putUint8(v); }); }
int DoorService::setReturn(char v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putChar(v); }); }
int DoorService::setReturn(long long v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putInt64(v); }); }
int DoorService::setReturn(unsigned long long v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putUint64(v); }); }
int DoorService::setReturn(double v) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putDouble(v); }); }
int DoorService::setReturn(const char* s) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putString(s); }); }
int DoorService::setReturn(const std::string& s) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putString(s); }); }
int DoorService::setReturn(const HUXComponent& c) { return writeReturn([&](doorwire::ValueWriter& w) { return w.putComponent(c); }); }
int DoorService::setVoidReturn(const void* buffer, long long length) {
    return writeReturn([&](doorwire::ValueWriter& w) { return w.putBlock(buffer, length); });
}

int DoorService::doorReturn() {
    DoorServerCall* c = tlsCall;
    if (c == nullptr || c->returned) return DOORERR_NOT_IN_CALL;
    // Set before sending, so a failed send is not retried: a second doorReturn() gets
    // DOORERR_NOT_IN_CALL.
    c->returned = true;
    return c->send();
}
