// System board queries: one SystemBoardProxy made for the call, named by the
// caller's two words.
#include "SystemBoardProxy.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// T is what the proxy method writes, and convert turns it into the caller's int. One template can
// thus serve plain ints, enums and the bitset.
template <class T, class Convert>
int boardQuery(const kvx_SystemBoard* board, int* out, int defaultValue,
               int (SystemBoardProxy::*method)(T&) const, Convert convert) {
    if (board == nullptr || out == nullptr) return 0;
    *out = defaultValue;
    // The default is already stored by now, so a query that fails leaves 0 or -1 in *out,
    // whichever the caller chose.
    return guarded([&] {
        T v{};
        {
            // The inner block destroys the proxy before the result is converted and stored; v is
            // declared outside it to outlive the proxy.
            SystemBoardProxy proxy(static_cast<unsigned>(board->word0), static_cast<unsigned>(board->word1));
            if ((proxy.*method)(v) != 0) return false;
        }
        *out = convert(v);
        return true;
    });
}

int asInt(int v) { return v; }

}  // namespace
}  // namespace kvx

extern "C" {

int kvx_getSysBrdState(const kvx_SystemBoard* board, int* state) {
    const kvx::QueryLimit limit;
    return kvx::boardQuery<hux::BoardState_t>(board, state, 0, &SystemBoardProxy::getBrdState,
                                              [](hux::BoardState_t s) { return static_cast<int>(s); });
}

int kvx_getSysBrdDomainAssigned(const kvx_SystemBoard* board, int* domain) {
    const kvx::QueryLimit limit;
    return kvx::boardQuery<int>(board, domain, -1, &SystemBoardProxy::getDomainAssigned, kvx::asInt);
}

// The default of -1 can't be mistaken for a mask: 18 bits give at most 262143, and an empty set
// gives 0.
int kvx_getSysBrdABLState(const kvx_SystemBoard* board, int* mask) {
    const kvx::QueryLimit limit;
    return kvx::boardQuery<std::bitset<18>>(board, mask, -1, &SystemBoardProxy::getABLState,
                                            [](const std::bitset<18>& set) {
                                                int m = 0;
                                                // Bit i of the set becomes bit i of the int: with 0
                                                // and 3 set, m is 1 + 8 = 9.
                                                for (std::size_t i = 0; i < set.size(); ++i)
                                                    if (set.test(i)) m |= 1 << i;
                                                return m;
                                            });
}

// A failed query leaves 0 here, not -1, so callers should go by the return value.
int kvx_getSysBrdTestStatus(const kvx_SystemBoard* board, int* status) {
    const kvx::QueryLimit limit;
    return kvx::boardQuery<hux::BoardTestStatus_t>(board, status, 0, &SystemBoardProxy::getTestStatus,
                                                   [](hux::BoardTestStatus_t s) { return static_cast<int>(s); });
}

int kvx_getSysBrdTestLevel(const kvx_SystemBoard* board, int* level) {
    const kvx::QueryLimit limit;
    return kvx::boardQuery<int>(board, level, -1, &SystemBoardProxy::getTestLevel, kvx::asInt);
}

}  // extern "C"
