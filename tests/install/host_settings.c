/* An outside program with process-wide settings of its own: its syslog
 * identity and facility, signal handlers, signal mask and umask. It asks
 * the library a round of queries (whatever daemons are up) and then checks
 * that every one of those settings is as it set them.
 *
 *     host_settings [--own-log]
 *
 * With --own-log the program runs where the log socket /dev/log is its own
 * to make (a private mount namespace with a fresh /dev): it listens there
 * and checks what arrives. Its own syslog() lines, before and after the
 * queries, keep its identity and facility; the library's lines (at least
 * one: the test sets a time limit the library refuses, which its first
 * query logs) carry the library's own tag, the daemon facility and the
 * process id once. Exit 0 when every check passes. */
#define _POSIX_C_SOURCE 200809L
#include <kavex.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#define OWN_IDENT "host-settings"
#define OWN_FACILITY LOG_LOCAL3
#define OWN_UMASK 027
#define MAX_SIGNAL 65

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "host_settings: %s\n", what);
        ++failures;
    }
}

static void onSignal(int sig) { (void)sig; }

/* ---- the settings ---- */

typedef struct Settings {
    struct sigaction actions[MAX_SIGNAL];
    int known[MAX_SIGNAL];
    sigset_t mask;
    mode_t umask;
} Settings;

static void setOwn(void) {
    static const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD, SIGALRM};
    struct sigaction sa;
    sigset_t blocked;
    size_t i;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGQUIT);
    for (i = 0; i < sizeof handled / sizeof handled[0]; ++i) sigaction(handled[i], &sa, NULL);
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, NULL);
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blocked, NULL);
    umask(OWN_UMASK);
    openlog(OWN_IDENT, LOG_PID | LOG_NDELAY, OWN_FACILITY);
}

static void readSettings(Settings *s) {
    int sig;
    memset(s, 0, sizeof *s);
    for (sig = 1; sig < MAX_SIGNAL; ++sig) s->known[sig] = sigaction(sig, NULL, &s->actions[sig]) == 0;
    sigprocmask(SIG_BLOCK, NULL, &s->mask);
    s->umask = umask(0); /* the library runs no thread of its own, so this is safe */
    umask(s->umask);
}

static int sameAction(const struct sigaction *a, const struct sigaction *b) {
    int sig;
    if (a->sa_handler != b->sa_handler || a->sa_flags != b->sa_flags) return 0;
    for (sig = 1; sig < MAX_SIGNAL; ++sig)
        if (sigismember(&a->sa_mask, sig) != sigismember(&b->sa_mask, sig)) return 0;
    return 1;
}

static void compareSettings(const Settings *before, const Settings *after) {
    int sig;
    char what[96];
    for (sig = 1; sig < MAX_SIGNAL; ++sig) {
        if (!before->known[sig]) continue;
        snprintf(what, sizeof what, "the disposition of signal %d changed", sig);
        check(after->known[sig] && sameAction(&before->actions[sig], &after->actions[sig]), what);
        snprintf(what, sizeof what, "the signal mask changed at signal %d", sig);
        check(sigismember(&before->mask, sig) == sigismember(&after->mask, sig), what);
    }
    check(before->umask == after->umask && after->umask == OWN_UMASK, "the umask changed");
}

/* ---- queries, answered or not ---- */

static void queries(void) {
    int role = 0, state = 0, domain = 0, present = 0;
    unsigned char sc = 0;
    char *text = NULL;
    kvx_ComponentID cpu;
    kvx_Temp *temps = NULL;
    int count = 0;
    kvx_ManRec rec;
    kvx_pci_getslot slot = {0, 0};

    memset(&cpu, 0, sizeof cpu);
    kvx_getRole(&role);
    kvx_getFailoverState(&state);
    kvx_getSCNum(&sc);
    kvx_huxAvailability();
    kvx_DomainID("C", &domain);
    present = kvx_isEXBPresent(0);
    (void)present;
    if (kvx_getComponentTemp(&cpu, &temps, &count) == 1) free(temps);
    kvx_getFruManRec(&cpu, &rec);
    kvx_getPCICassetteStatus(0, 0, &slot);
    if (kvx_getPlatformName(&text) == 1) free(text);
    kvx_setDevicePresence();
}

/* ---- the log socket ---- */

static int listenAtLog(void) {
    struct sockaddr_un addr;
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("host_settings: cannot listen at /dev/log");
        exit(2);
    }
    return fd;
}

/* How often `needle` occurs in `text`. */
static int occurrences(const char *text, const char *needle) {
    int n = 0;
    const char *p = text;
    while ((p = strstr(p, needle)) != NULL) {
        ++n;
        p += strlen(needle);
    }
    return n;
}

/* Reads what has arrived at the log socket and checks each record: the
 * program's own by its identity, the library's by its tag. */
static void checkLog(int fd, int ownLines) {
    char record[2048];
    char own[64], pid[32], lib[64];
    int seenOwn = 0, seenLib = 0;
    struct pollfd p;
    snprintf(pid, sizeof pid, "[%ld]", (long)getpid());
    snprintf(own, sizeof own, "%s%s: ", OWN_IDENT, pid);
    snprintf(lib, sizeof lib, "hux%s: ", pid);
    p.fd = fd;
    p.events = POLLIN;
    while (poll(&p, 1, 200) == 1) {
        ssize_t n = recv(fd, record, sizeof record - 1, 0);
        int priority = -1;
        if (n <= 0) break;
        record[n] = '\0';
        sscanf(record, "<%d>", &priority);
        if (strstr(record, own) != NULL) {
            ++seenOwn;
            check(priority >> 3 == OWN_FACILITY >> 3, "a line of the program's own lost its facility");
        } else if (strstr(record, lib) != NULL) {
            ++seenLib;
            check(priority >> 3 == LOG_DAEMON >> 3, "a line of the library is not of the daemon facility");
            check(occurrences(record, pid) == 1, "a line of the library names the process id twice");
        } else {
            fprintf(stderr, "host_settings: a line of neither identity: %s\n", record);
            ++failures;
        }
    }
    check(seenOwn == ownLines, "the program's own lines did not all arrive under its identity");
    check(seenLib >= 1, "no line of the library arrived");
}

int main(int argc, char **argv) {
    const int ownLog = argc > 1 && strcmp(argv[1], "--own-log") == 0;
    const int logFd = ownLog ? listenAtLog() : -1;
    Settings before, after;

    setOwn();
    readSettings(&before);
    syslog(LOG_NOTICE, "before the queries");
    queries();
    queries();
    syslog(LOG_NOTICE, "after the queries");
    readSettings(&after);
    compareSettings(&before, &after);
    if (ownLog) checkLog(logFd, 2);
    return failures == 0 ? 0 : 1;
}
