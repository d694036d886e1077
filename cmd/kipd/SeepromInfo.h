// The container store's singleton: the cache of SEEPROM containers (one slot
// per container, each with its lock and its tree of cached objects), the
// container format checks, and the cache statistics.
//
// The class is split over two sources: SeepromInfo.cpp (singleton, purge,
// counters) and SeepromInfoPro.cpp (the protected half: format parsing and
// checks, population, lookup, lists and locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "ContainerType.h"
#include "MsgIds.h"
#include "ReadWriteMutex.h"
#include "SeepromFormat.h"
#include "SeepromObjects.h"
#include "UpdateFrame.h"
#include "hux.h"

class SeepromHWAccess;
class AutoLock;
class KIPDChkptInfo;
struct KIPDChkptData;
class KIPDFailoverService;

// Where the cache reads container bytes from. The daemon reads the devices;
// tests and tools read in-memory images.
class SeepromByteSource {
public:
    virtual ~SeepromByteSource() = default;
    // Reads `length` bytes at `offset` of the container's image into
    // `buffer`: 0, or a non-zero result. `quiet` suppresses failure messages.
    virtual int readSeeprom(unsigned containerInfo, unsigned offset, void* buffer, int length,
                            hux::YesNo quiet) = 0;
};

class SeepromInfo {
public:
    static constexpr int MAX_WRITE_RETRY = 5;
    static constexpr int MAX_LOCK_TIMEOUT = 60;
    // Cache slots: one per container the platform can hold, so no two
    // containers that can be open together share one. A slot is bytes 0-1 of
    // a handle.
    static constexpr unsigned NUM_SLOTS = ContainerNum::NUM_SLOTS;

    // Bytes charged per cached object.
    static constexpr int CONTAINER_OBJ_SIZE = 24;
    static constexpr int SECTION_OBJ_SIZE = 48;
    static constexpr int SEGMENT_OBJ_SIZE = 48;
    static constexpr int PACKET_OBJ_SIZE = 40;

    // The singleton, created on first use (without locking: the first call
    // comes from the start-up thread before any door is served).
    static SeepromInfo* Instance();

    // What a private cache is built with (tests and tools); the singleton
    // takes the switches from the environment.
    struct Settings {
        bool noCRC = false;
        bool opsInfo = false;
        SeepromByteSource* source = nullptr;
        UpdateSettings update{};
    };
    explicit SeepromInfo(const Settings& settings);
    SeepromInfo(const SeepromInfo&) = delete;
    SeepromInfo& operator=(const SeepromInfo&) = delete;
    virtual ~SeepromInfo();

    // Drops the container's cached tree: 0 (also for a container never
    // opened), KIPD_INVALID_CONTAINER_TYPE for a word naming no container,
    // or KIPD_PTHREAD_MUTEX_LOCK_FAILED.
    int purgeSeepromInfo(unsigned containerInfo);

    // Where container bytes are read; null means the devices.
    void setByteSource(SeepromByteSource* source) { source_ = source; }

    bool getNoCRC() const { return noCRC; }
    bool getOpsInfo() const { return opsInfo; }

    // ---- container reads and browsing ----

    // Largest buffer a read or list request may name; longer requests are
    // refused before anything is allocated or written.
    static constexpr unsigned MAX_REQUEST_LENGTH = 65536;

    // Whether the container's SEEPROM answers a 16-byte read (no message
    // when it does not). KIPD_INVALID_CONTAINER_TYPE for a word naming no
    // container and for the ZPCI board and its devices.
    int isContainerPresent(unsigned containerInfo, bool& present);
    // The container's handle (its cache slot in bytes 0-1); opens it in the
    // cache without touching the device.
    int openContainer(unsigned containerInfo, unsigned long long& handle);
    // The raw image from the device: at least 8192 bytes of buffer; 8192
    // bytes are read and reported whatever larger length is given.
    int dumpContainerImage(unsigned long long handle, void* buffer, const int bufLen, int& lengthRead);
    int getNumSections(unsigned long long handle, int& count);
    // The section_t records (24 bytes each) into `buffer`.
    int getSections(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen, int& count);
    int getNumSegments(unsigned long long handle, int& count);
    // The segment_t records (24 bytes each) of a section.
    int getSegments(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen, int& count);
    // The segment's bytes, raw; `length` must be the segment's length.
    int readSegment(unsigned long long handle, void* buffer, unsigned length, int& lengthRead);
    int getNumPackets(unsigned long long handle, int& count);
    // The packet_t records (16 bytes each) of a segment.
    int getPackets(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen, int& count);
    // The packet's payload, read from the device with the segment's check
    // verified on every call.
    int getPayload(unsigned long long handle, void* buffer, const unsigned bufLen, int& payloadLength);

    // ---- checkpointed updates (main role only) ----

    // Adds a segment to a section: `request` gives the name, descriptor
    // word and length; on success its offset and handle are set and
    // `sectionOut` is the section handle passed in.
    int addSegment(unsigned long long sectionHandle, segment_t* request, unsigned long long& sectionOut);
    // Removes a segment's descriptor from its section; `sectionOut` is the
    // section's handle.
    int deleteSegment(unsigned long long segmentHandle, unsigned long long& sectionOut);
    // Writes a whole segment as raw bytes, in every role, under the update
    // lock; on main under a checkpoint record as well (written without one
    // when none can be stored). `length` must be the segment's length.
    int writeSegment(unsigned long long segmentHandle, const void* data, unsigned length,
                     unsigned long long& segmentOut);

    // Adds a packet after the segment's last one: the request's tag field
    // gives the tag (left-justified); a null payload or a zero length puts
    // zero bytes as payload. On success the request's handle is the new
    // packet's and `segmentOut` the segment handle.
    int appendPacket(unsigned long long segmentHandle, packet_t* request, const void* payload, unsigned length,
                     unsigned long long& segmentOut);
    // Removes a packet; the packets after it move down. `segmentOut` is the
    // packet's segment handle.
    int deletePacket(unsigned long long packetHandle, unsigned long long& segmentOut);
    // Rewrites a packet's payload in place (the same length) and the
    // segment's check value, under the container's own hardware locks.
    int updatePayload(unsigned long long packetHandle, const void* payload, unsigned length,
                      unsigned long long& packetOut);
    // Takes the hardware lock(s) of a container: 0, the lock's result, or 22
    // for a word naming no lock (nothing taken then).
    int lockI2C(unsigned containerInfo, AutoLock& lock);

    // ---- replay of checkpoint records (the failover service's recovery) ----

    // Replays one record read back from a session: 0 when every byte it
    // describes was written again and the container's cache dropped.
    int handleRecovery(const KIPDChkptInfo& record);
    // Whether a record read back may be replayed: 0 or -1.
    static int verifyChkptInfo(const KIPDChkptInfo& record);
    int handleAddSegmentRecovery_1(const KIPDChkptInfo& record);
    int handleWriteSegmentRecovery(const KIPDChkptInfo& record);
    int handleGuardedWritesRecovery(const KIPDChkptInfo& record);
    int handleAddSegmentRecovery_2(const KIPDChkptInfo& record);
    int handleDeleteSegmentRecovery(const KIPDChkptInfo& record);
    int handleUpdatePayloadRecovery(const KIPDChkptInfo& record);
    int handleAppendPacketRecovery(const KIPDChkptInfo& record);
    int handleDeletePacketRecovery(const KIPDChkptInfo& record);

    // Where the role and the checkpoints come from; null means the daemon's
    // failover service.
    void setFailoverService(KIPDFailoverService* service) { failover_ = service; }

    // ---- device access (SeepromHWAccess) ----

    // Reads `length` bytes at `offset` of the container's device; `quiet`
    // (the presence probe) suppresses the failure message.
    int readSeeprom(unsigned containerInfo, unsigned offset, void* buffer, int length, hux::YesNo quiet) const;
    // Writes `length` bytes at `offset`: 0, the busy answers 82 and 2, or a
    // failure (NOKDERR is retried inside).
    int writeSeeprom(unsigned containerInfo, unsigned offset, const void* data, int length) const;
    // writeSeeprom repeated while busy, for a bounded time; a device that
    // stays busy fails as a failed write.
    int writeSeepromWhileBusy(unsigned containerInfo, unsigned offset, const void* data, int length) const;
    // Destructive write-and-read-back test of a range (left holding zeros).
    int testSeeprom(unsigned containerInfo, unsigned offset, const int length) const;
    // Copies the newer centerplane copy over the older.
    int syncUpCP();

    struct CacheStats {
        int numOpenContainerObj;
        int numOpenSectionObjs;
        int numOpenSegmentObjs;
        int numOpenPacketObjs;
        int allocatedSpace;
    };
    CacheStats getCacheStats();

protected:
    SeepromInfo();

    // ---- container format (parse and checks) ----

    // What a walk recorded of one packet.
    struct WalkedPacket {
        FRUTag_t tag;
        unsigned tagSize;
        unsigned payloadLength;
        unsigned payloadOffset;  // from the segment's first byte
    };
    struct PacketWalk {
        unsigned count = 0;
        unsigned trailerPos = 0;  // trailer byte, from the segment's first byte
        WalkedPacket packets[seeprom::MAX_PACKETS];
    };

    // Reads and checks the section's header and descriptors. On success
    // `image` holds the 6 + 10 * n bytes and `numSegments` is n.
    int parseSectionHeader(unsigned containerInfo, const Section* section, std::unique_ptr<unsigned char[]>& image,
                           unsigned& numSegments);
    // Walks the packets of a segment held in `data` (the segment's `length`
    // bytes) up to its trailer. Does not run the segment check.
    int walkPackets(unsigned containerInfo, const Segment* segment, const unsigned char* data, unsigned length,
                    PacketWalk& walk);

    int verifyCRC8(const Section* section, unsigned version, unsigned char* bytes, int length,
                   const unsigned containerInfo);
    // `data` holds `dataSize` bytes of the segment from its first byte;
    // `length` is the number of packet bytes (the trailer byte's position).
    int verifyChecksumCRC32(Segment* segment, const unsigned char* data, const unsigned length, unsigned dataSize);
    // As above, with `data` holding the segment through its trailer.
    int verifyChecksumCRC32(Segment* segment, const unsigned char* data, const unsigned length) {
        return verifyChecksumCRC32(segment, data, length, length + seeprom::TRAILER_SIZE);
    }
    // Reads a walked segment from the device through its trailer and runs
    // its check, as every payload read does: 0 with `data` holding
    // `packetBytes` + 5 bytes, KIPD_BAD_SEGMENT when the segment's trailer is
    // not known (never walked to its end), the read's or the check's result.
    // An allocation failure logs MEM_ALLOC_FAILED with `who` and throws.
    int readVerifiedSegment(unsigned containerInfo, Segment* segment, const char* who,
                            std::unique_ptr<unsigned char[]>& data, unsigned& packetBytes);
    int calcChecksumCRC32(const Section* section, const unsigned char* data, unsigned length, unsigned& value);
    int getTagType(FRUTag_t tag, FRUTagType_t& type, const unsigned containerInfo);
    int getTagSize(FRUTagType_t type, unsigned& size, const unsigned containerInfo);
    int getPayloadLength(FRUTagType_t type, FRUTag_t tag, unsigned& length, const unsigned containerInfo);
    // The rule that forgives a zero check value on the "ZQ" segment of
    // certain DIMMs; `data` holds `dataSize` bytes of that segment.
    bool isBadDIMM(const Container* container, const Section* section, const Segment* segment,
                   const unsigned char* data, unsigned dataSize, unsigned storedValue);

    // ---- segment space manager ----

    // One entry of the offset table: a segment (index = its descriptor
    // number) or a boundary (index -1, length 0, fixed).
    struct seg_info_t {
        int index;
        int offset;
        int length;
        int fixed;
    };

    // Plans the new segment's place: 0 with the request's offset set and
    // the descriptors of the segments that must move changed in
    // `sectionImage`; nothing is read or written on the device.
    int findOffset(unsigned char* sectionImage, Section* section, Container* container, segment_t* request);
    void buildOffsetTbl(unsigned char* descriptors, int n, int sectionLength, seg_info_t* table);
    void sortOffsetTbl(int n, seg_info_t* table);
    int segmentHdrPresent(int headerEnd, int length, seg_info_t* table);
    int holeDiscovery(int size, int top, int& accumulated, seg_info_t* table);
    int moveSegmentData(unsigned char* sectionImage, const seg_info_t* entry);
    int packSegmentData(unsigned char* sectionImage, seg_info_t* table, const Section* section);
    void adjustSegments(unsigned char* descriptors, Section* section);
    void adjustPackets(Packet* packet);

    // The end of the room new segments may take in a section: the section's
    // end, or below the fixed-use area that some boards keep at the top of
    // section 1 (the centerplane's time stamp, the thermal block).
    static unsigned placementEnd(unsigned containerInfo, const Section* section);

    // One write of an update: `length` bytes at container offset `offset`.
    struct WriteRange {
        unsigned offset;
        unsigned length;
    };

    // ---- update frame ----

    KIPDFailoverService& failover() const;
    // The writes of updates and replays: the device, with the bounded busy
    // repetition.
    class DeviceWriter : public UpdateWriter {
    public:
        explicit DeviceWriter(const SeepromInfo& info) : info_(info) {}
        int write(unsigned containerInfo, unsigned offset, const void* data, int length) override {
            return info_.writeSeepromWhileBusy(containerInfo, offset, data, length);
        }
        int read(unsigned containerInfo, unsigned offset, void* buffer, int length) override {
            return info_.readSeeprom(containerInfo, offset, buffer, length, hux::NO);
        }

    private:
        const SeepromInfo& info_;
    };
    // A frame for one update of a container, writing through `writer`
    // (the device when null).
    UpdateFrame updateFrame(const char* operation, unsigned containerInfo, UpdateKind kind,
                            UpdateWriter* writer = nullptr);
    // Before a read of the container in the handle's slot: on main, the
    // open records of the container (OpenRecords.h) are completed first,
    // under the container lock, so that no read hands out bytes known to
    // be mid-update. 0, or KIPD_READ_SEEPROM_FAILED (the pending session
    // logged) while a record cannot be completed. Nothing is done when this
    // cache never ran an update or a replay, or reads no devices.
    int completeBeforeRead(unsigned long long handle, const char* operation);
    // Whether the container still holds an open record on main (checked
    // again under the read's own lock): KIPD_READ_SEEPROM_FAILED, logged, or 0.
    int refuseMidUpdate(unsigned containerInfo, const char* operation);
    // The refusal of a read of a container whose record of session
    // `sessionId` cannot be completed: logged, KIPD_READ_SEEPROM_FAILED.
    static int pendingRead(const char* operation, unsigned containerInfo, int sessionId);
    // Checks the section header read back before an update changes it: the
    // tag, version, segment count and CRC-8 must agree with the cache.
    int checkSectionImage(unsigned containerInfo, const Section* section, unsigned char* image, int n);
    // Reads the `n`-segment header of `section` into `image` and checks it
    // as checkSectionImage does; a failed read is logged for `operation`.
    int readSectionImage(const char* operation, unsigned containerInfo, const Section* section, unsigned char* image,
                         int n);
    // Drops a container's cached tree after an update left the device in a
    // state the cache does not describe.
    void dropContainerTree(unsigned slot);
    // Sets a section header's length and segment count for `n` descriptors
    // and its CRC-8 over the header and those descriptors.
    static void sealSectionHeader(unsigned char* image, int n);
    // Logs "Invalid argument passed" for `operation`: KIPD_INVALID_ARGUMENT.
    static int invalidArgument(const char* operation);
    // Whether this controller is main now (the first step of every
    // checkpointed update).
    bool isMainRole();
    // Reads a walked segment's packets and trailer before an update changes
    // them, and checks that the device still holds what the cache describes
    // (the trailer byte where the cache has it, and a sound check value):
    // 0, the read's or check's result, or KIPD_INVAL_CACHE_HANDLE (the
    // container's tree is dropped then, so a new listing reads the device).
    int readSegmentForUpdate(unsigned slot, unsigned containerInfo, Segment* segment, const char* who,
                             std::unique_ptr<unsigned char[]>& data, unsigned& packetBytes);
    // Whether a planned section image moves any of its `n` segments.
    static bool anyMoves(const unsigned char* before, const unsigned char* after, int n);
    // An addition whose plan moves segments (a guarded record): each moved
    // segment at its new place, the header naming the new places, `test`,
    // the new segment, the header with the new descriptor. `image` is the
    // planned header image with the new descriptor in place; `movedHeader`
    // is set to the header naming the new places, and `testFailed` when the
    // update ended at the test.
    int addWithMoves(UpdateFrame& frame, unsigned containerInfo, unsigned sectionOffset,
                     const std::vector<unsigned char>& original,
                     std::vector<unsigned char>& image, int n, const segment_t& request,
                     const std::function<int()>& test, std::vector<unsigned char>& movedHeader, bool& testFailed);
    // Writes the segment bytes a record names again, once per item, under
    // the container's lock; the body of every replay.
    int replayItems(const KIPDChkptInfo& record, const char* handler, const char* label);

    // ---- object cache ----

    // Population, under the container lock. Each level is built once; a
    // segment whose walk or check failed keeps no packets and a trailerOffset
    // of 0, so a payload is never read from a segment without a known
    // trailer. The container's word must name a container and map to the
    // handle's slot (KIPD_INVALID_CONTAINER_TYPE, KIPD_INVALID_ARGUMENT).
    int populateContainerObject(unsigned long long handle, unsigned containerInfo);
    int populateSectionObjects(Container* container);
    int populateSegmentObjects(unsigned containerInfo, Section* section);
    int populatePacketObjects(unsigned containerInfo, Segment* segment);

    std::unique_ptr<Container> createContainerObject();
    std::unique_ptr<Section> createSectionObject();
    std::unique_ptr<Segment> createSegmentObject();
    std::unique_ptr<Packet> createPacketObject();

    int initContainerObject(unsigned long long handle, unsigned containerInfo, Container* container);
    int initSectionObject(unsigned number, unsigned long long containerHandle, Section* section);
    int initSegmentObject(unsigned number, unsigned long long sectionHandle, Segment* segment,
                          const SegmentHdr_t* descriptor);
    int initPacketObject(unsigned number, unsigned long long segmentHandle, FRUTag_t tag, unsigned tagSize,
                         unsigned payloadLength, unsigned payloadOffset, Packet* packet);

    // The container in a slot, or null (also for a slot out of range).
    Container* containerInSlot(unsigned slot) const;
    Container* findContainerObject(unsigned long long handle) const { return containerInSlot(handle::slot(handle)); }
    Section* findSectionObject(unsigned long long handle, Container* container) const;
    Segment* findSegmentObject(unsigned long long handle, Section* section) const;
    Packet* findPacketObject(unsigned long long handle, Segment* segment) const;

    int getNextSegmentNum(Section* section, int& number) const;
    int getNextPacketNum(Segment* segment, int& number) const;

    void addToSegmentList(Section* section, std::unique_ptr<Segment> segment);
    void addToPacketList(Segment* segment, std::unique_ptr<Packet> packet);
    int freePacketObj(unsigned long long handle, Segment* segment);
    int freePacketList(Segment* segment);
    int freeSegmentObj(unsigned long long handle, Section* section);

    int lockContainer(int slot);
    int unlockContainer(int slot);
    // The container lock shared with other readers: for the operations that
    // change nothing in the cached tree, so that device reads of one
    // container run side by side while every change still runs alone.
    int lockContainerShared(int slot);
    int unlockContainerShared(int slot);
    int lockSlot(int slot, bool shared);
    int unlockSlot(int slot, bool shared);
    int lockCacheMonInfo();
    int unlockCacheMonInfo();

    // Holds a container lock for a scope. result() is 0 when the lock is held.
    class ContainerLock {
    public:
        ContainerLock(SeepromInfo& info, int slot, bool shared = false)
            : info_(info), slot_(slot), shared_(shared),
              result_(shared ? info.lockContainerShared(slot) : info.lockContainer(slot)) {}
        ~ContainerLock() {
            if (result_ == 0) {
                if (shared_) info_.unlockContainerShared(slot_);
                else info_.unlockContainer(slot_);
            }
        }
        ContainerLock(const ContainerLock&) = delete;
        ContainerLock& operator=(const ContainerLock&) = delete;
        int result() const { return result_; }

    private:
        SeepromInfo& info_;
        int slot_;
        bool shared_;
        int result_;
    };

    // The objects a handle names, found under the container lock; the
    // levels above `level` must exist (KIPD_INVAL_CACHE_HANDLE otherwise).
    enum class Level { CONTAINER, SECTION, SEGMENT, PACKET };
    struct Named {
        unsigned short slot = 0;
        Container* container = nullptr;
        Section* section = nullptr;
        Segment* segment = nullptr;
        Packet* packet = nullptr;
    };
    int findNamed(unsigned long long handle, Level level, Named& named) const;
    // Reads the header of the section `named` names from the device (under
    // the update lock) and requires the cached segment's descriptor there:
    // at its cached place, with its name, offset and length, and the
    // cached descriptor count. 0, with `image` holding the header as read
    // and `found` the segment's place; KIPD_SEG_NOT_FOUND when no
    // descriptor has its name, KIPD_INVAL_CACHE_HANDLE when the segment
    // changed (the container tree dropped either way, to be read again);
    // KIPD_READ_SEEPROM_FAILED or KIPD_BAD_SECTION_HDR (logged).
    int segmentOnDevice(const char* operation, const Named& named, std::vector<unsigned char>& image, int& found);
    // Whether an update of the segment `named` names may make `writes`: each
    // must lie inside the segment and inside its section's room (past the
    // section's header, below placementEnd). 0, or -1 with the reason logged
    // for `operation`; the update then writes nothing.
    int checkUpdateWrites(const char* operation, const Named& named, std::initializer_list<WriteRange> writes);
    // The frame of every handle operation: the handle's container is locked
    // for the call, and `body` runs on the objects the handle names. The
    // lock's or the lookup's error is the result when either fails.
    template <class Body>
    int onNamed(unsigned long long handle, Level level, Body&& body) {
        return onNamedLocked(handle, level, false, std::forward<Body>(body));
    }
    // The same under the shared container lock, for a body that only reads
    // the tree.
    template <class Body>
    int onNamedShared(unsigned long long handle, Level level, Body&& body) {
        return onNamedLocked(handle, level, true, std::forward<Body>(body));
    }
    // Under the shared lock when `populated` says the level the body needs
    // is in the cache already (the body then changes nothing), else under
    // the container lock, where the body may populate it.
    template <class Populated, class Body>
    int onNamedPopulated(unsigned long long handle, Level level, Populated&& populated, Body&& body) {
        constexpr int kNotPopulated = -0x7fffffff;
        int rc = onNamedShared(handle, level, [&](Named& named) { return populated(named) ? body(named) : kNotPopulated; });
        return rc == kNotPopulated ? onNamed(handle, level, body) : rc;
    }
    template <class Body>
    int onNamedLocked(unsigned long long handle, Level level, bool shared, Body&& body) {
        unsigned short slot = 0;
        if (int rc = ContainerNum::calcContainerNum(handle, slot); rc != 0) return rc;
        ContainerLock lock(*this, slot, shared);
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        Named named;
        if (int rc = findNamed(handle, level, named); rc != 0) return rc;
        return body(named);
    }
    // A read's body behind the check that its container is not mid-update
    // (refuseMidUpdate); the read calls completeBeforeRead first.
    template <class Body>
    auto notMidUpdate(const char* operation, Body& body) {
        return [this, operation, &body](Named& named) -> int {
            if (int rc = refuseMidUpdate(named.container->containerInfo, operation); rc != 0) return rc;
            return body(named);
        };
    }
    // Copies `n` records of `size` bytes, taken from the list by `record`,
    // after the buffer checks of the list operations.
    template <class Obj, class Rec>
    int copyList(const Obj* head, Rec Obj::*record, int n, void* buffer, int maxCount, unsigned bufLen, int& count);

    // Reads container bytes through the byte source, or the devices.
    int readImage(unsigned containerInfo, unsigned offset, void* buffer, int length, hux::YesNo quiet);
    // The display text of a container in messages.
    std::string fruText(unsigned containerInfo) const;

    // Counting of created and released objects (under cacheMonMutex).
    enum class ObjKind { CONTAINER, SECTION, SEGMENT, PACKET };
    int countObject(ObjKind kind, int delta);
    // Release a chain of objects (the head and every object after it) with
    // everything below them, counting each object down. The result is
    // KIPD_PTHREAD_MUTEX_LOCK_FAILED when some count was lost; the objects
    // are freed in any case.
    int releasePackets(std::unique_ptr<Packet> head);
    int releaseSegments(std::unique_ptr<Segment> head);
    int releaseSections(std::unique_ptr<Section> head);
    int releaseContainer(std::unique_ptr<Container> container);

    // One cache slot: the container lock and the cached tree.
    struct Container_t {
        ReadWriteMutex mutex;
        std::unique_ptr<Container> container;
    };

    bool noCRC = false;
    bool opsInfo = false;
    std::unique_ptr<Container_t[]> slots;
    std::mutex cacheMonMutex;
    unsigned char lastCS0PowerOn = 0;
    unsigned char lastCS1PowerOn = 0;
    int numOpenContainerObj = 0;
    int numOpenSectionObjs = 0;
    int numOpenSegmentObjs = 0;
    int numOpenPacketObjs = 0;
    int allocatedSpace = 0;
    SeepromHWAccess* hwAccess = nullptr;

private:
    SeepromByteSource* source_ = nullptr;
    KIPDFailoverService* failover_ = nullptr;
    DeviceWriter deviceWriter_{*this};
    std::atomic<bool> updatesRun_{false};
    UpdateSettings updateSettings_;
};
