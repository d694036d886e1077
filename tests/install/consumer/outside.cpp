// A C++ program on the installed board proxies: the headers it needs are
// all installed, and a proxy without its daemon fails with a status.
#include <cstdio>

#include "DoorStatus.h"
#include "HuxDoors.h"
#include "SCCSRProxy.h"

int main() {
    try {
        SCCSRProxy sc(592, NOKD_DOOR);
        hux::OnOff state = hux::OFF;
        if (sc.getTTYConnect(state) == 0) {
            std::fputs("outside_cxx: a TTY state with no daemon\n", stderr);
            return 1;
        }
    } catch (int) {
        // No daemon to bind to.
    }
    return 0;
}
