// The resource lock client.
#include "ResourceProxy.h"

#include <pthread.h>

#include "DoorStatus.h"

ResourceProxy::ResourceProxy(unsigned resource, const char* door, int /*flags*/)
    : resource_(resource), door_(door != nullptr ? door : "") {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result is ignored: a daemon that is not up yet does not stop construction, and each
    // later call tries again.
    ensureBound();
}

int ResourceProxy::ensureBound() {
    // The caller must hold mutex_, as this tests and then changes the shared client.
    if (client_.isBound()) return 0;
    if (client_.doorClientInit(door_.c_str(), resource_, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR) != 0)
        return DOORERR_NOT_BOUND;
    return 0;
}

// One call: the optional int argument, the caller's thread id; the reply is
// the optional int value, then the daemon's result.
int ResourceProxy::call(unsigned method, const int* arg, int* out) {
    // Covers request and reply together, as both live in the one client. Code that holds it must
    // not use call(), because std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (int st = ensureBound(); st != 0) return st;
    client_.setMethodID(method);
    if (arg != nullptr) client_.setParam(*arg);
    client_.setParam(static_cast<unsigned>(pthread_self()));
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int value = 0;
    if (out != nullptr) {
        // The value comes before the result, so it has to be read even when the daemon refused;
        // otherwise the next read would take the value for the result.
        if (int st = client_.getReturn(value); st != 0) return st;
    }
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    // Kept in a local until the result is known, so a refused query leaves the caller's variable
    // alone.
    if (result == 0 && out != nullptr) *out = value;
    return result;
}

int ResourceProxy::registerClient(int mode, int timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (int st = ensureBound(); st != 0) return st;
    // Sends two ints where call() has room for one, so the exchange is written out here. The order
    // is mode, timeout, thread id.
    client_.setMethodID(RESOURCE_REGISTER_CLIENT);
    client_.setParam(mode);
    client_.setParam(timeout);
    client_.setParam(static_cast<unsigned>(pthread_self()));
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    return result;
}

// In the calls below the first pointer is what is sent and the second what is fetched; null leaves
// that part out of the exchange.
int ResourceProxy::unregisterClient() { return call(RESOURCE_UNREGISTER_CLIENT, nullptr, nullptr); }
int ResourceProxy::getLockMode(int& mode) { return call(RESOURCE_GET_LOCK_MODE, nullptr, &mode); }
int ResourceProxy::setLockMode(int mode) { return call(RESOURCE_SET_LOCK_MODE, &mode, nullptr); }
int ResourceProxy::getTimeout(int& timeout) { return call(RESOURCE_GET_TIMEOUT, nullptr, &timeout); }
int ResourceProxy::setTimeout(int timeout) { return call(RESOURCE_SET_TIMEOUT, &timeout, nullptr); }
