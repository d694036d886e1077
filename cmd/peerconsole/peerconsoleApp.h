// peerconsole: connects the operator's terminal to the console of the other
// system controller, powering that SC on first if the operator wants it.
//
// One run: permission check, lock file, power check (and power-on), TTY
// connection switched on, the terminal program in a child process, the
// connection switched off. Every early end goes through
// terminateApplication, whose cleanup removes this process's lock file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Application.h"
#include "FileDescriptor.h"

class OtherSCPowerControl;
class SCCSRProxy;

// Exit statuses of the command.
enum peerconsoleExitStatus : int {
    PC_EXIT_OK = 0,                  // session held and ended, or a prompt declined
    PC_EXIT_NO_PERMISSION = 1,       // no platform administrator right
    PC_EXIT_NO_POWER_CONTROL = 2,    // the power control object could not be made
    PC_EXIT_NO_PRESENCE = 3,         // the other SC's presence unknown
    PC_EXIT_NOT_PRESENT = 4,         // the other SC is not present
    PC_EXIT_NO_POWER_STATE = 5,      // the other SC's power state unknown
    PC_EXIT_POWER_ON_FAILED = 6,     // the other SC could not be powered on
    PC_EXIT_CONNECT_FAILED = 7,      // the console connection failed
    PC_EXIT_FLAGS_NOT_REGISTERED = 8,
    PC_EXIT_BAD_FLAGS = 9,           // a command line that cannot be used: -y and -n
                                     // together, an unknown flag, an operand
    PC_EXIT_NO_LOCK = 10,            // the lock file could not be taken
    // A signal before the session ends the command with 128 + its number;
    // a lost output (a closed pipe) with 128 + SIGPIPE.
};

class peerconsoleApp : public Application {
public:
    // Creation permissions of the lock file before its owner-only mode.
    static constexpr mode_t LOCKF_PERM = 0666;
    // The mode of a written lock file.
    static constexpr mode_t LOCKF_MODE = 0600;
    static constexpr const char* tipPath = "/usr/bin/tip";
    static constexpr const char* lockPath = "/tmp/.peerconsole";
    // Power-state queries before the command gives up on a powered SC.
    static constexpr int POWER_QUERIES = 10;

    // Answer modes.
    static constexpr int ASK = 0;
    static constexpr int ANSWER_YES = 1;
    static constexpr int ANSWER_NO = 2;

    explicit peerconsoleApp(const char* name);
    ~peerconsoleApp() override;

    void terminateApplication() override;
    int handleEvents() override;
    int registerCommandArg(const char* arg) override;
    int checkCommandLineDependencies() override;
    int registerApplicationCommandLineFlags() override;
    void usage() override;
    void cleanup() override;
    // Signals. While the command changes the platform's state (powers the
    // other SC on, switches its console connection on and off) a signal is
    // kept, and the change's end ends the command: a signal never leaves the
    // connection on. While the terminal program runs, the keyboard's
    // interrupt and quit are the program's own (they reach it directly), and
    // a termination or hang-up is passed on to it; the session then ends as
    // usual. At any other time (at a prompt, between power-state queries) a
    // signal ends the command at once with 128 + its number, and no change
    // starts any more, so the lock file goes only once this process can no
    // longer act.
    void handleSIGINT() override;
    void handleSIGQUIT() override;
    void handleSIGTERM() override;
    // A write to the standard output or error failed (`stream` names it,
    // `error` says why): logged, told on the error stream when that still
    // works, and the command ends as a signal SIGPIPE would end it (above).
    void outputLost(const char* stream, int error);

    // 0 when this process now owns the lock file; -1 when a live instance
    // owns it; 1 when it could not be opened or is not a plain file; the
    // error number when its status could not be read. Once cleanup has
    // run (a signal is ending the command) it takes no lock: it waits for
    // the end instead.
    int acquireLock(const std::string& path);
    // Removes the lock file when it holds this process's id: 0 when removed
    // or left alone, -1 when it could not be read or removed.
    int releaseLock(const std::string& path);
    // 0 when `pid` is a live instance of this command, -1 otherwise.
    int validateProcess(int pid);

    // 0 to go on with the console session, 1 to stop.
    int promptUser();
    // 0 when the session ran and the connection was switched off again.
    int connectToRemoteSC();

    int getAnswerMode() const { return answerMode; }

private:
    // Sets the exit status and ends the command (the power control object
    // is gone first).
    [[noreturn]] void endWith(int status);
    // Asks the operator unless the answer mode answers: true for yes.
    bool askYesNo();
    // Queries the other SC's power state; false when it stays off, with the
    // last query's result in `result`.
    bool waitForPower(int& result);
    void powerOnOtherSC();
    // Runs the terminal program, waits for it and switches the connection
    // off: 0, or the failed result.
    int runSession(const SCCSRProxy& sc);
    // The steps of acquireLock; LOCK_RETRY when the file changed under
    // them and the lock is to be tried again.
    static constexpr int LOCK_RETRY = -2;
    int createLockFile(const std::string& path);
    int takeOverLockFile(const std::string& path);
    int ownLockFile(FileDescriptor fd, const std::string& path);
    // Refuses the lock that a live instance holds through the file at
    // `path`, owned by `owner`, naming the holder's `pid` (-1 when the file
    // holds none yet): -1.
    int refuseLock(const std::string& path, uid_t owner, int pid);

    // A signal (or the lost output, as SIGPIPE) that stops the command, see
    // handleSIGTERM; `keyboard` for the terminal's interrupt and quit.
    void stop(int signal, bool keyboard);
    // Brackets a change of the platform's state on the main thread. begin
    // waits for the end when a stop has already been taken.
    void beginChange();
    void endChange();
    // After a change: ends the command when a stop came during it.
    void endIfStopped();
    // A change from its begin to the end of the scope.
    class Change {
    public:
        explicit Change(peerconsoleApp& app) : app_(app) { app_.beginChange(); }
        ~Change() { app_.endChange(); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        peerconsoleApp& app_;
    };

    FlagList hFlagList;
    FlagList yFlagList;
    FlagList nFlagList;
    int answerMode = ASK;

    std::unique_ptr<OtherSCPowerControl> powerControl_;
    // What a signal finds; guarded by stopMutex_.
    std::mutex stopMutex_;
    bool changing_ = false;      // a change is under way
    bool inSession_ = false;     // the terminal program runs (or is being started)
    bool stopTaken_ = false;     // the command is ending: no change starts
    int keptSignal_ = 0;         // the signal that came during a change
    std::atomic<pid_t> sessionChild_{-1};
    std::atomic<bool> terminationAsked_{false};  // a termination came during the session
    std::atomic<bool> outputLost_{false};
    // Taking and releasing the lock exclude each other: a signal's cleanup
    // runs on the signal thread, maybe while the command takes the lock.
    std::mutex lockMutex_;
    FileDescriptor lockFd_;     // the lock file, held with flock while this process owns it
    bool lockClosed_ = false;  // cleanup ran: no lock is taken any more
};
