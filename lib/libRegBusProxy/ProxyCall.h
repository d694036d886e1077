// The one door call that every proxy method makes, written once: set the
// method id, send the request values in order, call, take the reply values
// in order into the caller's outputs, take the result last.
//
//   return proxycall::call(*this, 0, proxycall::send(offset, length, proxycall::thread),
//                          proxycall::take(proxycall::outBlock(buffer, length)));
//
// Enumerations travel as int in both directions. A failed door call returns
// its status with every output untouched. A reply value that cannot be taken
// (missing, of another type, a block of another length) leaves its output
// untouched and makes the method return that fetch's status, so a reply that
// could not be decoded is never reported as success.
#pragma once

#include <pthread.h>

#include <tuple>
#include <type_traits>

#include "DoorClient.h"

namespace proxycall {

// The calling thread's id, sent as an unsigned.
struct ThreadId {};
inline constexpr ThreadId thread{};

// A byte block sent from the caller's buffer.
struct InBlock {
    const void* data;
    long long length;
};
inline InBlock inBlock(const void* data, long long length) { return {data, length}; }

// A byte block taken into the caller's buffer; exactly `length` bytes.
struct OutBlock {
    void* data;
    long long length;
};
inline OutBlock outBlock(void* data, long long length) { return {data, length}; }

// One output of the caller.
template <class T>
struct Out {
    T* target;
};
template <class T>
Out<T> out(T& v) {
    return {&v};
}

template <class... V>
std::tuple<V...> send(V... v) {
    return {v...};
}
template <class... O>
std::tuple<O...> take(O... o) {
    return {o...};
}

inline int sendOne(const DoorClient& c, ThreadId) {
    return c.setParam(static_cast<unsigned>(pthread_self()));
}
inline int sendOne(const DoorClient& c, InBlock b) { return c.setVoidParam(b.data, b.length); }
template <class T>
int sendOne(const DoorClient& c, T v) {
    if constexpr (std::is_enum_v<T>) {
        return c.setParam(static_cast<int>(v));
    } else {
        return c.setParam(v);
    }
}

inline int takeOne(const DoorClient& c, OutBlock b) { return c.getVoidReturn(b.data, b.length); }
template <class T>
int takeOne(const DoorClient& c, Out<T> o) {
    if constexpr (std::is_enum_v<T>) {
        int v = 0;
        int st = c.getReturn(v);
        if (st == 0) *o.target = static_cast<T>(v);
        return st;
    } else {
        return c.getReturn(*o.target);
    }
}

// Sends the request and takes the reply; returns the door status of a failed
// call, the status of the first reply value that could not be taken, or the
// daemon's result.
template <class... Req, class... Rep>
int call(const DoorClient& c, unsigned method, const std::tuple<Req...>& request,
         const std::tuple<Rep...>& reply) {
    c.setMethodID(method);
    std::apply([&c](const auto&... v) { (sendOne(c, v), ...); }, request);
    int status = c.MakeDoorCall();
    if (status != 0) return status;
    int failed = 0;
    auto note = [&failed](int st) {
        if (failed == 0 && st != 0) failed = st;
    };
    std::apply([&](const auto&... o) { (note(takeOne(c, o)), ...); }, reply);
    int result = 0;
    note(c.getReturn(result));
    return failed != 0 ? failed : result;
}

// A request with no reply values besides the result.
template <class... Req>
int call(const DoorClient& c, unsigned method, const std::tuple<Req...>& request) {
    return call(c, method, request, std::tuple<>{});
}

// Whether a caller's buffer and length may be used for a block: a negative
// length, or a missing buffer for a non-empty block, is refused before any
// request is sent.
inline bool blockArgsValid(const void* buffer, long long length) {
    return length >= 0 && (buffer != nullptr || length == 0);
}

// Binds a concrete proxy to `door` and `id`, as every constructor does: an
// id the class does not accept is logged (PASSED_WRONG_PARAM with the id) and
// thrown as the negated message id without a binding; a failed binding is
// logged (DOORCLIENTINIT_FAILED with the door and errno, or with the
// binding's result) and thrown as its negated id.
enum class BindReport { Errno, Result };
void bindProxy(DoorClient& self, const char* module, unsigned id, bool accepted, const char* door,
               BindReport report, bool negativeFails = false);

}  // namespace proxycall
