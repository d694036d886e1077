/*
 * Turns one incoming checkpoint request into one call on the store and one reply. The dispatcher
 * takes the application name off the request first, then picks a handler by method number; each
 * handler reads its own values in the order they were sent, so that order is part of the protocol.
 * A reply begins with a status int, and an id, a count or raw bytes follow only on success.
 * Refusals go through one helper that sets the status alone.
 */
#include "ChkptService.h"

#include <vector>

void ChkptService::refuse(int rc) { setReturn(rc); }

void ChkptService::methodDispatch() {
    std::string app;
    if (getParam(app) != 0) {
        refuse(HUXERR_INVAL);
        return;
    }
    switch (getMethodID()) {
        case ChkptProxy::M_INIT: init(app); break;
        case ChkptProxy::M_OPEN_DYN: openDyn(app); break;
        case ChkptProxy::M_WRITE: write(app); break;
        case ChkptProxy::M_READ: read(app); break;
        case ChkptProxy::M_CLOSE: close(app); break;
        case ChkptProxy::M_LIST: list(app); break;
        default: refuse(HUXERR_INVAL); break;
    }
}

void ChkptService::init(const std::string& app) {
    std::string instance;
    int flags = 0;
    // The count is compared with 0 after the reads, so a request with values left over is refused
    // just like one with too few.
    if (getParam(instance) != 0 || getParam(flags) != 0 || getNumParams() != 0)
        return refuse(HUXERR_INVAL);
    setReturn(store_.init(app, instance, flags));
}

void ChkptService::openDyn(const std::string& app) {
    int key = 0, priority = 0;
    if (getParam(key) != 0 || getParam(priority) != 0 || getNumParams() != 0)
        return refuse(HUXERR_INVAL);
    int id = -1;
    const int rc = store_.openDyn(app, key, priority, id);
    setReturn(rc);
    // A successful open answers with two ints, the status and then the id; a failed one answers
    // with the status only, so id -1 is not sent.
    if (rc == HUXERR_OK)
        setReturn(id);
}

void ChkptService::write(const std::string& app) {
    int id = 0;
    if (getParam(id) != 0)
        return refuse(HUXERR_INVAL);
    // The length is checked before the buffer is allocated: a negative value cast to size_t would
    // ask for a huge vector.
    const long long length = peekVoidParamLength();
    if (length < 0)
        return refuse(HUXERR_INVAL);
    if (length > static_cast<long long>(ChkptProxy::MAX_RECORD))
        return refuse(HUXERR_TOOBIG);
    // The extra byte gives a zero-length record a real buffer to point to; only `length` bytes are
    // passed on to the store.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length) + 1);
    if (getVoidParam(data.data(), length) != 0 || getNumParams() != 0)
        return refuse(HUXERR_INVAL);
    setReturn(store_.write(app, id, data.data(), static_cast<std::size_t>(length)));
}

void ChkptService::read(const std::string& app) {
    int id = 0, length = 0;
    // A negative length must stop here, because the cast below would turn -1 into the largest
    // size_t.
    if (getParam(id) != 0 || getParam(length) != 0 || getNumParams() != 0 || length < 0)
        return refuse(HUXERR_INVAL);
    std::vector<std::uint8_t> out;
    const int rc = store_.read(app, id, static_cast<std::size_t>(length), out);
    setReturn(rc);
    // A successful read of 0 bytes is answered by the status alone.
    if (rc == HUXERR_OK && !out.empty())
        setVoidReturn(out.data(), static_cast<long long>(out.size()));
}

void ChkptService::close(const std::string& app) {
    int id = 0;
    if (getParam(id) != 0 || getNumParams() != 0)
        return refuse(HUXERR_INVAL);
    setReturn(store_.close(app, id));
}

void ChkptService::list(const std::string& app) {
    int key = 0, priority = 0;
    if (getParam(key) != 0 || getParam(priority) != 0 || getNumParams() != 0)
        return refuse(HUXERR_INVAL);
    std::vector<int> ids;
    const int rc = store_.list(app, key, priority, ids);
    if (rc != HUXERR_OK && rc != HUXERR_NOEXIST)
        return refuse(rc);
    // An empty list is an answer, not a failure of the call: the client
    // turns count 0 into HUXERR_NOEXIST.
    setReturn(HUXERR_OK);
    setReturn(static_cast<int>(ids.size()));
    if (!ids.empty()) {
        std::vector<std::uint8_t> raw(ids.size() * 4);
        // Ids travel as 4 bytes each, lowest byte first, whatever the host's byte order: id 258
        // becomes 2, 1, 0, 0.
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (int b = 0; b < 4; ++b)
                raw[4 * i + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(ids[i]) >> (8 * b));
        setVoidReturn(raw.data(), static_cast<long long>(raw.size()));
    }
}
