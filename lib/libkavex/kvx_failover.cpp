// The SC's failover role and the failover state, from the failover manager.
#include "kavex.h"
#include "kvx_internal.h"

extern "C" {

const char* kvx_RoleTypeStr[5] = {"UNKNOWN_ROLE", "BECOMING_MAIN", "MAIN", "SPARE", "ERROR"};
const char* kvx_FailoverStateStr[5] = {"ACTIVATING", "ACTIVE", "DISABLED", "FAILED", "ERROR"};
// Shared by both queries below. Each zeroes it before asking the manager, so it describes the
// latest query that passed its null check; a null-pointer call returns earlier and leaves the
// previous value.
int kvx_TisdError = 0;

int kvx_getRole(int* role) {
    const kvx::QueryLimit limit;
    if (role == nullptr) return 0;
    *role = 0;
    kvx_TisdError = 0;
    return kvx::guarded([&] {
        hux::RoleType value = hux::UNKNOWN_ROLE;
        const HUXCLIErrCode rc = kvx::foMgr.getRole(value, kvx_TisdError);
        // Tested before the general rc check, which would otherwise turn this non-zero code into a
        // failure.
        if (rc == FOMGR_NO_PEER) {
            // A manager without a peer: this SC is the main one.
            *role = hux::MAIN;
            return true;
        }
        // A role outside the known range counts as a failure, so *role stays 0.
        if (rc != 0 || value < hux::UNKNOWN_ROLE || value > hux::SPARE) return false;
        *role = value;
        return true;
    });
}

int kvx_getFailoverState(int* state) {
    const kvx::QueryLimit limit;
    if (state == nullptr) return 0;
    *state = 0;
    kvx_TisdError = 0;
    return kvx::guarded([&] {
        fmshare::FailoverState_t value = fmshare::ACTIVATING;
        const HUXCLIErrCode rc = kvx::foMgr.getFailoverState(value, kvx_TisdError);
        // Unlike the role query, a missing peer gets no special treatment here: every non-zero
        // code fails, leaving *state at 0.
        if (rc != 0 || value < fmshare::ACTIVATING || value > fmshare::FAILED) return false;
        *state = value;
        return true;
    });
}

}  // extern "C"
