// A stand-in for the terminal program: records how it was started and what
// it found, then ends (or first waits until told to).
//
//   FAKE_TIP_RECORD  file the record goes to, one "key=value" per line
//   FAKE_TIP_HOLD    if set, a file whose appearance ends the wait (at most 20 s)
//   FAKE_TIP_STATUS  the exit status (default 0)
//   FAKE_TIP_SIGNAL  "keyboard": sends its parent SIGINT and SIGQUIT, as a
//                    terminal does to the whole foreground group, then ends
//                    a moment later; "term": sends its parent SIGTERM and
//                    waits (at most 20 s) to be terminated in turn, which it
//                    notes in the record file's name + ".term"
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "HuxDoors.h"
#include "SCCSRProxy.h"

namespace {

std::string termNote;

void onTerm(int) {
    const int fd = open(termNote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
    _exit(0);
}

std::string fileText(const char* path) {
    if (path == nullptr) return "";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const char* recordPath = std::getenv("FAKE_TIP_RECORD");
    if (recordPath == nullptr) return 3;
    std::ostringstream rec;
    rec << "argc=" << argc << "\n";
    for (int i = 0; i < argc; ++i) rec << "argv" << i << "=" << argv[i] << "\n";

    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    rec << "sigint_blocked=" << sigismember(&blocked, SIGINT) << "\n";
    rec << "sigint_ignored=" << (action.sa_handler == SIG_IGN ? 1 : 0) << "\n";
    sigaction(SIGPIPE, nullptr, &action);
    rec << "sigpipe_ignored=" << (action.sa_handler == SIG_IGN ? 1 : 0) << "\n";

    int state = -1;
    try {
        SCCSRProxy sc(592, NOKD_DOOR);
        hux::OnOff s = hux::OFF;
        if (sc.getTTYConnect(s) == 0) state = s;
    } catch (int) {
        state = -2;
    }
    rec << "tty_state=" << state << "\n";

    const char* lockPath = std::getenv("PEERCONSOLE_LOCK");
    std::string lock = fileText(lockPath);
    if (!lock.empty() && lock.back() == '\n') lock.pop_back();
    rec << "lock=" << lock << "\n";
    struct stat st {};
    rec << "lock_mode=" << ((lockPath != nullptr && stat(lockPath, &st) == 0) ? (st.st_mode & 07777) : 0) << "\n";
    rec << "parent=" << getppid() << "\n";
    {
        // Written whole, then renamed, so a reader never sees half a record.
        const std::string tmp = std::string(recordPath) + ".tmp";
        std::ofstream(tmp) << rec.str();
        std::rename(tmp.c_str(), recordPath);
    }

    if (const char* how = std::getenv("FAKE_TIP_SIGNAL")) {
        const std::string mode = how;
        if (mode == "keyboard") {
            kill(getppid(), SIGINT);
            kill(getppid(), SIGQUIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else if (mode == "term") {
            termNote = std::string(recordPath) + ".term";
            signal(SIGTERM, onTerm);
            kill(getppid(), SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (const char* hold = std::getenv("FAKE_TIP_HOLD")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat h {};
        while (stat(hold, &h) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const char* status = std::getenv("FAKE_TIP_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
