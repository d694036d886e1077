// The checkpoint client against the checkpoint service served in process:
// each operation over the door, and requests the service must refuse.
#include <gtest/gtest.h>

#include "DoorClient.h"
#include "FailoverTestSupport.h"

namespace {

using failtest::ChkptServer;
using Bytes = std::vector<std::uint8_t>;

// The service is running, so HUXERR_NOTINIT can only come from the proxy's own check and not from
// a door that fails to answer. getDynamicSession must also reset its outputs on this path: count
// goes in as 5 and has to come back as 0.
TEST(ChkptProxy, CallsBeforeInitAreRefusedLocally) {
    ChkptServer server;
    ChkptProxy proxy;
    int id = 0, count = 5;
    std::unique_ptr<int[]> ids;
    std::uint8_t b = 0;
    EXPECT_EQ(proxy.chkptOpenDyn(id, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_NOTINIT);
    EXPECT_EQ(proxy.chkptWrite(1, &b, 1), HUXERR_NOTINIT);
    EXPECT_EQ(proxy.chkptRead(1, &b, 1), HUXERR_NOTINIT);
    EXPECT_EQ(proxy.chkptClose(1), HUXERR_NOTINIT);
    EXPECT_EQ(proxy.getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL),
              HUXERR_NOTINIT);
    EXPECT_EQ(count, 0);
}

// Follows two sessions from an empty list through writing, reading and listing to the closing of
// one of them. The steps build on each other, so the order of the blocks cannot be changed freely.
TEST(ChkptProxy, SessionRoundTrip) {
    ChkptServer server;
    ChkptProxy proxy;
    ASSERT_EQ(proxy.chkptInit("KIPD", "", 0), HUXERR_OK);
    EXPECT_EQ(proxy.getAppName(), "KIPD");

    std::unique_ptr<int[]> ids;
    int count = -1;
    // An application without sessions gets HUXERR_NOEXIST rather than success with an empty list.
    // The outputs are still set, to 0 and a null array.
    EXPECT_EQ(proxy.getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL),
              HUXERR_NOEXIST);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ids, nullptr);

    int a = -1, b = -1;
    ASSERT_EQ(proxy.chkptOpenDyn(a, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_OK);
    ASSERT_EQ(proxy.chkptOpenDyn(b, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_OK);
    EXPECT_NE(a, b);
    // 0 and -1 are refused as session ids by the proxy's argument checks, so the service must
    // never hand them out.
    for (int id : {a, b}) {
        EXPECT_NE(id, 0);
        EXPECT_NE(id, -1);
    }

    // The values are i * 7 cut to a byte, so index 37 gives 259 and is stored as 3. As 7 is odd,
    // no value repeats within 256 bytes, and a block that is shifted or partly copied cannot
    // match.
    Bytes rec(212);
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(proxy.chkptWrite(a, rec.data(), static_cast<std::uint32_t>(rec.size())), HUXERR_OK);
    Bytes out(rec.size());
    ASSERT_EQ(proxy.chkptRead(a, out.data(), static_cast<std::uint32_t>(out.size())), HUXERR_OK);
    EXPECT_EQ(out, rec);
    // Asking for less than was stored is allowed and returns the beginning of the record.
    Bytes head(8, 0xEE);
    ASSERT_EQ(proxy.chkptRead(a, head.data(), 8), HUXERR_OK);
    EXPECT_EQ(head, Bytes(rec.begin(), rec.begin() + 8));
    // One byte more than the 212 stored is refused as a whole: the fill value must survive in
    // every byte, including those the record could have supplied.
    Bytes more(rec.size() + 1, 0xEE);
    EXPECT_EQ(proxy.chkptRead(a, more.data(), static_cast<std::uint32_t>(more.size())), HUXERR_SHORT);
    EXPECT_EQ(more, Bytes(rec.size() + 1, 0xEE)) << "a short read copies nothing";

    ASSERT_EQ(proxy.getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_OK);
    ASSERT_EQ(count, 2);
    // The list is in the order of opening, so a stands before b.
    EXPECT_EQ(ids[0], a);
    EXPECT_EQ(ids[1], b);

    EXPECT_EQ(proxy.chkptClose(a), HUXERR_OK);
    // Closing is not idempotent. The second close reports that the session is gone, as does a read
    // from it.
    EXPECT_EQ(proxy.chkptClose(a), HUXERR_NOEXIST);
    EXPECT_EQ(proxy.chkptRead(a, out.data(), 1), HUXERR_NOEXIST);
    ASSERT_EQ(proxy.getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_OK);
    ASSERT_EQ(count, 1);
    // With a closed, b moves to the front of the list; the index of a session is therefore not a
    // stable name for it.
    EXPECT_EQ(ids[0], b);
}

TEST(ChkptProxy, ASecondClientOfTheSameApplicationSeesTheSessions) {
    ChkptServer server;
    ChkptProxy first, second;
    ASSERT_EQ(first.chkptInit("KIPD", "", 0), HUXERR_OK);
    ASSERT_EQ(second.chkptInit("KIPD", "", 0), HUXERR_OK);
    int id = 0;
    ASSERT_EQ(first.chkptOpenDyn(id, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL), HUXERR_OK);
    const std::uint8_t rec[3] = {7, 8, 9};
    ASSERT_EQ(first.chkptWrite(id, rec, 3), HUXERR_OK);
    std::uint8_t out[3] = {};
    // The second client never opened this id. It can use the session because both registered under
    // the same application name.
    EXPECT_EQ(second.chkptRead(id, out, 3), HUXERR_OK);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(rec, rec + 3));
    // Closing works across clients as well, so one client's session can disappear through the
    // other.
    EXPECT_EQ(second.chkptClose(id), HUXERR_OK);
}

TEST(ChkptProxy, ClientMadeBeforeTheServiceBindsLater) {
    failtest::runtimeDir();
    ChkptProxy proxy;   // nothing serves the door yet
    // The failed attempt must not stick: the same proxy object has to succeed below once a server
    // exists, so the client needs no rebuilding.
    EXPECT_NE(proxy.chkptInit("KIPD", "", 0), HUXERR_OK);
    ChkptServer server;
    EXPECT_EQ(proxy.chkptInit("KIPD", "", 0), HUXERR_OK);
}

TEST(ChkptProxy, RefusesBadArgumentsWithoutACall) {
    ChkptServer server;
    ChkptProxy proxy;
    // An empty name, one with a slash, the parent directory and a null pointer. The cast is needed
    // because a braced list in a range-for must deduce a single element type, and a bare nullptr
    // has a type of its own.
    for (const char* name : {"", "a/b", "..", static_cast<const char*>(nullptr)})
        EXPECT_EQ(proxy.chkptInit(name, "", 0), HUXERR_INVAL);
    // A successful init comes first, so the refusals below are about the arguments and not
    // HUXERR_NOTINIT.
    ASSERT_EQ(proxy.chkptInit("KIPD", "", 0), HUXERR_OK);
    std::uint8_t b = 0;
    EXPECT_EQ(proxy.chkptWrite(0, &b, 1), HUXERR_INVAL);
    EXPECT_EQ(proxy.chkptWrite(1, nullptr, 1), HUXERR_INVAL);
    // The buffer holds a single byte, so the length must be rejected before anything is read from
    // it.
    EXPECT_EQ(proxy.chkptWrite(1, &b, ChkptProxy::MAX_RECORD + 1), HUXERR_TOOBIG);
    EXPECT_EQ(proxy.chkptRead(-1, &b, 1), HUXERR_INVAL);
    EXPECT_EQ(proxy.chkptClose(-1), HUXERR_INVAL);
}

// Requests as a careless or hostile client might send them.
TEST(ChkptService, RefusesMalformedRequests) {
    ChkptServer server;
    // Registers the application and opens a session directly in the store. The cases that use this
    // name and id are then wrong only in the part their title names.
    ASSERT_EQ(server.store().init("KIPD", "", 0), HUXERR_OK);
    int id = 0;
    ASSERT_EQ(server.store().openDyn("KIPD", 1, 0, id), HUXERR_OK);

    struct Case {
        const char* name;
        unsigned method;
        std::function<void(DoorClient&)> values;
        int expected;
    };
    // The lambdas take id by reference and run later, in the loop. Two lengths are told apart: -8
    // is invalid, while 1 << 30 is a proper positive number that is merely over the limit and so
    // answers HUXERR_TOOBIG.
    const std::vector<Case> cases = {
        {"no application name", ChkptProxy::M_LIST, [](DoorClient&) {}, HUXERR_INVAL},
        {"name of the wrong type", ChkptProxy::M_LIST, [](DoorClient& c) { c.setParam(5); }, HUXERR_INVAL},
        {"path in the name", ChkptProxy::M_INIT,
         [](DoorClient& c) { c.setParam("../etc"); c.setParam(""); c.setParam(0); }, HUXERR_INVAL},
        {"unknown method", 99, [](DoorClient& c) { c.setParam("KIPD"); }, HUXERR_INVAL},
        {"write without its block", ChkptProxy::M_WRITE,
         [&](DoorClient& c) { c.setParam("KIPD"); c.setParam(id); }, HUXERR_INVAL},
        {"write with a number for the block", ChkptProxy::M_WRITE,
         [&](DoorClient& c) { c.setParam("KIPD"); c.setParam(id); c.setParam(12); }, HUXERR_INVAL},
        {"read with a negative length", ChkptProxy::M_READ,
         [&](DoorClient& c) { c.setParam("KIPD"); c.setParam(id); c.setParam(-8); }, HUXERR_INVAL},
        {"read past the limit", ChkptProxy::M_READ,
         [&](DoorClient& c) { c.setParam("KIPD"); c.setParam(id); c.setParam(1 << 30); }, HUXERR_TOOBIG},
        {"close with extra values", ChkptProxy::M_CLOSE,
         [&](DoorClient& c) { c.setParam("KIPD"); c.setParam(id); c.setParam(1); }, HUXERR_INVAL},
        {"open for an application never registered", ChkptProxy::M_OPEN_DYN,
         [](DoorClient& c) { c.setParam("NOBODY"); c.setParam(1); c.setParam(0); }, HUXERR_NOTINIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A raw client is used because ChkptProxy checks its arguments first and always builds the
        // right shape, so it could not deliver these requests.
        DoorClient client;
        ASSERT_EQ(client.doorClientInit(TISD_DOOR, ChkptProxy::CHKPT_OBJECT), 0);
        client.setMethodID(c.method);
        c.values(client);
        // The call goes through even for a bad request. The service's refusal is the first value
        // of the reply, read by getReturn.
        ASSERT_EQ(client.MakeDoorCall(), 0);
        int rc = 0;
        ASSERT_EQ(client.getReturn(rc), 0);
        EXPECT_EQ(rc, c.expected);
    }
    // The session is untouched by all of it.
    std::vector<std::uint8_t> out;
    // Reads zero bytes just to learn whether the session still exists. It would be gone if the
    // close with an extra value had been carried out.
    EXPECT_EQ(server.store().read("KIPD", id, 0, out), HUXERR_OK);
}

}  // namespace
