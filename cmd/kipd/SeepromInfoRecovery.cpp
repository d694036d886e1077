// SeepromInfo's replay of checkpoint records left open by a main system
// controller that stopped part way through an update, or by an update
// whose writes failed (UpdateFrame.h). The failover service reads each
// record back and hands it here when this controller becomes main; a replay
// writes again every byte the record holds, in its order, and drops the
// container's cached tree, so the next access reads the device. A record
// holds only the bytes to write, never a plan to recompute, so a replay
// that is cut short is simply done again.
//
// A record read back is outside input: it is checked before anything is
// written (type, item count, each item inside one section of the device,
// every item naming the same container), and one that fails the checks is
// left open and logged.
#include <cstring>
#include <iterator>
#include <new>

#include "ContainerNum.h"
#include "KIPDChkptInfo.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "SeepromInfoRecovery.cpp";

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

}  // namespace

int SeepromInfo::verifyChkptInfo(const KIPDChkptInfo& record) {
    const std::uint32_t n = record.num_of_data;
    bool countFits = false;
    switch (record.chkptType) {
        case UPDATE_DELETE_SEGMENT:
        case UPDATE_APPEND_PACKET:
        case UPDATE_DELETE_PACKET:
        case UPDATE_WRITE_SEGMENT: countFits = n == 1; break;
        case UPDATE_PAYLOAD: countFits = n == 2; break;
        // The moved segments, the header naming their places, the new
        // segment, the new header.
        // Earlier builds stored additions with moves as type 2 too.
        case UPDATE_ADD_SEGMENT: countFits = n >= 2 && n <= KIPDChkptInfo::MAX_ITEMS; break;
        case UPDATE_GUARDED_WRITES:
            countFits = n >= UpdateFrame::GUARDED_ITEMS_PER_WRITE && n % UpdateFrame::GUARDED_ITEMS_PER_WRITE == 0 &&
                        n <= KIPDChkptInfo::MAX_ITEMS;
            break;
        default: return -1;
    }
    if (!countFits || !record.chkptData) return -1;
    // A guarded record's odd items are what the write before them expects
    // to find: a prefix of its range, possibly empty.
    const bool guarded = record.chkptType == UPDATE_GUARDED_WRITES;
    for (std::uint32_t i = 0; i < n; ++i) {
        const KIPDChkptData& item = record.chkptData[i];
        if (guarded && i % 2 == 1) {
            const KIPDChkptData& write = record.chkptData[i - 1];
            if (item.offset != write.offset || item.datalen > write.datalen || (item.datalen > 0 && !item.data))
                return -1;
        } else if (!item.data || item.datalen == 0) {
            return -1;
        }
        // A replay holds the lock of item 0's container only.
        if (item.containerInfo != record.chkptData[0].containerInfo) return -1;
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
        {&SeepromInfo::handleWriteSegmentRecovery, "writeSegment"},
        {&SeepromInfo::handleGuardedWritesRecovery, "guardedWrites"},
    };
    if (record.chkptType < 1 || record.chkptType > static_cast<std::uint32_t>(std::size(kHandlers))) {
        MSG_LOG(kSrc, MSG_ERROR, 0, "Unknown check pointing type");
        return -1;
    }
    updatesRun_ = true;
    const Handler& h = kHandlers[record.chkptType - 1];
    const int rc = (this->*h.replay)(record);
    if (rc != 0) MSG_LOG(kSrc, MSG_ERROR, KIPD_CHKPT_HANDLER_FAILED, h.shortName, rc);
    return rc;
}

int SeepromInfo::replayItems(const KIPDChkptInfo& record, const char* handler, const char* label) {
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
        // A device still busy from the old main's last write is waited for
        // (bounded), rather than leaving the record open while this
        // controller goes on to accept newer updates.
        if (int rc = UpdateFrame::writeRecord(deviceWriter_, record, handler); rc != 0) return rc;
    }
    purgeSeepromInfo(containerInfo);
    return 0;
}

int SeepromInfo::handleAddSegmentRecovery_2(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleAddSegmentRecovery_2", "addSegment_2");
}

int SeepromInfo::handleDeleteSegmentRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleDeleteSegmentRecovery", "deleteSegment");
}

int SeepromInfo::handleUpdatePayloadRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleUpdatePayloadRecovery", "updatePayload");
}

int SeepromInfo::handleAppendPacketRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleAppendPacketRecovery", "appendPacket");
}

int SeepromInfo::handleDeletePacketRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleDeletePacketRecovery", "deletePacket");
}

int SeepromInfo::handleWriteSegmentRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleWriteSegmentRecovery", "writeSegment");
}

int SeepromInfo::handleGuardedWritesRecovery(const KIPDChkptInfo& record) {
    return replayItems(record, "SeepromInfo::handleGuardedWritesRecovery", "guardedWrites");
}

int SeepromInfo::handleAddSegmentRecovery_1(const KIPDChkptInfo&) {
    // A move record of an earlier version describes a plan to recompute
    // from bytes the moves may already have overwritten: replaying it could
    // corrupt the moved segments, so it is left open for an operator.
    MSG_LOG(kSrc, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "addSegment_1 (segment move record of an earlier version)");
    return -1;
}
