// Readable names of the door statuses.
#include "DoorStatus.h"

// Each case returns a string literal, so the result is never null, must not be freed and stays
// valid for the whole run. Each text begins with the constant's own spelling, which lets a log
// line be searched for in the code. A status added to the door layer needs a case here, or it is
// reported as unnamed.
const char* doorStatusText(int status) {
    switch (status) {
    case DOOR_OK: return "DOOR_OK: call completed";
    case DOORERR_NOT_BOUND: return "DOORERR_NOT_BOUND: client not bound to a door";
    case DOORERR_CONNECT: return "DOORERR_CONNECT: no server behind the door";
    case DOORERR_SEND: return "DOORERR_SEND: request could not be sent";
    case DOORERR_RECV: return "DOORERR_RECV: connection broke before the reply";
    case DOORERR_TIMEOUT: return "DOORERR_TIMEOUT: no reply in time";
    case DOORERR_BAD_REPLY: return "DOORERR_BAD_REPLY: reply could not be decoded";
    case DOORERR_SPOILED: return "DOORERR_SPOILED: a request value could not be set";
    case DOORERR_TOO_LARGE: return "DOORERR_TOO_LARGE: frame or value over the limits";
    case DOORERR_NO_METHOD: return "DOORERR_NO_METHOD: no method id set";
    case DOORERR_UNKNOWN_OBJECT: return "DOORERR_UNKNOWN_OBJECT: no such object on the door";
    case DOORERR_BAD_REQUEST: return "DOORERR_BAD_REQUEST: server could not decode the request";
    case DOORERR_TYPE: return "DOORERR_TYPE: value of another type";
    case DOORERR_NO_VALUE: return "DOORERR_NO_VALUE: no value left";
    case DOORERR_LENGTH: return "DOORERR_LENGTH: block of another length";
    case DOORERR_DENIED: return "DOORERR_DENIED: caller refused";
    case DOORERR_SERVER_FAULT: return "DOORERR_SERVER_FAULT: service failed while serving";
    case DOORERR_NOT_IN_CALL: return "DOORERR_NOT_IN_CALL: no request being served";
    case DOORERR_EXISTS: return "DOORERR_EXISTS: door already served";
    case DOORERR_INVALID: return "DOORERR_INVALID: bad argument";
    // Takes whatever int has no case above: isDoorStatus() separates a value of the door layer
    // that lacks a text from a number that does not belong to it at all.
    default: return isDoorStatus(status) ? "door status (unnamed)" : "not a door status";
    }
}
