// Statuses of the door layer. They live in a range of their own, far from 0,
// from errno values, from message ids and from the daemons' result codes, so a
// caller comparing a result with a daemon code (a busy device, a failed
// access) never takes a broken door for one.
#pragma once

enum DoorStatus : int {
    DOOR_OK = 0,
    DOORERR_BASE = 910000,
    DOORERR_NOT_BOUND = DOORERR_BASE + 1,      // no doorClientInit, or it failed
    DOORERR_CONNECT = DOORERR_BASE + 2,        // no server behind the door
    DOORERR_SEND = DOORERR_BASE + 3,           // the request could not be sent
    DOORERR_RECV = DOORERR_BASE + 4,           // the connection broke before the reply
    DOORERR_TIMEOUT = DOORERR_BASE + 5,        // no reply within the client's time-out
    DOORERR_BAD_REPLY = DOORERR_BASE + 6,      // the reply frame could not be decoded
    DOORERR_SPOILED = DOORERR_BASE + 7,        // a value of the request could not be set
    DOORERR_TOO_LARGE = DOORERR_BASE + 8,      // a frame or value over the limits
    DOORERR_NO_METHOD = DOORERR_BASE + 9,      // setMethodID was not called
    DOORERR_UNKNOWN_OBJECT = DOORERR_BASE + 10,// the server has no such object
    DOORERR_BAD_REQUEST = DOORERR_BASE + 11,   // the server could not decode the request
    DOORERR_TYPE = DOORERR_BASE + 12,          // a value is not of the type asked for
    DOORERR_NO_VALUE = DOORERR_BASE + 13,      // no value left to take
    DOORERR_LENGTH = DOORERR_BASE + 14,        // a block is not of the length asked for
    DOORERR_DENIED = DOORERR_BASE + 15,        // the server refused the caller
    DOORERR_SERVER_FAULT = DOORERR_BASE + 16,  // the service failed while serving
    DOORERR_NOT_IN_CALL = DOORERR_BASE + 17,   // a service accessor used outside a call
    DOORERR_EXISTS = DOORERR_BASE + 18,        // a live server already serves the path
    DOORERR_INVALID = DOORERR_BASE + 19,       // a bad argument (null path, path too long)
    DOORERR_LAST = DOORERR_BASE + 99,
};

// True for every status of the door layer (never for 0 or a daemon code).
constexpr bool isDoorStatus(int status) { return status > DOORERR_BASE && status <= DOORERR_LAST; }

// What DoorServer::doorStatus() answers for a path that a live server serves.
constexpr int DOOR_SERVED = 133;

// A readable name of a door status, for log lines.
const char* doorStatusText(int status);
