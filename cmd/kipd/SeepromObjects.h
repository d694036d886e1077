// The cached objects of one container: a Container owns its two Sections,
// each Section its Segments, each Segment its Packets. Every list is singly
// linked through `next` and keeps storage order. Objects are created and
// released only by SeepromInfo, which counts them.
#pragma once

#include <cstdint>
#include <memory>

#include "SeepromRecords.h"

struct Packet {
    std::uint64_t handle = 0;
    packet_t packet{};
    unsigned tagSize = 0;
    unsigned payloadLength = 0;
    unsigned payloadOffset = 0;  // from the segment's first byte
    std::unique_ptr<Packet> next;
};

struct Segment {
    std::uint64_t handle = 0;
    segment_t segment{};
    int numPackets = 0;          // set when a walk reached the trailer
    unsigned trailerOffset = 0;  // container offset of the trailer byte; 0 while unknown
    std::unique_ptr<Packet> packets;
    std::unique_ptr<Segment> next;
};

struct Section {
    std::uint64_t handle = 0;
    section_t section{};
    int numSegments = -1;  // -1 until the header was parsed
    std::unique_ptr<Segment> segments;
    std::unique_ptr<Section> next;
};

struct Container {
    std::uint64_t handle = 0;
    unsigned containerInfo = 0;
    int numSections = 2;
    std::unique_ptr<Section> sections;
};
