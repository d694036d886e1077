// The names of the platform's operator roles: the platform administrator,
// operator and service roles, and per domain (0 to 17) the domain
// administrator and reconfiguration roles. Each name is the key under which
// the platform's group file names the operating-system group that holds the
// role. The pointers are constant-initialised and each names text at an
// address of its own, so a role can be told by its pointer.
#pragma once

constexpr int PLATFORM_DOMAIN_COUNT = 18;

// The platform layer's globals live in namespace hux, so that none of their
// names is exported plain and clashes with a program's own; the using
// declarations keep them usable unqualified in C++.
namespace hux {
extern const char* PLATFORM_ADMIN_NAME;
extern const char* PLATFORM_OPER_NAME;
extern const char* PLATFORM_SVC_NAME;
extern const char* DOMAIN_ADMIN_NAMES[PLATFORM_DOMAIN_COUNT];
extern const char* DOMAIN_RECONFIG_NAMES[PLATFORM_DOMAIN_COUNT];
}  // namespace hux
using hux::PLATFORM_ADMIN_NAME;
using hux::PLATFORM_OPER_NAME;
using hux::PLATFORM_SVC_NAME;
using hux::DOMAIN_ADMIN_NAMES;
using hux::DOMAIN_RECONFIG_NAMES;
