// SeepromInfo: the singleton, its construction, the cache statistics and the
// purge of a container's tree.
#include "SeepromInfo.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "ContainerNum.h"
#include "MsgLib.h"
#include "SeepromHWAccess.h"

namespace {

constexpr const char* kSrc = "SeepromInfo.cpp";

SeepromInfo* theInstance = nullptr;

}  // namespace

// The slot pointer is assigned only after construction finishes. If the constructor throws its
// int, that int passes to the caller, theInstance stays null, and a later call tries again. The
// null test below covers only the allocation of the object itself.
SeepromInfo* SeepromInfo::Instance() {
    if (theInstance == nullptr) {
        theInstance = new (std::nothrow) SeepromInfo();
        if (theInstance == nullptr) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "SeepromInfo::Instance");
            throw static_cast<int>(MEM_ALLOC_FAILED);
        }
    }
    return theInstance;
}

// The delegated constructor runs first with default settings, so the slots exist and source_ is
// null before this body replaces the two switches. Only the presence of a variable counts:
// KIPD_NO_CRC set to 0 still turns noCRC on.
SeepromInfo::SeepromInfo() : SeepromInfo(Settings{}) {
    noCRC = std::getenv("KIPD_NO_CRC") != nullptr;
    opsInfo = std::getenv("KIPD_OPS_INFO") != nullptr;
    hwAccess = SeepromHWAccess::Instance();
}

SeepromInfo::SeepromInfo(const Settings& settings)
    : noCRC(settings.noCRC), opsInfo(settings.opsInfo), source_(settings.source), updateSettings_(settings.update) {
    slots.reset(new (std::nothrow) Container_t[NUM_SLOTS]);
    if (!slots) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "SeepromInfo::SeepromInfo");
        throw static_cast<int>(MEM_ALLOC_FAILED);
    }
}

SeepromInfo::~SeepromInfo() = default;

// Applies one signed change to a kind's counter and to the shared byte total under a single lock.
// When the lock fails, neither is changed.
int SeepromInfo::countObject(ObjKind kind, int delta) {
    if (lockCacheMonInfo() != 0) {
        return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    int* counter = nullptr;
    int size = 0;
    const char* format = nullptr;
    // Each kind must set counter here, since it is dereferenced after the switch without a null
    // test; a new ObjKind needs its own case.
    switch (kind) {
        case ObjKind::CONTAINER:
            counter = &numOpenContainerObj;
            size = CONTAINER_OBJ_SIZE;
            format = "numOpenContainerObj is now %1$d";
            break;
        case ObjKind::SECTION:
            counter = &numOpenSectionObjs;
            size = SECTION_OBJ_SIZE;
            format = "numOpenSectionObjs is now %1$d";
            break;
        case ObjKind::SEGMENT:
            counter = &numOpenSegmentObjs;
            size = SEGMENT_OBJ_SIZE;
            format = "numOpenSegmentObjs is now %1$d";
            break;
        case ObjKind::PACKET:
            counter = &numOpenPacketObjs;
            size = PACKET_OBJ_SIZE;
            format = "numOpenPacketObjs is now %1$d";
            break;
    }
    *counter += delta;
    // The sign of delta carries over: releasing 3 packets at 40 bytes each takes 120 off the
    // total.
    allocatedSpace += delta * size;
    MSG_LOG(kSrc, MSG_TRACE, 0, format, *counter);
    MSG_LOG(kSrc, MSG_TRACE, 0, "allocatedSpace is now %1$d", allocatedSpace);
    unlockCacheMonInfo();
    return 0;
}

// All five values are copied under one lock, so the byte total matches the counters returned with
// it.
SeepromInfo::CacheStats SeepromInfo::getCacheStats() {
    std::lock_guard<std::mutex> guard(cacheMonMutex);
    return CacheStats{numOpenContainerObj, numOpenSectionObjs, numOpenSegmentObjs, numOpenPacketObjs,
                      allocatedSpace};
}

int SeepromInfo::readImage(unsigned containerInfo, unsigned offset, void* buffer, int length, hux::YesNo quiet) {
    if (source_ != nullptr) {
        return source_->readSeeprom(containerInfo, offset, buffer, length, quiet);
    }
    // No byte source: the devices are reached through the device layer.
    return readSeeprom(containerInfo, offset, buffer, length, quiet);
}

std::string SeepromInfo::fruText(unsigned containerInfo) const {
    return ContainerNum::buildFRUTextString(containerInfo);
}

int SeepromInfo::purgeSeepromInfo(unsigned containerInfo) {
    MSG_LOG(kSrc, MSG_TRACE, 0, "Purge Seeprom Info method, containerInfo: %1$x", containerInfo);
    unsigned short slot = 0;
    if (const int rc = ContainerNum::calcContainerNum(containerInfo, slot); rc != 0) {
        return rc;
    }
    // Taken exclusively and held until the tree is freed, so no operation holding the shared lock
    // can still be using its objects.
    ContainerLock lock(*this, slot);
    if (lock.result() != 0) {
        return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    if (!slots[slot].container) {
        MSG_LOG(kSrc, MSG_TRACE, 0, "Seeprom was never accessed, done purging");
        return 0;
    }
    // The slot is emptied first, so nothing of the tree stays reachable even
    // when some object could not be counted down.
    std::unique_ptr<Container> tree = std::move(slots[slot].container);
    // A non-zero result here means a count was lost, not that the tree survived.
    return releaseContainer(std::move(tree));
}
