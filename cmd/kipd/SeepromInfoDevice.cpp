// SeepromInfo's device members: each hands the request to the device layer.
// A cache built without the singleton (tests, tools) reaches the same
// devices.
#include "ContainerNum.h"
#include "SeepromHWAccess.h"
#include "SeepromInfo.h"

// The container number indexes the slots array directly, so a smaller cache would be overrun.
static_assert(ContainerNum::NUM_SLOTS <= SeepromInfo::NUM_SLOTS, "every container needs a cache slot");
// The retry limits are declared in both classes; the build stops if one is changed without the
// other.
static_assert(SeepromHWAccess::MAX_WRITE_RETRY == SeepromInfo::MAX_WRITE_RETRY);
static_assert(SeepromHWAccess::BUSY_RETRY_LIMIT == SeepromInfo::MAX_LOCK_TIMEOUT);

namespace {
// A device object given to the cache wins. The singleton is asked for only when there is none, and
// anew on each call, so such a cache never stores it.
SeepromHWAccess& device(SeepromHWAccess* hw) { return hw != nullptr ? *hw : *SeepromHWAccess::Instance(); }
}  // namespace

int SeepromInfo::readSeeprom(unsigned containerInfo, unsigned offset, void* buffer, int length,
                             hux::YesNo quiet) const {
    return device(hwAccess).readSeeprom(containerInfo, offset, buffer, length, quiet);
}

int SeepromInfo::writeSeeprom(unsigned containerInfo, unsigned offset, const void* data, int length) const {
    return device(hwAccess).writeSeeprom(containerInfo, offset, data, length);
}

// A separate entry because the device layer has its own write for busy devices; its result is
// passed back unchanged, as in the other members.
int SeepromInfo::writeSeepromWhileBusy(unsigned containerInfo, unsigned offset, const void* data,
                                       int length) const {
    return device(hwAccess).writeSeepromWhileBusy(containerInfo, offset, data, length);
}

int SeepromInfo::testSeeprom(unsigned containerInfo, unsigned offset, const int length) const {
    return device(hwAccess).testSeeprom(containerInfo, offset, length);
}

int SeepromInfo::syncUpCP() { return device(hwAccess).syncUpCP(); }
