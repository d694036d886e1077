// A checkpoint record: what a checkpointed container update is about to
// write (one item per byte range), and its stored form in a checkpoint
// session, which the daemon on the other system controller reads back.
//
// Stored form, every integer an unsigned 32-bit big-endian value:
//   0            chkptType
//   4            num_of_data = n
//   8 + 12i      item i containerInfo      (i = 0 .. n-1)
//   12 + 12i     item i offset
//   16 + 12i     item i datalen
//   8 + 12n ...  the items' data, in item order, no padding
// Total length: 8 + 12n + the sum of the datalen values.
//
// Types. A type keeps its layout for ever; a new layout gets a new number,
// so that a daemon that does not know it reports an unknown type and leaves
// the record alone rather than calling it invalid.
//   1  segment move: the addition's plan (one item). Stored by the first
//      versions only; this daemon never replays it (the moves it describes
//      may have overwritten their own sources).
//   2  addSegment of a segment that moves nothing: item 0 the new section
//      header and descriptors at the section offset, item 1 the 5-byte
//      empty trailer at the new segment's offset. (Builds before type 8
//      also stored additions with moves as type 2 of 3 or more items,
//      which are replayed in order.)
//   3  deleteSegment: the shortened header and descriptors.
//   4  updatePayload: the new payload, then the 4-byte check value.
//   5  appendPacket: the new packet and trailer at the old trailer.
//   6  deletePacket: the remaining packets and trailer at the segment.
//   7  writeSegment, one item: the segment's new bytes. Stored only by the
//      builds that first put whole-segment writes under a record, before
//      type 8 replaced it; still replayed, never stored.
//   8  guarded writes, stored since type 7 and the long type-2 records
//      were given up: writeSegment (on main), addSegment when segments
//      move to make room, and every other update whose record of types 2
//      to 6 the first versions would not replay (one that writes in
//      section 2, or a type 3, 5 or 6 whose write reaches byte 6143).
//      Items in pairs: item 2i
//      is a write (its bytes at its offset), item 2i + 1 has the same
//      offset and holds the bytes that range held before the write, from
//      its first byte: all of them, a prefix, or none where the update
//      rewrites the range first (the block test of a new segment). An
//      addition's writes: each moved segment at its new place, the header
//      naming the new places, the new segment (its empty trailer, then
//      zeros), the header with the new descriptor.
// Types 1 to 6 are the ones every version reads; 7 and 8 are unknown to a
// daemon of the first versions, which leaves such a record open, does not
// fence its container, and may accept newer updates of it. When this
// daemon later replays a type-8 record it first reads every range the
// record writes: if the device holds bytes that are neither the record's
// nor the ones they replaced (nor, at the one write a crash can have cut, a
// mix of the two), or, while an addition's header naming the new places is
// not yet written, a moved segment's old place no longer holds what its
// move copies, newer data has been written there, and the record is closed
// without a write (logged). A type-7 record carries nothing to tell
// by and is replayed as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One item: `datalen` bytes to be written at `offset` of container
// `containerInfo`.
struct KIPDChkptData {
    std::uint32_t containerInfo = 0;
    std::uint32_t offset = 0;
    std::uint32_t datalen = 0;
    std::unique_ptr<std::uint8_t[]> data;   // datalen bytes, owned

    // Copies `length` bytes into a new data block and sets datalen; false
    // (item unchanged) when the block cannot be allocated.
    bool setData(const void* bytes, std::uint32_t length);
};

class KIPDChkptInfo {
public:
    static constexpr std::size_t HEADER_SIZE = 8;
    static constexpr std::size_t ITEM_HEADER_SIZE = 12;
    // Bounds of a record read back from a session: an addition that moves
    // segments writes at most one item per moved segment (23) and three
    // more, each with the item of its guard; no item is longer than one
    // container image (8192 bytes).
    static constexpr std::uint32_t MAX_ITEMS = 64;
    static constexpr std::uint32_t MAX_ITEM_DATA = 8192;

    std::uint32_t chkptType = 0;
    std::uint32_t num_of_data = 0;
    std::unique_ptr<KIPDChkptData[]> chkptData;   // num_of_data items, owned

    KIPDChkptInfo() = default;
    ~KIPDChkptInfo() { free(); }
    KIPDChkptInfo(const KIPDChkptInfo&) = delete;
    KIPDChkptInfo& operator=(const KIPDChkptInfo&) = delete;

    // Replaces the items with `n` empty ones (non-throwing allocation) and
    // sets num_of_data; false, with no items, when they cannot be allocated.
    bool allocate(std::uint32_t n);
    // Frees every item's data and the item array; type and count stay.
    void free();
    // Logs the record (severity 1), each line led by `prefix`.
    void dump(const char* prefix) const;

    // Whether the record can be stored: the items exist when num_of_data
    // says so, and each item's data exists when its datalen is not 0.
    bool isComplete() const;
    // Length of the stored form (64-bit, so it cannot wrap).
    std::uint64_t storedLength() const;
    // Writes the stored form into `buffer`, which holds storedLength()
    // bytes; the record must be complete.
    void serialize(std::uint8_t* buffer) const;
    // A 64-bit hash of the stored form (FNV-1a), to tell one stored record
    // from another; 0 for a record that is not complete.
    std::uint64_t fingerprint() const;

    // Reading a stored record back, in the three steps the recovery uses.
    // Each checks what it is given against the bounds above and against the
    // length actually available, and returns false for a record that is
    // out of bounds (nothing is then allocated or copied).
    // Step 1: the first HEADER_SIZE bytes give the type and the item count.
    static bool parseHeader(const std::uint8_t* buffer, std::size_t length, std::uint32_t& type,
                            std::uint32_t& count);
    // Step 2: with `count` from step 1, the item headers; allocates the
    // items and their data blocks. Returns false for bad bounds; sets
    // `allocFailed` when the memory was not there.
    bool parseItems(const std::uint8_t* buffer, std::size_t length, std::uint32_t count, bool& allocFailed);
    // Step 3: copies each item's data from the whole stored record, whose
    // length the item headers give (storedLength()).
    bool parseData(const std::uint8_t* buffer, std::size_t length);

    // The three steps at once, for a record held in memory.
    bool parse(const std::uint8_t* buffer, std::size_t length);
};
