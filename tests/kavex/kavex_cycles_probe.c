/* A program that loads libkavex with dlopen, asks one query and unloads it
 * with dlclose, round after round, and says how many descriptors it holds
 * after the first round and after the last:
 *     kavex_cycles_probe <library> <rounds>   prints   fds <first> <last> */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int openDescriptors(void) {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == NULL) return -1;
    while (readdir(d) != NULL) ++n;
    closedir(d);
    return n;
}

int main(int argc, char **argv) {
    int rounds = argc > 2 ? atoi(argv[2]) : 100;
    int first = -1, i;
    for (i = 0; i < rounds; ++i) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        int (*getRole)(int *);
        int role = 0;
        if (lib == NULL) {
            fprintf(stderr, "kavex_cycles_probe: %s\n", dlerror());
            return 2;
        }
        *(void **)&getRole = dlsym(lib, "kvx_getRole");
        if (getRole == NULL) return 2;
        getRole(&role);
        dlclose(lib);
        if (i == 0) first = openDescriptors();
    }
    printf("fds %d %d\n", first, openDescriptors());
    return 0;
}
