// Parses a container image and checks it by the rules a reader applies:
// each section header's tag, version, length byte and CRC-8; each segment's
// packet walk (valid tags, packets inside the segment, a trailer) and its
// check value (unless its word says no check; opaque segments are not
// walked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageFormat.h"

namespace simfmt {

struct PacketView {
    std::size_t offset;  // from the segment's first byte
    unsigned tagSize;
    std::uint32_t payloadLength;
};

struct SegmentView {
    std::string name;  // two characters
    std::uint32_t word;
    std::size_t offset;  // in the image
    std::size_t length;
    std::vector<PacketView> packets;
    std::size_t trailerAt = 0;  // from the segment's first byte; 0 for an opaque segment
};

struct SectionView {
    unsigned number;
    std::vector<SegmentView> segments;
};

struct ImageView {
    std::vector<SectionView> sections;  // the sections whose header parsed
    std::vector<std::string> faults;    // what a reader would refuse, with where
    bool valid() const { return faults.empty(); }
};

ImageView checkImage(const std::vector<std::uint8_t>& image);

// All faults of a view on one line each, for a failure message.
std::string faultText(const ImageView& view);

// The bytes of an image a reader gives meaning to: each parsed section's
// header and descriptors, each segment's packets and trailer (an opaque
// segment whole), and the fixed-use area at the top of section 1 (the
// thermal block and the time stamp, 6104 to 6143). The rest is free space:
// bytes no descriptor names, and a segment's bytes after its trailer.
std::vector<bool> heldBytes(const std::vector<std::uint8_t>& image);

// Whether two images hold the same bytes a reader gives meaning to (they
// may differ in free space), leaving out `skip` bytes from `skipAt`.
bool sameHeldBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t skipAt = 0,
                   std::size_t skip = 0);

}  // namespace simfmt
