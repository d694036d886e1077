// Per-domain queries: one DomainProxy (or, for the external host name, one
// YeldServiceProxy) made for the call, and the domain display functions.
#include <cstring>

#include "DomainDisplay.h"
#include "DomainID.h"
#include "DomainProxy.h"
#include "YeldServiceProxy.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// kvx_DomainID puts this in the output before it asks, so it still stands there after a failed
// lookup.
constexpr int NO_DOMAIN = 18;
// The position reported when the keyswitch could not be read.
constexpr int KEYSWITCH_DEFAULT = 5;

// Bit i of the mask for position i of the board set.
int boardMask(const std::bitset<18>& set) {
    int mask = 0;
    // The highest bit is 17, which fits an int well below its sign bit. A set with positions 0, 3
    // and 17 gives 1 + 8 + 131072 = 131081.
    for (std::size_t i = 0; i < set.size(); ++i)
        if (set.test(i)) mask |= 1 << i;
    return mask;
}

// Takes the getter as a member pointer, so the five domain text queries share one body. The proxy
// is a temporary that lives just long enough for the one call, and the getter's result goes back
// to textQuery.
template <class Method>
int domainText(unsigned domain, char** out, Method method) {
    return textQuery(out, [&](std::string& text) { return (DomainProxy(domain).*method)(text); });
}

// Clears both words first and fills them only after a zero result. A failed query thus leaves 0
// and 0, and callers should go by the return value rather than by the words.
template <class Method>
int domainBoard(unsigned domain, kvx_SystemBoard* board, Method method) {
    if (board == nullptr) return 0;
    board->word0 = 0;
    board->word1 = 0;
    return guarded([&] {
        hux::SystemBoard_t b;
        if ((DomainProxy(domain).*method)(b) != 0) return false;
        board->word0 = b.first;
        board->word1 = b.second;
        return true;
    });
}

// The two masks are written only when the service answered, so a failed
// call never passes on sets the service left half filled.
template <class Method>
int domainSets(unsigned domain, int* first, int* second, Method method) {
    if (first == nullptr || second == nullptr) return 0;
    *first = 0;
    *second = 0;
    return guarded([&] {
        // The getter fills these locals, not the caller's masks, which is what keeps a partly
        // filled set from getting out.
        std::bitset<18> a, b;
        if ((DomainProxy(domain).*method)(a, b) != 0) return false;
        *first = boardMask(a);
        *second = boardMask(b);
        return true;
    });
}

}  // namespace
}  // namespace kvx

extern "C" {

int kvx_DomainID(const char* designation, int* domain) {
    const kvx::QueryLimit limit;
    // Null arguments are refused before the first write, so the output is not touched at all in
    // that case.
    if (designation == nullptr || domain == nullptr) return 0;
    *domain = kvx::NO_DOMAIN;
    return kvx::guarded([&] {
        int d = 0;
        if (DomainID(designation, d) != 0) return false;
        *domain = d;
        return true;
    });
}

int kvx_getDomainExternalHostName(unsigned domain, char** name) {
    const kvx::QueryLimit limit;
    return kvx::textQuery(name, [&](std::string& text) {
        // This name comes from the YeldServiceProxy, not the DomainProxy, so it cannot go through
        // domainText.
        return YeldServiceProxy(static_cast<hux::DomainID_t>(domain)).getHostname(text);
    });
}

int kvx_getDomainTag(unsigned domain, char** tag) {
    const kvx::QueryLimit limit;
    return kvx::domainText(domain, tag, &DomainProxy::getTag);
}
int kvx_getDomainInternalHostName(unsigned domain, char** name) {
    const kvx::QueryLimit limit;
    return kvx::domainText(domain, name, &DomainProxy::getHostName);
}
int kvx_getDomainInternalIPAddress(unsigned domain, char** address) {
    const kvx::QueryLimit limit;
    return kvx::domainText(domain, address, &DomainProxy::getIPHostAddress);
}
int kvx_getDomainOSVersion(unsigned domain, char** version) {
    const kvx::QueryLimit limit;
    return kvx::domainText(domain, version, &DomainProxy::getOSVersion);
}
int kvx_getDomainOSType(unsigned domain, char** type) {
    const kvx::QueryLimit limit;
    return kvx::domainText(domain, type, &DomainProxy::getOSType);
}

int kvx_getDomainGoldenSRAM(unsigned domain, kvx_SystemBoard* board) {
    const kvx::QueryLimit limit;
    return kvx::domainBoard(domain, board, &DomainProxy::getGoldenSRAM);
}
int kvx_getDomainActiveEthernet(unsigned domain, kvx_SystemBoard* board) {
    const kvx::QueryLimit limit;
    return kvx::domainBoard(domain, board, &DomainProxy::getActiveEthernet);
}

int kvx_getDomainABL(unsigned domain, int* first, int* second) {
    const kvx::QueryLimit limit;
    return kvx::domainSets(domain, first, second, &DomainProxy::getABL);
}
int kvx_getDomainAssignedBoards(unsigned domain, int* first, int* second) {
    const kvx::QueryLimit limit;
    return kvx::domainSets(domain, first, second, &DomainProxy::getAssignedBoards);
}
int kvx_getDomainActiveBoards(unsigned domain, int* first, int* second) {
    const kvx::QueryLimit limit;
    return kvx::domainSets(domain, first, second, &DomainProxy::getActiveBoards);
}

int kvx_getDomainKeyswitch(unsigned domain, int* position) {
    const kvx::QueryLimit limit;
    if (position == nullptr) return 0;
    *position = kvx::KEYSWITCH_DEFAULT;
    return kvx::guarded([&] {
        // A local takes the answer, so a failed read leaves the default of 5 in the output.
        hux::KeyswitchPosition_t p{};
        if (DomainProxy(domain).getKeyswitch(p) != 0) return false;
        *position = static_cast<int>(p);
        return true;
    });
}

// Read into a value of the library's own, so a failed call leaves the default.
int kvx_getDomainCreationTime(unsigned domain, long* created) {
    const kvx::QueryLimit limit;
    if (created == nullptr) return 0;
    *created = 0;
    return kvx::guarded([&] {
        long t = 0;
        if (DomainProxy(domain).getCreationTime(t) != 0) return false;
        *created = t;
        return true;
    });
}

int kvx_getDomainStateStr(int state, char** text) {
    const kvx::QueryLimit limit;
    if (text == nullptr) return 0;
    // The state number is cast without a range check here, and the outcome rests on copyString
    // alone. No default is put into *text beforehand.
    return kvx::guarded([&] {
        std::string t;
        getDomainStateStr(static_cast<ShowDomainsState>(state), t);
        return kvx::copyString(t, text);
    });
}

// Writes info and error only after the gathering and all three copies have succeeded, so any
// failure leaves both as the caller passed them. On success the three texts are separate
// allocations that pass to the caller.
int kvx_gatherDomainInfo(unsigned domain, kvx_ShowDomainInfo* info, kvx_ShowDomainError* error) {
    const kvx::QueryLimit limit;
    if (info == nullptr || error == nullptr) return 0;
    return kvx::guarded([&] {
        ShowDomainInfo i;
        ShowDomainError e;
        if (gatherDomainInfo(domain, i, e) != 0) return false;
        // Starting from null makes the cleanup below simple: if the second copy fails, the first
        // is freed, the third slot is still null, and free ignores null.
        char* copies[3] = {nullptr, nullptr, nullptr};
        const std::string* texts[3] = {&i.tag, &i.hostName, &i.osType};
        for (int k = 0; k < 3; ++k) {
            if (!kvx::copyString(*texts[k], &copies[k])) {
                for (char* c : copies) std::free(c);
                return false;
            }
        }
        info->first = i.domain;
        info->text1 = copies[0];
        info->text2 = copies[1];
        info->text3 = copies[2];
        info->last = i.state;
        error->word0 = e.code;
        error->word1 = e.detail;
        return true;
    });
}

int kvx_interpretDomainSignature(const kvx_sig_state* signature, int* state) {
    const kvx::QueryLimit limit;
    if (signature == nullptr || state == nullptr) return 0;
    return kvx::guarded([&] {
        sig_state_t sig;
        // The size is that of the destination, so the caller's bytes array must be at least as
        // long as sig_state_t's.
        std::memcpy(sig.bytes, signature->bytes, sizeof sig.bytes);
        ShowDomainsState s{};
        // On a nonzero result *state keeps its old value, as no default is set in this function.
        if (interpretDomainSignature(sig, s) != 0) return false;
        *state = static_cast<int>(s);
        return true;
    });
}

}  // extern "C"
