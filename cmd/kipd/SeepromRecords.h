// The records in which the container cache is handed to callers, copied as
// blocks of bytes (host byte order; both ends run on the same host).
#pragma once

#include <cstddef>
#include <cstdint>

struct section_t {
    std::uint64_t handle;
    std::uint32_t offset;      // 0 for section 1, 6144 for section 2
    std::uint32_t length;      // 6144 or 2048
    std::uint32_t protection;  // 1: the protected section, whose segments carry CRC-32 sums
    std::int32_t version;      // section header version, always 1
};
static_assert(sizeof(section_t) == 24 && offsetof(section_t, version) == 20);

struct segment_t {
    std::uint64_t handle;
    char name[2];
    char reserved[2];
    std::uint32_t descriptor;
    std::uint32_t offset;  // absolute offset of the segment data in the container
    std::uint32_t length;
};
static_assert(sizeof(segment_t) == 24 && offsetof(segment_t, descriptor) == 12 && offsetof(segment_t, length) == 20);

struct packet_t {
    std::uint64_t handle;
    std::uint64_t tag;  // the first 8 stored bytes of the packet, first byte most significant
};
static_assert(sizeof(packet_t) == 16);
