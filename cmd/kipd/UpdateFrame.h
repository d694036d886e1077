// The frame of every checkpointed container update and of the replay of
// its record: the record of every byte range the update writes, stored
// before the first write; the writes, in the record's order; the record
// closed when they are all on the device; and the one failure rule.
//
// A record holds only the new bytes, never anything read back at replay
// time, so writing it again is idempotent: a crash during an update, or
// during a replay, is mended by writing the whole record once more.
//
// The failure rule. A write that fails makes the frame write the whole
// record again, from its first item, for a bounded number of rounds.
//  - A round completes: the record is closed and the result is 0 (the new
//    state is on the device). A record whose close fails is treated as an
//    open one below: the next update of the container closes it first.
//  - No round completes: the record stays open and the result is
//    KIPD_UPDATE_PENDING: the update is accepted (the cache shows it) and
//    will be completed by a replay of its record. Until a replay completes,
//    the container refuses every other update: each first replays the open
//    record once and, when that fails too, is answered KIPD_UPDATE_REFUSED.
//    A daemon that becomes main replays the record as well.
//  - A check that runs between two writes (the block test of a new
//    segment) and fails ends the update there: the items before it leave
//    a whole state (the caller places the check so), and the check's
//    result is returned. No replay ever writes an item after a check that
//    failed: before anything else the record is cut to the items before
//    the check (in this daemon at once, then in the stored record, which
//    the service replaces whole; with nothing before the check, by an empty
//    record, which every recovery closes unreplayed), and then it is closed. A cut record whose
//    close fails is an open one as above; each replay of it (before the
//    next update, by a new main after a restart or a failover, again after
//    a crash during one of these) writes only the items before the check,
//    which the device already holds, so the container keeps the state the
//    failed update left. When the stored record cannot be cut either, the
//    cut holds in this daemon only: the container takes no update until
//    the close succeeds, and a main that starts before that replays the
//    whole record (the error says so). A crash before the check's failure
//    has been acted on is a crash during the update: its whole record
//    completes it, as after a crash at any of its writes.
// Nothing is written when the record cannot be stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "KIPDChkptInfo.h"

class KIPDFailoverService;

// Where an update's bytes go.
class UpdateWriter {
public:
    virtual ~UpdateWriter() = default;
    // Writes `length` bytes at `offset`: 0 or the failing result.
    virtual int write(unsigned containerInfo, unsigned offset, const void* data, int length) = 0;
};

// Record types.
enum UpdateKind : std::uint32_t {
    UPDATE_SEGMENT_MOVE = 1,  // stored by earlier versions only; never replayed
    UPDATE_ADD_SEGMENT = 2,
    UPDATE_DELETE_SEGMENT = 3,
    UPDATE_PAYLOAD = 4,
    UPDATE_APPEND_PACKET = 5,
    UPDATE_DELETE_PACKET = 6,
    UPDATE_WRITE_SEGMENT = 7,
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

    // Replays the open record of a failed update of the container, if any
    // and if this controller is main: 0 when there is none (left), its
    // replay completed now, or this controller is not main;
    // KIPD_UPDATE_REFUSED (logged) otherwise. Every update calls it under
    // its locks before it reads what it changes.
    int admit();

    // Adds the next write.
    void add(unsigned offset, const void* bytes, unsigned length);
    // Runs `check` before the write of item `index`.
    void checkBefore(std::size_t index, std::function<int()> check);

    // The update: 0, KIPD_UPDATE_PENDING, a failed check's result, or the
    // result of storing the record (nothing written then).
    int run();

    // Whether the cache takes the update's new state after `run`.
    static bool accepted(int result);

    // Replays a stored record: writes its items once, in order, each
    // logged first: 0 or KIPD_WRITE_SEEPROM_FAILED (logged for `operation`).
    static int writeRecord(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation);

private:
    struct Item {
        unsigned offset;
        std::vector<std::uint8_t> bytes;
    };
    bool buildRecord(KIPDChkptInfo& record) const;
    // Writes the items [from, to) of `record`, in order; a replay logs each
    // before its write. 0 or KIPD_WRITE_SEEPROM_FAILED (logged).
    static int writeItems(UpdateWriter& writer, const KIPDChkptInfo& record, const char* operation,
                          std::uint32_t from, std::uint32_t to, bool replay);
    // One round: the record's items, with the check in its place until it
    // has passed; `checkFailed` is set when the check's result is returned.
    int writeRound(const KIPDChkptInfo& record, bool& checkFailed);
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
};
