// FRUContainer: door object 1 of KIPD_DOOR, the container door service.
// Each request names one container store operation by its method id; the
// service reads the request values, calls the operation and replies its
// outputs with the operation's int result last. Method 0 is the FRU tree
// service's notice that it restarted: the FRU tree is destroyed and the
// application rebuilds it.
//
// Request buffers are bounded before anything is allocated, mutating
// methods are served only to the super-user and the daemon's own user, and
// a request whose values do not match its method is answered with
// KIPD_INVALID_ARGUMENT; every such refusal keeps the method's reply shape.
#pragma once

#include "ContainerNum.h"
#include "ContainerStore.h"
#include "DoorService.h"

class KIPDApp;
class SeepromInfo;

class FRUContainer : public DoorService {
public:
    static constexpr unsigned OBJ_FRU_CONTAINER = 1;

    // Method ids.
    enum Method : unsigned {
        PLUGIN_RESTARTED = 0,
        PURGE_SEEPROM_INFO = 1,
        OPEN_CONTAINER = 2,
        UNUSED_METHOD = 3,
        DUMP_CONTAINER_IMAGE = 4,
        IS_CONTAINER_PRESENT = 5,
        GET_NUM_SECTIONS = 6,
        GET_SECTIONS = 7,
        GET_NUM_SEGMENTS = 8,
        GET_SEGMENTS = 9,
        ADD_SEGMENT = 10,
        DELETE_SEGMENT = 11,
        READ_SEGMENT = 12,
        WRITE_SEGMENT = 13,
        GET_NUM_PACKETS = 14,
        GET_PACKETS = 15,
        APPEND_PACKET = 16,
        DELETE_PACKET = 17,
        GET_PAYLOAD = 18,
        UPDATE_PAYLOAD = 19,
        LAST_METHOD = UPDATE_PAYLOAD,
    };

    // The largest buffer a request may ask for: a whole container image.
    static constexpr unsigned MAX_BUFFER_LEN = 8192;
    // The records that travel as fixed-size blocks.
    static constexpr unsigned SEGMENT_RECORD_LEN = 24;
    static constexpr unsigned PACKET_RECORD_LEN = 16;

    // The daemon's service over the SeepromInfo singleton, which this
    // builds on first use (an int thrown by that construction leaves here).
    explicit FRUContainer(KIPDApp* application);
    // A service over another store (tests); `application` may be null, and
    // then method 0 rebuilds nothing after destroying the tree.
    FRUContainer(KIPDApp* application, ContainerStore& ops);
    ~FRUContainer() override;

    void methodDispatch() override;
    // The container a request names (by its word or handle): its calls
    // wait on that container's locks and device, so they take their turn
    // at the door by container, its reads and its updates apart.
    std::uint64_t resourceKey(unsigned methodId) override;

    // True for the methods that change a container, the cache or the FRU
    // tree.
    static bool isMutatingMethod(unsigned method);

    // Method 0: destroys the FRU tree and, when that succeeded, has the
    // application rebuild it. 0, or the destruction's result.
    int pluginRestarted();

    // The store operations, each passing its arguments on unchanged.
    int purgeSeepromInfo(unsigned containerInfo);
    int openContainer(unsigned containerInfo, OmbrixHdl_t& containerHdl);
    int dumpContainerImage(OmbrixHdl_t containerHdl, void* buffer, const int bufferLen, int& lenRead);
    int isContainerPresent(unsigned containerInfo, bool& present);
    int getNumSections(OmbrixHdl_t containerHdl, int& count);
    int getSections(OmbrixHdl_t containerHdl, void* buffer, const int maxCount, const unsigned bufferLen, int& count);
    int getNumSegments(OmbrixHdl_t sectionHdl, int& count);
    int getSegments(OmbrixHdl_t sectionHdl, void* buffer, const int maxCount, const unsigned bufferLen, int& count);
    int addSegment(OmbrixHdl_t sectionHdl, void* segment, OmbrixHdl_t& out);
    int deleteSegment(OmbrixHdl_t segmentHdl, OmbrixHdl_t& out);
    int readSegment(OmbrixHdl_t segmentHdl, void* buffer, unsigned length, int& lenRead);
    int writeSegment(OmbrixHdl_t segmentHdl, const void* data, unsigned length, OmbrixHdl_t& out);
    int getNumPackets(OmbrixHdl_t segmentHdl, int& count);
    int getPackets(OmbrixHdl_t segmentHdl, void* buffer, const int maxCount, const unsigned bufferLen, int& count);
    int getPayload(OmbrixHdl_t packetHdl, void* buffer, const unsigned bufferLen, int& payloadLen);
    int updatePayload(OmbrixHdl_t packetHdl, const void* payload, unsigned length, OmbrixHdl_t& out);
    int appendPacket(OmbrixHdl_t segmentHdl, void* packet, const void* payload, unsigned length, OmbrixHdl_t& out);
    int deletePacket(OmbrixHdl_t packetHdl, OmbrixHdl_t& out);

    // Test hook: when set, asked before each request buffer is allocated
    // (its size and how many buffers this request already has); true makes
    // that allocation fail.
    using AllocationFault = bool (*)(unsigned size, int allocated);
    static void setAllocationFaultForTest(AllocationFault fault);

private:
    struct Call;
    void runOperation(Call& call);

    SeepromInfo* store = nullptr;
    KIPDApp* application;
    ContainerStore& ops_;
};
