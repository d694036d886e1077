// The container store operations that the container door service forwards
// to. The daemon's store is the SeepromInfo object cache; a test may hand
// the service a store of its own.
//
// Every operation returns 0 or a failure code and reports its outputs
// through its reference parameters. Section and segment records are 24
// bytes, packet records 16 bytes (ContainerReader.h gives their layout).
#pragma once

#include "ContainerNum.h"

class ContainerStore {
public:
    virtual ~ContainerStore();

    virtual int purgeSeepromInfo(unsigned containerInfo) = 0;
    virtual int openContainer(unsigned containerInfo, OmbrixHdl_t& containerHdl) = 0;
    virtual int dumpContainerImage(OmbrixHdl_t containerHdl, void* buffer, const int bufferLen, int& lenRead) = 0;
    virtual int isContainerPresent(unsigned containerInfo, bool& present) = 0;
    virtual int getNumSections(OmbrixHdl_t containerHdl, int& count) = 0;
    virtual int getSections(OmbrixHdl_t containerHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                            int& count) = 0;
    virtual int getNumSegments(OmbrixHdl_t sectionHdl, int& count) = 0;
    virtual int getSegments(OmbrixHdl_t sectionHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                            int& count) = 0;
    // `segment`: the 24-byte segment record of the request, updated in place.
    virtual int addSegment(OmbrixHdl_t sectionHdl, void* segment, OmbrixHdl_t& out) = 0;
    virtual int deleteSegment(OmbrixHdl_t segmentHdl, OmbrixHdl_t& out) = 0;
    virtual int readSegment(OmbrixHdl_t segmentHdl, void* buffer, unsigned length, int& lenRead) = 0;
    virtual int writeSegment(OmbrixHdl_t segmentHdl, const void* data, unsigned length, OmbrixHdl_t& out) = 0;
    virtual int getNumPackets(OmbrixHdl_t segmentHdl, int& count) = 0;
    virtual int getPackets(OmbrixHdl_t segmentHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                           int& count) = 0;
    virtual int getPayload(OmbrixHdl_t packetHdl, void* buffer, const unsigned bufferLen, int& payloadLen) = 0;
    virtual int updatePayload(OmbrixHdl_t packetHdl, const void* payload, unsigned length, OmbrixHdl_t& out) = 0;
    // `packet`: the 16-byte packet record of the request, updated in place.
    virtual int appendPacket(OmbrixHdl_t segmentHdl, void* packet, const void* payload, unsigned length,
                             OmbrixHdl_t& out) = 0;
    virtual int deletePacket(OmbrixHdl_t packetHdl, OmbrixHdl_t& out) = 0;

    // The daemon's store over the SeepromInfo singleton (built on first use).
    static ContainerStore& seepromInfo();
};
