// The failover manager client: the SC's role in the failover pair and the
// failover state, from the failover manager (object FOMGR_OBJECT of
// TISD_DOOR, beside its checkpoint service). Binds lazily, so construction
// never fails; each query is one door call, and one object may be shared by
// several threads.
#pragma once

#include "ChkptProxy.h"
#include "DoorBinding.h"
#include "hux.h"

namespace fmshare {
// The failover state of the pair.
enum FailoverState_t : int { ACTIVATING = 0, ACTIVE = 1, DISABLED = 2, FAILED = 3 };
}  // namespace fmshare

// Results of the role and state queries (the failover manager's result
// codes, ChkptProxy.h), with the meaning they have for these queries:
// The manager runs without a peer (a single SC): it answers no role, and
// its callers take this SC as main.
constexpr HUXCLIErrCode FOMGR_NO_PEER = static_cast<HUXCLIErrCode>(10);

class FailoverMgrProxy {
public:
    static constexpr unsigned FOMGR_OBJECT = 0;
    enum Method : unsigned { GET_ROLE = 0, GET_FAILOVER_STATE = 1 };

    // A null door means TISD_DOOR as it is at the time of the first call.
    explicit FailoverMgrProxy(const char* door = nullptr);
    ~FailoverMgrProxy();

    // Each writes the value and the manager's secondary error code when the
    // manager answered (the value only on result 0); on a door failure both
    // outputs are left untouched.
    HUXCLIErrCode getRole(hux::RoleType& role, int& secondary);
    HUXCLIErrCode getFailoverState(fmshare::FailoverState_t& state, int& secondary);

private:
    HUXCLIErrCode query(unsigned method, int& value, int& secondary);

    const char* door_;
    DoorBinding binding_{FOMGR_OBJECT};
};
