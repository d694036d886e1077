// SeepromInfo's replay of checkpoint records left open by a main system
// controller that stopped part way through an update. The failover service
// reads each record back and hands it here when this controller becomes
// main; a replay writes again every byte the record describes (type 1
// redoes a whole segment addition from its description) and drops the
// container's cached tree, so the next access reads the device.
//
// A record read back is outside input: it is checked before anything is
// written (type, item count, each item inside one section of the device,
// every item naming the same container), and one that fails the checks is
// left open and logged.
#include <cstring>
#include <new>

#include "ContainerNum.h"
#include "KIPDChkptInfo.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "SeepromInfoRecovery.cpp";

constexpr unsigned char EMPTY_TRAILER[seeprom::TRAILER_SIZE] = {seeprom::TRAILER_TAG, 0, 0, 0, 0};

// The longest type-1 item: a header image of 24 descriptors and the room
// for one more, the section, its count and the request.
constexpr std::uint32_t MAX_MOVE_ITEM = 6196;

// The description an addition's move record carries after its header image.
constexpr std::size_t MOVE_TAIL = sizeof(section_t) + sizeof(std::int32_t) + sizeof(segment_t);

std::size_t moveImageLength(unsigned k) {
    return seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * (std::size_t{k} + 1);
}

// The section an item lies in wholly: 0 or 1, or -1 when it crosses a
// boundary or leaves the device.
int sectionOf(const KIPDChkptData& item) {
    const std::uint64_t begin = item.offset;
    const std::uint64_t end = begin + item.datalen;
    for (int i = 0; i < 2; ++i) {
        const auto& s = seeprom::SECTIONS[i];
        if (begin >= s.offset && end <= std::uint64_t{s.offset} + s.length) return i;
    }
    return -1;
}

// Checks the description of a type-1 record: the header image is a sound
// section header of k descriptors whose count and section match the
// embedded ones, and the request fits its section.
bool moveDescriptionSound(const KIPDChkptData& item) {
    const unsigned char* d = item.data.get();
    if (item.datalen < seeprom::SECTION_HDR_SIZE) return false;
    const unsigned k = d[5];
    if (k >= seeprom::MAX_SEGMENTS) return false;
    const std::size_t imageLength = moveImageLength(k);
    if (item.datalen != imageLength + MOVE_TAIL) return false;
    if (d[0] != seeprom::SECTION_HDR_TAG || d[3] != seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * k)
        return false;
    section_t section;
    std::int32_t count = 0;
    segment_t request;
    std::memcpy(&section, d + imageLength, sizeof section);
    std::memcpy(&count, d + imageLength + sizeof section, sizeof count);
    std::memcpy(&request, d + imageLength + sizeof section + sizeof count, sizeof request);
    bool known = false;
    for (const auto& s : seeprom::SECTIONS) {
        known = known || (section.offset == s.offset && section.length == s.length);
    }
    return known && count == static_cast<std::int32_t>(k) && request.length > 4 && request.length <= section.length;
}

}  // namespace

int SeepromInfo::verifyChkptInfo(const KIPDChkptInfo& record) {
    const std::uint32_t n = record.num_of_data;
    std::uint32_t expected = 0;
    switch (record.chkptType) {
        case 1:
        case 3:
        case 5:
        case 6: expected = 1; break;
        case 2:
        case 4: expected = 2; break;
        default: return -1;
    }
    if (n != expected || !record.chkptData) return -1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const KIPDChkptData& item = record.chkptData[i];
        if (!item.data || item.datalen == 0) return -1;
        // A replay holds the lock of item 0's container only.
        if (item.containerInfo != record.chkptData[0].containerInfo) return -1;
    }
    if (record.chkptType == 1) {
        const KIPDChkptData& item = record.chkptData[0];
        return item.offset == 0 && item.datalen <= MAX_MOVE_ITEM && moveDescriptionSound(item) ? 0 : -1;
    }
    // Every item inside one section, all in the same one.
    const int section = sectionOf(record.chkptData[0]);
    if (section < 0) return -1;
    for (std::uint32_t i = 1; i < n; ++i) {
        if (sectionOf(record.chkptData[i]) != section) return -1;
    }
    return 0;
}

int SeepromInfo::handleRecovery(const KIPDChkptInfo& record) {
    struct Handler {
        int (SeepromInfo::*replay)(const KIPDChkptInfo&);
        const char* shortName;
    };
    static constexpr Handler kHandlers[] = {
        {&SeepromInfo::handleAddSegmentRecovery_1, "addSegment_1"},
        {&SeepromInfo::handleAddSegmentRecovery_2, "addSegment_2"},
        {&SeepromInfo::handleDeleteSegmentRecovery, "deleteSegment"},
        {&SeepromInfo::handleUpdatePayloadRecovery, "updatePayload"},
        {&SeepromInfo::handleAppendPacketRecovery, "appendaPacket"},
        {&SeepromInfo::handleDeletePacketRecovery, "deletePacket"},
    };
    if (record.chkptType < 1 || record.chkptType > 6) {
        MSG_LOG(kSrc, MSG_ERROR, 0, "Unknown check pointing type");
        return -1;
    }
    const Handler& h = kHandlers[record.chkptType - 1];
    const int rc = (this->*h.replay)(record);
    if (rc != 0) MSG_LOG(kSrc, MSG_ERROR, KIPD_CHKPT_HANDLER_FAILED, h.shortName, rc);
    return rc;
}

int SeepromInfo::replayItems(const KIPDChkptInfo& record, const char* handler, const char* label, bool withIndex) {
    MSG_LOG(kSrc, MSG_TRACE, 0, "Entering %s", handler);
    if (verifyChkptInfo(record) != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, label);
        return -1;
    }
    const unsigned containerInfo = record.chkptData[0].containerInfo;
    unsigned short slot = 0;
    if (int rc = ContainerNum::calcContainerNum(containerInfo, slot); rc != 0) return rc;
    {
        ContainerLock lock(*this, slot);
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        for (std::uint32_t i = 0; i < record.num_of_data; ++i) {
            const KIPDChkptData& item = record.chkptData[i];
            const int type = static_cast<int>(record.chkptType);
            const int offset = static_cast<int>(item.offset);
            const int length = static_cast<int>(item.datalen);
            if (withIndex) {
                MSG_LOG(kSrc, MSG_NOTICE, 0, "Write: chkptType=%d, count=%d, container=%#x,offset=%d, length=%d",
                        type, static_cast<int>(i), item.containerInfo, offset, length);
            } else {
                MSG_LOG(kSrc, MSG_NOTICE, 0, "Write: chkptType=%d, container=%#x, offset=%d, length=%d", type,
                        item.containerInfo, offset, length);
            }
            // A device still busy from the old main's last write is waited
            // for (bounded), rather than leaving the record open while this
            // controller goes on to accept newer updates.
            if (int rc = writeSeepromWhileBusy(item.containerInfo, item.offset, item.data.get(), length); rc != 0) {
                MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, handler, rc, item.containerInfo, item.offset,
                        length);
                return KIPD_WRITE_SEEPROM_FAILED;
            }
        }
    }
    purgeSeepromInfo(containerInfo);
    return 0;
}

int SeepromInfo::handleAddSegmentRecovery_2(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleAddSegmentRecovery_2", "addSegment_2", true);
}

int SeepromInfo::handleDeleteSegmentRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleDeleteSegmentRecovery", "deleteSegment", false);
}

int SeepromInfo::handleUpdatePayloadRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleUpdatePayloadRecovery", "updatePayload", true);
}

int SeepromInfo::handleAppendPacketRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleAppendPacketRecovery", "appendPacket", false);
}

int SeepromInfo::handleDeletePacketRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleDeletePacketRecovery", "deletePacket", false);
}

int SeepromInfo::handleAddSegmentRecovery_1(const KIPDChkptInfo& record) {
    constexpr const char* HANDLER = "SeepromInfo::handleAddSegmentRecovery_1";
    MSG_LOG(kSrc, MSG_TRACE, 0, "Entering %s", HANDLER);
    if (verifyChkptInfo(record) != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "addSegment_1");
        return -1;
    }
    const KIPDChkptData& item = record.chkptData[0];
    const unsigned containerInfo = item.containerInfo;
    const unsigned k = item.data[5];
    const std::size_t imageLength = moveImageLength(k);

    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[imageLength]());
    if (!image) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "sec_buf");
        return KIPD_MEM_ALLOC_FAILED;
    }
    std::memcpy(image.get(), item.data.get(), imageLength);

    // Stand-alone objects for the space manager: the section as recorded
    // (no segment list) and a container that only names the device.
    Section section;
    std::int32_t count = 0;
    segment_t request;
    const unsigned char* tail = item.data.get() + imageLength;
    std::memcpy(&section.section, tail, sizeof(section_t));
    std::memcpy(&count, tail + sizeof(section_t), sizeof count);
    std::memcpy(&request, tail + sizeof(section_t) + sizeof count, sizeof request);
    section.handle = section.section.handle;
    section.numSegments = count;
    Container container;
    container.containerInfo = containerInfo;

    unsigned short slot = 0;
    if (int rc = ContainerNum::calcContainerNum(containerInfo, slot); rc != 0) return rc;
    {
        ContainerLock lock(*this, slot);
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;

        // Places the segment again, redoing any move it needs, without
        // checkpoints: this record stays open until the addition is done.
        int noChkpt = -1;
        if (int rc = findOffset(image.get(), &section, &container, &request, noChkpt, false); rc != 0) return rc;

        unsigned char* descriptor = image.get() + seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * k;
        descriptor[0] = static_cast<unsigned char>(request.name[0]);
        descriptor[1] = static_cast<unsigned char>(request.name[1]);
        seeprom::putBe32(descriptor + 2, request.descriptor);
        seeprom::putBe16(descriptor + 6, static_cast<std::uint16_t>(request.offset));
        seeprom::putBe16(descriptor + 8, static_cast<std::uint16_t>(request.length));
        sealSectionHeader(image.get(), static_cast<int>(k) + 1);

        const int type = static_cast<int>(record.chkptType);
        const unsigned sectionOffset = section.section.offset;
        MSG_LOG(kSrc, MSG_NOTICE, 0, "Write section buffer: chkptType=%d, container=%#x,offset=%d, length=%d", type,
                containerInfo, static_cast<int>(sectionOffset), static_cast<int>(imageLength));
        if (int rc = writeSeepromWhileBusy(containerInfo, sectionOffset, image.get(), static_cast<int>(imageLength));
            rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, HANDLER, rc, containerInfo, sectionOffset,
                    static_cast<int>(imageLength));
            return KIPD_WRITE_SEEPROM_FAILED;
        }
        MSG_LOG(kSrc, MSG_NOTICE, 0, "Write segment trailer: chkptType=%d, container=%#x,offset=%d", type,
                containerInfo, static_cast<int>(request.offset));
        if (int rc = writeSeepromWhileBusy(containerInfo, request.offset, EMPTY_TRAILER, seeprom::TRAILER_SIZE);
            rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, HANDLER, rc, containerInfo, request.offset,
                    static_cast<int>(seeprom::TRAILER_SIZE));
            return KIPD_WRITE_SEEPROM_FAILED;
        }
    }
    purgeSeepromInfo(containerInfo);
    return 0;
}
