/* An outside program of the platform query library: it includes only
 * kavex.h, links only libkavex, and has globals of its own under names that
 * the platform layer uses inside the library. With no daemon to ask, every
 * query fails cleanly, and the program's globals keep their values. */
#include <kavex.h>

#include <stdio.h>
#include <string.h>

static const char own_door[] = "the program's own door";
const char *QVAD_DOOR = own_door;
void *theApplication = (void *)own_door;

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "outside: %s\n", what);
        ++failures;
    }
}

int main(void) {
    int role = -1;
    unsigned char sc = 0;
    check(strcmp(kvx_RoleTypeStr[2], "MAIN") == 0, "kvx_RoleTypeStr[2] is not \"MAIN\"");
    check(kvx_huxAvailability() == 0, "kvx_huxAvailability succeeded with no daemon");
    check(kvx_getRole(&role) == 0, "kvx_getRole succeeded with no daemon");
    check(kvx_getSCNum(&sc) == 0, "kvx_getSCNum succeeded with no daemon");
    check(kvx_getRole(NULL) == 0, "kvx_getRole took a null pointer");
    check(QVAD_DOOR == own_door && strcmp(QVAD_DOOR, "the program's own door") == 0,
          "the program's QVAD_DOOR was changed by the library");
    check(theApplication == (void *)own_door, "the program's theApplication was changed by the library");
    return failures == 0 ? 0 : 1;
}
