/* A C program against libkavex, linked the ordinary way: the header
 * compiles as C (with its layout checks), the exported data are seen
 * through the program's own copies, and with no daemon running every
 * service query fails cleanly. Prints one line per failed check; exit 0
 * when all pass. */
#include <stdio.h>
#include <string.h>

#include "kavex.h"

static int failures = 0;

#define CHECK(cond)                                        \
    do {                                                   \
        if (!(cond)) {                                     \
            printf("FAIL line %d: %s\n", __LINE__, #cond); \
            ++failures;                                    \
        }                                                  \
    } while (0)

static void eventLists(void) {
    int i;
    CHECK(sizeof kvx_events == 25 * 804);
    CHECK(kvx_events[13].count == 7 && kvx_events[13].codes[7] == 7);
    CHECK(kvx_events[5].count == 56 && kvx_events[5].codes[55] == 55);
    CHECK(kvx_events[15].count == 3 && kvx_events[15].codes[0] == 100 && kvx_events[15].codes[1] == 101 &&
          kvx_events[15].codes[2] == 102);
    CHECK(kvx_events[0].count == 0 && kvx_events[3].codes[12] == 0);
    CHECK(kvx_events[7].count == 1 && kvx_events[7].codes[0] == 1);
    CHECK(kvx_events[23].count == 2 && kvx_events[23].codes[1] == 1);
    for (i = 0; i < 200; ++i) CHECK(kvx_events[24].codes[i] == 0);
}

static void texts(void) {
    int d, e;
    CHECK(strcmp(kvx_RoleTypeStr[0], "UNKNOWN_ROLE") == 0);
    CHECK(strcmp(kvx_RoleTypeStr[2], "MAIN") == 0);
    CHECK(strcmp(kvx_RoleTypeStr[4], "ERROR") == 0);
    CHECK(strcmp(kvx_FailoverStateStr[1], "ACTIVE") == 0);
    CHECK(strcmp(kvx_FailoverStateStr[3], "FAILED") == 0);
    /* The role-name copies are made while the library loads: the program's
     * copies must hold them, each at an address of its own. */
    CHECK(KVX_PLATFORM_ADMIN_NAME != NULL && KVX_PLATFORM_OPER_NAME != NULL && KVX_PLATFORM_SVC_NAME != NULL);
    CHECK(KVX_PLATFORM_ADMIN_NAME != KVX_PLATFORM_OPER_NAME && KVX_PLATFORM_OPER_NAME != KVX_PLATFORM_SVC_NAME);
    for (d = 0; d < 18; ++d) {
        CHECK(KVX_DOMAIN_ADMIN_NAMES[d] != NULL && KVX_DOMAIN_RECONFIG_NAMES[d] != NULL);
        for (e = 0; e < d; ++e) CHECK(KVX_DOMAIN_ADMIN_NAMES[d] != KVX_DOMAIN_ADMIN_NAMES[e]);
        CHECK(KVX_DOMAIN_ADMIN_NAMES[d] != KVX_DOMAIN_RECONFIG_NAMES[d]);
    }
}

static void nullOutputs(void) {
    kvx_ComponentID id;
    memset(&id, 0, sizeof id);
    CHECK(kvx_getRole(NULL) == 0);
    CHECK(kvx_getFailoverState(NULL) == 0);
    CHECK(kvx_huxDaemonStr(3, NULL) == 0);
    CHECK(kvx_getGroupName(KVX_PLATFORM_ADMIN_NAME, NULL) == 0);
    CHECK(kvx_getGroupName(NULL, NULL) == 0);
    CHECK(kvx_getFruManRec(&id, NULL) == 0);
    CHECK(kvx_getFruManRec(NULL, NULL) == 0);
    CHECK(kvx_getDomainPostInfo(0, NULL) == 0);
    CHECK(kvx_getDomainSignature(0, NULL) == 0);
}

static void noServices(void) {
    int role = 7, state = 7;
    char* g1 = NULL;
    char* g2 = NULL;
    const char* p = NULL;
    kvx_ComponentID id;
    kvx_ManRec rec;
    kvx_sig_state sig;

    /* The library writes its own exported int through the symbol, so the
     * program's copy sees the reset. */
    kvx_TisdError = 42;
    CHECK(kvx_getRole(&role) == 0 && role == 0);
    CHECK(kvx_TisdError == 0);
    kvx_TisdError = 42;
    CHECK(kvx_getFailoverState(&state) == 0 && state == 0);
    CHECK(kvx_TisdError == 0);

    CHECK(kvx_huxAvailability() == 0);
    CHECK(kvx_huxDaemonAvail(KVX_DAEMON_NOKD) == 0);
    CHECK(kvx_huxDaemonStr(49, &p) == 0 && p != NULL && p[0] == '\0');
    CHECK(kvx_getGroupName(KVX_PLATFORM_ADMIN_NAME, &g1) == 0);
    CHECK(kvx_getGroupName(KVX_DOMAIN_ADMIN_NAMES[3], &g2) == 0);
    CHECK(g1 != NULL && g1 == g2 && g1[0] == '\0' && (const char*)g1 == p);

    memset(&id, 0, sizeof id);
    id.type = 9;
    memset(&rec, 0x5a, sizeof rec);
    CHECK(kvx_getFruManRec(&id, &rec) == 0);
    CHECK(rec.timestamp == 0 && rec.code_word == 0 && rec.description[0] == '\0' && rec.short_name[0] == '\0');

    memset(&sig, 0x5a, sizeof sig);
    CHECK(kvx_getDomainSignature(1, &sig) == 0 && sig.bytes[0] == 0x5a && sig.bytes[3] == 0x5a);
}

int main(void) {
    eventLists();
    texts();
    nullOutputs();
    noServices();
    if (failures == 0) printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
