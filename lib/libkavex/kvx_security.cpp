// Which group holds a role, and whether a user holds a right.
#include "GroupName.h"
#include "Permissions.h"
#include "RoleNames.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

// The platform's own name pointer of the role whose exported copy is `key`
// (compared by address), or null.
const char* platformRoleName(const char* key) {
    // Matching is by pointer, not by text: a caller's own string that spells the same name matches
    // nothing here and falls through to null.
    if (key == KVX_PLATFORM_ADMIN_NAME) return PLATFORM_ADMIN_NAME;
    if (key == KVX_PLATFORM_OPER_NAME) return PLATFORM_OPER_NAME;
    if (key == KVX_PLATFORM_SVC_NAME) return PLATFORM_SVC_NAME;
    for (int d = 0; d < PLATFORM_DOMAIN_COUNT; ++d) {
        if (key == KVX_DOMAIN_ADMIN_NAMES[d]) return DOMAIN_ADMIN_NAMES[d];
        if (key == KVX_DOMAIN_RECONFIG_NAMES[d]) return DOMAIN_RECONFIG_NAMES[d];
    }
    return nullptr;
}

// The platform checks answer 0 when the right is held, so the comparison with 0 turns that into
// true before guarded sees it.
template <class Check>
int held(Check&& check) {
    return kvx::guarded([&] { return check() == 0; });
}

}  // namespace

extern "C" {

int kvx_getGroupName(const char* key, char** group) {
    const kvx::QueryLimit limit;
    // Both pointers are tested before anything is written through group; after this point *group
    // holds an empty string until a name is copied over it.
    if (key == nullptr || group == nullptr) return 0;
    *group = kvx::emptyString();
    return kvx::guarded([&] {
        const char* role = platformRoleName(key);
        // A key that is none of the exported pointers fails here, before the group lookup is
        // tried.
        if (role == nullptr) return false;
        std::string name;
        // The copy is made only when the lookup returned 0, so a partly filled name from a failed
        // lookup doesn't reach the caller.
        return getGroupName(role, name) == 0 && kvx::copyString(name, group);
    });
}

int kvx_checkPlatAdminPermissions(int uid) {
    const kvx::QueryLimit limit;
    return held([&] { return checkPlatAdminPermissions(uid); });
}
int kvx_checkPlatOperPermissions(int uid) {
    const kvx::QueryLimit limit;
    return held([&] { return checkPlatOperPermissions(uid); });
}
int kvx_checkPlatServicePermissions(int uid) {
    const kvx::QueryLimit limit;
    return held([&] { return checkPlatServicePermissions(uid); });
}
int kvx_checkDomainAdminPermissions(int uid, int domain) {
    const kvx::QueryLimit limit;
    return held([&] { return checkDomainAdminPermissions(uid, domain); });
}
int kvx_checkDomainReconfigPermissions(int uid, int domain) {
    const kvx::QueryLimit limit;
    return held([&] { return checkDomainReconfigPermissions(uid, domain); });
}

}  // extern "C"
