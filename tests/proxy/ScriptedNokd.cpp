/*
 * Serves a door in its own temporary directory and answers requests with values a test chose in
 * advance. The constructor sets up the directory, the server and the object ids; after that
 * methodDispatch reads each request's values through readAny, appends them to the log and returns
 * the scripted reply. The log, the reply and the failure flag share one mutex, so a test can
 * change or read them between or during calls. Tests compare requests as text, built from
 * Val::token and Seen::text, with withThread filling in the thread-dependent part.
 */
#include "ScriptedNokd.h"

#include "HUXComponent.h"

#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "HuxDoors.h"

// The type letter picks the field: signed kinds and characters print i, unsigned kinds print u. A
// character 'A' is held as 65 in i and gives "c65". A type with no case, such as the '?' of an
// unreadable value, gives "?".
std::string Val::token() const {
    switch (type) {
    case 'i':
    case 'c':
    case 'L':
        return std::string(1, type) + std::to_string(i);
    case 'u':
    case 'b':
        return std::string(1, type) + std::to_string(u);
    case 'd': {
        // A stream prints 1.5 as "1.5", where std::to_string would give "1.500000".
        std::ostringstream o;
        o << 'd' << d;
        return o.str();
    }
    case 'S':
        return "S" + s;
    case 'H':
        return "H" + s;
    case 'B': {
        std::string t = "B";
        // Two hex digits and the terminating null.
        char hex[3];
        for (auto b : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            t += hex;
        }
        return t;
    }
    }
    return "?";
}

Val vInt(int v) {
    Val x;
    x.type = 'i';
    x.i = v;
    return x;
}
Val vUns(unsigned v) {
    Val x;
    x.type = 'u';
    x.u = v;
    return x;
}
Val vUChar(unsigned char v) {
    Val x;
    x.type = 'b';
    x.u = v;
    return x;
}
Val vLL(long long v) {
    Val x;
    x.type = 'L';
    x.i = v;
    return x;
}
Val vDouble(double v) {
    Val x;
    x.type = 'd';
    x.d = v;
    return x;
}
Val vStr(const std::string& v) {
    Val x;
    x.type = 'S';
    x.s = v;
    return x;
}
Val vBlock(std::vector<std::uint8_t> v) {
    Val x;
    x.type = 'B';
    x.bytes = std::move(v);
    return x;
}

std::string Seen::text() const {
    std::string t;
    for (const auto& v : values) {
        if (!t.empty()) t += ' ';
        t += v.token();
    }
    return t;
}

// The cast keeps only the low bits of the thread id that fit an unsigned, so the result depends on
// the calling thread.
std::string threadToken() { return "u" + std::to_string(static_cast<unsigned>(pthread_self())); }

// Splits on whitespace, so runs of spaces collapse to one, as in Seen::text. Only a whole token
// "t" is replaced.
std::string withThread(const std::string& expected) {
    std::istringstream in(expected);
    std::string out, tok;
    while (in >> tok) {
        if (!out.empty()) out += ' ';
        out += tok == "t" ? threadToken() : tok;
    }
    return out;
}

ScriptedNokd::ScriptedNokd() {
    char tmpl[] = "/tmp/proxytest-XXXXXX";
    // On failure dir_ stays empty, server_ null and ok_ false, which the destructor copes with.
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    huxSetRuntimeDir(dir_.c_str());
    server_ = std::make_unique<DoorServer>(NOKD_DOOR);
    bool registered = true;
    // The &= does not short-circuit: one refused id makes the result false, but the remaining ids
    // are still registered.
    for (unsigned id : {587u, 588u, 719u}) registered &= server_->registerObj(id, this) == 0;
    for (unsigned id = 591; id <= 648; ++id) registered &= server_->registerObj(id, this) == 0;
    for (unsigned id = 703; id <= 716; ++id) registered &= server_->registerObj(id, this) == 0;
    ok_ = registered && server_->doorCreate() == 0;
}

ScriptedNokd::~ScriptedNokd() {
    // The server goes first, while the directory and the members used by methodDispatch still
    // exist.
    server_.reset();
    if (!dir_.empty()) {
        // With an error code, remove_all reports a failed removal here instead of throwing from
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void ScriptedNokd::script(std::vector<Val> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
}

std::vector<Seen> ScriptedNokd::seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void ScriptedNokd::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}

void ScriptedNokd::failCalls(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = fail;
}

namespace {
// Reads the next request value whatever its type; a failed getParam leaves
// it in place for the next try.
bool readAny(DoorService& sv, Val& v) {
    // Blocks are tried first; a length of 0 is still a block, an empty one.
    long long n = sv.peekVoidParamLength();
    if (n >= 0) {
        v.type = 'B';
        v.bytes.resize(static_cast<std::size_t>(n));
        return sv.getVoidParam(v.bytes.data(), n) == 0;
    }
    int i = 0;
    if (sv.getParam(i) == 0) return (v = vInt(i)), true;
    unsigned u = 0;
    if (sv.getParam(u) == 0) return (v = vUns(u)), true;
    unsigned char b = 0;
    if (sv.getParam(b) == 0) return (v = vUChar(b)), true;
    char c = 0;
    if (sv.getParam(c) == 0) {
        v.type = 'c';
        v.i = c;
        return true;
    }
    long long l = 0;
    if (sv.getParam(l) == 0) return (v = vLL(l)), true;
    double d = 0;
    if (sv.getParam(d) == 0) return (v = vDouble(d)), true;
    std::string s;
    if (sv.getParam(s) == 0) return (v = vStr(s)), true;
    HUXComponent h;
    if (sv.getParam(h) == 0) {
        v.type = 'H';
        v.s = std::to_string(h.getLocation()) + "." + std::to_string(h.getNumber());
        return true;
    }
    return false;
}
}  // namespace

void ScriptedNokd::methodDispatch() {
    Seen s;
    s.object = getObjectID();
    s.method = getMethodID();
    while (getNumParams() > 0) {
        Val v;
        if (!readAny(*this, v)) {
            v.type = '?';
            s.values.push_back(v);
            // The unreadable value is still in place, so looping again would never end.
            break;
        }
        s.values.push_back(v);
    }
    std::vector<Val> reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the failure check, so a call made to fail still shows in seen().
        seen_.push_back(s);
        reply = reply_;
        if (fail_) throw std::runtime_error("scripted failure");
    }
    // The casts select the setReturn overload, and so the type sent. Values of type 'c' or 'H'
    // have no case and are skipped.
    for (const auto& v : reply) {
        switch (v.type) {
        case 'i': setReturn(static_cast<int>(v.i)); break;
        case 'u': setReturn(static_cast<unsigned>(v.u)); break;
        case 'b': setReturn(static_cast<unsigned char>(v.u)); break;
        case 'L': setReturn(v.i); break;
        case 'd': setReturn(v.d); break;
        case 'S': setReturn(v.s); break;
        case 'B': setVoidReturn(v.bytes.data(), static_cast<long long>(v.bytes.size())); break;
        }
    }
}
