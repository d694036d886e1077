// The frame of every checkpointed container update and of the replay of
// its record: the record of every byte range the update writes, stored
// before the first write; the writes, in the record's order; the record
// closed when they are all on the device; and the one failure rule.
//
// A record's writes are only the new bytes, never anything read back at
// replay time, so writing them again is idempotent: a crash during an
// update, or during a replay, is mended by writing the whole record once
// more.
//
// The failure rule. A write that fails makes the frame write the whole
// record again, from its first item, for a bounded number of rounds.
//  - A round completes: the record is closed and the result is 0 (the new
//    state is on the device). A record whose close fails is treated as an
//    open one below: the next read or update of the container closes it
//    first.
//  - No round completes: the record stays open and the result is
//    KIPD_UPDATE_PENDING: the update is accepted (the cache shows it) and
//    will be completed by a replay of its record. Until a replay completes,
//    the container is fenced (OpenRecords.h): every update, and every read
//    on main, first replays the open record once; when that fails too, an
//    update is answered KIPD_UPDATE_REFUSED and a read
//    KIPD_READ_SEEPROM_FAILED. A daemon that becomes main replays the
//    record as well. Off main nothing is replayed: an update of a container
//    an open record names (known here, or listed by the checkpoint service,
//    which both controllers share) is refused, since the next main's replay
//    would write over it.
//  - A check that runs between two writes (the block test of a new segment
//    placed after moves) and fails ends the update there: the items before
//    it leave a whole state (the caller places the check so), and the
//    check's result is returned. No replay ever writes an item after a
//    check that failed: the record is cut to the items before the check
//    (in this daemon at once, then in the stored record, which the service
//    replaces whole), and then it is closed. A check is only ever placed
//    after at least one item, so a cut record is never empty; an update
//    whose check would come first runs it before it stores its record. A
//    cut record whose close fails is an open one as above; each replay of
//    it writes only the items before the check, which the device already
//    holds. When the stored record cannot be cut either, the cut holds in
//    this daemon only: the container is fenced until the close succeeds,
//    and a main that starts before that replays the whole record (the
//    error says so).
// Nothing is written when the record cannot be stored, unless the update
// is one the record only protects (a whole-segment write, which is served
// in every role): it is then written without one.
//
// Guarded records (type 8, KIPDChkptInfo.h) carry with every write the
// bytes its range held before it, where the update knows them. A replay
// first reads those ranges: when the device holds bytes that are neither
// the record's nor those it overwrote (nor, at the one write a crash can
// have cut, a mix of both), a newer update was made over them by a daemon
// that could not replay the record, and the replay writes nothing. An
// update whose record of its own type a daemon of the first versions would
// not replay (one in section 2, KIPDChkptInfo.h) is stored guarded as well,
// each write's old bytes read from the device before the record is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "KIPDChkptInfo.h"

class KIPDFailoverService;

// Where an update's bytes go, and where a replay reads what they overwrite.
class UpdateWriter {
public:
    virtual ~UpdateWriter() = default;
    // Writes `length` bytes at `offset`: 0 or the failing result.
    virtual int write(unsigned containerInfo, unsigned offset, const void* data, int length) = 0;
    // Reads `length` bytes at `offset`: 0 or the failing result.
    virtual int read(unsigned containerInfo, unsigned offset, void* buffer, int length) = 0;
};

// Record types (KIPDChkptInfo.h tells their layouts).
enum UpdateKind : std::uint32_t {
    UPDATE_SEGMENT_MOVE = 1,  // stored by earlier versions only; never replayed
    UPDATE_ADD_SEGMENT = 2,
    UPDATE_DELETE_SEGMENT = 3,
    UPDATE_PAYLOAD = 4,
    UPDATE_APPEND_PACKET = 5,
    UPDATE_DELETE_PACKET = 6,
    UPDATE_WRITE_SEGMENT = 7,   // stored by earlier builds only; replayed, never stored
    UPDATE_GUARDED_WRITES = 8,  // whole-segment writes, additions that move segments, and
                                // the updates the first versions would not replay
};

struct UpdateSettings {
    // Rounds of writing the whole record before an update is left pending.
    int rounds = 3;
    // The pause between the attempts of a payload update while the hardware
    // is busy, and how long it keeps trying before the write counts as failed.
    std::chrono::milliseconds payloadPause{3000};
    std::chrono::milliseconds payloadLimit{60000};
};

class UpdateFrame {
public:
    UpdateFrame(KIPDFailoverService& failover, UpdateWriter& writer, const UpdateSettings& settings,
                const char* operation, unsigned containerInfo, UpdateKind kind);

    // Replays the open records of the container, if this controller is
    // main: 0 when there are none (left) or their replays completed now;
    // KIPD_UPDATE_REFUSED (logged, naming the session) otherwise. Off main
    // nothing is replayed: 0 when no open record names the container
    // (KIPDFailoverService::openRecordOf), else KIPD_UPDATE_REFUSED, logged
    // so, as when that cannot be known. Every update calls it under its
    // locks before it reads what it changes.
    int admit();
    // The replays of admit() on main, for any caller holding the
    // container's lock (reads): 0 (at once off main), or the failure with
    // `stuck` set to the session whose record could not be completed.
    // `uncached`, when given, is set when a record whose new state this
    // daemon's cache does not show was replayed (OpenRecords::cached).
    static int completeOpenRecords(KIPDFailoverService& failover, UpdateWriter& writer, const char* operation,
                                   unsigned containerInfo, int& stuck, bool* uncached = nullptr);

    // Adds the next write.
    void add(unsigned offset, const void* bytes, unsigned length);
    // The bytes the range of the last write added holds before it is
    // written, from its first byte (a prefix when the rest is not known):
    // the guard of a guarded record.
    void expectBefore(std::vector<std::uint8_t> bytes);
    // The same, read from the device now (no guard when it cannot be read:
    // the write then fails or goes on as it would).
    void expectDeviceBytes();
    // Runs `check` before the write of item `index` (at least 1).
    void checkBefore(std::size_t index, std::function<int()> check);
    // The record's type, when the update settles it after admit().
    void setKind(UpdateKind kind) { kind_ = kind; }
    // The record only protects the update: when it cannot be stored (not
    // main, no checkpoint service), the update is written without it.
    void recordOptional() { recordOptional_ = true; }

    // The update: 0, KIPD_UPDATE_PENDING, a failed check's result, or the
    // result of storing the record (nothing written then).
    int run();

    // Whether the cache takes the update's new state after `run`.
    static bool accepted(int result);

    // Replays a stored record: writes its items once, in order, each
    // logged first: 0 or KIPD_WRITE_SEEPROM_FAILED (logged for `operation`).
    // A guarded record is checked first: one overtaken by newer data is not
    // written (0, logged), one whose ranges cannot be read fails with
    // KIPD_READ_SEEPROM_FAILED.
    static int writeRecord(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation);

    // A guarded record's writes and the bytes each expects to find: items
    // 2i and 2i + 1.
    static constexpr std::uint32_t GUARDED_ITEMS_PER_WRITE = 2;

private:
    struct Item {
        unsigned offset;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> before;
    };
    bool buildRecord(KIPDChkptInfo& record) const;
    // Whether a daemon of the first versions replays this frame's record:
    // it knows types 2 to 6 and replays them only inside section 1 (types
    // 3, 5 and 6 ending one byte short of it).
    bool firstVersionsReplay() const;
    // Makes the record a guarded one, each write guarded by what its range
    // holds now: a record the first versions leave open (and unfenced) is
    // then not replayed here over the newer updates they may accept.
    void guardEveryWrite();
    // Guards `item` by what its range holds on the device now, if readable.
    void guardByDevice(Item& item);
    // Record items per write of this frame's record.
    std::uint32_t itemsPerWrite() const;
    // Writes the items [from, to), in order. 0 or KIPD_WRITE_SEEPROM_FAILED
    // (logged).
    int writeItems(std::size_t from, std::size_t to);
    // One round: the items, with the check in its place until it has
    // passed; `checkFailed` is set when the check's result is returned.
    int writeRound(bool& checkFailed);
    // The update without a record: each write once.
    int runUnrecorded();
    // The end of an update whose check failed (session `id`, its `record`):
    // the record cut to the items before the check, then closed.
    void endAtCheck(int id, KIPDChkptInfo& record);

    KIPDFailoverService& failover_;
    UpdateWriter& writer_;
    const UpdateSettings& settings_;
    const char* operation_;
    unsigned containerInfo_;
    UpdateKind kind_;
    std::vector<Item> items_;
    std::size_t checkAt_ = 0;
    std::function<int()> check_;
    bool recordOptional_ = false;
};
