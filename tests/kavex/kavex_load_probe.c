/* A C program that links libkavex the ordinary way and defines globals of
 * its own under names the platform layer uses. It says "main" as soon as
 * main() runs, checks that loading the library left its globals alone, asks
 * for one CPU board's temperatures (argument 1, the unit) and says how it
 * went and how long the query took:
 *     main
 *     globals kept
 *     query <result> <count> <milliseconds>
 * and checks its globals again after the query. Exit 0 when the globals
 * kept their values. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kavex.h"

const char* QVAD_DOOR = "the program's own QVAD_DOOR";
const char* KIPD_DOOR = "the program's own KIPD_DOOR";
int theApplication = 42;
int msgAction = 7;
int KIPD_BAD_CRC = 1234;

static int globalsKept(void) {
    return strcmp(QVAD_DOOR, "the program's own QVAD_DOOR") == 0 &&
           strcmp(KIPD_DOOR, "the program's own KIPD_DOOR") == 0 && theApplication == 42 && msgAction == 7 &&
           KIPD_BAD_CRC == 1234;
}

static long long nowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    kvx_ComponentID cpu;
    kvx_Temp* temps = NULL;
    int count = 0;
    int ok;
    long long start;

    printf("main\n");
    fflush(stdout);
    printf("globals %s\n", globalsKept() ? "kept" : "changed");
    fflush(stdout);

    memset(&cpu, 0, sizeof cpu);
    cpu.type = 0;
    cpu.number = argc > 1 ? atoi(argv[1]) : 0;
    start = nowMs();
    ok = kvx_getComponentTemp(&cpu, &temps, &count);
    printf("query %d %d %lld\n", ok, count, nowMs() - start);
    if (ok == 1) free(temps);
    printf("globals %s\n", globalsKept() ? "kept" : "changed");
    return globalsKept() ? 0 : 1;
}
