// The one door call that every proxy method makes, written once: set the
// method id, send the request values in order, call, take the reply values
// in order into the caller's outputs, take the result.
//
//   return proxycall::call(*this, 0, proxycall::send(offset, length, proxycall::thread),
//                          proxycall::take(proxycall::outBlock(buffer, length)));
//
// Enumerations travel as int in both directions. A request value the door
// client refuses ends the method with that status before anything is sent.
// A failed door call returns its status with every output untouched. A reply
// value that cannot be taken (missing, of another type, a block of another
// length) leaves its output untouched, no later value is taken, and the
// method returns that fetch's status, so a reply that could not be decoded
// is never reported as success.
//
// Where the result stands in the reply is the method's reply order: after
// the values (most methods), before them (values stored whatever the
// result), or before them with the values sent only on a zero result.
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

// A component descriptor sent as the door client marshals it.
struct InComponent {
    const HUXComponent* component;
};
inline InComponent component(const HUXComponent& c) { return {&c}; }

// The wire type of a value: an enumeration travels as int.
template <class T>
using WireOf = std::conditional_t<std::is_enum_v<T>, int, T>;

// One output of the caller, taken from the reply as a value of type W and
// stored only when that fetch succeeded.
template <class T, class W>
struct Out {
    T* target;
};
template <class T>
Out<T, WireOf<T>> out(T& v) {
    return {&v};
}
// An output taken as another wire type (an enumeration sent as unsigned).
template <class W, class T>
Out<T, W> outAs(T& v) {
    return {&v};
}
// A bool output taken as an int: true when non-zero.
inline Out<bool, int> outFlag(bool& v) { return {&v}; }

// A request value sent as another wire type (an enumeration as unsigned).
template <class W, class T>
W as(T v) {
    return static_cast<W>(v);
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
inline int sendOne(const DoorClient& c, InComponent d) { return c.setParam(*d.component); }
template <class T>
int sendOne(const DoorClient& c, const T& v) {
    return c.setParam(static_cast<WireOf<T>>(v));
}

inline int takeOne(const DoorClient& c, OutBlock b) { return c.getVoidReturn(b.data, b.length); }
template <class T, class W>
int takeOne(const DoorClient& c, Out<T, W> o) {
    W v{};
    int st = c.getReturn(v);
    if (st == 0) *o.target = static_cast<T>(v);
    return st;
}

// Where the result stands in the reply.
enum class Order {
    ValuesThenResult,      // the values, then the result
    ResultThenValues,      // the result, then the values, stored whatever it says
    ResultThenValuesIfOk,  // the result; the values follow only when it is 0
};

namespace detail {

// Sends the method id and the request values and makes the call: 0 when the
// reply can be taken, else the first failing status.
template <class... Req>
int request(const DoorClient& c, unsigned method, const std::tuple<Req...>& values) {
    int status = c.setMethodID(method);
    std::apply(
        [&](const auto&... v) {
            ((status = status != 0 ? status : sendOne(c, v)), ...);
        },
        values);
    return status != 0 ? status : c.MakeDoorCall();
}

// Takes the reply values in order, stopping at the first that fails.
template <class... Rep>
int takeAll(const DoorClient& c, const std::tuple<Rep...>& outs) {
    int status = 0;
    std::apply([&](const auto&... o) { ((status = status != 0 ? status : takeOne(c, o)), ...); }, outs);
    return status;
}

}  // namespace detail

// After the result was taken: nothing more in the reply.
struct NoTail {
    void operator()(const DoorClient&) const {}
};

// The whole call: the door status of a refused value or of a failed call,
// the status of the first reply value that could not be taken, or the
// daemon's result. `tail` takes what the reply carries after the result and
// the values (the raw bus's log record); it cannot change what is returned.
template <class... Req, class... Rep, class Tail = NoTail>
int call(const DoorClient& c, unsigned method, const std::tuple<Req...>& request,
         const std::tuple<Rep...>& reply, Order order = Order::ValuesThenResult, Tail tail = {}) {
    int status = detail::request(c, method, request);
    if (status != 0) return status;
    int result = 0;
    if (order == Order::ValuesThenResult) {
        status = detail::takeAll(c, reply);
        if (status == 0) status = c.getReturn(result);
    } else {
        status = c.getReturn(result);
        if (status != 0) return status;
        if (order == Order::ResultThenValuesIfOk && result != 0) return result;
        status = detail::takeAll(c, reply);
    }
    if (status != 0) return status;
    tail(c);
    return result;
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
