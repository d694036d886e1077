// The request and reply signatures of every method of the simulated
// hardware access daemon, per kind of hardware object. Written from the
// daemon's side, apart from the proxies, so that a proxy that sends values
// of other types, in another order or of another count is refused.
//
// Request tokens: i int, u unsigned, b unsigned char, c char, L long long,
// d double, H component, t the caller's thread id (unsigned), B a byte block
// whose length is the value just before it, B4/B2 a block of that fixed size.
// Reply tokens: as above, where B is a block of the length the request
// asked for (its last value before the thread id); the int result is added
// as the reply order says.
#pragma once

#include <string>
#include <vector>

namespace platsim {

enum class ReplyOrder {
    VALUES_THEN_RESULT,    // the reply values, then the result
    RESULT_THEN_VALUES,    // the result, then the reply values
    RESULT_THEN_IF_OK,     // the result, then the reply values only when it is 0
    VALUES_RESULT_LOGFLAG, // the reply values, the result, then the log flag (raw bus)
};

struct MethodSig {
    unsigned id;
    const char* name;
    const char* request;
    const char* reply;
    ReplyOrder order = ReplyOrder::VALUES_THEN_RESULT;
};

enum class ObjectKind { NONE, REGBUS, DEVPRESENT, SC, CSB, EXP, SLOT0, SLOT1, FANTRAY, BULKPOWER, RESOURCE };

// The kind of a hardware object id.
ObjectKind objectKind(unsigned object);
const char* objectKindName(ObjectKind kind);
// Every hardware object id the daemon serves.
std::vector<unsigned> allObjects();

// The signature of `method` on `object` (its class's, else its bases'),
// or nullptr when the object does not answer it.
const MethodSig* findSignature(unsigned object, unsigned method);
// The same by the method's name.
const MethodSig* findSignatureByName(unsigned object, const std::string& name);

// The request's type letters as the door carries them ("t" is "u",
// "B4" is "B").
std::string requestTypes(const MethodSig& sig);
// The tokens of a signature string.
std::vector<std::string> sigTokens(const char* sig);

}  // namespace platsim
