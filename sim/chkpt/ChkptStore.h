// The simulated failover manager's checkpoint sessions, kept durably in a
// state directory so that they survive a restart of the client and of the
// simulator.
//
// Layout under <state>/chkpt/:
//   <app>/next_id       the next session id (decimal), ids start at 1 and
//                       are never reused
//   <app>/<id>.ses      one open session: a 16-byte header (magic "HCKP",
//                       format version, key, priority; little-endian) and
//                       the record bytes last written
// Every change is written to a temporary file in the same directory, synced,
// renamed over the old file, and the directory synced; a change is reported
// done only after that. Closing a session removes its file and syncs the
// directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChkptProxy.h"

class ChkptStore {
public:
    // One session as the test interface sees it.
    struct Session {
        std::string app;
        int id = 0;
        int key = 0;
        int priority = 0;
        std::vector<std::uint8_t> record;
    };

    // The operations, for fault injection.
    enum Op { OP_INIT, OP_OPEN, OP_WRITE, OP_READ, OP_CLOSE, OP_LIST, OP_COUNT };

    explicit ChkptStore(std::filesystem::path stateDir);

    // The operations of the checkpoint client, by application name. Names
    // are checked (ChkptProxy::isValidName); every operation but init needs
    // the application to have been registered by an init (now or before a
    // restart).
    int init(const std::string& app, const std::string& instance, int flags);
    int openDyn(const std::string& app, int key, int priority, int& id);
    int write(const std::string& app, int id, const std::uint8_t* data, std::size_t length);
    int read(const std::string& app, int id, std::size_t length, std::vector<std::uint8_t>& out);
    int close(const std::string& app, int id);
    int list(const std::string& app, int key, int priority, std::vector<int>& ids);

    // Test interface: every open session of every application (or of one),
    // in application then id order; a session made with the given bytes
    // (registers the application if needed); removal of one session.
    std::vector<Session> allSessions(const std::string& app = "");
    int inject(const std::string& app, int key, int priority, const std::vector<std::uint8_t>& record, int& id);
    int remove(const std::string& app, int id);

    // After `skip` calls of `op`, makes the next `count` ones (count < 0:
    // every one) answer `rc` without doing anything; rc 0 clears the fault.
    void setFault(Op op, int rc, int count, int skip = 0);
    static std::optional<Op> opByName(const std::string& name);

    // Runs `hook` at the start of every operation, before the store is
    // locked (tests hold an operation there to see what its caller does
    // meanwhile); an empty function removes it.
    using CallHook = std::function<void(Op, int id)>;
    void setCallHook(CallHook hook);

    const std::filesystem::path& root() const { return root_; }

private:
    static constexpr std::size_t HEADER_SIZE = 16;

    int takeFault(Op op);
    // Under mutex_, before an operation on a registered application: the
    // armed fault of `op`, HUXERR_NOTINIT when `app` is not registered, or 0.
    int admit(Op op, const std::string& app);
    void called(Op op, int id);
    bool registered(const std::string& app) const;
    std::filesystem::path appDir(const std::string& app) const { return root_ / app; }
    std::filesystem::path sessionPath(const std::string& app, int id) const;
    int nextId(const std::string& app, int& id);
    int storeSession(const std::string& app, int id, int key, int priority, const std::uint8_t* data,
                     std::size_t length);
    int loadSession(const std::string& app, int id, Session& s) const;
    int createSession(const std::string& app, int key, int priority, const std::uint8_t* data, std::size_t length,
                      int& id);

    std::filesystem::path root_;
    std::mutex mutex_;
    struct Fault {
        int rc = 0;
        int count = 0;
        int skip = 0;
    };
    Fault faults_[OP_COUNT];
    std::mutex hookMutex_;
    CallHook hook_;
};
