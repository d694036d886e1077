// Which containers hold an open checkpoint record that must be completed
// before anything else reads or changes them: the one place the daemon
// keeps it. The update frame adds a record whose writes failed, or whose
// close failed, and asks before every update; reads ask before they touch a
// container; the recovery adds those it could not replay or close. An entry
// leaves the set only when its record was replayed and its session closed,
// or when its session is found gone: a recovery that cannot read a record
// back leaves its container fenced.
//
// Each entry also tells whether the cache of this daemon shows the record's
// new state already (an update of this daemon left pending, or whose close
// failed), or not (a record left by a recovery, or learnt from the
// checkpoint service): a read that completes one of the latter reads the
// container's tree again. And whether the device holds the record's writes
// whole (only its close failed): such a record is not written again, and
// reads of its container go on while it waits for its close.
//
// It also keeps the cuts: a record whose update stopped at a failed check
// may be replayed only up to that check. A cut is held here only while its
// session can still be the same one: it is forgotten when the session is
// closed, when the session is found gone, when the checkpoint service hands
// its id out anew (to this daemon, or to another: the record read back is
// then not the one that was cut), and when a recovery's listing no longer
// holds it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class OpenRecords {
public:
    // Session `id` of container `containerInfo` holds an open record;
    // `cached`: this daemon's cache shows its new state; `onDevice`: the
    // device holds its writes whole. An entry known already keeps its place;
    // one not cached stays so; what the device holds is as told last.
    void leaveOpen(std::uint32_t containerInfo, int id, bool cached = false, bool onDevice = false);
    // The container's oldest open session, or 0.
    int oldest(std::uint32_t containerInfo) const;
    bool any(std::uint32_t containerInfo) const;
    // The container's oldest open session whose writes the device may not
    // hold whole, or 0: what a read must wait for.
    int unwritten(std::uint32_t containerInfo) const;
    // Whether this daemon's cache shows the new state of session `id`'s
    // open record of the container (false when it is not open).
    bool cached(std::uint32_t containerInfo, int id) const;
    // Whether the device holds the writes of session `id`'s open record of
    // the container whole (false when it is not open).
    bool onDevice(std::uint32_t containerInfo, int id) const;
    // The writes of session `id`'s open record are on the device now.
    void written(std::uint32_t containerInfo, int id);
    // The container's tree was read again: it shows every open record.
    void treeRead(std::uint32_t containerInfo);
    // Whether session `id` is in the open set of any container.
    bool known(int id) const;
    // The record of `id` was completed (or is known never to be replayed):
    // the container no longer waits for it. Its cut stays while the
    // session may still be open.
    void completed(std::uint32_t containerInfo, int id);

    // Only the first `items` items of session `id`'s record may be
    // written; `whole` and `cutForm` are the fingerprints of the record as
    // it was stored and of its cut form (KIPDChkptInfo::fingerprint).
    void cut(int id, std::uint32_t containerInfo, std::uint32_t items, std::uint64_t whole, std::uint64_t cutForm);
    // The cut of a session, if it has one.
    std::optional<std::uint32_t> cutOf(int id) const;
    // How many items of the record read back from session `id` may be
    // written: all of them (`items` unchanged) unless the record is the one
    // that was cut, stored whole. A record that is neither that one nor its
    // cut form is one of a new session given the same id: everything kept
    // of the old session is forgotten.
    std::uint32_t replayable(int id, std::uint32_t items, std::uint64_t fingerprint);

    // Session `id` is gone: closed, missing, or its id given to a new
    // session. Everything kept of it is forgotten.
    void forget(int id);
    // The checkpoint service holds exactly the sessions `ids`: everything
    // kept of the sessions not among them (open entries and cuts) is
    // forgotten. The entries of those listed stay until their replay and
    // close succeed.
    void listed(const int* ids, int count);

private:
    struct Cut {
        std::uint32_t items;
        std::uint32_t containerInfo;
        std::uint64_t whole;
        std::uint64_t cutForm;
    };
    struct Entry {
        int id;
        bool cached;
        bool onDevice;
    };
    void eraseOpen(std::uint32_t containerInfo, int id);

    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::vector<Entry>> open_;
    std::unordered_map<int, Cut> cuts_;
};
