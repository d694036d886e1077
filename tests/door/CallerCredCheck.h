// The check of M_CRED shared by the in-process and the multi-process door
// tests: the service sees this process as its caller.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include "DoorClient.h"
#include "EchoService.h"

namespace doortest {

inline void expectCallerIsThisProcess(const DoorClient& c) {
    c.setMethodID(M_CRED);
    ASSERT_EQ(c.MakeDoorCall(), 0);
    unsigned uid = 0, gid = 0;
    int pid = 0, rc = -1, credPid = 0;
    c.getReturn(uid);
    c.getReturn(gid);
    c.getReturn(pid);
    c.getReturn(rc);
    c.getReturn(credPid);
    EXPECT_EQ(uid, static_cast<unsigned>(::geteuid()));
    EXPECT_EQ(gid, static_cast<unsigned>(::getegid()));
    EXPECT_EQ(pid, static_cast<int>(::getpid()));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(credPid, static_cast<int>(::getpid()));
}

}  // namespace doortest
