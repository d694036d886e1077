// A C++ program on libkavex alone that defines functions under names the
// platform layer uses inside the library: the program's own are its own,
// and the library's queries keep using the platform's.
#include <kavex.h>

#include <cstdio>

int DomainID(const char*, int& domain) {
    domain = 99;
    return 0;
}

struct door_info_t;
int door_info(const char*, door_info_t*) { return 0; }  // "every door serves"

int main() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "own_names: %s\n", what);
            ++failures;
        }
    };
    const struct {
        const char* designation;
        int result;
        int domain;  // what the library answers (18: none)
    } cases[] = {{"C", 1, 2}, {"17", 1, 17}, {"Z", 0, 18}, {"018", 0, 18}};
    for (const auto& c : cases) {
        int domain = -1;
        check(kvx_DomainID(c.designation, &domain) == c.result && domain == c.domain,
              "kvx_DomainID did not answer as the platform does");
    }
    int own = 0;
    check(DomainID("C", own) == 0 && own == 99, "the program's own DomainID was replaced");
    // No daemon serves the test's runtime directory.
    check(kvx_huxDaemonAvail(KVX_DAEMON_NOKD) == 0, "kvx_huxDaemonAvail used the program's door_info");
    return failures == 0 ? 0 : 1;
}
