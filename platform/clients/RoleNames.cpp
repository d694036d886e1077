// The role names. Every text is distinct, so no two pointers can share an
// address.
#include "RoleNames.h"

#define HUX_DOMAIN_ROLES(role)                                                                  \
    {"domain-A-" role, "domain-B-" role, "domain-C-" role, "domain-D-" role, "domain-E-" role, \
     "domain-F-" role, "domain-G-" role, "domain-H-" role, "domain-I-" role, "domain-J-" role, \
     "domain-K-" role, "domain-L-" role, "domain-M-" role, "domain-N-" role, "domain-O-" role, \
     "domain-P-" role, "domain-Q-" role, "domain-R-" role}

namespace hux {

const char* PLATFORM_ADMIN_NAME = "platform-admin";
const char* PLATFORM_OPER_NAME = "platform-oper";
const char* PLATFORM_SVC_NAME = "platform-service";
const char* DOMAIN_ADMIN_NAMES[PLATFORM_DOMAIN_COUNT] = HUX_DOMAIN_ROLES("admin");
const char* DOMAIN_RECONFIG_NAMES[PLATFORM_DOMAIN_COUNT] = HUX_DOMAIN_ROLES("reconfig");

}  // namespace hux
