#include "UpdateFrame.h"

#include <new>

#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "UpdateFrame.cpp";

}  // namespace

UpdateFrame::UpdateFrame(KIPDFailoverService& failover, UpdateWriter& writer, const UpdateSettings& settings,
                         const char* operation, unsigned containerInfo, UpdateKind kind)
    : failover_(failover),
      writer_(writer),
      settings_(settings),
      operation_(operation),
      containerInfo_(containerInfo),
      kind_(kind) {}

int UpdateFrame::admit() {
    // Only main writes: a spare leaves open records to the main.
    RoleType role = hux::UNKNOWN_ROLE;
    if (failover_.getRole(role) != 0 || role != hux::MAIN) return 0;
    for (int id = failover_.unresolvedSession(containerInfo_); id != 0;
         id = failover_.unresolvedSession(containerInfo_)) {
        KIPDChkptInfo record;
        const int readRc = failover_.readChkptInfo(id, record);
        if (readRc == HUXERR_NOEXIST) {
            // A recovery completed and closed it meanwhile.
            failover_.resolve(containerInfo_, id);
            continue;
        }
        // An empty record (one cut to nothing) has nothing to replay.
        const bool empty = readRc == HUXERR_SHORT && record.chkptType == 0;
        if (readRc == 0 && SeepromInfo::verifyChkptInfo(record) != 0) {
            // No replay ever writes it (a recovery refuses it the same way):
            // it stays open for an operator and holds no update back.
            MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: checkpoint session %d holds a record that is never replayed; left open",
                    operation_, id);
            failover_.resolve(containerInfo_, id);
            continue;
        }
        if (!empty && (readRc != 0 || writeRecord(writer_, record, operation_) != 0)) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_UPDATE_REFUSED, operation_, containerInfo_, id);
            return KIPD_UPDATE_REFUSED;
        }
        MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: the update of checkpoint session %d is now on container %#x", operation_,
                id, containerInfo_);
        if (failover_.removeChkpt(id) == -1) {
            // Still open: a later replay of it would write over this update.
            MSG_LOG(kSrc, MSG_ERROR, KIPD_UPDATE_REFUSED, operation_, containerInfo_, id);
            return KIPD_UPDATE_REFUSED;
        }
        failover_.resolve(containerInfo_, id);
    }
    return 0;
}

void UpdateFrame::add(unsigned offset, const void* bytes, unsigned length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    items_.push_back({offset, std::vector<std::uint8_t>(p, p + length)});
}

void UpdateFrame::checkBefore(std::size_t index, std::function<int()> check) {
    checkAt_ = index;
    check_ = std::move(check);
}

bool UpdateFrame::accepted(int result) { return result == 0 || result == KIPD_UPDATE_PENDING; }

bool UpdateFrame::buildRecord(KIPDChkptInfo& record) const {
    record.chkptType = kind_;
    if (!record.allocate(static_cast<std::uint32_t>(items_.size()))) return false;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        KIPDChkptData& item = record.chkptData[i];
        item.containerInfo = containerInfo_;
        item.offset = items_[i].offset;
        if (!item.setData(items_[i].bytes.data(), static_cast<std::uint32_t>(items_[i].bytes.size()))) return false;
    }
    return true;
}

int UpdateFrame::writeItems(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation,
                            std::uint32_t from, std::uint32_t to, bool replay) {
    for (std::uint32_t i = from; i < to; ++i) {
        const KIPDChkptData& item = record.chkptData[i];
        const int length = static_cast<int>(item.datalen);
        if (replay) {
            MSG_LOG(kSrc, MSG_NOTICE, 0, "Write: chkptType=%d, count=%d, container=%#x, offset=%d, length=%d",
                    static_cast<int>(record.chkptType), static_cast<int>(i), item.containerInfo,
                    static_cast<int>(item.offset), length);
        }
        if (int rc = writer.write(item.containerInfo, item.offset, item.data.get(), length); rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, operation, rc, item.containerInfo, item.offset,
                    length);
            return KIPD_WRITE_SEEPROM_FAILED;
        }
    }
    return 0;
}

int UpdateFrame::writeRecord(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation) {
    return writeItems(writer, record, operation, 0, record.num_of_data, true);
}

int UpdateFrame::writeRound(const KIPDChkptInfo& record, bool& checkFailed) {
    // The check runs in the first round that reaches it: a round after a
    // write failed before it must not write past it untested.
    const auto checkAt = static_cast<std::uint32_t>(check_ ? checkAt_ : items_.size());
    if (int rc = writeItems(writer_, record, operation_, 0, checkAt, false); rc != 0) return rc;
    if (check_) {
        if (int rc = check_(); rc != 0) {
            checkFailed = true;
            return rc;
        }
        check_ = nullptr;
    }
    return writeItems(writer_, record, operation_, checkAt, record.num_of_data, false);
}

void UpdateFrame::endAtCheck(int id, KIPDChkptInfo& record) {
    const int cutRc = failover_.cutChkpt(id, record, static_cast<std::uint32_t>(checkAt_));
    if (failover_.removeChkpt(id) == 0) return;
    // Open, and replayed before the container's next update: the items
    // before the check, which the device holds already.
    failover_.markUnresolved(containerInfo_, id);
    if (cutRc == 0) {
        MSG_LOG(kSrc, MSG_ERROR, 0,
                "%s: checkpoint session %d stays open, cut to the %d writes before the failed check; container %#x "
                "takes no update until it is closed",
                operation_, id, static_cast<int>(checkAt_), containerInfo_);
    } else {
        MSG_LOG(kSrc, MSG_ERROR, 0,
                "%s: checkpoint session %d stays open and cannot be cut to the %d writes before the failed check; "
                "container %#x takes no update until it is closed, and a main started before that writes the "
                "failed update whole",
                operation_, id, static_cast<int>(checkAt_), containerInfo_);
    }
}

int UpdateFrame::run() {
    KIPDChkptInfo record;
    if (!buildRecord(record)) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "chkptData");
        return KIPD_MEM_ALLOC_FAILED;
    }
    int id = -1;
    if (int rc = failover_.createChkpt(record, id); rc != 0) {
        // Without a record a crash could tear the container: nothing is written.
        MSG_LOG(kSrc, MSG_ERROR, 0, "%s: the update's checkpoint record cannot be stored (%d); nothing written",
                operation_, rc);
        return rc;
    }
    bool checkFailed = false;
    int rc = writeRound(record, checkFailed);
    for (int round = 1; rc != 0 && !checkFailed && round < settings_.rounds; ++round) {
        MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: writing the update of container %#x again (round %d)", operation_,
                containerInfo_, round + 1);
        rc = writeRound(record, checkFailed);
    }
    if (checkFailed) {
        endAtCheck(id, record);
        return rc;
    }
    if (rc == 0) {
        // A record that cannot be closed would be replayed by the next main
        // over later updates: the container waits until it is closed.
        if (failover_.removeChkpt(id) == -1) failover_.markUnresolved(containerInfo_, id);
        return 0;
    }
    failover_.abandonChkpt(id);
    failover_.markUnresolved(containerInfo_, id);
    MSG_LOG(kSrc, MSG_ERROR, KIPD_UPDATE_PENDING, operation_, containerInfo_, id);
    return KIPD_UPDATE_PENDING;
}
