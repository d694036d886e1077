// The IOSRAM client. Request of a read: key, offset and length (unsigned);
// reply: the result, then, on 0, a block of exactly the length asked for.
#include "IosramCommProxy.h"

#include "HuxDoors.h"
#include "MsgIds.h"

IosramCommProxy::IosramCommProxy(unsigned object, const char* door, char*) {
    if (object < FIRST_OBJECT || object > LAST_OBJECT) throw -PASSED_WRONG_PARAM;
    if (doorClientInit(door ? door : NOKD_DOOR, object) != 0) throw -DOORCLIENTINIT_FAILED;
}

IosramCommProxy::~IosramCommProxy() = default;

int IosramCommProxy::read(std::uint32_t key, std::uint32_t offset, std::uint32_t length, void* buffer) {
    if (buffer == nullptr || length == 0 || length > MAX_READ) return PASSED_WRONG_PARAM;
    int rc = setMethodID(READ);
    if (rc == 0) rc = setParam(static_cast<unsigned>(key));
    if (rc == 0) rc = setParam(static_cast<unsigned>(offset));
    if (rc == 0) rc = setParam(static_cast<unsigned>(length));
    if (rc == 0) rc = MakeDoorCall();
    if (rc != 0) return rc;
    int result = 0;
    if (getReturn(result) != 0) return DOORERR_BAD_REPLY;
    if (result != 0) return result;
    // A block of any other length is refused whole, so the buffer is
    // either filled or left as it was.
    if (getVoidReturn(buffer, length) != 0) return DOORERR_BAD_REPLY;
    return 0;
}
