#include "UpdateFrame.h"

#include <algorithm>
#include <new>

#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "SeepromFormat.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "UpdateFrame.cpp";

// Whether the byte ranges of two items overlap.
bool overlap(const KIPDChkptData& a, const KIPDChkptData& b) {
    return std::uint64_t{a.offset} < std::uint64_t{b.offset} + b.datalen &&
           std::uint64_t{b.offset} < std::uint64_t{a.offset} + a.datalen;
}

// Whether byte `at` lies in an item's range.
bool covers(const KIPDChkptData& item, std::uint64_t at) {
    return at >= item.offset && at < std::uint64_t{item.offset} + item.datalen;
}

enum class Guard { REPLAY, OVERTAKEN, READ_FAILED };

// Whether `bytes` is a section header with its descriptors, whole.
bool isSectionImage(const std::uint8_t* bytes, std::uint32_t length) {
    return length >= seeprom::SECTION_HDR_SIZE && bytes[0] == seeprom::SECTION_HDR_TAG &&
           length == seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * bytes[5];
}

// An addition's moves, told by its header write: the descriptors whose
// offset the header write changes name a moved segment's old place (the
// header it replaces) and new place (one of the writes before it).
struct Move {
    std::uint32_t write;  // the write that puts the segment at its new place
    std::uint32_t from;   // its old place
};
std::vector<Move> movesBefore(const KIPDChkptData& header, const KIPDChkptData& replaced,
                              const std::function<const KIPDChkptData&(std::uint32_t)>& write, std::uint32_t count) {
    std::vector<Move> moves;
    const unsigned n = header.data[5];
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t at = seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * i;
        const std::uint32_t from = seeprom::be16(replaced.data.get() + at + 6);
        const std::uint32_t to = seeprom::be16(header.data.get() + at + 6);
        const std::uint32_t length = seeprom::be16(header.data.get() + at + 8);
        if (from == to) continue;
        for (std::uint32_t j = 0; j < count; ++j)
            if (write(j).offset == to && write(j).datalen == length) moves.push_back({j, from});
    }
    return moves;
}

// Whether a guarded record may still be written: the writes are items 2i,
// the bytes each range held before its write items 2i + 1 (a prefix, or
// none where the update did not know them).
Guard checkGuards(UpdateWriter& device, const KIPDChkptInfo& record) {
    const std::uint32_t m = record.num_of_data / UpdateFrame::GUARDED_ITEMS_PER_WRITE;
    auto write = [&](std::uint32_t i) -> const KIPDChkptData& { return record.chkptData[2 * i]; };
    auto before = [&](std::uint32_t i) -> const KIPDChkptData& { return record.chkptData[2 * i + 1]; };
    std::vector<std::vector<std::uint8_t>> now(m);
    for (std::uint32_t i = 0; i < m; ++i) {
        now[i].resize(write(i).datalen);
        if (device.read(write(i).containerInfo, write(i).offset, now[i].data(), static_cast<int>(write(i).datalen)) != 0)
            return Guard::READ_FAILED;
    }
    // What the whole record leaves in write i's range (later writes may
    // overlay earlier ones).
    auto leaves = [&](std::uint32_t i) {
        std::vector<std::uint8_t> last(write(i).data.get(), write(i).data.get() + write(i).datalen);
        for (std::uint32_t k = i + 1; k < m; ++k) {
            if (!overlap(write(i), write(k))) continue;
            for (std::uint32_t b = 0; b < write(k).datalen; ++b) {
                const std::uint64_t at = std::uint64_t{write(k).offset} + b;
                if (covers(write(i), at)) last[at - write(i).offset] = write(k).data[b];
            }
        }
        return last;
    };
    // The first write whose range does not yet hold that.
    std::uint32_t r = 0;
    std::vector<std::uint8_t> last;
    for (; r < m; ++r) {
        last = leaves(r);
        if (now[r] != last) break;
    }
    if (r == m) return Guard::REPLAY;  // all there: writing it again changes nothing
    // That write, or a later one over the same bytes, may have been cut by
    // a crash: each byte it knew before is the old one, its own, or the one
    // a later write of the record puts there.
    for (std::uint32_t b = 0; b < before(r).datalen; ++b) {
        const std::uint8_t at = now[r][b];
        if (at != before(r).data[b] && at != write(r).data[b] && at != last[b]) return Guard::OVERTAKEN;
    }
    // The writes after it were not made: ranges no write from r on has
    // touched still hold what they held. (A failed round cannot leave a
    // later write made and an earlier one cut: the round before it wrote
    // the earlier one whole, and a cut rewrite of the same bytes leaves
    // them so.)
    for (std::uint32_t j = r + 1; j < m; ++j) {
        bool touched = false;
        for (std::uint32_t k = r; k < j && !touched; ++k) touched = overlap(write(k), write(j));
        if (touched) continue;
        if (!std::equal(before(j).data.get(), before(j).data.get() + before(j).datalen, now[j].begin()))
            return Guard::OVERTAKEN;
    }
    // An addition whose header naming the new places is not yet written:
    // the moved segments still live at their old places, which must hold
    // what the moves copy (bytes some write of the record covers aside).
    for (std::uint32_t h = r; h < m; ++h) {
        if (!isSectionImage(write(h).data.get(), write(h).datalen) || before(h).datalen != write(h).datalen ||
            !isSectionImage(before(h).data.get(), before(h).datalen))
            continue;
        for (const Move& move : movesBefore(write(h), before(h), write, h)) {
            const KIPDChkptData& moved = write(move.write);
            std::vector<std::uint8_t> old(moved.datalen);
            if (device.read(moved.containerInfo, move.from, old.data(), static_cast<int>(old.size())) != 0)
                return Guard::READ_FAILED;
            for (std::uint32_t b = 0; b < moved.datalen; ++b) {
                if (old[b] == moved.data[b]) continue;
                bool written = false;
                for (std::uint32_t k = 0; k < m && !written; ++k) written = covers(write(k), std::uint64_t{move.from} + b);
                if (!written) return Guard::OVERTAKEN;
            }
        }
        break;
    }
    return Guard::REPLAY;
}

}  // namespace

UpdateFrame::UpdateFrame(KIPDFailoverService& failover, UpdateWriter& writer, const UpdateSettings& settings,
                         const char* operation, unsigned containerInfo, UpdateKind kind)
    : failover_(failover),
      writer_(writer),
      settings_(settings),
      operation_(operation),
      containerInfo_(containerInfo),
      kind_(kind) {}

int UpdateFrame::completeOpenRecords(KIPDFailoverService& failover, UpdateWriter& writer, const char* operation,
                                     unsigned containerInfo, int& stuck, bool* uncached) {
    stuck = 0;
    if (uncached != nullptr) *uncached = false;
    // Only main writes: a spare leaves open records to the main.
    RoleType role = hux::UNKNOWN_ROLE;
    if (failover.getRole(role) != 0 || role != hux::MAIN) return 0;
    OpenRecords& open = failover.openRecords();
    for (int id = open.oldest(containerInfo); id != 0; id = open.oldest(containerInfo)) {
        KIPDChkptInfo record;
        const int readRc = failover.readChkptInfo(id, record);
        if (readRc == HUXERR_NOEXIST) continue;  // a recovery completed and closed it meanwhile
        // An empty record (a session opened and never written) has nothing to replay.
        const bool empty = readRc == HUXERR_SHORT && record.chkptType == 0;
        if (readRc == 0 && SeepromInfo::verifyChkptInfo(record) != 0) {
            // No replay ever writes it (a recovery refuses it the same way):
            // it stays open for an operator and holds no update back.
            MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: checkpoint session %d holds a record that is never replayed; left open",
                    operation, id);
            open.completed(containerInfo, id);
            continue;
        }
        // A record whose writes the device holds whole (only its close
        // failed) is not written again.
        if (!empty && !open.onDevice(containerInfo, id)) {
            if (readRc != 0 || writeRecord(writer, record, operation) != 0) {
                stuck = id;
                return KIPD_UPDATE_REFUSED;
            }
            open.written(containerInfo, id);
            MSG_LOG(kSrc, MSG_NOTICE, 0, "%s: the update of checkpoint session %d is now on container %#x", operation,
                    id, containerInfo);
        }
        if (!empty && uncached != nullptr && !open.cached(containerInfo, id)) *uncached = true;
        if (failover.removeChkpt(id) == -1) {
            // Still open: a later replay of it would write over this update.
            stuck = id;
            return KIPD_UPDATE_REFUSED;
        }
        open.completed(containerInfo, id);
    }
    return 0;
}

int UpdateFrame::admit() {
    int stuck = 0;
    RoleType role = hux::UNKNOWN_ROLE;
    int rc = 0;
    if (failover_.getRole(role) == 0 && role == hux::MAIN) {
        rc = completeOpenRecords(failover_, writer_, operation_, containerInfo_, stuck);
    } else {
        // Off main no record is replayed, and an update written now would
        // be written over by the replay of an older one on the next main.
        stuck = failover_.openRecordOf(containerInfo_);
        if (stuck != 0) rc = KIPD_UPDATE_REFUSED;
    }
    if (rc != 0) MSG_LOG(kSrc, MSG_ERROR, KIPD_UPDATE_REFUSED, operation_, containerInfo_, stuck);
    return rc;
}

void UpdateFrame::add(unsigned offset, const void* bytes, unsigned length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    items_.push_back({offset, std::vector<std::uint8_t>(p, p + length), {}});
}

void UpdateFrame::expectBefore(std::vector<std::uint8_t> bytes) {
    if (items_.empty()) return;
    Item& item = items_.back();
    if (bytes.size() > item.bytes.size()) bytes.resize(item.bytes.size());
    item.before = std::move(bytes);
}

void UpdateFrame::checkBefore(std::size_t index, std::function<int()> check) {
    checkAt_ = index;
    check_ = std::move(check);
}

bool UpdateFrame::accepted(int result) { return result == 0 || result == KIPD_UPDATE_PENDING; }

bool UpdateFrame::firstVersionsReplay() const {
    std::uint64_t end = 0;
    switch (kind_) {
        case UPDATE_ADD_SEGMENT:
        case UPDATE_PAYLOAD: end = seeprom::SECTIONS[0].length; break;
        case UPDATE_DELETE_SEGMENT:
        case UPDATE_APPEND_PACKET:
        case UPDATE_DELETE_PACKET: end = seeprom::SECTIONS[0].length - 1; break;
        default: return false;
    }
    return std::all_of(items_.begin(), items_.end(),
                       [end](const Item& item) { return item.offset + std::uint64_t{item.bytes.size()} <= end; });
}

void UpdateFrame::guardByDevice(Item& item) {
    std::vector<std::uint8_t> now(item.bytes.size());
    // Unreadable: the write goes unguarded, as one whose old bytes are not
    // known.
    if (writer_.read(containerInfo_, item.offset, now.data(), static_cast<int>(now.size())) == 0)
        item.before = std::move(now);
}

void UpdateFrame::expectDeviceBytes() {
    if (!items_.empty()) guardByDevice(items_.back());
}

void UpdateFrame::guardEveryWrite() {
    kind_ = UPDATE_GUARDED_WRITES;
    for (Item& item : items_) {
        if (item.before.empty()) guardByDevice(item);
    }
}

std::uint32_t UpdateFrame::itemsPerWrite() const { return kind_ == UPDATE_GUARDED_WRITES ? GUARDED_ITEMS_PER_WRITE : 1; }

bool UpdateFrame::buildRecord(KIPDChkptInfo& record) const {
    record.chkptType = kind_;
    const std::uint32_t per = itemsPerWrite();
    if (!record.allocate(static_cast<std::uint32_t>(items_.size()) * per)) return false;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        for (std::uint32_t part = 0; part < per; ++part) {
            const std::vector<std::uint8_t>& bytes = part == 0 ? items_[i].bytes : items_[i].before;
            KIPDChkptData& item = record.chkptData[i * per + part];
            item.containerInfo = containerInfo_;
            item.offset = items_[i].offset;
            if (!item.setData(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return false;
        }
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

int UpdateFrame::writeRecord(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation) {
    std::uint32_t step = 1;
    if (record.chkptType == UPDATE_GUARDED_WRITES) {
        const unsigned containerInfo = record.num_of_data > 0 ? record.chkptData[0].containerInfo : 0;
        switch (checkGuards(writer, record)) {
            case Guard::READ_FAILED:
                MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, operation, KIPD_NOKD_CALL_FAILED);
                return KIPD_READ_SEEPROM_FAILED;
            case Guard::OVERTAKEN:
                MSG_LOG(kSrc, MSG_ERROR, 0,
                        "%s: container %#x holds newer data where the checkpoint record would write: nothing written",
                        operation, containerInfo);
                return 0;
            case Guard::REPLAY: break;
        }
        step = GUARDED_ITEMS_PER_WRITE;
    }
    for (std::uint32_t i = 0; i < record.num_of_data; i += step) {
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

void UpdateFrame::endAtCheck(int id, KIPDChkptInfo& record) {
    const auto keep = static_cast<std::uint32_t>(checkAt_) * itemsPerWrite();
    const int cutRc = failover_.cutChkpt(id, record, keep);
    if (failover_.removeChkpt(id) == 0) return;
    // Open, and replayed before the container's next read or update: the
    // items before the check, which the device holds already.
    failover_.openRecords().leaveOpen(containerInfo_, id, true);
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

int UpdateFrame::runUnrecorded() {
    bool checkFailed = false;
    return writeRound(checkFailed);
}

int UpdateFrame::run() {
    if (kind_ != UPDATE_GUARDED_WRITES && !firstVersionsReplay()) guardEveryWrite();
    KIPDChkptInfo record;
    if (!buildRecord(record)) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "chkptData");
        if (recordOptional_) return runUnrecorded();
        return KIPD_MEM_ALLOC_FAILED;
    }
    int id = -1;
    if (int rc = failover_.createChkpt(record, id); rc != 0) {
        if (recordOptional_) {
            if (rc != KIPD_ROLE_NOT_MAIN)
                MSG_LOG(kSrc, MSG_ERROR, 0, "%s: the update's checkpoint record cannot be stored (%d); written without one",
                        operation_, rc);
            return runUnrecorded();
        }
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
        endAtCheck(id, record);
        return rc;
    }
    if (rc == 0) {
        // A record that cannot be closed would be replayed by the next main
        // over later updates: the container waits until it is closed.
        if (failover_.removeChkpt(id) == -1) failover_.openRecords().leaveOpen(containerInfo_, id, true, true);
        return 0;
    }
    failover_.abandonChkpt(id);
    failover_.openRecords().leaveOpen(containerInfo_, id, true);
    MSG_LOG(kSrc, MSG_ERROR, KIPD_UPDATE_PENDING, operation_, containerInfo_, id);
    return KIPD_UPDATE_PENDING;
}
