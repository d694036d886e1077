/*
 * Keeps checkpoint sessions as one small file each, in a directory per application, and rereads
 * them from disk on each operation instead of caching them. A client operation runs the call hook,
 * checks its arguments, takes the mutex, lets an armed fault answer in its place, and only then
 * touches the files. Creating a session first advances the id counter and then writes the session
 * file; both go through the same atomic replacement. The private helpers do not lock, so their
 * callers must already hold the mutex, which is not recursive.
 */
#include "ChkptStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so the destructor will not close a descriptor that the caller closes
    // itself to see the result.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Makes name changes in `dir` (a new entry, a rename, an unlink) durable; syncing a file does not
// by itself cover its directory entry. Returns 0 or -1.
int syncDir(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return -1;
    return 0;
}

// write() may accept less than asked: if 60 of 100 bytes go out, the next round continues at byte
// 60 with 40 left. With n = 0 it succeeds without a system call.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Replaces `path` with `bytes` so that a crash leaves either the old or the
// new content, never a mixture: temporary file, sync, rename, sync the
// directory. 0, or -1.
int replaceFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary file sits beside its target because rename is atomic only within one
    // filesystem. Its name cannot end in ".ses", so a leftover from a crash is not taken for a
    // session. mkostemp fills in the X's in place, hence the mutable string.
    std::string tmpl = (path.parent_path() / ".tmp.XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    const bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes.data(), bytes.size()) &&
                    ::fsync(fd.get()) == 0;
    // Order matters: the close runs first so the descriptor is released on every path, and the
    // rename is reached only when writing, syncing and closing all succeeded. Otherwise the old
    // file stays untouched.
    if (::close(fd.release()) != 0 || !ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return -1;
    }
    // A -1 from this point means the new content is already in place but its durability is not
    // confirmed.
    return syncDir(path.parent_path());
}

// Reads a whole small file; false when it cannot be read or is over `limit`.
bool readFile(const fs::path& path, std::size_t limit, std::vector<std::uint8_t>& out) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
    // below use the open descriptor, so they concern the very file that is read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return false;
    out.assign(static_cast<std::size_t>(st.st_size), 0);
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        // End of file before the expected size means the file shrank after fstat; that counts as a
        // failure, not as a shorter result.
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getLE32(const std::uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr std::uint8_t MAGIC[4] = {'H', 'C', 'K', 'P'};
constexpr std::uint32_t FORMAT_VERSION = 1;

// A session file name "<id>.ses" with a positive decimal id.
std::optional<int> idOfFileName(const std::string& name) {
    // The shortest valid name is "1.ses", five characters.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ses") != 0)
        return std::nullopt;
    int id = 0;
    const char* b = name.data();
    const char* e = b + name.size() - 4;
    auto [p, ec] = std::from_chars(b, e, id);
    // Requiring the parse to end exactly at the suffix rejects "12x.ses", and the leading-zero
    // test rejects "07.ses". Each id thus has a single spelling, the one sessionPath builds. A
    // number too large for int fails through ec.
    if (ec != std::errc() || p != e || id <= 0 || name[0] == '0')
        return std::nullopt;
    return id;
}

}  // namespace

ChkptStore::ChkptStore(fs::path stateDir) : root_(std::move(stateDir) / "chkpt") {
    std::error_code ec;
    // The error code form keeps a failure from throwing here; it surfaces later, when init cannot
    // make the application's directory.
    fs::create_directories(root_, ec);
}

std::optional<ChkptStore::Op> ChkptStore::opByName(const std::string& name) {
    // The position in this table is cast to Op, so the order must match the enum.
    static const char* const names[OP_COUNT] = {"init", "open", "write", "read", "close", "list"};
    for (int i = 0; i < OP_COUNT; ++i)
        if (name == names[i])
            return static_cast<Op>(i);
    return std::nullopt;
}

void ChkptStore::setFault(Op op, int rc, int count, int skip) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier fault of this operation together with its remaining counts; the faults
    // of different operations are independent.
    faults_[op] = rc == 0 ? Fault{} : Fault{rc, count, skip};
}

void ChkptStore::setCallHook(CallHook hook) {
    std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
}

void ChkptStore::called(Op op, int id) {
    CallHook hook;
    {
        std::lock_guard lock(hookMutex_);
        // The hook is copied under its own lock and run outside it, so a hook that blocks or
        // installs another hook does not deadlock.
        hook = hook_;
    }
    if (hook)
        hook(op, id);
}

// With rc 5, count 2 and skip 1, successive calls return 0, 5, 5, 0: the first uses up the skip,
// the third brings count to 0 and clears the fault. A negative count is not decremented and lasts
// until setFault replaces it.
int ChkptStore::takeFault(Op op) {
    Fault& f = faults_[op];
    if (f.rc == 0 || f.count == 0)
        return 0;
    if (f.skip > 0) {
        --f.skip;
        return 0;
    }
    if (f.count > 0 && --f.count == 0) {
        // The code is saved first because the reset below clears f.rc.
        const int rc = f.rc;
        f = Fault{};
        return rc;
    }
    return f.rc;
}

int ChkptStore::admit(Op op, const std::string& app) {
    // The fault comes before the registration check, so it answers for an unregistered application
    // too.
    if (int rc = takeFault(op))
        return rc;
    return registered(app) ? HUXERR_OK : HUXERR_NOTINIT;
}

bool ChkptStore::registered(const std::string& app) const {
    std::error_code ec;
    // is_directory follows links, so the second test is what excludes a link to a directory. A
    // filesystem error reads as not registered.
    return fs::is_directory(appDir(app), ec) && !fs::is_symlink(appDir(app), ec);
}

fs::path ChkptStore::sessionPath(const std::string& app, int id) const {
    return appDir(app) / (std::to_string(id) + ".ses");
}

int ChkptStore::init(const std::string& app, const std::string& instance, int flags) {
    called(OP_INIT, 0);
    if (!ChkptProxy::isValidName(app) || (!instance.empty() && !ChkptProxy::isValidName(instance)))
        return HUXERR_INVAL;
    std::lock_guard lock(mutex_);
    // Calls takeFault directly, since admit would demand the registration that this call creates.
    if (int rc = takeFault(OP_INIT))
        return rc;
    // Repeating init for a known application succeeds and leaves its sessions alone.
    if (registered(app))
        return HUXERR_OK;
    if (::mkdir(appDir(app).c_str(), 0700) != 0 && errno != EEXIST)
        return HUXERR_IO;
    // The directory's existence is the registration, so its entry in root_ must be durable before
    // success is reported.
    if (syncDir(root_) != 0)
        return HUXERR_IO;
    return HUXERR_OK;
}

int ChkptStore::nextId(const std::string& app, int& id) {
    // The counter file is authoritative; when it is missing or damaged the
    // highest id on disk is the floor, so an id is never handed out twice.
    long long next = 1;
    std::vector<std::uint8_t> text;
    if (readFile(appDir(app) / "next_id", 32, text)) {
        long long v = 0;
        auto [p, ec] = std::from_chars(reinterpret_cast<const char*>(text.data()),
                                       reinterpret_cast<const char*>(text.data() + text.size()), v);
        // Parsing stops at the first non-digit, so "12" followed by a newline still gives 12.
        if (ec == std::errc() && v > 0)
            next = v;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(appDir(app), ec)) {
        // The scan runs even when the counter was readable and can only raise the value: a counter
        // of 5 beside 9.ses gives 10.
        if (auto n = idOfFileName(entry.path().filename().string()); n && *n >= next)
            next = static_cast<long long>(*n) + 1;
    }
    // Keeps both the id and the stored successor within int; the last id handed out is INT_MAX -
    // 1.
    if (next >= INT_MAX)
        return HUXERR_IO;
    const std::string after = std::to_string(next + 1);
    // The counter is advanced on disk before the id is used. A crash after this step leaves a gap
    // in the ids, not a duplicate.
    if (replaceFile(appDir(app) / "next_id", std::vector<std::uint8_t>(after.begin(), after.end())) != 0)
        return HUXERR_IO;
    id = static_cast<int>(next);
    return HUXERR_OK;
}

int ChkptStore::storeSession(const std::string& app, int id, int key, int priority, const std::uint8_t* data,
                             std::size_t length) {
    // Fields sit at offsets 0, 4, 8 and 12, and the record starts at 16. loadSession reads the
    // same offsets, so both must change together, along with FORMAT_VERSION. Callers check the
    // record's size.
    std::vector<std::uint8_t> bytes(HEADER_SIZE + length);
    std::memcpy(bytes.data(), MAGIC, 4);
    putLE32(bytes.data() + 4, FORMAT_VERSION);
    putLE32(bytes.data() + 8, static_cast<std::uint32_t>(key));
    putLE32(bytes.data() + 12, static_cast<std::uint32_t>(priority));
    // `data` may be null for an empty record, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (length)
        std::memcpy(bytes.data() + HEADER_SIZE, data, length);
    return replaceFile(sessionPath(app, id), bytes) == 0 ? HUXERR_OK : HUXERR_IO;
}

int ChkptStore::loadSession(const std::string& app, int id, Session& s) const {
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    // Tested separately so that a closed or unknown id is told apart from a file that is there but
    // unreadable or damaged.
    if (!fs::exists(sessionPath(app, id), ec))
        return HUXERR_NOEXIST;
    // The size test must precede the header comparisons, which would otherwise read past the end
    // of a file shorter than 16 bytes.
    if (!readFile(sessionPath(app, id), HEADER_SIZE + ChkptProxy::MAX_RECORD, bytes) || bytes.size() < HEADER_SIZE ||
        std::memcmp(bytes.data(), MAGIC, 4) != 0 || getLE32(bytes.data() + 4) != FORMAT_VERSION)
        return HUXERR_IO;
    s.app = app;
    s.id = id;
    // Negative values survive the trip: -1 is stored as four 255 bytes and comes back as -1.
    s.key = static_cast<int>(getLE32(bytes.data() + 8));
    s.priority = static_cast<int>(getLE32(bytes.data() + 12));
    s.record.assign(bytes.begin() + HEADER_SIZE, bytes.end());
    return HUXERR_OK;
}

int ChkptStore::createSession(const std::string& app, int key, int priority, const std::uint8_t* data,
                              std::size_t length, int& id) {
    int newId = 0;
    if (int rc = nextId(app, newId))
        return rc;
    // If this fails, the id just taken stays used up, and the caller's `id` is left unchanged.
    if (int rc = storeSession(app, newId, key, priority, data, length))
        return rc;
    id = newId;
    return HUXERR_OK;
}

int ChkptStore::openDyn(const std::string& app, int key, int priority, int& id) {
    called(OP_OPEN, 0);
    if (!ChkptProxy::isValidName(app))
        return HUXERR_INVAL;
    std::lock_guard lock(mutex_);
    if (int rc = admit(OP_OPEN, app))
        return rc;
    // A fresh session gets a file at once, with an empty record, so it can be listed and written
    // to before any data exists.
    return createSession(app, key, priority, nullptr, 0, id);
}

int ChkptStore::write(const std::string& app, int id, const std::uint8_t* data, std::size_t length) {
    called(OP_WRITE, id);
    if (!ChkptProxy::isValidName(app) || id <= 0 || (data == nullptr && length != 0))
        return HUXERR_INVAL;
    if (length > ChkptProxy::MAX_RECORD)
        return HUXERR_TOOBIG;
    std::lock_guard lock(mutex_);
    if (int rc = admit(OP_WRITE, app))
        return rc;
    Session s;
    // The file is replaced whole, so the key and priority have to be fetched first. The load also
    // stops a write to a closed id from bringing its file back.
    if (int rc = loadSession(app, id, s))
        return rc;
    // The new record replaces the old one entirely: 10 bytes written over 50 leave 10.
    return storeSession(app, id, s.key, s.priority, data, length);
}

int ChkptStore::read(const std::string& app, int id, std::size_t length, std::vector<std::uint8_t>& out) {
    called(OP_READ, id);
    if (!ChkptProxy::isValidName(app) || id <= 0)
        return HUXERR_INVAL;
    if (length > ChkptProxy::MAX_RECORD)
        return HUXERR_TOOBIG;
    std::lock_guard lock(mutex_);
    if (int rc = admit(OP_READ, app))
        return rc;
    Session s;
    if (int rc = loadSession(app, id, s))
        return rc;
    // A read returns the beginning of the record. With 10 bytes stored, length 4 gives the first 4
    // and length 12 gives HUXERR_SHORT, leaving `out` as it was.
    if (length > s.record.size())
        return HUXERR_SHORT;
    out.assign(s.record.begin(), s.record.begin() + static_cast<std::ptrdiff_t>(length));
    return HUXERR_OK;
}

int ChkptStore::close(const std::string& app, int id) {
    called(OP_CLOSE, id);
    if (!ChkptProxy::isValidName(app) || id <= 0)
        return HUXERR_INVAL;
    std::lock_guard lock(mutex_);
    if (int rc = admit(OP_CLOSE, app))
        return rc;
    // The file is unlinked without being loaded, so a session with a damaged header can still be
    // closed.
    if (::unlink(sessionPath(app, id).c_str()) != 0)
        return errno == ENOENT ? HUXERR_NOEXIST : HUXERR_IO;
    // When only the sync fails, the name is already gone, and a second close would report
    // HUXERR_NOEXIST.
    return syncDir(appDir(app)) == 0 ? HUXERR_OK : HUXERR_IO;
}

int ChkptStore::list(const std::string& app, int key, int priority, std::vector<int>& ids) {
    called(OP_LIST, 0);
    ids.clear();
    if (!ChkptProxy::isValidName(app))
        return HUXERR_INVAL;
    std::lock_guard lock(mutex_);
    if (int rc = admit(OP_LIST, app))
        return rc;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(appDir(app), ec)) {
        const auto id = idOfFileName(entry.path().filename().string());
        Session s;
        // Files that are not sessions, and sessions that fail to load, are skipped without failing
        // the listing.
        if (id && loadSession(app, *id, s) == HUXERR_OK && s.key == key && s.priority == priority)
            ids.push_back(*id);
    }
    if (ec)
        return HUXERR_IO;
    // Directory order is unspecified. Sorting before the cut makes the result repeatable and keeps
    // the lowest ids when there are more than MAX_LIST.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > static_cast<std::size_t>(ChkptProxy::MAX_LIST))
        ids.resize(ChkptProxy::MAX_LIST);
    return ids.empty() ? HUXERR_NOEXIST : HUXERR_OK;
}

// Runs neither the hook nor takeFault, so a test can inspect the store without using up an armed
// fault. An invalid or unregistered name gives an empty result.
std::vector<ChkptStore::Session> ChkptStore::allSessions(const std::string& app) {
    std::lock_guard lock(mutex_);
    std::vector<Session> out;
    std::vector<std::string> apps;
    std::error_code ec;
    if (!app.empty()) {
        if (ChkptProxy::isValidName(app) && registered(app))
            apps.push_back(app);
    } else {
        for (const auto& entry : fs::directory_iterator(root_, ec))
            if (entry.is_directory() && ChkptProxy::isValidName(entry.path().filename().string()))
                apps.push_back(entry.path().filename().string());
        std::sort(apps.begin(), apps.end());
    }
    for (const auto& a : apps) {
        std::vector<int> ids;
        for (const auto& entry : fs::directory_iterator(appDir(a), ec))
            if (auto id = idOfFileName(entry.path().filename().string()))
                ids.push_back(*id);
        std::sort(ids.begin(), ids.end());
        for (int id : ids) {
            Session s;
            // A session that cannot be loaded is left out of the result.
            if (loadSession(a, id, s) == HUXERR_OK)
                out.push_back(std::move(s));
        }
    }
    return out;
}

// Like allSessions, bypasses hook and faults, but draws its id from the same counter as openDyn,
// so injected and client sessions cannot collide.
int ChkptStore::inject(const std::string& app, int key, int priority, const std::vector<std::uint8_t>& record,
                       int& id) {
    if (!ChkptProxy::isValidName(app))
        return HUXERR_INVAL;
    if (record.size() > ChkptProxy::MAX_RECORD)
        return HUXERR_TOOBIG;
    std::lock_guard lock(mutex_);
    if (!registered(app)) {
        if (::mkdir(appDir(app).c_str(), 0700) != 0 && errno != EEXIST)
            return HUXERR_IO;
        syncDir(root_);
    }
    return createSession(app, key, priority, record.data(), record.size(), id);
}

// Differs from close in that no hook runs, no fault applies and registration is not checked; an
// unknown application simply yields HUXERR_NOEXIST.
int ChkptStore::remove(const std::string& app, int id) {
    if (!ChkptProxy::isValidName(app) || id <= 0)
        return HUXERR_INVAL;
    std::lock_guard lock(mutex_);
    if (::unlink(sessionPath(app, id).c_str()) != 0)
        return errno == ENOENT ? HUXERR_NOEXIST : HUXERR_IO;
    syncDir(appDir(app));
    return HUXERR_OK;
}
