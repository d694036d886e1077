// SeepromInfo's segment space manager: finds room for a new segment inside
// its section, from the top of the section down, moving the segment that
// the enlarged header would run into and packing movable segments upwards
// when only their free space together is large enough. It only plans: a
// move changes the segment's descriptor in the section image it is given,
// and the addition (SeepromInfoUpdate.cpp) copies the moved bytes under its
// one checkpoint record.
//
// Free space is measured against everything below it, not only against the
// next lower entry, and never below the enlarged header: a segment that
// overlaps another, or reaches into the header's room, cannot make a gap
// look free that is not.
#include <algorithm>
#include <cstring>
#include <new>

#include "ContainerNum.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "SeepromInfoSpace.cpp";

// The room the header needs for its descriptors plus one more.
int headerBoundary(int sectionOffset, int n) {
    return sectionOffset + static_cast<int>(seeprom::SEGMENT_HDR_SIZE) * n + 16;
}

int sectionOffsetOf(int sectionLength) {
    return sectionLength > static_cast<int>(seeprom::SECTIONS[1].length) ? static_cast<int>(seeprom::SECTIONS[0].offset)
                                                                        : static_cast<int>(seeprom::SECTIONS[1].offset);
}

// Whether entry q sorts before entry p: by offset, and a boundary before a
// segment at the same offset.
bool sortsBefore(int qOffset, int qIndex, int pOffset, int pIndex) {
    if (qOffset != pOffset) return qOffset < pOffset;
    return qIndex == -1 && pIndex != -1;
}

// The room a table leaves for segments: from the end of the enlarged header
// (the lower boundary entry) to the end of the placement area (the upper).
template <class Entry>
void boundsOf(int count, const Entry* table, int& floor, int& ceiling) {
    bool first = true;
    for (int j = 0; j < count; ++j) {
        if (table[j].index != -1) continue;
        if (first) {
            floor = ceiling = table[j].offset;
            first = false;
        }
        floor = std::min(floor, table[j].offset);
        ceiling = std::max(ceiling, table[j].offset);
    }
}

}  // namespace

unsigned SeepromInfo::placementEnd(unsigned containerInfo, const Section* section) {
    const unsigned end = section->section.offset + section->section.length;
    if (section->section.offset != seeprom::SECTIONS[0].offset) return end;
    switch (ContainerNum::getType(containerInfo)) {
        case CT_CENTERPLANE:
        case CT_CSB:
        case CT_EXPANDER:
            // The centerplane's time stamp (6140) and the boards' thermal
            // block (6104..6135) sit at the top of section 1; a segment
            // placed over them would be overwritten.
            return 6104;
        default:
            return end;
    }
}

int SeepromInfo::checkUpdateWrites(const char* operation, const Named& named,
                                   std::initializer_list<WriteRange> writes) {
    // A descriptor may name bytes outside its section, or a length that ends
    // inside its trailer (a reader takes the trailer's bytes past it as 0):
    // an update that followed the cache there would rewrite another
    // segment's, another section's or the header's bytes.
    const Section* section = named.section;
    const Segment* segment = named.segment;
    const unsigned containerInfo = named.container->containerInfo;
    const std::uint64_t segStart = segment->segment.offset;
    const std::uint64_t segEnd = segStart + segment->segment.length;
    const std::uint64_t headerEnd =
        section->section.offset + seeprom::SECTION_HDR_SIZE +
        seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(std::max(section->numSegments, 0));
    const std::uint64_t low = std::max(segStart, headerEnd);
    const std::uint64_t high = std::min<std::uint64_t>(segEnd, placementEnd(containerInfo, section));
    for (const WriteRange& w : writes) {
        const std::uint64_t end = std::uint64_t{w.offset} + w.length;
        if (w.offset >= low && end <= high) continue;
        MSG_LOG(kSrc, MSG_ERROR, 0,
                "%s: %s: writing offsets %u to %u would leave segment %s (offsets %u to %u) or the room of its "
                "section (offsets %u to %u); nothing written",
                operation, fruText(containerInfo), w.offset, static_cast<unsigned>(end),
                std::string(segment->segment.name, 2), static_cast<unsigned>(segStart), static_cast<unsigned>(segEnd),
                static_cast<unsigned>(headerEnd), placementEnd(containerInfo, section));
        return -1;
    }
    return 0;
}

void SeepromInfo::buildOffsetTbl(unsigned char* descriptors, int n, int sectionLength, seg_info_t* table) {
    const int sectionOffset = sectionOffsetOf(sectionLength);
    for (int i = 0; i < n; ++i) {
        const SegmentHdr_t d = SegmentHdr_t::parse(descriptors + seeprom::SEGMENT_HDR_SIZE * i);
        table[i] = {i, d.offset, d.length, (d.descriptor & seeprom::DESC_FIXED) != 0 ? 1 : 0};
    }
    table[n] = {-1, headerBoundary(sectionOffset, n), 0, 1};
    table[n + 1] = {-1, sectionOffset + sectionLength, 0, 1};
}

void SeepromInfo::sortOffsetTbl(int n, seg_info_t* table) {
    for (int p = 0; p < n + 2; ++p) {
        for (int q = p + 1; q < n + 2; ++q) {
            if (sortsBefore(table[q].offset, table[q].index, table[p].offset, table[p].index)) {
                std::swap(table[p], table[q]);
            }
        }
    }
}

int SeepromInfo::segmentHdrPresent(int headerEnd, int length, seg_info_t* table) {
    return headerEnd + length > table[0].offset ? 1 : 0;
}

int SeepromInfo::holeDiscovery(int size, int top, int& accumulated, seg_info_t* table) {
    accumulated = 0;
    int floor = 0;
    int ceiling = 0;
    boundsOf(top + 2, table, floor, ceiling);
    for (int b = top; b >= 0; --b) {
        int lowest = floor;
        for (int j = 0; j <= b; ++j) lowest = std::max(lowest, table[j].offset + table[j].length);
        const int upper = std::min(table[b + 1].offset, ceiling);
        const int gap = std::max(0, upper - lowest);
        if (gap >= size) return upper - size;
        accumulated += gap;
        if (accumulated >= size) return 0;
        if (table[b].fixed) accumulated = 0;
    }
    return 0;
}

int SeepromInfo::findOffset(unsigned char* sectionImage, Section* section, Container* container, segment_t* request) {
    const unsigned containerInfo = container->containerInfo;
    const int n = section->numSegments;
    const int sectionOffset = static_cast<int>(section->section.offset);
    const int room = static_cast<int>(placementEnd(containerInfo, section)) - sectionOffset;
    if (n < 0 || n >= static_cast<int>(seeprom::MAX_SEGMENTS) || request->length > 0xFFFFu) return -1;
    const int length = static_cast<int>(request->length);

    if (n == 0) {
        if ((request->descriptor & seeprom::DESC_FIXED) == 0) {
            if (length > room - 16) return -1;
            request->offset = static_cast<std::uint32_t>(sectionOffset + room - length);
            return 0;
        }
        // A fixed segment keeps the place it asks for, which must lie above
        // the header and inside the section's room.
        const long long at = request->offset;
        if (at < sectionOffset + 16 || at + length > sectionOffset + room) return -1;
        return 0;
    }

    std::unique_ptr<seg_info_t[]> table(new (std::nothrow) seg_info_t[n + 2]);
    if (!table) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "offset_tbl");
        return KIPD_MEM_ALLOC_FAILED;
    }
    seg_info_t* tbl = table.get();
    buildOffsetTbl(sectionImage + seeprom::SECTION_HDR_SIZE, n, room, tbl);
    sortOffsetTbl(n, tbl);

    const int headerEnd = sectionOffset + static_cast<int>(seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * n);
    // Each round either moves the segment in the header's way or packs;
    // a pack that moves nothing ends the search, so the loop is bounded.
    while (segmentHdrPresent(headerEnd, static_cast<int>(seeprom::SEGMENT_HDR_SIZE), tbl)) {
        if (tbl[0].fixed) return -1;
        int accumulated = 0;
        const int hole = holeDiscovery(tbl[0].length, n, accumulated, tbl);
        if (hole != 0) {
            tbl[0].offset = hole;
            if (int rc = moveSegmentData(sectionImage, &tbl[0]);
                rc != 0) {
                return rc;
            }
            sortOffsetTbl(n, tbl);
            continue;
        }
        if (accumulated < tbl[0].length) return -1;
        std::unique_ptr<seg_info_t[]> before(new (std::nothrow) seg_info_t[n + 2]);
        if (!before) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "offset_tbl");
            return KIPD_MEM_ALLOC_FAILED;
        }
        std::memcpy(before.get(), tbl, sizeof(seg_info_t) * static_cast<std::size_t>(n + 2));
        if (int rc = packSegmentData(sectionImage, tbl, section); rc != 0) {
            return rc;
        }
        if (std::memcmp(before.get(), tbl, sizeof(seg_info_t) * static_cast<std::size_t>(n + 2)) == 0) return -1;
    }

    int accumulated = 0;
    int hole = holeDiscovery(length, n, accumulated, tbl);
    if (hole == 0) {
        if (accumulated < length) return -1;
        if (int rc = packSegmentData(sectionImage, tbl, section); rc != 0) {
            return rc;
        }
        hole = holeDiscovery(length, n, accumulated, tbl);
        if (hole == 0) return -1;
    }
    request->offset = static_cast<std::uint32_t>(hole);
    return 0;
}

int SeepromInfo::packSegmentData(unsigned char* sectionImage, seg_info_t* table, const Section* section) {
    const int n = section->numSegments;
    int floor = 0;
    int ceiling = 0;
    boundsOf(n + 2, table, floor, ceiling);
    for (int i = n + 1; i >= 1; --i) {
        seg_info_t& entry = table[i - 1];
        if (entry.fixed) continue;
        const int gap = table[i].offset - entry.offset - entry.length;
        if (gap <= 0) continue;
        const int target = entry.offset + gap;
        // A segment stays where it is when its new place would reach into
        // the header's room or into any other segment.
        bool clear = target >= floor && target + entry.length <= ceiling;
        for (int j = 0; j < n + 2 && clear; ++j) {
            if (j == i - 1 || table[j].length == 0) continue;
            clear = target + entry.length <= table[j].offset || table[j].offset + table[j].length <= target;
        }
        if (!clear) continue;
        entry.offset = target;
        if (int rc = moveSegmentData(sectionImage, &entry); rc != 0) return rc;
    }
    return 0;
}

int SeepromInfo::moveSegmentData(unsigned char* sectionImage, const seg_info_t* entry) {
    unsigned char* descriptor =
        sectionImage + seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(entry->index);
    seeprom::putBe16(descriptor + 6, static_cast<std::uint16_t>(entry->offset));
    return 0;
}

void SeepromInfo::adjustSegments(unsigned char* descriptors, Section* section) {
    // The cached list keeps the descriptors' order: the i-th segment is the
    // i-th descriptor, whatever the names (two segments may share one).
    int i = 0;
    for (Segment* s = section->segments.get(); s != nullptr && i < section->numSegments; s = s->next.get(), ++i) {
        const SegmentHdr_t d = SegmentHdr_t::parse(descriptors + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(i));
        // A trailer never found stays unknown (0).
        if (s->trailerOffset != 0) {
            s->trailerOffset = static_cast<unsigned>(static_cast<long long>(s->trailerOffset) + d.offset -
                                                     static_cast<long long>(s->segment.offset));
        }
        s->segment.offset = d.offset;
    }
}

void SeepromInfo::adjustPackets(Packet* packet) {
    if (packet == nullptr) return;
    const unsigned removed = packet->tagSize + packet->payloadLength;
    for (Packet* p = packet->next.get(); p != nullptr; p = p->next.get()) p->payloadOffset -= removed;
}
