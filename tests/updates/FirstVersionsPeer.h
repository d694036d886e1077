// A peer daemon of the first versions, as far as checkpoint records go: it
// reads a record back from the checkpoint service in three steps, checks it
// against the bounds of its type and replays types 2 to 6 by writing each
// item's bytes at its offset, in order. Written from the stored record
// format and the recovery rules alone; it shares no code with the daemon,
// so that a record the daemon stores is judged by what such a peer makes of
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChkptProxy.h"

namespace peer {

using Bytes = std::vector<std::uint8_t>;

struct Item {
    std::uint32_t containerInfo = 0;
    std::uint32_t offset = 0;
    Bytes data;
};

struct Record {
    std::uint32_t type = 0;
    std::vector<Item> items;
};

// What the peer does with a record.
enum class Outcome {
    REPLAYED,      // written, in item order
    UNKNOWN_TYPE,  // a type it does not know: left open, the container left alone
    INVALID,       // out of its type's bounds: left open, nothing written
    UNREADABLE,    // the record cannot be read back: left open
};

inline const char* outcomeText(Outcome o) {
    switch (o) {
        case Outcome::REPLAYED: return "replays it";
        case Outcome::UNKNOWN_TYPE: return "unknown type, container left alone";
        case Outcome::INVALID: return "invalid, left open";
        case Outcome::UNREADABLE: return "unreadable, left open";
    }
    return "?";
}

inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline void putBe32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The stored form: type, count, the item headers, the items' data.
inline Bytes store(const Record& r) {
    Bytes out;
    putBe32(out, r.type);
    putBe32(out, static_cast<std::uint32_t>(r.items.size()));
    for (const Item& i : r.items) {
        putBe32(out, i.containerInfo);
        putBe32(out, i.offset);
        putBe32(out, static_cast<std::uint32_t>(i.data.size()));
    }
    for (const Item& i : r.items) out.insert(out.end(), i.data.begin(), i.data.end());
    return out;
}

// Reads session `id` back: the type and count, then the item headers,
// then the whole record. False when any read fails.
inline bool read(ChkptProxy& proxy, int id, Record& out) {
    std::uint8_t head[8];
    if (proxy.chkptRead(id, head, sizeof head) != HUXERR_OK) return false;
    out.type = be32(head);
    const std::uint32_t n = be32(head + 4);
    if (n > 1024) return false;
    Bytes headers(8 + 12 * std::size_t{n});
    if (proxy.chkptRead(id, headers.data(), static_cast<std::uint32_t>(headers.size())) != HUXERR_OK) return false;
    std::size_t total = headers.size();
    out.items.assign(n, {});
    for (std::uint32_t i = 0; i < n; ++i) {
        out.items[i].containerInfo = be32(headers.data() + 8 + 12 * i);
        out.items[i].offset = be32(headers.data() + 12 + 12 * i);
        const std::uint32_t length = be32(headers.data() + 16 + 12 * i);
        if (length > 8192) return false;
        out.items[i].data.resize(length);
        total += length;
    }
    Bytes whole(total);
    if (proxy.chkptRead(id, whole.data(), static_cast<std::uint32_t>(total)) != HUXERR_OK) return false;
    std::size_t at = headers.size();
    for (Item& item : out.items) {
        std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at), item.data.size(), item.data.begin());
        at += item.data.size();
    }
    return true;
}

// The bounds of its type, for the types it replays: types 2 and 4 hold
// exactly two items ending at or below 6144, types 3, 5 and 6 one item
// ending at or below 6143; every item has data.
inline Outcome check(const Record& r) {
    std::size_t count = 0;
    std::uint64_t end = 0;
    switch (r.type) {
        case 2:
        case 4: count = 2, end = 6144; break;
        case 3:
        case 5:
        case 6: count = 1, end = 6143; break;
        default: return Outcome::UNKNOWN_TYPE;
    }
    if (r.items.size() != count) return Outcome::INVALID;
    for (const Item& i : r.items)
        if (i.data.empty() || std::uint64_t{i.offset} + i.data.size() > end) return Outcome::INVALID;
    return Outcome::REPLAYED;
}

// Reads session `id` and replays it over `image` (the container's bytes).
inline Outcome replay(ChkptProxy& proxy, int id, Bytes& image) {
    Record r;
    if (!read(proxy, id, r)) return Outcome::UNREADABLE;
    const Outcome o = check(r);
    if (o != Outcome::REPLAYED) return o;
    for (const Item& i : r.items) std::copy(i.data.begin(), i.data.end(), image.begin() + i.offset);
    return o;
}

// A record of the first versions' layout from the image after the update:
// each item the bytes of `after` in its range.
struct Range {
    std::uint32_t offset;
    std::uint32_t length;
};
inline Record fromImage(std::uint32_t type, std::uint32_t containerInfo, const Bytes& after,
                        const std::vector<Range>& ranges) {
    Record r{type, {}};
    for (const Range& g : ranges)
        r.items.push_back({containerInfo, g.offset, Bytes(after.begin() + g.offset, after.begin() + g.offset + g.length)});
    return r;
}

}  // namespace peer
