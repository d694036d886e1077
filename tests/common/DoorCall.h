// One door call of a test client: `request` sets the values, `reply` takes
// the outputs before the int result (0 or a status). The int result, or a
// door status when the call or its reply failed.
#pragma once

#include "DoorClient.h"
#include "DoorStatus.h"

template <class Req, class Rep>
int doorCall(DoorClient& client, unsigned method, Req request, Rep reply) {
    client.setMethodID(method);
    request();
    if (int r = client.MakeDoorCall(); r != 0) return r;
    if (reply() != 0) return DOORERR_BAD_REPLY;
    int rc = -1;
    return client.getReturn(rc) == 0 ? rc : DOORERR_BAD_REPLY;
}
