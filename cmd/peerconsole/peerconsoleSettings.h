// Where peerconsole finds its terminal program and lock file, and how long
// it waits between power-state queries. The program has the fixed values;
// a test build of it (PEERCONSOLE_TEST_SETTINGS) takes them from the
// environment so that tests can run a stand-in terminal program, use a lock
// file and a platform group file of their own, and not wait ten times ten
// seconds.
#pragma once

#include <chrono>
#include <string>

struct peerconsoleSettings {
    std::string tipPath;                      // the terminal program
    std::string lockPath;                     // the lock file
    std::chrono::milliseconds pollInterval;   // the wait after a query that found the SC off
};

// The settings of this build, read once.
const peerconsoleSettings& getPeerconsoleSettings();
