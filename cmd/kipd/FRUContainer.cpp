#include "FRUContainer.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "FRUTreeProxy.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDCallerCheck.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSource = "FRUContainer.cpp";

// The steps of reading a request, in wire order.
enum class Req {
    WORD,        // unsigned container-info word
    HANDLE,      // unsigned 64-bit handle
    MAX_COUNT,   // int maximum count
    OUT_LEN,     // unsigned length n of the reply buffer (allocated here)
    // Kept apart from REC_READ because a row may place other steps between them: addSegment
    // allocates its record before reading the handle, appendPacket after. The order decides which
    // failure is answered when a request has several.
    REC_ALLOC,   // allocate the fixed-size record buffer
    REC_READ,    // the record's block
    IN_LEN,      // unsigned length n of the data block (allocated here)
    IN_READ,     // the data block of n bytes
    END,
};

// The reply values before the int result, in wire order.
enum class Rep {
    OUT_BUF,   // the reply buffer, n bytes
    REC,       // the record, as updated by the operation
    HANDLE,    // unsigned 64-bit handle output
    PRESENT,   // unsigned present flag
    INT_OUT,   // int count or length
    END,
};

struct Row {
    bool exists;
    unsigned recordLen;
    Req request[6];  // up to END
    Rep reply[3];    // up to END
    bool update = false;  // changes the container
};

using R = Req;
using P = Rep;
constexpr unsigned kSeg = FRUContainer::SEGMENT_RECORD_LEN;
constexpr unsigned kPkt = FRUContainer::PACKET_RECORD_LEN;

const Row kRows[FRUContainer::LAST_METHOD + 1] = {
    /* 0 pluginRestarted */ {true, 0, {R::END}, {P::END}},
    /* 1 purgeSeepromInfo */ {true, 0, {R::WORD, R::END}, {P::END}},
    /* 2 openContainer */ {true, 0, {R::WORD, R::END}, {P::HANDLE, P::END}},
    /* 3 none */ {false, 0, {R::END}, {P::END}},
    /* 4 dumpContainerImage */ {true, 0, {R::HANDLE, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 5 isContainerPresent */ {true, 0, {R::WORD, R::END}, {P::PRESENT, P::END}},
    /* 6 getNumSections */ {true, 0, {R::HANDLE, R::END}, {P::INT_OUT, P::END}},
    /* 7 getSections */ {true, 0, {R::HANDLE, R::MAX_COUNT, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 8 getNumSegments */ {true, 0, {R::HANDLE, R::END}, {P::INT_OUT, P::END}},
    /* 9 getSegments */ {true, 0, {R::HANDLE, R::MAX_COUNT, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 10 addSegment */ {true, kSeg, {R::REC_ALLOC, R::HANDLE, R::REC_READ, R::END}, {P::REC, P::HANDLE, P::END}, true},
    /* 11 deleteSegment */ {true, 0, {R::HANDLE, R::END}, {P::HANDLE, P::END}, true},
    /* 12 readSegment */ {true, 0, {R::HANDLE, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 13 writeSegment */ {true, 0, {R::HANDLE, R::IN_LEN, R::IN_READ, R::END}, {P::HANDLE, P::END}, true},
    /* 14 getNumPackets */ {true, 0, {R::HANDLE, R::END}, {P::INT_OUT, P::END}},
    /* 15 getPackets */ {true, 0, {R::HANDLE, R::MAX_COUNT, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 16 appendPacket */
    {true, kPkt, {R::HANDLE, R::REC_ALLOC, R::REC_READ, R::IN_LEN, R::IN_READ, R::END}, {P::REC, P::HANDLE, P::END},
     true},
    /* 17 deletePacket */ {true, 0, {R::HANDLE, R::END}, {P::HANDLE, P::END}, true},
    /* 18 getPayload */ {true, 0, {R::HANDLE, R::OUT_LEN, R::END}, {P::OUT_BUF, P::INT_OUT, P::END}},
    /* 19 updatePayload */ {true, 0, {R::HANDLE, R::IN_LEN, R::IN_READ, R::END}, {P::HANDLE, P::END}, true},
};

// Atomic because a test may set the hook while another thread is serving a request. Null means
// that no allocation is made to fail.
std::atomic<FRUContainer::AllocationFault> allocationFault{nullptr};

// A zero-filled request buffer of `size` bytes (at least one byte is
// allocated, so an empty buffer is still a valid pointer).
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    unsigned size = 0;

    // Replaces any earlier block. The trailing () zero-fills the bytes, so what an operation
    // leaves unwritten goes out as zeros. For n = 0 one byte is allocated but size stays 0; when
    // allocation fails, size is also 0 and data() is null.
    bool allocate(unsigned n) {
        bytes.reset(new (std::nothrow) unsigned char[n == 0 ? 1 : n]());
        size = bytes ? n : 0;
        return bytes != nullptr;
    }
    unsigned char* data() { return bytes.get(); }
};

}  // namespace

// What one request carries and what its operation gives back.
struct FRUContainer::Call {
    unsigned method = 0;
    unsigned word = 0;
    OmbrixHdl_t handle = 0;
    int maxCount = 0;
    Buffer out;     // reply buffer
    Buffer record;  // fixed-size record, request and reply
    Buffer in;      // data block of the request
    // The outputs start at zero, so an operation that fails before setting them still leaves
    // defined values for the reply.
    OmbrixHdl_t outHandle = 0;
    int outInt = 0;
    bool present = false;
    int result = 0;
};

// Asking for the singleton here has it built together with the service, not in the middle of the
// first request that needs it.
FRUContainer::FRUContainer(KIPDApp* app) : application(app), ops_(ContainerStore::seepromInfo()) {
    store = SeepromInfo::Instance();
}

// Leaves `store` null and does not touch SeepromInfo. `ops` is kept by reference, so it must
// outlive the service.
FRUContainer::FRUContainer(KIPDApp* app, ContainerStore& ops) : application(app), ops_(ops) {}

FRUContainer::~FRUContainer() = default;

void FRUContainer::setAllocationFaultForTest(AllocationFault fault) { allocationFault.store(fault); }

// Decides which methods need a privileged caller. A method that is not listed counts as reading
// and is served without that check, so a new method that changes something must be added here.
bool FRUContainer::isMutatingMethod(unsigned method) {
    switch (method) {
    case PLUGIN_RESTARTED:
    case PURGE_SEEPROM_INFO:
    case ADD_SEGMENT:
    case DELETE_SEGMENT:
    case WRITE_SEGMENT:
    case APPEND_PACKET:
    case DELETE_PACKET:
    case UPDATE_PAYLOAD:
        return true;
    default:
        return false;
    }
}

std::uint64_t FRUContainer::resourceKey(unsigned method) {
    if (method > LAST_METHOD || !kRows[method].exists) return 0;
    // Reads and updates of one container queue apart: a queue of updates
    // must not keep a read from the container's lock, whose own order lets
    // readers in between updates (ReadWriteMutex.h).
    auto key = [&](unsigned short slot) { return (std::uint64_t{slot} + 1) << 1 | (kRows[method].update ? 1u : 0u); };
    unsigned short slot = 0;
    for (const Req* sp = kRows[method].request; *sp != Req::END; ++sp) {
        if (*sp == Req::WORD) {
            unsigned word = 0;
            if (getParam(word) != 0 || ContainerNum::calcContainerNum(word, slot) != 0) return 0;
            return key(slot);
        }
        if (*sp == Req::HANDLE) {
            unsigned long long handle = 0;
            if (getParam(handle) != 0 || ContainerNum::calcContainerNum(handle, slot) != 0) return 0;
            return key(slot);
        }
        if (*sp != Req::REC_ALLOC) return 0;  // the container is named first, or not at all
    }
    return 0;
}

void FRUContainer::methodDispatch() {
    const unsigned method = getMethodID();
    // The range test must come first: kRows has 20 rows, so id 19 is the last valid index and id
    // 20 must not reach the array access.
    if (method > LAST_METHOD || !kRows[method].exists) {
        return;  // no reply values
    }
    const Row& row = kRows[method];
    Call call;
    call.method = method;

    // Sends the outputs in the row's order and then the result. The buffers belong to `call`,
    // which lives until methodDispatch returns, so they are still valid when doorReturn runs. A
    // getSections reply, for example, is the buffer, the count and the result.
    auto reply = [&] {
        for (const Rep* rp = row.reply; *rp != Rep::END; ++rp) {
            const Rep r = *rp;
            switch (r) {
            case Rep::OUT_BUF: setVoidReturn(call.out.data(), call.out.size); break;
            case Rep::REC:
                // The record goes back at its full size, whatever happened.
                if (call.record.size != row.recordLen) call.record.allocate(row.recordLen);
                setVoidReturn(call.record.data(), call.record.size);
                break;
            case Rep::HANDLE: setReturn(static_cast<unsigned long long>(call.outHandle)); break;
            case Rep::PRESENT: setReturn(call.present ? 1u : 0u); break;
            case Rep::INT_OUT: setReturn(call.outInt); break;
            case Rep::END: break;
            }
        }
        setReturn(call.result);
        doorReturn();
    };
    // Clears the outputs but still replies in the method's shape, so a client can unpack a refusal
    // like a normal answer. A refused readSegment gets an empty buffer, a length of 0 and the
    // error code.
    auto refuse = [&](int result) {
        call.result = result;
        call.out.allocate(0);
        call.outHandle = 0;
        call.outInt = 0;
        call.present = false;
        reply();
    };
    auto badRequest = [&](const char* why) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_ARG_RECEIVED,
                "FRUContainer method " + std::to_string(method) + ": " + why);
        refuse(KIPD_INVALID_ARGUMENT);
    };
    int allocated = 0;
    // Request buffers are allocated through here so that the test hook can fail a chosen one. An
    // appendPacket with 100 payload bytes asks the hook about (16, 0) and then (100, 1). The hook
    // is loaded once, so the pointer tested is the pointer called.
    auto allocate = [&](Buffer& b, unsigned n) {
        AllocationFault fault = allocationFault.load();
        if (fault && fault(n, allocated)) return false;
        ++allocated;
        return b.allocate(n);
    };
    // Answers with the int result alone, without the row's other reply values, so nothing more has
    // to be allocated.
    auto allocFailed = [&] {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "FRUContainer::MethodDispatch");
        setReturn(static_cast<int>(MEM_ALLOC_FAILED));
        doorReturn();
    };

    // Checked before any request value is read, so a refused caller causes no request buffer to be
    // allocated and gets INVALID_PERMISSIONS even when its values are malformed.
    if (isMutatingMethod(method) && !kipd::admitPrivileged(*this, kSource)) {
        refuse(INVALID_PERMISSIONS);
        return;
    }

    for (const Req* sp = row.request; *sp != Req::END; ++sp) {
        const Req step = *sp;
        switch (step) {
        case Req::WORD:
            if (getParam(call.word) != 0) return badRequest("no container-info word");
            break;
        case Req::HANDLE: {
            unsigned long long h = 0;
            if (getParam(h) != 0) return badRequest("no handle");
            call.handle = h;
            break;
        }
        case Req::MAX_COUNT:
            if (getParam(call.maxCount) != 0) return badRequest("no maximum count");
            break;
        case Req::OUT_LEN:
        case Req::IN_LEN: {
            unsigned n = 0;
            if (getParam(n) != 0) return badRequest("no length");
            // Tested before allocating, so a client cannot make the daemon reserve more than 8192
            // bytes per buffer: 8192 passes and 8193 is refused. The limit also keeps the later
            // cast of the size to int exact.
            if (n > MAX_BUFFER_LEN) return badRequest("length past the largest container");
            Buffer& b = step == Req::OUT_LEN ? call.out : call.in;
            if (!allocate(b, n)) return allocFailed();
            break;
        }
        case Req::REC_ALLOC:
            if (!allocate(call.record, row.recordLen)) return allocFailed();
            break;
        case Req::REC_READ:
            if (getVoidParam(call.record.data(), call.record.size) != 0) return badRequest("bad record block");
            break;
        case Req::IN_READ:
            // The size was set by the IN_LEN step, which must therefore come earlier in the row.
            // An announced length of 0 still expects a block, an empty one.
            if (getVoidParam(call.in.data(), call.in.size) != 0) return badRequest("data block of the wrong length");
            break;
        case Req::END:
            break;
        }
    }
    // Values left over mean that the client and the row disagree about the method, so the
    // operation is not run at all.
    if (getNumParams() != 0) return badRequest("values past the request");

    // An exception must not escape into the door server, so it becomes the method's result and the
    // reply keeps its usual shape. std::bad_alloc is caught before std::exception, its base class,
    // which would otherwise hide it and turn MEM_ALLOC_FAILED into -1.
    try {
        runOperation(call);
    } catch (int v) {
        MSG_LOG(kSource, MSG_ERROR, 0, "FRUContainer method %1$d failed: %2$d", static_cast<int>(method), v);
        call.result = v;
    } catch (const std::bad_alloc&) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "FRUContainer::MethodDispatch");
        call.result = MEM_ALLOC_FAILED;
    } catch (const std::exception& e) {
        MSG_LOG(kSource, MSG_ERROR, 0, "FRUContainer method %1$d failed: %2$s", static_cast<int>(method),
                std::string(e.what()));
        call.result = -1;
    }
    reply();
}

// Relies on methodDispatch having filled the fields that the method's row names; the other fields
// hold their initial values. Outputs are written straight into the Call, where reply picks them
// up.
void FRUContainer::runOperation(Call& c) {
    switch (c.method) {
    case PLUGIN_RESTARTED: c.result = pluginRestarted(); break;
    case PURGE_SEEPROM_INFO: c.result = purgeSeepromInfo(c.word); break;
    case OPEN_CONTAINER: c.result = openContainer(c.word, c.outHandle); break;
    case DUMP_CONTAINER_IMAGE:
        c.result = dumpContainerImage(c.handle, c.out.data(), static_cast<int>(c.out.size), c.outInt);
        break;
    case IS_CONTAINER_PRESENT: c.result = isContainerPresent(c.word, c.present); break;
    case GET_NUM_SECTIONS: c.result = getNumSections(c.handle, c.outInt); break;
    case GET_SECTIONS: c.result = getSections(c.handle, c.out.data(), c.maxCount, c.out.size, c.outInt); break;
    case GET_NUM_SEGMENTS: c.result = getNumSegments(c.handle, c.outInt); break;
    case GET_SEGMENTS: c.result = getSegments(c.handle, c.out.data(), c.maxCount, c.out.size, c.outInt); break;
    case ADD_SEGMENT: c.result = addSegment(c.handle, c.record.data(), c.outHandle); break;
    case DELETE_SEGMENT: c.result = deleteSegment(c.handle, c.outHandle); break;
    case READ_SEGMENT: c.result = readSegment(c.handle, c.out.data(), c.out.size, c.outInt); break;
    case WRITE_SEGMENT: c.result = writeSegment(c.handle, c.in.data(), c.in.size, c.outHandle); break;
    case GET_NUM_PACKETS: c.result = getNumPackets(c.handle, c.outInt); break;
    case GET_PACKETS: c.result = getPackets(c.handle, c.out.data(), c.maxCount, c.out.size, c.outInt); break;
    case APPEND_PACKET:
        c.result = appendPacket(c.handle, c.record.data(), c.in.data(), c.in.size, c.outHandle);
        break;
    case DELETE_PACKET: c.result = deletePacket(c.handle, c.outHandle); break;
    case GET_PAYLOAD: c.result = getPayload(c.handle, c.out.data(), c.out.size, c.outInt); break;
    case UPDATE_PAYLOAD: c.result = updatePayload(c.handle, c.in.data(), c.in.size, c.outHandle); break;
    // Reached only if a method has a row in kRows but no case here, since ids without a row are
    // dropped earlier.
    default: c.result = KIPD_INVALID_ARGUMENT; break;
    }
}

int FRUContainer::pluginRestarted() {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    // The old tree must be gone before a rebuild, so a failed destruction ends the method with its
    // code and the application is not asked to rebuild.
    int rc = tree.destroyFRUTree();
    if (rc != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_RESET_FRU_TREE_FAILED, rc);
        return rc;
    }
    if (application) application->rebuildFRUTree();
    return 0;
}

int FRUContainer::purgeSeepromInfo(unsigned containerInfo) { return ops_.purgeSeepromInfo(containerInfo); }

int FRUContainer::openContainer(unsigned containerInfo, OmbrixHdl_t& containerHdl) {
    return ops_.openContainer(containerInfo, containerHdl);
}

int FRUContainer::dumpContainerImage(OmbrixHdl_t containerHdl, void* buffer, const int bufferLen, int& lenRead) {
    return ops_.dumpContainerImage(containerHdl, buffer, bufferLen, lenRead);
}

int FRUContainer::isContainerPresent(unsigned containerInfo, bool& present) {
    return ops_.isContainerPresent(containerInfo, present);
}

int FRUContainer::getNumSections(OmbrixHdl_t containerHdl, int& count) {
    return ops_.getNumSections(containerHdl, count);
}

int FRUContainer::getSections(OmbrixHdl_t containerHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                              int& count) {
    return ops_.getSections(containerHdl, buffer, maxCount, bufferLen, count);
}

int FRUContainer::getNumSegments(OmbrixHdl_t sectionHdl, int& count) { return ops_.getNumSegments(sectionHdl, count); }

int FRUContainer::getSegments(OmbrixHdl_t sectionHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                              int& count) {
    return ops_.getSegments(sectionHdl, buffer, maxCount, bufferLen, count);
}

// From the door, `segment` is the request's record buffer. The store updates it in place and reply
// sends the same bytes back, followed by the handle in `out`.
int FRUContainer::addSegment(OmbrixHdl_t sectionHdl, void* segment, OmbrixHdl_t& out) {
    return ops_.addSegment(sectionHdl, segment, out);
}

int FRUContainer::deleteSegment(OmbrixHdl_t segmentHdl, OmbrixHdl_t& out) { return ops_.deleteSegment(segmentHdl, out); }

int FRUContainer::readSegment(OmbrixHdl_t segmentHdl, void* buffer, unsigned length, int& lenRead) {
    return ops_.readSegment(segmentHdl, buffer, length, lenRead);
}

// For an empty data block `length` is 0, yet `data` is still a valid pointer, because Buffer
// allocates at least one byte.
int FRUContainer::writeSegment(OmbrixHdl_t segmentHdl, const void* data, unsigned length, OmbrixHdl_t& out) {
    return ops_.writeSegment(segmentHdl, data, length, out);
}

int FRUContainer::getNumPackets(OmbrixHdl_t segmentHdl, int& count) { return ops_.getNumPackets(segmentHdl, count); }

int FRUContainer::getPackets(OmbrixHdl_t segmentHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                             int& count) {
    return ops_.getPackets(segmentHdl, buffer, maxCount, bufferLen, count);
}

int FRUContainer::getPayload(OmbrixHdl_t packetHdl, void* buffer, const unsigned bufferLen, int& payloadLen) {
    return ops_.getPayload(packetHdl, buffer, bufferLen, payloadLen);
}

int FRUContainer::updatePayload(OmbrixHdl_t packetHdl, const void* payload, unsigned length, OmbrixHdl_t& out) {
    return ops_.updatePayload(packetHdl, payload, length, out);
}

// Takes two separate blocks from the door: the fixed record, which the store may change and the
// reply returns, and the variable payload, which is only read.
int FRUContainer::appendPacket(OmbrixHdl_t segmentHdl, void* packet, const void* payload, unsigned length,
                               OmbrixHdl_t& out) {
    return ops_.appendPacket(segmentHdl, packet, payload, length, out);
}

int FRUContainer::deletePacket(OmbrixHdl_t packetHdl, OmbrixHdl_t& out) { return ops_.deletePacket(packetHdl, out); }
