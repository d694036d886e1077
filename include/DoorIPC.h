// The two door facilities of the operating system that programs use
// directly: asking who serves a door, and who is calling.
#pragma once

#include <sys/types.h>

struct door_info_t {
    pid_t di_target;   // the serving process, or -1 when no server is there
    uid_t di_uid;      // the serving process's user
};

// Fills `info` for the door at `path`: 0 when a live server serves it
// (di_target > 0), -1 with errno set otherwise. Never blocks on a
// non-socket file and never waits long for a server that does not accept.
int door_info(const char* path, door_info_t* info);

struct door_cred_t {
    uid_t dc_euid;
    gid_t dc_egid;
    pid_t dc_pid;
};

// The credentials of the client whose request the calling thread is serving:
// 0 on success, -1 with errno EINVAL when the thread serves no request.
int door_cred(door_cred_t* cred);
