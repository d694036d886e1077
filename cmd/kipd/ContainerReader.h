// The container read operations that the FRU data service walks: open a
// container, list its sections, a section's segments and a segment's packets,
// and read one packet's payload with its segment check verified. The daemon's
// reader forwards to the SeepromInfo object cache; a test may hand FRUData a
// reader of its own.
//
// The list operations fill the caller's buffer with the store's fixed
// records: section records and segment records of 24 bytes, packet records
// of 16 bytes, integers in host byte order (the layouts below). Handles are
// the 64-bit object handles of the container cache.
#pragma once

#include <cstdint>

#include "ContainerNum.h"

namespace container_record {
constexpr unsigned SECTION_SIZE = 24;
constexpr unsigned SECTION_HANDLE = 0;       // u64
constexpr unsigned SECTION_PROTECTION = 16;  // u32: 1 for the protected section
constexpr unsigned SEGMENT_SIZE = 24;
constexpr unsigned SEGMENT_HANDLE = 0;       // u64
constexpr unsigned SEGMENT_NAME = 8;         // two characters
constexpr unsigned PACKET_SIZE = 16;
constexpr unsigned PACKET_HANDLE = 0;        // u64
constexpr unsigned PACKET_TAG = 8;           // u64, first tag byte most significant
}  // namespace container_record

class ContainerReader {
public:
    virtual ~ContainerReader();

    virtual int openContainer(unsigned containerInfo, unsigned long long& containerHdl) = 0;
    virtual int getNumSections(unsigned long long containerHdl, int& count) = 0;
    virtual int getSections(unsigned long long containerHdl, void* buffer, int maxCount, unsigned bufferLen,
                            int& count) = 0;
    virtual int getNumSegments(unsigned long long sectionHdl, int& count) = 0;
    virtual int getSegments(unsigned long long sectionHdl, void* buffer, int maxCount, unsigned bufferLen,
                            int& count) = 0;
    virtual int getNumPackets(unsigned long long segmentHdl, int& count) = 0;
    virtual int getPackets(unsigned long long segmentHdl, void* buffer, int maxCount, unsigned bufferLen,
                           int& count) = 0;
    virtual int getPayload(unsigned long long packetHdl, void* buffer, unsigned bufferLen, int& payloadLen) = 0;

    // The daemon's reader: the SeepromInfo singleton's read operations.
    static ContainerReader& seepromInfo();
};
