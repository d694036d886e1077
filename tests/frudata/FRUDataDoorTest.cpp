// FRU data service and client through the real door: the reply shapes of
// door object 0, refusals of bad requests, and every manufacturing-record
// call of the client.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "DoorClient.h"
#include "DoorFixture.h"
#include "FRUDataProxy.h"
#include "HUXComponent.h"
#include "MsgLib.h"

namespace {

// An instance has only eight bits in this layout: 256 << 16 is 0x01000000, which already belongs
// to the type byte. The range tests below use 256 as an expander for that reason.
unsigned word(int type, int inst, int sub) {
    return (static_cast<unsigned>(type) << 24) | (static_cast<unsigned>(inst) << 16) | (static_cast<unsigned>(sub) << 8);
}

// The record the service builds from a payload: payload byte n at record
// byte n, from 161 on at n + 1; the pad byte zero in a door reply.
man_rec expectedRecord(const std::vector<unsigned char>& payload) {
    // The record is zeroed first, which also sets the pad byte, so tests can compare all 184 bytes
    // with memcmp.
    man_rec r{};
    auto* b = reinterpret_cast<unsigned char*>(&r);
    for (unsigned i = 0; i < 161; ++i) b[i] = payload[i];
    // The shift by one steps over the pad: payload byte 161 goes to record byte 162, and the last
    // one, 182, to 183.
    for (unsigned i = 161; i < 183; ++i) b[i + 1] = payload[i];
    return r;
}

// A length of 0 counts as all zero, so callers that depend on the size must check it separately.
bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// A raw client call: method and int arguments; the reply is read by the test.
class RawCall {
public:
    // A constructor cannot use the ASSERT macros, because they return from the function. A failed
    // bind is therefore only recorded here, and the test's own check of call() stops it.
    explicit RawCall(unsigned method) {
        // Object 0 is the number under which the fixture registers the service.
        EXPECT_EQ(client_.doorClientInit(KIPD_DOOR, 0), 0);
        client_.setMethodID(method);
    }
    // Set all arguments through this before call(), in the order the method expects, and read the
    // reply afterwards in the order it was sent.
    DoorClient& client() { return client_; }
    // This is the status of the door call alone. A request the service refuses still gives 0 here,
    // and its own result travels inside the reply.
    int call() { return client_.MakeDoorCall(); }

private:
    DoorClient client_;
};

using ProxyCall = std::function<int(FRUDataProxy&, man_rec&)>;
// word is the container the client call must end up reading; the test stores a record under
// exactly that number.
struct ClientCase {
    const char* what;
    ProxyCall call;
    unsigned word;
};

using FRUDataDoor = FRUDataDoorFixture;

// Only the expected containers exist, so a call that picks a container outside the table fails.
// Some expectations are not a plain copy of the arguments: HpciProm(0) for a 3V cassette becomes
// sub-unit 1, HpciProm(3) for a 5V one becomes sub-unit 0, and HpciProm(9) on ZPCI becomes optical
// link card 1.
TEST_F(FRUDataDoor, EveryManRecCallOfTheClient) {
    using namespace hux;
    const std::vector<ClientCase> cases = {
        {"CP", [](auto& p, auto& r) { return p.getCPManRec(CSB0, r); }, word(CT_CENTERPLANE, 0, 0)},
        {"CSB", [](auto& p, auto& r) { return p.getCSBManRec(CSB1, r); }, word(CT_CSB, 1, 0)},
        {"SC", [](auto& p, auto& r) { return p.getSCManRec(CSB1, r); }, word(CT_SC, 1, 0)},
        {"SCPer", [](auto& p, auto& r) { return p.getSCPerManRec(CSB0, r); }, word(CT_SC_PERIPHERAL, 0, 0)},
        {"EXB", [](auto& p, auto& r) { return p.getEXBManRec(ExpNum(11), r); }, word(CT_EXPANDER, 11, 0)},
        {"EXB SRAM", [](auto& p, auto& r) { return p.getEXBSRAMManRec(ExpNum(12), r); }, word(CT_EXPANDER_CACHE, 12, 0)},
        {"CPU", [](auto& p, auto& r) { return p.getCPUManRec(ExpNum(13), r); }, word(CT_CPU_BOARD, 13, 0)},
        {"DCPU", [](auto& p, auto& r) { return p.getDCPUManRec(ExpNum(14), r); }, word(CT_DCPU_BOARD, 14, 0)},
        {"CPU E-cache", [](auto& p, auto& r) { return p.getCPUECacheManRec(ExpNum(15), SeeprNum(6), r); }, word(CT_CPU_ECACHE, 15, 6)},
        {"DCPU E-cache", [](auto& p, auto& r) { return p.getDCPUECacheManRec(ExpNum(16), SeeprNum(2), r); }, word(CT_DCPU_ECACHE, 16, 2)},
        {"DIMM", [](auto& p, auto& r) { return p.getDIMMManRec(ExpNum(17), HUX_Dimm(29), r); }, word(CT_DIMM, 17, 29)},
        {"HPCI", [](auto& p, auto& r) { return p.getHPCIManRec(ExpNum(1), r); }, word(CT_HPCI_BOARD, 1, 0)},
        {"HPCI mezzanine", [](auto& p, auto& r) { return p.getHPCIMezzManRec(ExpNum(2), r); }, word(CT_HPCI_MEZZANINE, 2, 0)},
        {"C3V", [](auto& p, auto& r) { return p.getC3VPCIManRec(ExpNum(3), HpciProm(0), r); }, word(CT_HPCI_C3V, 3, 1)},
        {"C5V", [](auto& p, auto& r) { return p.getC5VPCIManRec(ExpNum(4), HpciProm(3), r); }, word(CT_HPCI_C5V, 4, 0)},
        {"ZPCI", [](auto& p, auto& r) { return p.getZPCIManRec(ExpNum(5), r); }, word(CT_ZPCI_BOARD, 5, 0)},
        {"ZPCI device", [](auto& p, auto& r) { return p.getZPCIDeviceManRec(ExpNum(6), HpciProm(9), r); }, word(CT_ZPCI_OPTLINK, 6, 1)},
        {"fan tray", [](auto& p, auto& r) { return p.getFanTrayManRec(FanTrays(3), r); }, word(CT_FAN_TRAY, 3, 0)},
        {"power supply", [](auto& p, auto& r) { return p.getPwrSupplyManRec(PsNum(4), r); }, word(CT_POWER_SUPPLY, 4, 0)},
    };
    for (const auto& c : cases) {
        // The shift and the cast leave the low four bits of the type and the high four of the
        // instance as the seed: type 5 at instance 17 is 0x05110000 and gives 0x51. The loop below
        // must derive the seed in the same way, or the records will not match.
        const auto payload = patternPayload(static_cast<unsigned char>(c.word >> 20));
        store_.add(c.word, manRecContainer(payload));
    }
    FRUDataProxy proxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto payload = patternPayload(static_cast<unsigned char>(c.word >> 20));
        man_rec rec;
        // The fill covers the pad byte too. Since the whole record is compared, this shows that
        // the client overwrites the pad with the zero from the reply, whereas a call in process
        // leaves it alone.
        std::memset(&rec, 0x77, sizeof rec);
        ASSERT_EQ(c.call(proxy, rec), 0);
        const man_rec want = expectedRecord(payload);
        EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
    }
}

// A failed reply still carries a zeroed record, so the client must look at the result before it
// copies anything out. The cases cover a failed read, two numbers out of range (DIMM 32 is one
// past the 31 used elsewhere) and a device number that names no ZPCI device.
TEST_F(FRUDataDoor, ClientLeavesTheRecordAloneOnFailure) {
    FRUDataProxy proxy;
    struct Case {
        const char* what;
        std::function<int(FRUDataProxy&, man_rec&)> call;
        int expected;
    } cases[] = {
        {"no such container", [](auto& p, auto& r) { return p.getEXBManRec(hux::ExpNum(2), r); }, KIPD_READ_SEEPROM_FAILED},
        {"expander out of range", [](auto& p, auto& r) { return p.getEXBManRec(hux::ExpNum(256), r); }, INVALID_ARG_RECEIVED},
        {"DIMM out of range", [](auto& p, auto& r) { return p.getDIMMManRec(hux::ExpNum(0), hux::HUX_Dimm(32), r); }, INVALID_ARG_RECEIVED},
        {"unknown ZPCI device", [](auto& p, auto& r) { return p.getZPCIDeviceManRec(hux::ExpNum(0), hux::HpciProm(2), r); }, KIPD_INVAL_ZPCI_DEV_SPEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        man_rec rec;
        std::memset(&rec, 0x42, sizeof rec);
        EXPECT_EQ(c.call(proxy, rec), c.expected);
        // The first and the last byte of the record are checked, so a partial copy from either end
        // would show.
        EXPECT_EQ(rec.description[0], 0x42);
        EXPECT_EQ(rec.short_name[15], 0x42);
    }
}

// The reply has two items in a fixed order, the 184-byte record and then the int result, on
// success and on failure alike. A client can therefore read it without knowing the outcome first.
TEST_F(FRUDataDoor, ManRecReplyIsTheRecordThenTheResult) {
    const auto payload = patternPayload(3);
    store_.add(word(CT_EXPANDER, 3, 0), manRecContainer(payload));
    struct Case {
        const char* what;
        int exp;
        int expectedRc;
    } cases[] = {
        {"good record", 3, 0},
        {"unreadable container", 4, KIPD_READ_SEEPROM_FAILED},
        {"expander 256", 256, INVALID_ARG_RECEIVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawCall call(FRUDATA_GET_EXB_MANREC);
        call.client().setParam(c.exp);
        ASSERT_EQ(call.call(), 0);
        EXPECT_EQ(call.client().getNumReturns(), 2);
        // The length is looked at before the read, because the read moves on to the result.
        EXPECT_EQ(call.client().peekVoidReturnLength(), 184);
        man_rec rec;
        ASSERT_EQ(call.client().getVoidReturn(&rec, sizeof rec), 0);
        // The start value differs from 0, so the good case cannot pass on a result that was never
        // written.
        int rc = -1;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, c.expectedRc);
        if (c.expectedRc == 0) {
            const man_rec want = expectedRecord(payload);
            EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
            EXPECT_EQ(rec.pad, 0) << "the pad byte carries nothing of the daemon";
        } else {
            EXPECT_TRUE(allZero(&rec, sizeof rec)) << "a failed record carries nothing of the daemon";
        }
    }
}

// params adds the arguments to a client that already has its method set, so each case can send a
// wrong type or a wrong number of them.
struct BadRequest {
    const char* what;
    unsigned method;
    std::function<void(DoorClient&)> params;
};

// Both the type and the number of arguments are checked. The refusal code is
// KIPD_INVALID_ARGUMENT, while a well-formed request with a number out of range gets
// INVALID_ARG_RECEIVED.
TEST_F(FRUDataDoor, MalformedManRecRequestsAreRefused) {
    // The containers for number 0 exist, so a request wrongly accepted as expander 0 or DIMM 0
    // would succeed and fail the test, rather than be hidden by a missing container.
    store_.add(word(CT_EXPANDER, 0, 0), manRecContainer(patternPayload()));
    store_.add(word(CT_DIMM, 0, 0), manRecContainer(patternPayload()));
    const std::vector<BadRequest> cases = {
        {"no argument", FRUDATA_GET_EXB_MANREC, [](DoorClient&) {}},
        {"a text for the expander", FRUDATA_GET_EXB_MANREC, [](DoorClient& c) { c.setParam("0"); }},
        {"an unsigned for the expander", FRUDATA_GET_EXB_MANREC, [](DoorClient& c) { c.setParam(0u); }},
        {"a block for the expander", FRUDATA_GET_EXB_MANREC,
         [](DoorClient& c) { int z = 0; c.setVoidParam(&z, sizeof z); }},
        {"an extra argument", FRUDATA_GET_EXB_MANREC, [](DoorClient& c) { c.setParam(0); c.setParam(0); }},
        {"DIMM without its number", FRUDATA_GET_DIMM_MANREC, [](DoorClient& c) { c.setParam(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawCall call(c.method);
        c.params(call.client());
        ASSERT_EQ(call.call(), 0);
        ASSERT_EQ(call.client().getNumReturns(), 2);
        man_rec rec;
        ASSERT_EQ(call.client().getVoidReturn(&rec, sizeof rec), 0);
        EXPECT_TRUE(allZero(&rec, sizeof rec));
        int rc = 0;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, KIPD_INVALID_ARGUMENT);
    }
    // The fixture's store gathers its log over all the cases, so one check at the end covers them
    // all.
    EXPECT_TRUE(store_.opened().empty()) << "a refused request reads nothing";
}

// An int thrown while a record is read must come back as the result, behind a zeroed record, and
// must not end the service: the next request is answered normally.
TEST_F(FRUDataDoor, ThrownIntIsAnsweredAndTheServiceGoesOn) {
    const auto payload = patternPayload(9);
    store_.add(word(CT_FAN_TRAY, 1, 0), manRecContainer(payload));
    // The failure is set on the payload stage, so the container itself is present and the error
    // comes up in the middle of a lookup.
    store_.fail(FakeContainerReader::PAYLOAD, MEM_ALLOC_FAILED, true);
    FRUDataProxy proxy;
    man_rec rec{};
    {
        RawCall call(FRUDATA_GET_FAN_TRAY_MANREC);
        call.client().setParam(1);
        ASSERT_EQ(call.call(), 0);
        ASSERT_EQ(call.client().getNumReturns(), 2);
        ASSERT_EQ(call.client().getVoidReturn(&rec, sizeof rec), 0);
        EXPECT_TRUE(allZero(&rec, sizeof rec));
        int rc = 0;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, MEM_ALLOC_FAILED);
    }
    // The failure stays in force until it is cleared. Without this the second call would throw as
    // well.
    store_.clearFailures();
    EXPECT_EQ(proxy.getFanTrayManRec(hux::FanTrays(1), rec), 0);
    const man_rec want = expectedRecord(payload);
    EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
}

// Methods 0-13 answer in their shape whatever happens: the board kind or
// the output block, then the result. Here no container can be read and no
// hardware daemon serves the board proxies.
struct ShapeCase {
    // ints is how many int arguments to send, each with the value 1. inBlock and outBlock are
    // sizes in bytes, with 0 for no block, and outInt says whether a board kind comes before the
    // result.
    unsigned method;
    int ints;
    int inBlock;
    bool outInt;
    int outBlock;
    int expectedRc;
};

TEST_F(FRUDataDoor, RecordMethodsAnswerInTheirShape) {
    // A board proxy that cannot bind throws from its constructor; the
    // dispatcher answers the thrown value.
    const int unbound = -static_cast<int>(DOORCLIENTINIT_FAILED);
    // Methods 2 to 5 need a board proxy and so give the bind failure; the others get as far as the
    // container read. Methods 2 and 3 send a 32-byte block and return only a result, while 4 and 5
    // return a 32-byte block.
    const ShapeCase cases[] = {
        {0, 1, 0, true, 0, KIPD_READ_SEEPROM_FAILED},    {1, 1, 0, true, 0, KIPD_READ_SEEPROM_FAILED},
        {2, 1, 32, false, 0, unbound},                    {3, 1, 32, false, 0, unbound},
        {4, 1, 0, false, 32, unbound},                    {5, 1, 0, false, 32, unbound},
        {6, 2, 0, false, 2, KIPD_READ_SEEPROM_FAILED},    {7, 2, 0, false, 10, KIPD_READ_SEEPROM_FAILED},
        {8, 2, 0, false, 64, KIPD_READ_SEEPROM_FAILED},   {9, 2, 0, false, 64, KIPD_READ_SEEPROM_FAILED},
        {10, 1, 0, false, 8, KIPD_READ_SEEPROM_FAILED},   {11, 1, 0, false, 8, KIPD_READ_SEEPROM_FAILED},
        {12, 2, 0, false, 40, KIPD_READ_SEEPROM_FAILED},  {13, 1, 0, false, 8, KIPD_READ_SEEPROM_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        RawCall call(c.method);
        for (int i = 0; i < c.ints; ++i) call.client().setParam(1);
        // The buffer must be at least as large as the largest inBlock in the table, which is 32.
        unsigned char block[32] = {};
        if (c.inBlock) call.client().setVoidParam(block, c.inBlock);
        ASSERT_EQ(call.call(), 0);
        // The result is always there and each output adds one: method 0 gives 2 for its kind,
        // method 2 gives 1, and method 6 gives 2 for its block.
        EXPECT_EQ(call.client().getNumReturns(), 1 + (c.outInt ? 1 : 0) + (c.outBlock ? 1 : 0));
        if (c.outInt) {
            int kind = 0;
            EXPECT_EQ(call.client().getReturn(kind), 0);
            EXPECT_EQ(kind, COMP_NONE) << "no board kind is claimed for a failed read";
        }
        if (c.outBlock) {
            // 64 bytes hold the largest outBlock in the table; a larger one needs a larger buffer
            // here.
            unsigned char out[64];
            EXPECT_EQ(call.client().peekVoidReturnLength(), c.outBlock);
            ASSERT_EQ(call.client().getVoidReturn(out, c.outBlock), 0);
            EXPECT_TRUE(allZero(out, c.outBlock));
        }
        int rc = 0;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, c.expectedRc);
    }
}

// The two methods stand for the two reply shapes, a block or a board kind in front of the result.
// Either output must be neutral when the lookup is cut short, and the thrown int must arrive
// unchanged.
TEST_F(FRUDataDoor, ThrownIntInARecordQueryIsAnsweredInItsShape) {
    // Every payload read throws.
    FakeContainer c;
    c.sections.push_back(FakeSection{1, {FakeSegment{"ZQ", {FakePacket{0xF000830000000000ULL, {1, 2, 3}},
                                                           FakePacket{0x0900000000000000ULL, {4}}}}}});
    // The container numbers match the arguments below: {2, 1} for the E-cache and {2} for the CPU
    // board. Both containers exist, so the throw is what ends each lookup.
    store_.add(word(CT_CPU_ECACHE, 2, 1), c);
    store_.add(word(CT_CPU_BOARD, 2, 0), manRecContainer(patternPayload()));
    store_.fail(FakeContainerReader::PAYLOAD, MEM_ALLOC_FAILED, true);
    struct Case {
        unsigned method;
        std::vector<int> args;
        bool outInt;
        int outBlock;
    } cases[] = {{FRUDATA_GET_CPU_ECACHE_INFO, {2, 1}, false, 64}, {FRUDATA_GET_SLOT0_TYPE, {2}, true, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        RawCall call(k.method);
        for (int a : k.args) call.client().setParam(a);
        ASSERT_EQ(call.call(), 0);
        // The output has to be read before the result, even though it carries nothing useful after
        // a failure.
        if (k.outInt) {
            int kind = 0;
            ASSERT_EQ(call.client().getReturn(kind), 0);
            EXPECT_EQ(kind, COMP_NONE);
        }
        if (k.outBlock) {
            unsigned char out[64];
            ASSERT_EQ(call.client().getVoidReturn(out, k.outBlock), 0);
            EXPECT_TRUE(allZero(out, k.outBlock));
        }
        int rc = 0;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, MEM_ALLOC_FAILED);
    }
}

// The thermal writes take a block of exactly 32 bytes, so 31 and 33 are both refused. A missing
// argument, an extra one and a text in place of an int are refused in the same way.
TEST_F(FRUDataDoor, MalformedRecordRequestsAreRefused) {
    const std::vector<BadRequest> cases = {
        {"slot type without its expander", FRUDATA_GET_SLOT0_TYPE, [](DoorClient&) {}},
        {"DIMM size without the DIMM", FRUDATA_GET_DIMM_SIZE, [](DoorClient& c) { c.setParam(0); }},
        {"thermal write without its block", FRUDATA_SET_CP_THERMCAL, [](DoorClient& c) { c.setParam(0); }},
        {"thermal write with a short block", FRUDATA_SET_EXB_THERMCAL,
         [](DoorClient& c) { unsigned char b[31] = {}; c.setParam(0); c.setVoidParam(b, sizeof b); }},
        {"thermal write with a long block", FRUDATA_SET_EXB_THERMCAL,
         [](DoorClient& c) { unsigned char b[33] = {}; c.setParam(0); c.setVoidParam(b, sizeof b); }},
        {"thermal read with an extra block", FRUDATA_GET_CP_THERMCAL,
         [](DoorClient& c) { unsigned char b[32] = {}; c.setParam(0); c.setVoidParam(b, sizeof b); }},
        {"speed with a text flag", FRUDATA_GET_PROC_RATED_SPEED, [](DoorClient& c) { c.setParam(0); c.setParam("1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawCall call(c.method);
        c.params(call.client());
        ASSERT_EQ(call.call(), 0);
        int rc = 0;
        const int n = call.client().getNumReturns();
        // The result is the last item, so there must be at least one. With n = 2 the loop below
        // skips one output, and with n = 1 it does not run.
        ASSERT_GE(n, 1);
        // Skip the output in front of the result.
        for (int i = 0; i + 1 < n; ++i) {
            unsigned char out[64];
            // A negative length means that the next item is not a block. Here that is the board
            // kind, which has to be read as an int.
            const long long len = call.client().peekVoidReturnLength();
            if (len >= 0) {
                ASSERT_EQ(call.client().getVoidReturn(out, len), 0);
                EXPECT_TRUE(allZero(out, static_cast<size_t>(len)));
            } else {
                int kind = 0;
                ASSERT_EQ(call.client().getReturn(kind), 0);
            }
        }
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, KIPD_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(store_.opened().empty()) << "a refused request reads nothing";
}

// This method answers in the opposite order to the other record calls: the result comes first, and
// the record follows only when the result is 0. A reply therefore has two items on success and one
// on failure.
TEST_F(FRUDataDoor, ComponentManRecSendsTheRecordOnlyAfterSuccess) {
    const auto payload = patternPayload(21);
    store_.add(word(CT_HPCIX_BOARD, 3, 0), manRecContainer(payload));
    {
        RawCall call(FRUDATA_GET_MANREC);
        call.client().setParam(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 3));
        ASSERT_EQ(call.call(), 0);
        ASSERT_EQ(call.client().getNumReturns(), 2);
        int rc = -1;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_EQ(rc, 0);
        man_rec rec;
        ASSERT_EQ(call.client().getVoidReturn(&rec, sizeof rec), 0);
        const man_rec want = expectedRecord(payload);
        EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
    }
    // The three cases fail at different points: the container read, the type of the argument and
    // the check of the component, where expander 18 is out of range. Their codes differ, so only a
    // non-zero result is asked for.
    struct Case {
        const char* what;
        std::function<void(DoorClient&)> params;
    } failing[] = {
        {"unreadable record", [](DoorClient& c) { c.setParam(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 4)); }},
        {"not a component", [](DoorClient& c) { c.setParam(7); }},
        {"invalid component", [](DoorClient& c) { c.setParam(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 18)); }},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        RawCall call(FRUDATA_GET_MANREC);
        c.params(call.client());
        ASSERT_EQ(call.call(), 0);
        ASSERT_EQ(call.client().getNumReturns(), 1);
        int rc = 0;
        ASSERT_EQ(call.client().getReturn(rc), 0);
        EXPECT_NE(rc, 0);
    }
    // The client must stop after a failed result, since no record follows it. The same buffer is
    // then used for a good read, which must replace every marker byte, the pad included.
    FRUDataProxy proxy;
    man_rec rec;
    std::memset(&rec, 0x11, sizeof rec);
    EXPECT_EQ(proxy.getManRec(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 4), rec), KIPD_READ_SEEPROM_FAILED);
    EXPECT_EQ(rec.description[0], 0x11);
    ASSERT_EQ(proxy.getManRec(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 3), rec), 0);
    const man_rec want = expectedRecord(payload);
    EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
}

// 34 is the first number after the component record method, 33. 0xFFFFFFFF would be -1 if the
// number were compared as signed, and so would pass a check of the upper limit alone. The door
// call itself succeeds, and the reply has no items, not even a result.
TEST_F(FRUDataDoor, UnknownMethodsGetAnEmptyReply) {
    for (unsigned method : {34u, 35u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(method);
        RawCall call(method);
        call.client().setParam(0);
        ASSERT_EQ(call.call(), 0);
        EXPECT_EQ(call.client().getNumReturns(), 0);
    }
}

// A client may be created before its service is up. The failed call returns a door status, which
// isDoorStatus tells apart from a result of the service, and the same client must bind on a later
// call without being made again.
TEST_F(FRUDataDoor, ClientWithoutServerFailsThenBindsLater) {
    server_.reset();
    FRUDataProxy proxy;
    man_rec rec;
    std::memset(&rec, 0x66, sizeof rec);
    int rc = proxy.getCSBManRec(hux::CSB0, rec);
    EXPECT_TRUE(isDoorStatus(rc)) << rc;
    EXPECT_EQ(rec.description[0], 0x66);

    const auto payload = patternPayload(5);
    store_.add(word(CT_CSB, 0, 0), manRecContainer(payload));
    // The new server takes over the fixture's data object and is stored in server_, so TearDown
    // still destroys the server before the data. As in SetUp, the object is registered before the
    // door is created.
    server_ = std::make_unique<DoorServer>(KIPD_DOOR);
    ASSERT_EQ(server_->registerObj(0, data_.get()), 0);
    ASSERT_EQ(server_->doorCreate(), 0);
    ASSERT_EQ(proxy.getCSBManRec(hux::CSB0, rec), 0);
    const man_rec want = expectedRecord(payload);
    EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
}

// Eight threads make 25 calls each through one client, 200 in all. Call i of thread t asks for
// expander (t + i) % 8, so threads that run in step ask for different records, and a reply handed
// to the wrong thread shows as a mismatch.
TEST_F(FRUDataDoor, ThreadsSharingOneClientEachGetTheirOwnRecord) {
    constexpr int kThreads = 8;
    // The seeds run from 0 to 7 * 29 = 203, so the cast to a byte loses nothing and each expander
    // has its own seed. All records are stored before the first thread starts.
    for (int exp = 0; exp < kThreads; ++exp)
        store_.add(word(CT_EXPANDER, exp, 0), manRecContainer(patternPayload(static_cast<unsigned char>(exp * 29))));
    FRUDataProxy proxy;
    // Each thread counts only in its own element, so the counters need no lock. They are read
    // after the threads have been joined.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and must outlive them.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int exp = (t + i) % kThreads;
                man_rec rec{};
                const man_rec want = expectedRecord(patternPayload(static_cast<unsigned char>(exp * 29)));
                if (proxy.getEXBManRec(hux::ExpNum(exp), rec) != 0 || std::memcmp(&rec, &want, sizeof rec) != 0)
                    ++mismatches[t];
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, so this loop must run before
    // the vector goes out of scope.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
