// The lock file that keeps two instances of the command from running at
// once. It lives in a directory every user can write to, so nothing here
// follows a symbolic link or trusts what it finds at the path: the file is
// created exclusively, opened without following links, checked to be a
// plain file and locked with flock on the descriptor; its mode is set on
// the descriptor, never by name.
#include <fcntl.h>
#include <libintl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <strings.h>

#include "MsgLib.h"
#include "peerconsoleApp.h"
#include "peerconsoleText.h"

namespace {

constexpr const char* kSource = "peerconsoleLock.cpp";

// The first decimal integer of the file, or -1 when it holds none.
int readPid(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || v < -1 || v > 0x7fffffffL) return -1;
    return static_cast<int>(v);
}

// The pid a locked file names when that process lives, else -1: the holder
// may not have written its own id over a stale one yet.
int liveHolder(int fd) {
    const int pid = readPid(fd);
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM) ? pid : -1;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "user <name> (uid <n>)", or "uid <n>" for an id without a name.
std::string ownerText(uid_t uid) {
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        return std::string("user ") + entry.pw_name + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

// A lock file that cannot be used: logged with the error number,
// and told to the operator with `why` (the error's text when null). The
// result acquireLock gives for it.
int lockFailure(const char* what, const std::string& path, int error, const char* why = nullptr) {
    MSG_LOG(kSource, MSG_ERROR, FILE_OPEN_FAILED, path, error);
    sayFailure(what, path, why != nullptr ? why : std::strerror(error));
    return 1;
}

}  // namespace

int peerconsoleApp::acquireLock(const std::string& path) {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: acquireLock(string)");
    std::unique_lock<std::mutex> guard(lockMutex_);
    if (lockClosed_) {
        // A lock file made now would outlive the process.
        guard.unlock();
        terminateApplication();
    }
    // A file that appears, goes or is replaced between the steps sends the
    // lock round again; a few rounds settle any honest race.
    for (int round = 0; round < 4; ++round) {
        struct stat st {};
        int result = 0;
        if (lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                lockFailure("cannot read the status of the lock file", path, error);
                return error;
            }
            result = createLockFile(path);
        } else {
            result = takeOverLockFile(path);
        }
        if (result != LOCK_RETRY) return result;
    }
    return lockFailure("cannot take the lock file", path, EAGAIN,
                       "it was replaced each time it was taken");
}

// Creates the lock file; it must not exist yet.
int peerconsoleApp::createLockFile(const std::string& path) {
    // Owner-only from the start rather than LOCKF_PERM narrowed afterwards,
    // so the file is never writable by others.
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, LOCKF_MODE));
    if (!fd.valid()) {
        if (errno == EEXIST) return LOCK_RETRY;
        return lockFailure("cannot create the lock file", path, errno);
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another instance opened the new file and locked it first.
        return refuseLock(path, geteuid(), liveHolder(fd.get()));
    }
    return ownLockFile(std::move(fd), path);
}

// The lock file exists: refused while a live instance holds it, else taken
// over.
int peerconsoleApp::takeOverLockFile(const std::string& path) {
    bool writable = true;
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) {
        writable = false;
        fd.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) return LOCK_RETRY;
        struct stat planted {};
        if (error == EACCES && lstat(path.c_str(), &planted) == 0) {
            // Another user's file that this user may not even read.
            MSG_LOG(kSource, MSG_ERROR, FILE_OPEN_FAILED, path, error);
            sayFailure("cannot open the lock file", path + " of " + ownerText(planted.st_uid), std::strerror(error));
            return 1;
        }
        return lockFailure("cannot open the lock file", path, error, error == ELOOP ? "it is a symbolic link" : nullptr);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return lockFailure("cannot open the lock file", path, errno);
    if (!S_ISREG(st.st_mode)) {
        return lockFailure("cannot open the lock file", path, EINVAL,
                           S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return refuseLock(path, st.st_uid, liveHolder(fd.get()));

    // Still the file at the path? An instance that ended meanwhile may have
    // removed it.
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || !sameFile(st, now)) return LOCK_RETRY;

    const int pid = readPid(fd.get());
    // A file naming a live instance is refused even when nobody holds its
    // flock (an instance that locks only by the file's content); this
    // process's own id cannot name another instance.
    if (pid != static_cast<int>(getpid()) && validateProcess(pid) == 0) return refuseLock(path, st.st_uid, pid);

    if (writable && st.st_uid == geteuid() && st.st_nlink == 1) return ownLockFile(std::move(fd), path);

    // Someone else's stale file: replaced by a file of our own. In a sticky
    // directory only its owner or root may remove it; anyone else is told
    // whose file stands in the way.
    if (unlink(path.c_str()) != 0) {
        const int error = errno;
        MSG_LOG(kSource, MSG_ERROR, FILE_UNLINK_FAILED, path, error);
        sayFailure("cannot replace the lock file", path + " of " + ownerText(st.st_uid), std::strerror(error));
        return 1;
    }
    fd.reset();
    const int result = createLockFile(path);
    if (result == LOCK_RETRY) return lockFailure("cannot create the lock file", path, EEXIST);
    return result;
}

// Writes this process's id into the locked file and keeps it.
int peerconsoleApp::ownLockFile(FileDescriptor fd, const std::string& path) {
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd.get(), 0) != 0 ||
        pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        fchmod(fd.get(), LOCKF_MODE) != 0) {
        return lockFailure("cannot write the lock file", path, errno != 0 ? errno : EIO);
    }
    lockFd_ = std::move(fd);
    return 0;
}

int peerconsoleApp::refuseLock(const std::string& path, uid_t owner, int pid) {
    std::fprintf(stderr, "%s\n\n", gettext("\nUnable to obtain a lock."));
    flushOperatorText(stderr);
    // The operator learns which process to look at, and, for another user's
    // instance or a file made to look like one, whom to ask. A holder that
    // has not written its id yet is still starting.
    MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_OBTAIN_LOCK, path,
            pid > 0 ? "process " + std::to_string(pid) : std::string("a process that has not written its id yet"));
    std::string holder = pid > 0 ? "process " + std::to_string(pid) + " holds it" : "another process holds it";
    if (owner != geteuid()) holder += "; the file belongs to " + ownerText(owner);
    sayFailure("the lock is held through the file", path, holder);
    return -1;
}

int peerconsoleApp::validateProcess(int pid) {
    MSG_LOG(kSource, MSG_TRACE, 0, "In validateProcess(int)");
    if (pid <= 0) return -1;
    // "pid (name) state ...": the executable's name and the process state.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) MSG_LOG(kSource, MSG_ERROR, FILE_OPEN_FAILED, path, errno);
        return -1;
    }
    char record[512] = {};
    const ssize_t n = read(fd.get(), record, sizeof record - 1);
    if (n < 0) {
        MSG_LOG(kSource, MSG_ERROR, IOCTL_FAILED, fd.get(), errno);
        return -1;
    }
    fd.reset();
    const std::string text(record, static_cast<std::size_t>(n));
    const auto lparen = text.find('(');
    const auto rparen = text.rfind(')');
    if (lparen == std::string::npos || rparen == std::string::npos || rparen < lparen || rparen + 2 >= text.size()) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_LOCK_FILE_PID, pid);
        return -1;
    }
    const std::string name = text.substr(lparen + 1, rparen - lparen - 1);
    const std::string appName = getAppName();
    if (name.size() < appName.size() || strncasecmp(name.c_str(), appName.c_str(), appName.size()) != 0) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_LOCK_FILE_PID, pid);
        return -1;
    }
    const char state = text[rparen + 2];
    if (state == 'Z' || state == 'X') {
        MSG_LOG(kSource, MSG_ERROR, LOCK_FILE_PID_INDICATES_ZOMBIE_PEERCONSOLE, pid);
        return -1;
    }
    return 0;
}

int peerconsoleApp::releaseLock(const std::string& path) {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: releaseLock(string)");
    std::lock_guard<std::mutex> guard(lockMutex_);
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int pid = readPid(fd.get());
    const int self = static_cast<int>(getpid());
    if (pid != self) {
        MSG_LOG(kSource, MSG_NOTICE, 0, "In the lock file, pid = %d,  current process, pid = %d", pid, self);
        return 0;
    }
    // Removed while still locked, so no other instance takes the file over
    // in between.
    const int result = unlink(path.c_str()) == 0 ? 0 : errno;
    lockFd_.reset();
    if (result != 0) {
        MSG_LOG(kSource, MSG_ERROR, FILE_UNLINK_FAILED, path, result);
        return -1;
    }
    return 0;
}
