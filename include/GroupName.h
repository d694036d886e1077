// The group-name lookup: which operating-system group holds a role of
// RoleNames.h. The groups come from the platform's group file, lines of
//     ROLE-NAME GROUP-NAME
// with '#' comments and blank lines ignored; a role without a line has no
// group, and so no user holds it.
#pragma once

#include <string>

// Where the group file is; compiled in, changed only by the program itself
// (never from the environment, since the file decides rights).
const char* platformGroupFile();
void setPlatformGroupFile(const char* path);

// 0 with `group` set to the group configured for `role` (a role name, as
// text); non-zero when the role is unknown, has no line, or the file cannot
// be read (then `group` is untouched).
int getGroupName(const char* role, std::string& group);
