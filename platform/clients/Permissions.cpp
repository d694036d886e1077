// Permission checks by group membership. The user and group databases are
// read with the re-entrant calls, so the checks may run on any thread.
#include "Permissions.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "GroupName.h"
#include "MsgIds.h"
#include "RoleNames.h"

namespace {

long bufferSize(int name) {
    long n = sysconf(name);
    // sysconf gives -1 when the system sets no limit, so a fixed starting size stands in; the
    // callers grow it when needed.
    return n > 0 ? n : 16384;
}

bool groupId(const std::string& name, gid_t& gid) {
    std::vector<char> buf(static_cast<std::size_t>(bufferSize(_SC_GETGR_R_SIZE_MAX)));
    group entry{};
    group* found = nullptr;
    for (;;) {
        int rc = getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. From 16384 bytes the buffer doubles six times to
        // 1048576, after which ERANGE falls through to the failure return.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A return of 0 with a null found means that no such group exists, which is no system
        // error but still gives no id.
        if (rc != 0 || found == nullptr) return false;
        gid = entry.gr_gid;
        return true;
    }
}

bool userInGroup(int uid, gid_t gid) {
    // Checked before the cast, since uid_t is unsigned and -1 would turn into a very large user
    // id.
    if (uid < 0) return false;
    std::vector<char> buf(static_cast<std::size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(static_cast<uid_t>(uid), &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return false;
        break;
    }
    // The primary group comes from the passwd entry itself, so a match here saves the group list
    // lookup.
    if (entry.pw_gid == gid) return true;
    std::vector<gid_t> groups(32);
    int n = static_cast<int>(groups.size());
    while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &n) < 0) {
        // A negative return puts the needed count in n. With 40 groups n goes from 32 to 40 and
        // the second try fits. A count that did not grow would loop forever, so it ends the
        // search, as does one above 65536.
        if (n <= static_cast<int>(groups.size()) || n > 65536) return false;
        groups.resize(static_cast<std::size_t>(n));
    }
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

int holdsRole(int uid, const char* role) {
    std::string name;
    gid_t gid = 0;
    // An unreadable group file, an unlisted role and an unknown group all deny, so a broken setup
    // never grants a role.
    if (getGroupName(role, name) != 0 || !groupId(name, gid)) return INVALID_PERMISSIONS;
    return userInGroup(uid, gid) ? 0 : INVALID_PERMISSIONS;
}

int holdsDomainRole(int uid, int domain, const char* const* roles) {
    // The domain indexes the name array, so it must be in range before the lookup.
    if (domain < 0 || domain >= PLATFORM_DOMAIN_COUNT) return INVALID_PERMISSIONS;
    return holdsRole(uid, roles[domain]);
}

}  // namespace

int checkPlatAdminPermissions(int uid) { return holdsRole(uid, PLATFORM_ADMIN_NAME); }
int checkPlatOperPermissions(int uid) { return holdsRole(uid, PLATFORM_OPER_NAME); }
int checkPlatServicePermissions(int uid) { return holdsRole(uid, PLATFORM_SVC_NAME); }
int checkDomainAdminPermissions(int uid, int domain) { return holdsDomainRole(uid, domain, DOMAIN_ADMIN_NAMES); }
int checkDomainReconfigPermissions(int uid, int domain) {
    return holdsDomainRole(uid, domain, DOMAIN_RECONFIG_NAMES);
}
