// The names of the platform's operator roles: the platform administrator,
// operator and service roles, and per domain (0 to 17) the domain
// administrator and reconfiguration roles. Each name is the key under which
// the platform's group file names the operating-system group that holds the
// role. The pointers are constant-initialised and each names text at an
// address of its own, so a role can be told by its pointer.
#pragma once

constexpr int PLATFORM_DOMAIN_COUNT = 18;

extern const char* PLATFORM_ADMIN_NAME;
extern const char* PLATFORM_OPER_NAME;
extern const char* PLATFORM_SVC_NAME;
extern const char* DOMAIN_ADMIN_NAMES[PLATFORM_DOMAIN_COUNT];
extern const char* DOMAIN_RECONFIG_NAMES[PLATFORM_DOMAIN_COUNT];
