// The container door service through the real door, over a store that
// records what it was asked and answers what the test scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerStore.h"
#include "DoorClient.h"
#include "DoorServer.h"
#include "FRUContainer.h"
#include "HuxDoors.h"
#include "MsgLib.h"

namespace {

// Records the last operation and its arguments; fills outputs with
// recognisable values.
class RecordingStore : public ContainerStore {
public:
    // note() overwrites the scalar fields on each operation, with 0 for what the operation does
    // not take. The two vectors change only when an operation receives a block, so they keep old
    // bytes until a test resets the struct.
    struct Seen {
        std::string op;
        unsigned word = 0;
        OmbrixHdl_t handle = 0;
        int maxCount = 0;
        unsigned length = 0;
        std::vector<unsigned char> data;    // data block or record received
        std::vector<unsigned char> record;  // record received (append)
    };

    // Returned by each operation through note(), so a test sets it before the call and expects it
    // as the last value of the reply.
    int result = 0;
    int thrown = 0;  // non-zero: the operation throws this int
    Seen seen;
    // Counted before a scripted throw, so an operation that throws still counts as reached.
    int calls = 0;

    int purgeSeepromInfo(unsigned ci) override { return note("purge", ci); }
    int openContainer(unsigned ci, OmbrixHdl_t& h) override {
        h = 0x0001000000000000ULL;
        return note("open", ci);
    }
    int dumpContainerImage(OmbrixHdl_t h, void* buf, const int len, int& read) override {
        // A constant byte, unlike the rising pattern of fill(), lets a test compare the whole
        // image with one repeated value.
        std::memset(buf, 0xAB, static_cast<std::size_t>(len));
        read = len;
        return note("dump", 0, h, 0, static_cast<unsigned>(len));
    }
    int isContainerPresent(unsigned ci, bool& present) override {
        present = true;
        return note("present", ci);
    }
    int getNumSections(OmbrixHdl_t h, int& count) override {
        count = 2;
        return note("numSections", 0, h);
    }
    // The count is fixed at 2 whatever max says; max and len are only recorded, so a test can tell
    // what the service passed on.
    int getSections(OmbrixHdl_t h, void* buf, const int max, const unsigned len, int& count) override {
        fill(buf, len);
        count = 2;
        return note("sections", 0, h, max, len);
    }
    int getNumSegments(OmbrixHdl_t h, int& count) override {
        count = 3;
        return note("numSegments", 0, h);
    }
    int getSegments(OmbrixHdl_t h, void* buf, const int max, const unsigned len, int& count) override {
        fill(buf, len);
        count = 3;
        return note("segments", 0, h, max, len);
    }
    int addSegment(OmbrixHdl_t h, void* seg, OmbrixHdl_t& out) override {
        // The record is copied before its first byte is changed. seen.data therefore holds the
        // request as sent, while the caller's buffer holds the updated record.
        take(seg, FRUContainer::SEGMENT_RECORD_LEN);
        static_cast<unsigned char*>(seg)[0] = 0x5A;
        out = h;
        return note("addSegment", 0, h);
    }
    int deleteSegment(OmbrixHdl_t h, OmbrixHdl_t& out) override {
        // Differs from the handle passed in, here by 1 and in deletePacket() by 2, so the output
        // is not a plain echo of the input.
        out = h + 1;
        return note("deleteSegment", 0, h);
    }
    int readSegment(OmbrixHdl_t h, void* buf, unsigned len, int& read) override {
        fill(buf, len);
        read = static_cast<int>(len);
        return note("readSegment", 0, h, 0, len);
    }
    int writeSegment(OmbrixHdl_t h, const void* data, unsigned len, OmbrixHdl_t& out) override {
        take(data, len);
        out = h;
        return note("writeSegment", 0, h, 0, len);
    }
    int getNumPackets(OmbrixHdl_t h, int& count) override {
        count = 4;
        return note("numPackets", 0, h);
    }
    int getPackets(OmbrixHdl_t h, void* buf, const int max, const unsigned len, int& count) override {
        fill(buf, len);
        count = 4;
        return note("packets", 0, h, max, len);
    }
    int getPayload(OmbrixHdl_t h, void* buf, const unsigned len, int& plen) override {
        fill(buf, len);
        plen = static_cast<int>(len);
        return note("payload", 0, h, 0, len);
    }
    int updatePayload(OmbrixHdl_t h, const void* data, unsigned len, OmbrixHdl_t& out) override {
        take(data, len);
        out = h;
        return note("updatePayload", 0, h, 0, len);
    }
    int appendPacket(OmbrixHdl_t h, void* pkt, const void* data, unsigned len, OmbrixHdl_t& out) override {
        // The packet record goes into its own vector because take() below stores the payload in
        // seen.data. It is saved before its last byte, index 15 of 16, becomes 0x77.
        seen.record.assign(static_cast<unsigned char*>(pkt),
                           static_cast<unsigned char*>(pkt) + FRUContainer::PACKET_RECORD_LEN);
        static_cast<unsigned char*>(pkt)[15] = 0x77;
        take(data, len);
        out = h;
        return note("appendPacket", 0, h, 0, len);
    }
    int deletePacket(OmbrixHdl_t h, OmbrixHdl_t& out) override {
        out = h + 2;
        return note("deletePacket", 0, h);
    }

private:
    // The operations call this last, after filling their outputs. A scripted throw therefore
    // leaves the buffers already written, as an operation failing late would.
    int note(const char* op, unsigned word, OmbrixHdl_t h = 0, int max = 0, unsigned len = 0) {
        ++calls;
        seen.op = op;
        seen.word = word;
        seen.handle = h;
        seen.maxCount = max;
        seen.length = len;
        if (thrown != 0) throw thrown;
        return result;
    }
    static void fill(void* buf, unsigned len) {
        // Byte i holds i modulo 256, so the pattern starts again at 0 after 256 bytes.
        for (unsigned i = 0; i < len; ++i) static_cast<unsigned char*>(buf)[i] = static_cast<unsigned char>(i);
    }
    void take(const void* data, unsigned len) {
        seen.data.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + len);
    }
};

// One value of a request or a reply.
struct Value {
    // The kind selects the type sent through the door, not just how the number is stored: 5 as U32
    // and 5 as I32 are different requests.
    enum Kind { U32, U64, I32, BLOCK } kind;
    unsigned long long number = 0;
    std::vector<unsigned char> block;

    static Value u32(unsigned v) { return {U32, v, {}}; }
    static Value u64(unsigned long long v) { return {U64, v, {}}; }
    // Widened through a signed type, so -1 becomes the all-ones 64-bit pattern and casting back to
    // int gives -1 again.
    static Value i32(int v) { return {I32, static_cast<unsigned long long>(static_cast<long long>(v)), {}}; }
    static Value bytes(std::vector<unsigned char> b) { return {BLOCK, 0, std::move(b)}; }
    static Value bytes(std::size_t n, unsigned char fill = 0) { return bytes(std::vector<unsigned char>(n, fill)); }
};

// Runs the service, its server and a client in one process, so after a door call a test can look
// straight into the store the service used.
class ContainerDoor : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kipd-container-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Comes before the server and client are made, so that both use the door in this test's
        // own directory.
        huxSetRuntimeDir(dir_.c_str());
        service_ = std::make_unique<FRUContainer>(nullptr, store_);
        server_ = std::make_unique<DoorServer>(KIPD_DOOR);
        // The object is registered before the door exists, so no request can arrive while it is
        // unknown.
        ASSERT_EQ(server_->registerObj(FRUContainer::OBJ_FRU_CONTAINER, service_.get()), 0);
        ASSERT_EQ(server_->doorCreate(), 0);
        ASSERT_EQ(client_.doorClientInit(KIPD_DOOR, FRUContainer::OBJ_FRU_CONTAINER), 0);
        // The hook may run on a thread serving the door while the test reads the list, hence the
        // mutex. It is installed after the setup calls, so messages from those are not recorded.
        setMsgCaptureHook([this](const MsgCapture& c) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logged_.push_back(c.id);
        });
    }
    void TearDown() override {
        // The hook goes first because it refers to this fixture. The server goes before the
        // service because it was given a bare pointer to it.
        setMsgCaptureHook({});
        server_.reset();
        service_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Sends one request; the call must complete.
    void call(unsigned method, const std::vector<Value>& request) {
        // A failed assertion leaves this helper but not the test that called it, so the test goes
        // on to read a reply. A completed door call says nothing about the operation: a refusal
        // arrives as the result inside the reply.
        ASSERT_EQ(client_.setMethodID(method), 0);
        for (const Value& v : request) {
            switch (v.kind) {
            // The casts pick the setParam() overload, and with it the type the service sees.
            case Value::U32: client_.setParam(static_cast<unsigned>(v.number)); break;
            case Value::U64: client_.setParam(static_cast<unsigned long long>(v.number)); break;
            case Value::I32: client_.setParam(static_cast<int>(v.number)); break;
            case Value::BLOCK: client_.setVoidParam(v.block.data(), static_cast<long long>(v.block.size())); break;
            }
        }
        ASSERT_EQ(client_.MakeDoorCall(), 0);
    }

    // Reads the reply in the expected shape and returns the int result
    // (the last value); `kinds` lists the values before it.
    int replyOfShape(const std::vector<Value::Kind>& kinds, std::vector<Value>* values = nullptr) {
        // One more than the listed kinds, for the int result that ends the reply. An empty list
        // thus means a reply of exactly one int.
        EXPECT_EQ(client_.getNumReturns(), static_cast<int>(kinds.size()) + 1);
        for (Value::Kind k : kinds) {
            Value v{k, 0, {}};
            switch (k) {
            case Value::U32: {
                unsigned u = 0;
                EXPECT_EQ(client_.getReturn(u), 0);
                v.number = u;
                break;
            }
            case Value::U64: {
                unsigned long long u = 0;
                EXPECT_EQ(client_.getReturn(u), 0);
                v.number = u;
                break;
            }
            case Value::I32: {
                int i = 0;
                EXPECT_EQ(client_.getReturn(i), 0);
                v.number = static_cast<unsigned long long>(static_cast<long long>(i));
                break;
            }
            case Value::BLOCK: {
                // The length is asked for first so that the block can be sized to fit. A negative
                // answer fails the check above the resize and is treated as 0 there, since
                // converting it to size_t would ask for a huge block.
                long long n = client_.peekVoidReturnLength();
                EXPECT_GE(n, 0);
                v.block.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
                EXPECT_EQ(client_.getVoidReturn(v.block.data(), n), 0);
                break;
            }
            }
            // Values are appended, so a caller that reuses its vector must clear it between
            // replies.
            if (values) values->push_back(v);
        }
        // A marker other than 0, so a result that could not be read is not taken for success.
        int result = -12345;
        EXPECT_EQ(client_.getReturn(result), 0);
        return result;
    }

    // Looks through what was logged since SetUp(). The list is not cleared between calls, so a
    // match may come from an earlier request of the same test.
    bool wasLogged(int id) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (int l : logged_)
            if (l == id) return true;
        return false;
    }

    // The service works on this very object, so changing result or thrown between calls takes
    // effect on the next request. Declared before the service, it is also destroyed after it.
    RecordingStore store_;
    std::unique_ptr<FRUContainer> service_;
    std::unique_ptr<DoorServer> server_;
    DoorClient client_;
    std::string dir_;
    std::mutex logMutex_;
    std::vector<int> logged_;
};

using K = Value::Kind;

// Each method's request reaches its operation with the values as sent, and
// the reply comes back in the method's shape with the result last.
struct RowCase {
    // The numbers are the door's method IDs; op is the name the matching store operation passes to
    // note().
    unsigned method;
    std::vector<Value> request;
    const char* op;
    std::vector<K> shape;
};

TEST_F(ContainerDoor, EveryMethodForwardsItsValuesAndRepliesInItsShape) {
    const OmbrixHdl_t h = 0x0003020100000000ULL;
    const std::vector<RowCase> rows = {
        {1, {Value::u32(0x01020000)}, "purge", {}},
        {2, {Value::u32(0x01020000)}, "open", {K::U64}},
        {4, {Value::u64(h), Value::u32(8192)}, "dump", {K::BLOCK, K::I32}},
        {5, {Value::u32(0x01020000)}, "present", {K::U32}},
        {6, {Value::u64(h)}, "numSections", {K::I32}},
        {7, {Value::u64(h), Value::i32(2), Value::u32(48)}, "sections", {K::BLOCK, K::I32}},
        {8, {Value::u64(h)}, "numSegments", {K::I32}},
        {9, {Value::u64(h), Value::i32(3), Value::u32(72)}, "segments", {K::BLOCK, K::I32}},
        {10, {Value::u64(h), Value::bytes(24, 0x11)}, "addSegment", {K::BLOCK, K::U64}},
        {11, {Value::u64(h)}, "deleteSegment", {K::U64}},
        {12, {Value::u64(h), Value::u32(100)}, "readSegment", {K::BLOCK, K::I32}},
        {13, {Value::u64(h), Value::u32(5), Value::bytes(5, 0x22)}, "writeSegment", {K::U64}},
        {14, {Value::u64(h)}, "numPackets", {K::I32}},
        {15, {Value::u64(h), Value::i32(4), Value::u32(64)}, "packets", {K::BLOCK, K::I32}},
        {16, {Value::u64(h), Value::bytes(16, 0x33), Value::u32(3), Value::bytes(3, 0x44)}, "appendPacket",
         {K::BLOCK, K::U64}},
        {17, {Value::u64(h)}, "deletePacket", {K::U64}},
        {18, {Value::u64(h), Value::u32(7)}, "payload", {K::BLOCK, K::I32}},
        {19, {Value::u64(h), Value::u32(2), Value::bytes(2, 0x55)}, "updatePayload", {K::U64}},
    };
    for (const RowCase& r : rows) {
        SCOPED_TRACE("method " + std::to_string(r.method));
        // Cleared for each row, so a handle or word left by the row before cannot satisfy the
        // checks below.
        store_.seen = {};
        // Gives each method a result of its own, such as 6007 for method 7, so a result from
        // another row or a default of 0 would be noticed.
        store_.result = 6000 + static_cast<int>(r.method);
        call(r.method, r.request);
        std::vector<Value> reply;
        EXPECT_EQ(replyOfShape(r.shape, &reply), store_.result);
        EXPECT_EQ(store_.seen.op, r.op);
        // Handles, words, counts and lengths arrive unchanged.
        for (const Value& v : r.request) {
            if (v.kind == K::U64) {
                EXPECT_EQ(store_.seen.handle, v.number);
            }
        }
        // Only methods 1, 2 and 5 send a lone 32-bit word. Elsewhere such a value is a length,
        // which is checked through the reply block.
        if (r.request.size() == 1 && r.request[0].kind == K::U32) {
            EXPECT_EQ(store_.seen.word, r.request[0].number);
        }
        // A reply buffer goes back whole at the asked length.
        for (const Value& v : reply) {
            // Methods 10 and 16 return a record of fixed size. In the other rows with a block, the
            // last request value is the length: method 7 asks for 48, so the store must see 48 and
            // the block must hold 48 bytes.
            if (v.kind == K::BLOCK && r.method != 10 && r.method != 16) {
                EXPECT_EQ(v.block.size(), r.request.back().number);
                EXPECT_EQ(v.block.size(), store_.seen.length);
            }
        }
    }
}

TEST_F(ContainerDoor, RecordsGoBackAsUpdatedAndDataBlocksArriveWhole) {
    const OmbrixHdl_t h = 0x0003020100000000ULL;
    std::vector<Value> reply;
    call(10, {Value::u64(h), Value::bytes(24, 0x11)});
    EXPECT_EQ(replyOfShape({K::BLOCK, K::U64}, &reply), 0);
    ASSERT_EQ(reply[0].block.size(), 24u);
    // The store changed byte 0 alone, so 0x5A followed by 0x11 shows that the reply carries the
    // updated record with the rest intact.
    EXPECT_EQ(reply[0].block[0], 0x5A);
    EXPECT_EQ(reply[0].block[1], 0x11);
    EXPECT_EQ(reply[1].number, h);

    reply.clear();
    call(16, {Value::u64(h), Value::bytes(16, 0x33), Value::u32(3), Value::bytes({1, 2, 3})});
    EXPECT_EQ(replyOfShape({K::BLOCK, K::U64}, &reply), 0);
    ASSERT_EQ(reply[0].block.size(), 16u);
    EXPECT_EQ(reply[0].block[15], 0x77);
    // The store saved this copy before changing byte 15, so it shows the record as it arrived,
    // while the reply above ends in 0x77.
    EXPECT_EQ(store_.seen.record, std::vector<unsigned char>(16, 0x33));
    EXPECT_EQ(store_.seen.data, (std::vector<unsigned char>{1, 2, 3}));
}

// Requests whose values do not fit their method are refused before the
// store is asked, in the method's reply shape.
struct BadCase {
    // Names the broken rule in the failure trace.
    const char* what;
    unsigned method;
    std::vector<Value> request;
    std::vector<K> shape;
};

TEST_F(ContainerDoor, MalformedRequestsAreRefusedInTheMethodsShape) {
    const OmbrixHdl_t h = 0x0003020100000000ULL;
    // A request must match its method in the number, types and sizes of its values. A data block
    // must be exactly as long as the length sent before it, so 9 bytes for 10 and 2 bytes for 1
    // both fail. The buffer limit is 8192, which makes 8193 the first length refused.
    const std::vector<BadCase> cases = {
        {"missing word", 1, {}, {}},
        {"word sent as int", 2, {Value::i32(5)}, {K::U64}},
        {"handle sent as u32", 6, {Value::u32(5)}, {K::I32}},
        {"missing length", 4, {Value::u64(h)}, {K::BLOCK, K::I32}},
        {"image length past a container", 4, {Value::u64(h), Value::u32(8193)}, {K::BLOCK, K::I32}},
        {"huge list length", 7, {Value::u64(h), Value::i32(1), Value::u32(0xFFFFFFFFu)}, {K::BLOCK, K::I32}},
        {"count sent as u32", 9, {Value::u64(h), Value::u32(1), Value::u32(24)}, {K::BLOCK, K::I32}},
        {"short segment record", 10, {Value::u64(h), Value::bytes(23)}, {K::BLOCK, K::U64}},
        {"long segment record", 10, {Value::u64(h), Value::bytes(25)}, {K::BLOCK, K::U64}},
        {"segment read past a container", 12, {Value::u64(h), Value::u32(65536)}, {K::BLOCK, K::I32}},
        {"data shorter than its length", 13, {Value::u64(h), Value::u32(10), Value::bytes(9)}, {K::U64}},
        {"data longer than its length", 13, {Value::u64(h), Value::u32(1), Value::bytes(2)}, {K::U64}},
        {"write past a container", 13, {Value::u64(h), Value::u32(8193), Value::bytes(8193)}, {K::U64}},
        {"missing payload", 16, {Value::u64(h), Value::bytes(16), Value::u32(4)}, {K::BLOCK, K::U64}},
        {"short packet record", 16, {Value::u64(h), Value::bytes(8), Value::u32(0), Value::bytes(0)},
         {K::BLOCK, K::U64}},
        {"payload length past a container", 19, {Value::u64(h), Value::u32(9000), Value::bytes(9000)}, {K::U64}},
        {"value past the request", 14, {Value::u64(h), Value::u64(h)}, {K::I32}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so that 0 after the call means this request never reached the
        // store.
        store_.calls = 0;
        call(c.method, c.request);
        std::vector<Value> reply;
        EXPECT_EQ(replyOfShape(c.shape, &reply), KIPD_INVALID_ARGUMENT);
        EXPECT_EQ(store_.calls, 0);
        // Record blocks keep their size; nothing else carries store data.
        for (const Value& v : reply) {
            if (v.kind == K::BLOCK) {
                // Refused record methods still send a full block of zeros: a 23-byte segment
                // record is answered with 24 zero bytes, not with what was sent. Other blocks come
                // back empty.
                const std::size_t expect = c.method == 10 ? 24 : c.method == 16 ? 16 : 0;
                EXPECT_EQ(v.block.size(), expect);
                EXPECT_EQ(v.block, std::vector<unsigned char>(expect, 0));
            } else {
                // Handles and counts ahead of the result are zero as well, so the error code is
                // the only information in the reply.
                EXPECT_EQ(v.number, 0u);
            }
        }
    }
    // Checked once after the loop, so it shows that at least one refusal was logged, not that each
    // was.
    EXPECT_TRUE(wasLogged(INVALID_ARG_RECEIVED));
}

TEST_F(ContainerDoor, BuffersAtTheLimitsAreServed) {
    const OmbrixHdl_t h = 0x0003020100000000ULL;
    std::vector<Value> reply;
    // The request uses the constant but the checks below use 8192, so changing the limit fails
    // here.
    call(4, {Value::u64(h), Value::u32(FRUContainer::MAX_BUFFER_LEN)});
    EXPECT_EQ(replyOfShape({K::BLOCK, K::I32}, &reply), 0);
    EXPECT_EQ(reply[0].block, std::vector<unsigned char>(8192, 0xAB));
    EXPECT_EQ(reply[1].number, 8192u);

    // An empty list buffer still reaches the store, which decides.
    reply.clear();
    store_.result = KIPD_BUFFER_TOO_SMALL;
    // A length of 0 is not malformed: the request passes the service's checks, and the error comes
    // from the store with an empty block in the normal shape.
    call(7, {Value::u64(h), Value::i32(2), Value::u32(0)});
    EXPECT_EQ(replyOfShape({K::BLOCK, K::I32}, &reply), KIPD_BUFFER_TOO_SMALL);
    EXPECT_TRUE(reply[0].block.empty());
    EXPECT_EQ(store_.seen.op, "sections");

    reply.clear();
    store_.result = 0;
    // The same limit holds for incoming data, which must reach the store complete.
    call(13, {Value::u64(h), Value::u32(8192), Value::bytes(8192, 0x66)});
    EXPECT_EQ(replyOfShape({K::U64}, &reply), 0);
    EXPECT_EQ(store_.seen.data, std::vector<unsigned char>(8192, 0x66));
}

// Which request buffer fails to allocate (by its place in the request).
int gFailingBuffer = -1;
// The second argument is how many buffers the request has already been given, so 0 makes the first
// one fail and 1 lets the first through and fails the second. The initial -1 matches none.
bool failNthBuffer(unsigned, int allocated) { return allocated == gFailingBuffer; }

struct AllocCase {
    const char* what;
    unsigned method;
    std::vector<Value> request;
    int failing;  // 0: the first buffer of the request, 1: the second
};

// A buffer that cannot be allocated is answered with the single int
// MEM_ALLOC_FAILED; the store is not asked and the service keeps serving.
TEST_F(ContainerDoor, ABufferThatCannotBeAllocatedIsAnsweredWithOneInt) {
    const OmbrixHdl_t h = 0x0003020100000000ULL;
    // Method 16 appears twice because it takes two buffers. With failing = 1 the packet record is
    // already allocated when the payload fails, and the answer must still be the same single int.
    const std::vector<AllocCase> cases = {
        {"segment record", 10, {Value::u64(h), Value::bytes(24)}, 0},
        {"packet record", 16, {Value::u64(h), Value::bytes(16), Value::u32(3), Value::bytes(3)}, 0},
        {"payload after the packet record", 16, {Value::u64(h), Value::bytes(16), Value::u32(3), Value::bytes(3)}, 1},
        {"image buffer", 4, {Value::u64(h), Value::u32(8192)}, 0},
        {"segment data", 13, {Value::u64(h), Value::u32(4), Value::bytes(4)}, 0},
    };
    // The hook is static and so outlives this fixture. It must be removed after the loop, or later
    // tests would also lose the buffer gFailingBuffer still names.
    FRUContainer::setAllocationFaultForTest(failNthBuffer);
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.what);
        gFailingBuffer = c.failing;
        store_.calls = 0;
        call(c.method, c.request);
        // Unlike a malformed request, the reply drops the method's own shape, so a caller
        // expecting a block and a handle finds just one value.
        EXPECT_EQ(replyOfShape({}), MEM_ALLOC_FAILED);
        EXPECT_EQ(store_.calls, 0);
    }
    FRUContainer::setAllocationFaultForTest(nullptr);
    EXPECT_TRUE(wasLogged(MEM_ALLOC_FAILED));
    call(6, {Value::u64(h)});
    EXPECT_EQ(replyOfShape({K::I32}), 0);
}

TEST_F(ContainerDoor, MethodsWithoutARowGetNoReplyValues) {
    // 3 is a gap between served methods, 20 is one past the last, and 1000 is far outside.
    for (unsigned method : {3u, 20u, 1000u}) {
        SCOPED_TRACE(method);
        store_.calls = 0;
        call(method, {Value::u32(1)});
        // The door call itself succeeds, but not even a result int comes back, so replyOfShape()
        // cannot be used here.
        EXPECT_EQ(client_.getNumReturns(), 0);
        EXPECT_EQ(store_.calls, 0);
    }
}

TEST_F(ContainerDoor, AnIntThrownBelowAnOperationBecomesItsResult) {
    // The same code as a buffer the service fails to allocate, but thrown from inside the store.
    // The reply then keeps the method's shape, with the 16-byte block ahead of the result, instead
    // of shrinking to one int.
    store_.thrown = MEM_ALLOC_FAILED;
    call(12, {Value::u64(1), Value::u32(16)});
    std::vector<Value> reply;
    EXPECT_EQ(replyOfShape({K::BLOCK, K::I32}, &reply), MEM_ALLOC_FAILED);
    EXPECT_EQ(reply[0].block.size(), 16u);
    // The service keeps serving.
    store_.thrown = 0;
    call(6, {Value::u64(1)});
    EXPECT_EQ(replyOfShape({K::I32}), 0);
}

TEST_F(ContainerDoor, PluginRestartWithoutATreeServiceFailsAndRebuildsNothing) {
    // No FRU tree service serves its door in this directory.
    call(0, {});
    const int result = replyOfShape({});
    EXPECT_NE(result, 0);
    EXPECT_TRUE(wasLogged(KIPD_RESET_FRU_TREE_FAILED));
}

TEST(ContainerMethods, OnlyWritesPurgeAndTreeRebuildCountAsMutating) {
    // Apart from 0, the tree rebuild, and 1, the purge, these are the methods that add, delete,
    // write or append in the table of served methods. Opening a container (2) does not count.
    const std::vector<unsigned> mutating = {0, 1, 10, 11, 13, 16, 17, 19};
    // Runs past the last served method, 19, and over the gap at 3, so unknown numbers are also
    // required to count as not mutating.
    for (unsigned m = 0; m <= 25; ++m) {
        bool expect = false;
        for (unsigned x : mutating) expect = expect || x == m;
        EXPECT_EQ(FRUContainer::isMutatingMethod(m), expect) << m;
    }
}

}  // namespace
