// Helper server for the multi-process tests: serves the echo service as
// object 1 on the door given as argument until it gets SIGTERM. With --print-paths it prints the door paths that
// the library derived from its environment, one per line, and exits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "DoorServer.h"
#include "EchoService.h"
#include "HuxDoors.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-paths") == 0) {
        std::printf("%s\n%s\n%s\n%s\n%s\n", huxRuntimeDir(), NOKD_DOOR, KIPD_DOOR, FRU_EVENT_DOOR, PLATSIM_CTL_DOOR);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: door_echo_server DOOR | --print-paths\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    doortest::EchoService echo;
    DoorServer server(argv[1]);
    server.registerObj(1, &echo);
    if (server.doorCreate(0) != 0) return 1;
    int sig = 0;
    sigwait(&set, &sig);
    server.doorRevoke();
    return 0;
}
