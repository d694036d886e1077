// The door server: serves registered DoorService objects on one door path.
// Each request is dispatched on a server thread; the pool grows on demand,
// so a call that blocks never holds up another. Bad requests (unknown
// object, truncated or oversized frame, undecodable values) are answered
// with an error status and logged; the server keeps serving.
//
// Callers among callers: no thread ever waits on a peer. A request that
// arrives in parts, and a reply the peer does not read, wait with their
// connection in the server's set until the peer does its part; one that is
// not done within 5 s of its start is answered where it can be and closed.
// A frame's buffer grows with the bytes that arrived, never ahead of the
// length its header claims. A call that waits on a resource (a device, a
// hardware lock, a container lock: the key its service's resourceKey
// names) is served only while fewer than MAX_RESOURCE_CALLS calls of the
// same resource are; the rest wait their turn queued, holding no thread. So
// one slow resource holds at most MAX_RESOURCE_CALLS threads, and a call
// that needs none of the busy resources is answered at once, whatever the
// number of callers queued on them. A connection whose reply waits for its
// peer has no further request read until that reply is out, so it holds
// one reply at most, and all of them together no more than
// MAX_PENDING_REPLY_BYTES.
#pragma once

#include <cstddef>
#include <memory>

class DoorService;

class DoorServer {
public:
    // Most server threads at once; past this a new connection waits.
    static constexpr int MAX_THREADS = 256;
    // Most calls of one resource served at once: enough for the readers of
    // one container to run side by side on every core of the controller,
    // few enough that 16 stalled resources still leave half the pool to
    // everybody else.
    static constexpr int MAX_RESOURCE_CALLS = 8;
    // Most bytes the replies waiting for their peer to read them may hold
    // at once, all connections together (a reply waits in its own buffer,
    // whole). 4 MiB: 16 replies of the largest frame (256 KiB), and
    // hundreds of the usual few-KiB ones, on top of what their sockets
    // take (some 200 KiB each); the controller's daemons read their
    // replies as they come, so only callers that stop reading ever reach
    // it, and those pin no more than this of the controller's memory.
    // Past it, the connections whose replies have waited longest are
    // closed to make room for a new one; a reply finding none to close
    // closes its own connection.
    static constexpr std::size_t MAX_PENDING_REPLY_BYTES = 4u << 20;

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
