// The platform's permission checks: a user holds a role when the user is a
// member (primary or supplementary) of the group that the group file names
// for it (GroupName.h). Each check returns 0 when the right is held, else
// INVALID_PERMISSIONS (also for an unknown user, an unknown domain or a
// group file that names no group).
#pragma once

int checkPlatAdminPermissions(int uid);
int checkPlatOperPermissions(int uid);
int checkPlatServicePermissions(int uid);
// The domain checks take the user id and the domain number (0 to 17).
int checkDomainAdminPermissions(int uid, int domain);
int checkDomainReconfigPermissions(int uid, int domain);
