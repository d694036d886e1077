/*
 * Sends event frames through a real door to a receiver in the same process and checks both what
 * arrives and what comes back. HUXSendEvent turns a frame into a door call, DoorServer hands it to
 * the registered Receiver, and the handler's int returns as the result of sendIt. Hand-built calls
 * through DoorClient cover requests that HUXSendEvent would not make. The object number 2 has to
 * be the same in registerObj, the senders and the raw client, or the call does not reach the
 * receiver.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorStatus.h"
#include "HUXEventFrame.h"
#include "HUXRecvEvent.h"
#include "HUXSendEvent.h"
#include "MsgLib.h"
#include "TempDir.h"

namespace {

// What the receiver below answers for a frame by default.
int answerFor(const HUXEventFrame& f) { return 1000 * f.getEventSource() + f.getEventCode() % 1000; }

// Keeps every frame it is handed and answers what the test asks for.
class Receiver : public HUXRecvEvent {
public:
    // With the default mask a source is not filtered, not even one such as 40 that has no bit in a
    // 32-bit mask.
    explicit Receiver(unsigned mask = ALL_SOURCES) : HUXRecvEvent(2, 100, nullptr, mask) {}

    // The behaviour runs with the mutex held, so it must not call seen(), which would lock the
    // same mutex again and hang.
    int handleEvent(HUXEventFrame* frame) override {
        std::lock_guard<std::mutex> lock(m);
        // The frame is stored as a copy and before the behaviour runs, so a frame whose handler
        // throws is still recorded.
        frames.push_back(*frame);
        if (behaviour) {
            return behaviour(*frame);
        }
        return answerFor(*frame);
    }

    // Returns a copy taken under the lock, so the caller can walk it while further frames arrive.
    std::vector<HUXEventFrame> seen() {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }

    // Read under the lock but assigned by the test without it, so set it before the first frame is
    // sent. While it is empty, answerFor gives the result.
    std::function<int(const HUXEventFrame&)> behaviour;

private:
    std::mutex m;
    std::vector<HUXEventFrame> frames;
};

// A fresh directory, door and receiver for each test. The server keeps a pointer to the receiver,
// so it has to end first; TearDown sees to that, and declaring server last gives the same order on
// destruction.
class EventDoor : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("event_door");
        server = std::make_unique<DoorServer>(path.c_str());
        // The receiver is registered before the door is created, so the first call that can come
        // in already finds it.
        ASSERT_EQ(server->registerObj(2, &receiver), 0);
        ASSERT_EQ(server->doorCreate(0), 0);
    }
    void TearDown() override { server.reset(); }

    TempDir dir;
    std::string path;
    Receiver receiver;
    std::unique_ptr<DoorServer> server;
};

// Sets all the fields of a frame in one call. A null text makes a frame without text, which
// differs from one with an empty text.
HUXEventFrame makeFrame(int source, int code, const char* text, int priority, long long stamp,
                        bool async) {
    HUXEventFrame f(source, code, text);
    f.setPriorityLevel(priority);
    f.setTimeStamp(stamp);
    f.setAsynchronous(async);
    return f;
}

TEST_F(EventDoor, FramesArriveWholeAndTheHandlerResultComesBack) {
    const std::string longest(HUXEventFrame::MAX_TEXT, 'x');
    // The rows reach the edges of the fields: no text, empty text, the longest text allowed, a
    // negative source, and the smallest and largest int and long long.
    const HUXEventFrame frames[] = {
        makeFrame(3, 0, "EX7", 0, 1700000000, false),
        makeFrame(3, 1, "7 IO3/C3V2", 5, 0, false),
        makeFrame(13, 4, nullptr, 0, 0, false),
        makeFrame(21, 0, "", 1, -1, false),
        makeFrame(23, 18, "7310452123456", 3, LLONG_MAX, true),
        makeFrame(-5, INT_MIN, longest.c_str(), INT_MAX, LLONG_MIN, true),
    };
    HUXSendEvent sender(path.c_str(), 2, 0);
    for (const auto& f : frames) {
        SCOPED_TRACE(testing::Message() << f.getEventSource() << "/" << f.getEventCode());
        // Source 3 with code 1 gives 3001. In the last row the remainder keeps its sign, so -5
        // with INT_MIN gives -5000 - 648 = -5648, which also shows that a negative result survives
        // the trip.
        EXPECT_EQ(sender.sendIt(&f), answerFor(f));
    }
    auto seen = receiver.seen();
    // The loop below indexes frames by the size of seen, so a differing count has to stop the test
    // here.
    ASSERT_EQ(seen.size(), std::size(frames));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] == frames[i]) << "frame " << i;
    }
    // No text and an empty text stay apart.
    EXPECT_EQ(seen[2].getEventText(), nullptr);
    ASSERT_NE(seen[3].getEventText(), nullptr);
    EXPECT_STREQ(seen[3].getEventText(), "");
}

// Requests that are not a frame: each is answered with a refusal, never
// reaches the handler, and leaves the door serving.
struct BadRequest {
    const char* what;
    unsigned method;
    // Adds the values of the request to the client, in the order the receiver is to read them.
    std::function<void(const DoorClient&)> build;
};

// Sets the five values that come before the text: the source, two more ints, the time stamp as a
// long long and the asynchronous flag as one byte. A caller then adds the text flag (0 or 1) and,
// after a 1, the text itself.
void goodPrefix(const DoorClient& c) {
    c.setParam(3);
    c.setParam(0);
    c.setParam(0);
    c.setParam(0LL);
    c.setParam(static_cast<unsigned char>(0));
}

// Values are checked for type as well as for content, so several rows carry sensible numbers in
// the wrong type. The rows that start with goodPrefix go wrong only in what follows it.
const BadRequest kBad[] = {
    {"no values", 0, [](const DoorClient&) {}},
    {"text missing", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
     }},
    {"source of the wrong type", 0,
     [](const DoorClient& c) {
         // Unsigned where a frame has an int; the remaining values are well formed.
         c.setParam(3u);
         c.setParam(0);
         c.setParam(0);
         c.setParam(0LL);
         c.setParam(static_cast<unsigned char>(0));
         c.setParam(static_cast<unsigned char>(1));
         c.setParam("EX1");
     }},
    {"time stamp of the wrong type", 0,
     [](const DoorClient& c) {
         c.setParam(3);
         c.setParam(0);
         c.setParam(0);
         // A plain int where a frame has a long long, though the value 0 is the same.
         c.setParam(0);
         c.setParam(static_cast<unsigned char>(0));
         c.setParam(static_cast<unsigned char>(1));
         c.setParam("EX1");
     }},
    {"value left over", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
         c.setParam("EX1");
         c.setParam(7);
     }},
    {"text flag 2", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(2));
         c.setParam("EX1");
     }},
    {"asynchronous flag 9", 0,
     [](const DoorClient& c) {
         c.setParam(3);
         c.setParam(0);
         c.setParam(0);
         c.setParam(0LL);
         c.setParam(static_cast<unsigned char>(9));
         c.setParam(static_cast<unsigned char>(1));
         c.setParam("EX1");
     }},
    {"text without its flag", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         // Flag 0 says that no text follows, so the string after it is a value left over.
         c.setParam(static_cast<unsigned char>(0));
         c.setParam("EX1");
     }},
    {"zero byte inside the text", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
         // The length is given because a std::string made from the literal alone would stop at the
         // zero byte. The 7 counts EX1, the zero and FT0.
         c.setParam(std::string("EX1\0FT0", 7));
     }},
    {"text one byte too long", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
         c.setParam(std::string(HUXEventFrame::MAX_TEXT + 1, 'y'));
     }},
    {"text as a byte block", 0,
     [](const DoorClient& c) {
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
         // The 4 bytes are EX1 and its closing zero, the content of a valid text sent as another
         // kind of value.
         c.setVoidParam("EX1", 4);
     }},
    {"unknown method", 1,
     [](const DoorClient& c) {
         // The values form a complete frame, so the method number is the sole reason to refuse it.
         goodPrefix(c);
         c.setParam(static_cast<unsigned char>(1));
         c.setParam("EX1");
     }},
};

TEST_F(EventDoor, MalformedFramesAreRefusedAndTheDoorKeepsServing) {
    std::vector<int> logged;
    // The hook writes into the local vector, so it has to be removed before that vector goes away.
    setMsgCaptureHook([&](const MsgCapture& m) { logged.push_back(m.id); });
    DoorClient client;
    ASSERT_EQ(client.doorClientInit(path.c_str(), 2), 0);
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad.what);
        ASSERT_EQ(client.setMethodID(bad.method), 0);
        bad.build(client);
        // The call itself succeeds even for a bad request; the refusal is the int in the answer.
        ASSERT_EQ(client.MakeDoorCall(), 0);
        int result = 0;
        ASSERT_EQ(client.getReturn(result), 0);
        EXPECT_EQ(result, EVENT_FRAME_REFUSED);
    }
    setMsgCaptureHook({});
    EXPECT_TRUE(receiver.seen().empty());
    // The frame refusals must also have been logged under the same number that the caller
    // received.
    EXPECT_NE(std::find(logged.begin(), logged.end(), EVENT_FRAME_REFUSED), logged.end());

    HUXSendEvent sender(path.c_str(), 2, 0);
    HUXEventFrame good(3, 2, "FT1");
    EXPECT_EQ(sender.sendIt(&good), 3002);
}

TEST_F(EventDoor, HandlerFailuresBecomeResults) {
    HUXSendEvent sender(path.c_str(), 2, 0);
    // Three ways out of a handler: a thrown int becomes the result itself, another exception
    // becomes EVENT_HANDLER_FAILED, and a returned value passes through even when negative.
    receiver.behaviour = [](const HUXEventFrame& f) -> int {
        if (f.getEventCode() == 1) {
            throw 6005;
        }
        if (f.getEventCode() == 2) {
            throw std::runtime_error("handler broke");
        }
        return -7;
    };
    HUXEventFrame f(3, 1, "EX1");
    EXPECT_EQ(sender.sendIt(&f), 6005);
    f.setEventCode(2);
    EXPECT_EQ(sender.sendIt(&f), EVENT_HANDLER_FAILED);
    f.setEventCode(0);
    EXPECT_EQ(sender.sendIt(&f), -7);
}

TEST(EventSources, TheMaskDecidesWhichSourcesAreHandled) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("masked_door");
    // Bit n stands for source n, so this mask is 8 + 8192 = 8200. Sources 40 and -1 have no bit in
    // it and must be refused like 21 and 0, whose bits are clear.
    Receiver receiver((1u << 3) | (1u << 13));
    DoorServer server(path.c_str());
    ASSERT_EQ(server.registerObj(2, &receiver), 0);
    ASSERT_EQ(server.doorCreate(0), 0);
    HUXSendEvent sender(path.c_str(), 2, 0);

    struct Case {
        int source;
        bool handled;
    };
    for (const Case& c : {Case{3, true}, Case{13, true}, Case{21, false}, Case{0, false},
                          Case{40, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.source);
        HUXEventFrame f(c.source, 0, "FT0");
        // The code is 0, so an accepted source 13 answers 13000.
        EXPECT_EQ(sender.sendIt(&f), c.handled ? 1000 * c.source : EVENT_FRAME_REFUSED);
    }
    EXPECT_TRUE(Receiver().acceptsSource(40));
}

TEST(EventSender, UndeliverableFramesGiveADoorStatus) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    HUXEventFrame f(3, 0, "EX1");
    // The door does not exist yet; making the sender does not fail, sending does.
    HUXSendEvent nobody(dir.file("nobody_door").c_str(), 2, 0);
    int r = nobody.sendIt(&f);
    EXPECT_TRUE(isDoorStatus(r)) << r;
    EXPECT_EQ(nobody.sendIt(nullptr), DOORERR_INVALID);

    // A receiver that comes up later is reached by the same sender.
    Receiver receiver;
    // Uses the path the sender was given above. Its next call must connect afresh, not repeat the
    // earlier failure.
    DoorServer server(dir.file("nobody_door").c_str());
    ASSERT_EQ(server.registerObj(2, &receiver), 0);
    ASSERT_EQ(server.doorCreate(0), 0);
    EXPECT_EQ(nobody.sendIt(&f), 3000);
}

TEST(EventFrame, OverlongTextIsRefusedAndTheFrameKept) {
    HUXEventFrame f(3, 0, "EX1");
    std::string tooLong(HUXEventFrame::MAX_TEXT + 1, 'z');
    EXPECT_EQ(f.setEventText(tooLong.c_str()), -1);
    EXPECT_STREQ(f.getEventText(), "EX1");
    EXPECT_EQ(f.setEventText(nullptr), 0);
    EXPECT_FALSE(f.hasEventText());
    // A constructor has no result to refuse with, so an overlong text leaves the frame without
    // one.
    HUXEventFrame fromLong(3, 0, tooLong.c_str());
    EXPECT_EQ(fromLong.getEventText(), nullptr);
}

TEST(EventCallers, OnlyTrustedUsersMaySendEvents) {
    Receiver receiver;
    struct Case {
        uid_t uid;
        bool admitted;
    };
    const uid_t me = geteuid();
    // Picks a user number that differs from the one running the test, whichever that is.
    const uid_t stranger = me == 4321 ? 4322 : 4321;
    for (const Case& c : {Case{0, true}, Case{me, true}, Case{stranger, false}}) {
        door_cred_t cred{c.uid, c.uid, 99};
        // Asks the check directly with made-up credentials, so the test needs no process of
        // another user.
        EXPECT_EQ(receiver.admitCaller(cred, HUXRecvEvent::DELIVER_EVENT), c.admitted) << c.uid;
    }
    receiver.allowUid(stranger);
    door_cred_t cred{stranger, stranger, 99};
    EXPECT_TRUE(receiver.admitCaller(cred, HUXRecvEvent::DELIVER_EVENT));
}

}  // namespace
