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
        if (readRc == 0 && SeepromInfo::verifyChkptInfo(record) != 0) {
            // No replay ever writes it (a recovery refuses it the same way):
            // it stays open for an operator and holds no update back.
            MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: checkpoint session %d holds a record that is never replayed; left open",
                    operation_, id);
            failover_.resolve(containerInfo_, id);
            continue;
        }
        if (readRc != 0 || writeRecord(writer_, record, operation_) != 0) {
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

int UpdateFrame::writeItems(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const Item& item = items_[i];
        const int length = static_cast<int>(item.bytes.size());
        if (int rc = writer_.write(containerInfo_, item.offset, item.bytes.data(), length); rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, operation_, rc, containerInfo_, item.offset, length);
            return KIPD_WRITE_SEEPROM_FAILED;
        }
    }
    return 0;
}

int UpdateFrame::writeRound(bool& checkFailed) {
    // The check runs in the first round that reaches it: a round after a
    // write failed before it must not write past it untested.
    const std::size_t checkAt = check_ ? checkAt_ : items_.size();
    if (int rc = writeItems(0, checkAt); rc != 0) return rc;
    if (check_) {
        if (int rc = check_(); rc != 0) {
            checkFailed = true;
            return rc;
        }
        check_ = nullptr;
    }
    return writeItems(checkAt, items_.size());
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
    int rc = writeRound(checkFailed);
    for (int round = 1; rc != 0 && !checkFailed && round < settings_.rounds; ++round) {
        MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: writing the update of container %#x again (round %d)", operation_,
                containerInfo_, round + 1);
        rc = writeRound(checkFailed);
    }
    if (checkFailed) {
        failover_.removeChkpt(id);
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

int UpdateFrame::writeRecord(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation) {
    for (std::uint32_t i = 0; i < record.num_of_data; ++i) {
        const KIPDChkptData& item = record.chkptData[i];
        const int length = static_cast<int>(item.datalen);
        MSG_LOG(kSrc, MSG_NOTICE, 0, "Write: chkptType=%d, count=%d, container=%#x, offset=%d, length=%d",
                static_cast<int>(record.chkptType), static_cast<int>(i), item.containerInfo,
                static_cast<int>(item.offset), length);
        if (int rc = writer.write(item.containerInfo, item.offset, item.data.get(), length); rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, operation, rc, item.containerInfo, item.offset,
                    length);
            return KIPD_WRITE_SEEPROM_FAILED;
        }
    }
    return 0;
}
