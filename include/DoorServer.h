// The door server: serves registered DoorService objects on one door path.
// Each request is dispatched on a server thread; the pool grows on demand,
// so a call that blocks never holds up another. Bad requests (unknown
// object, truncated or oversized frame, undecodable values) are answered
// with an error status and logged; the server keeps serving.
#pragma once

#include <memory>

class DoorService;

class DoorServer {
public:
    // Most server threads at once; past this a new connection waits.
    static constexpr int MAX_THREADS = 256;

    explicit DoorServer(const char* path);
    ~DoorServer();   // stops serving and removes the door file
    DoorServer(const DoorServer&) = delete;
    DoorServer& operator=(const DoorServer&) = delete;

    // Registers `service` as object `objectId` (the server does not own it):
    // 0, or a door status for a null service or an id already taken.
    int registerObj(unsigned objectId, DoorService* service);

    // Creates the door and starts serving: 0, or a door status. The socket
    // gets mode 0660 in a directory that only its owner can write (created
    // if missing); a live door at the path is never replaced
    // (DOORERR_EXISTS), a stale one is removed.
    int doorCreate(int flags = 0);

    // Stops serving: no new calls are accepted, calls in progress finish.
    // Called from inside a call, that call still sends its reply and its
    // thread then ends; a doorCreate after it starts a serving of its own,
    // and a later doorRevoke from another thread waits for that call too.
    void doorRevoke();

    const char* getDoorPath() const;

    // DOOR_SERVED (133) when a live server serves `path`, 0 otherwise.
    static int doorStatus(const char* path);

private:
    struct Impl;  // one serving: from doorCreate to doorRevoke
    struct Door;  // the path, the registered objects and the servings
    std::unique_ptr<Door> door_;
};
