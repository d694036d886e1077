// Raw register bus access. Every reply carries, after the result, a log
// flag and, when the flag is 0, a whole log record of the daemon's, which is
// written to this process's log.
#include "RegBusProxy.h"

#include "MsgLib.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {

// Takes the log flag and, when it is 0, the record that follows it. A record
// that cannot be taken whole is not logged; what the record says is checked
// by logMsgFromParts, which trusts none of it.
struct ForwardLogRecord {
    void operator()(const DoorClient& c) const {
        int flag = 0;
        if (c.getReturn(flag) != 0 || flag != 0) return;
        MsgParts_t record;
        if (c.getVoidReturn(&record, static_cast<long long>(sizeof record)) != 0) return;
        logMsgFromParts(&record);
    }
};

template <class... Req, class... Rep>
int logged(const DoorClient& c, unsigned method, const std::tuple<Req...>& request, const std::tuple<Rep...>& reply) {
    return call(c, method, request, reply, Order::ValuesThenResult, ForwardLogRecord{});
}

}  // namespace

RegBusProxy::RegBusProxy(unsigned id, const char* door, char*) {
    bindProxy(*this, "RegBusProxy", id, id == 587 || id == 588, door, BindReport::Result);
}

RegBusProxy::~RegBusProxy() = default;

int RegBusProxy::getByte(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                         unsigned char& value, int last) const {
    return logged(*this, 0, send(a, b, c, d, e, bus, last, thread), take(out(value)));
}

int RegBusProxy::setByte(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                         const unsigned char value, int last) const {
    return logged(*this, 1, send(a, b, c, d, e, bus, value, last, thread), take());
}

// The last parameter travels before the count.
int RegBusProxy::getBytes(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                          unsigned char* buffer, unsigned count, int last) const {
    if (!blockArgsValid(buffer, count)) return PASSED_WRONG_PARAM;
    return logged(*this, 2, send(a, b, c, d, e, bus, last, count, thread), take(outBlock(buffer, count)));
}

// The count and the bytes travel before the last parameter.
int RegBusProxy::setBytes(unsigned a, unsigned char b, unsigned char c, char d, int e, jtnm_t bus,
                          const unsigned char* buffer, unsigned count, int last) const {
    if (!blockArgsValid(buffer, count)) return PASSED_WRONG_PARAM;
    return logged(*this, 3, send(a, b, c, d, e, bus, count, inBlock(buffer, count), last, thread), take());
}

int RegBusProxy::setTimeout(long long timeout) { return logged(*this, 4, send(timeout), take()); }

int RegBusProxy::getTimeout(long long& timeout) { return logged(*this, 5, send(), take(out(timeout))); }
