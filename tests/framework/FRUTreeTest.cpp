/*
 * Calls a FRU tree proxy against a recording service over a real door in a temporary directory,
 * then compares what was sent with what the service noted. A call travels from the proxy through
 * the door to the recorder registered as object 0, which journals the operation and its values and
 * answers a number that the proxy returns. The fixture gives each of its tests a new recorder and
 * door, so journals and injected results do not leak between tests. The restart test serves a
 * second kind of object, and the control test talks to the recorder directly, without a door.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "DoorStatus.h"
#include "FRUTreeProxy.h"
#include "FruTreeRecorder.h"
#include "TempDir.h"

namespace {

class FruTree : public testing::Test {
protected:
    // The service is registered before the door is created, so the first caller already finds
    // object 0, the number the proxies are made with. A failed ASSERT here makes googletest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("fru_event_door");
        server = std::make_unique<DoorServer>(path.c_str());
        ASSERT_EQ(server->registerObj(0, &service), 0);
        ASSERT_EQ(server->doorCreate(0), 0);
    }
    // The server holds a pointer to the service, so it goes first, before any member is destroyed.
    void TearDown() override { server.reset(); }

    // Gives each entry in the form the tables use, such as "insertFanTray(7) = 0", in order of
    // arrival.
    std::vector<std::string> journalTexts() {
        std::vector<std::string> out;
        for (const auto& e : service.journal()) {
            out.push_back(e.text());
        }
        return out;
    }

    // Members are destroyed in reverse order: the directory must outlast the server, whose door
    // lies in it.
    TempDir dir;
    std::string path;
    FruTreeRecorder service;
    std::unique_ptr<DoorServer> server;
};

// Each named operation reaches the service as the operation it names, with
// its values in order.
struct Named {
    // The journal text must match exactly: numbers in decimal, masks in lower-case hex, then the
    // answer. poweronCPU(3, 0x5, 0xF) becomes "poweronCPU(3,0x5,0xf) = 0".
    std::function<int(FRUTreeProxy&)> call;
    const char* journal;
};

const Named kNamed[] = {
    {[](FRUTreeProxy& p) { return p.destroyFRUTree(); }, "destroyFRUTree() = 0"},
    {[](FRUTreeProxy& p) { return p.insertFanTray(7); }, "insertFanTray(7) = 0"},
    {[](FRUTreeProxy& p) { return p.insertSCPer(1); }, "insertSCPer(1) = 0"},
    {[](FRUTreeProxy& p) { return p.insertHPCIX(17); }, "insertHPCIX(17) = 0"},
    {[](FRUTreeProxy& p) { return p.insert3VXCassHPCIX(3, 2); }, "insert3VXCassHPCIX(3,2) = 0"},
    {[](FRUTreeProxy& p) { return p.insert5VCassZPCI(4); }, "insert5VCassZPCI(4) = 0"},
    {[](FRUTreeProxy& p) { return p.insertOptlinkS(4, 1); }, "insertOptlinkS(4,1) = 0"},
    {[](FRUTreeProxy& p) { return p.removeExpander(3); }, "removeExpander(3) = 0"},
    {[](FRUTreeProxy& p) { return p.remove3VCassHPCI(5, 1); }, "remove3VCassHPCI(5,1) = 0"},
    {[](FRUTreeProxy& p) { return p.removeOptlinkS(2, 0); }, "removeOptlinkS(2,0) = 0"},
    {[](FRUTreeProxy& p) { return p.poweronCPU(3, 0x5, 0xF); }, "poweronCPU(3,0x5,0xf) = 0"},
    {[](FRUTreeProxy& p) { return p.poweronKCPU(2, 0xA); }, "poweronKCPU(2,0xa) = 0"},
    {[](FRUTreeProxy& p) { return p.poweronCSB(1); }, "poweronCSB(1) = 0"},
    {[](FRUTreeProxy& p) { return p.poweroffZPCI(9); }, "poweroffZPCI(9) = 0"},
    {[](FRUTreeProxy& p) { return p.poweroffPowerSupply(5); }, "poweroffPowerSupply(5) = 0"},
};

TEST_F(FruTree, NamedOperationsReachTheServiceInOrder) {
    FRUTreeProxy proxy(0, path.c_str());
    std::vector<std::string> want;
    for (const auto& n : kNamed) {
        EXPECT_EQ(n.call(proxy), 0) << n.journal;
        want.push_back(n.journal);
    }
    // Comparing the whole list also catches an operation that was delivered twice or out of turn.
    EXPECT_EQ(journalTexts(), want);
}

TEST_F(FruTree, EveryOperationOfTheListIsServed) {
    FRUTreeProxy proxy(0, path.c_str());
    for (unsigned id = 0; id < fruTreeOpCount(); ++id) {
        const FRUTreeOpInfo* info = fruTreeOpInfo(id);
        ASSERT_NE(info, nullptr);
        // Values are derived from the id, so an entry filed under the wrong operation shows up.
        // The masks have the top bit set to prove they travel unsigned: id 10 gives the number 10
        // and the mask 0x8000000A.
        std::vector<int> numbers(info->numbers, static_cast<int>(id));
        std::vector<unsigned> masks(info->masks, 0x80000000u + id);
        int r;
        // The two counts become one key: one number and two masks give 12. An operation with a new
        // shape ends in the default and fails the test until a case is added for it.
        switch (info->numbers * 10 + info->masks) {
        case 0: r = proxy.request(info->op); break;
        case 10: r = proxy.request(info->op, {numbers[0]}); break;
        case 20: r = proxy.request(info->op, {numbers[0], numbers[1]}); break;
        case 11: r = proxy.request(info->op, {numbers[0]}, {masks[0]}); break;
        case 12: r = proxy.request(info->op, {numbers[0]}, {masks[0], masks[1]}); break;
        default: FAIL() << "no call shape for " << info->name; return;
        }
        EXPECT_EQ(r, 0) << info->name;
    }
    auto journal = service.journal();
    // The size is asserted, not just expected, because the loop below indexes the journal by id.
    ASSERT_EQ(journal.size(), fruTreeOpCount());
    for (unsigned id = 0; id < fruTreeOpCount(); ++id) {
        const FRUTreeOpInfo* info = fruTreeOpInfo(id);
        EXPECT_EQ(journal[id].op, info->name);
        // Numbers come first, then masks, widened so that a mask stays positive. With id 10, one
        // number and two masks, the expected list is 10, 0x8000000A, 0x8000000A.
        std::vector<long long> args(info->numbers, id);
        args.insert(args.end(), info->masks, 0x80000000LL + id);
        EXPECT_EQ(journal[id].args, args) << info->name;
    }
    // The first id past the end gives null, which marks the end of the list.
    EXPECT_EQ(fruTreeOpInfo(fruTreeOpCount()), nullptr);
}

TEST_F(FruTree, WrongValueCountsAreRefusedBeforeSending) {
    FRUTreeProxy proxy(0, path.c_str());
    // One value too few, one too many, and one mask where poweronCPU takes a number and two masks.
    // The empty journal afterwards shows that the refusal came from the proxy and not from the
    // service.
    EXPECT_EQ(proxy.request(FRUTreeOp::insertFanTray), DOORERR_INVALID);
    EXPECT_EQ(proxy.request(FRUTreeOp::destroyFRUTree, {1}), DOORERR_INVALID);
    EXPECT_EQ(proxy.request(FRUTreeOp::poweronCPU, {1}, {1}), DOORERR_INVALID);
    EXPECT_TRUE(service.journal().empty());
}

TEST_F(FruTree, InjectedResultsAreAnsweredForTheirCount) {
    FRUTreeProxy proxy(0, path.c_str());
    // With a count, the result is used up: two calls get 77 and the third gets 0 again. Without a
    // count, as for destroyFRUTree, it stands until another injection replaces it.
    ASSERT_TRUE(service.injectResult("insertCSB", 77, 2));
    ASSERT_TRUE(service.injectResult("destroyFRUTree", 6035));
    EXPECT_FALSE(service.injectResult("noSuchOp", 1));
    EXPECT_EQ(proxy.insertCSB(0), 77);
    EXPECT_EQ(proxy.insertCSB(1), 77);
    EXPECT_EQ(proxy.insertCSB(1), 0);
    // An injected result belongs to its operation alone, so insertFanTray still answers 0 while
    // destroyFRUTree has 6035 waiting.
    EXPECT_EQ(proxy.insertFanTray(1), 0);
    EXPECT_EQ(proxy.destroyFRUTree(), 6035);
    EXPECT_EQ(proxy.destroyFRUTree(), 6035);
    ASSERT_TRUE(service.injectResult("destroyFRUTree", 0));
    EXPECT_EQ(proxy.destroyFRUTree(), 0);
    // The journal holds the answer that was given, including an injected one.
    EXPECT_EQ(journalTexts()[0], "insertCSB(0) = 77");
}

TEST_F(FruTree, RequestsThatDoNotFitTheListAreRefusedAndJournalled) {
    // These requests are built by hand on a DoorClient because the proxy refuses wrong counts
    // before sending. An unknown method is journalled as "?" and its number, a known one with bad
    // values as its name and "!bad".
    struct Raw {
        const char* what;
        unsigned method;
        std::function<void(const DoorClient&)> build;
        const char* journalOp;
    };
    const Raw raws[] = {
        {"unknown method", 65, [](const DoorClient& c) { c.setParam(1); }, "?65"},
        {"number missing", 1, [](const DoorClient&) {}, "insertFanTray!bad"},
        {"number of the wrong type", 1, [](const DoorClient& c) { c.setParam(1u); }, "insertFanTray!bad"},
        {"value left over", 1, [](const DoorClient& c) { c.setParam(1); c.setParam(2); }, "insertFanTray!bad"},
        {"mask of the wrong type", 47,
         [](const DoorClient& c) { c.setParam(1); c.setParam(1); c.setParam(2); }, "poweronCPU!bad"},
    };
    DoorClient client;
    ASSERT_EQ(client.doorClientInit(path.c_str(), 0), 0);
    for (const auto& raw : raws) {
        SCOPED_TRACE(raw.what);
        // Emptied for each round, so the single entry checked below belongs to this request.
        service.clearJournal();
        ASSERT_EQ(client.setMethodID(raw.method), 0);
        raw.build(client);
        // The door call itself succeeds; the refusal comes back as the returned value, not as a
        // door status.
        ASSERT_EQ(client.MakeDoorCall(), 0);
        int result = 0;
        ASSERT_EQ(client.getReturn(result), 0);
        EXPECT_EQ(result, FruTreeRecorder::BAD_REQUEST_RESULT);
        auto journal = service.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].op, raw.journalOp);
    }
}

TEST(FruTreeClient, AProxyMadeBeforeTheServiceReachesItLater) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("fru_event_door");
    FRUTreeProxy proxy(0, path.c_str());
    // Nothing serves the path yet, so the answer must be a door status and not a service result.
    // The same proxy object is used again below.
    int r = proxy.insertFanTray(0);
    EXPECT_TRUE(isDoorStatus(r)) << r;

    FruTreeRecorder service;
    DoorServer server(path.c_str());
    ASSERT_EQ(server.registerObj(0, &service), 0);
    ASSERT_EQ(server.doorCreate(0), 0);
    EXPECT_EQ(proxy.insertFanTray(0), 0);
    // Exactly one entry: the call that failed earlier was not kept and delivered later.
    ASSERT_EQ(service.journal().size(), 1u);
}

// Stands in for the daemon's container object: remembers the method it was
// called with and answers 0.
class RestartTarget : public DoorService {
public:
    // The method is stored before the answer is set, so a caller that has its answer also finds
    // the number here.
    void methodDispatch() override {
        method = static_cast<int>(getMethodID());
        setReturn(method == 0 ? 0 : -1);
    }
    // Atomic because the door call and the test may be on different threads; -1 means not called
    // yet.
    std::atomic<int> method{-1};
};

// Polls every 5 ms for at most 10 seconds and gives nullopt if no result has come, so a lost
// announcement fails the test instead of hanging it.
std::optional<int> waitForRestartResult(FruTreeRecorder& service) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
        if (auto r = service.lastRestartResult()) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(FruTreeRestart, TheDaemonIsToldFromAThreadOfItsOwn) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string kipd = dir.file("kipd_door");
    RestartTarget target;
    DoorServer server(kipd.c_str());
    ASSERT_EQ(server.registerObj(1, &target), 0);
    ASSERT_EQ(server.doorCreate(0), 0);

    FruTreeRecorder service;
    // "ok" only means that the command was accepted; the daemon's own answer is fetched by
    // waiting. The 1 is the object number the target is registered under.
    EXPECT_EQ(service.command("restart " + kipd + " 1"), "ok");
    auto r = waitForRestartResult(service);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(target.method.load(), 0);

    // A daemon that is not there gives a door status, not success.
    service.announceRestart(dir.file("nobody_door"), 1);
    // The 0 of the first announcement must be gone by now: if it were still stored, this wait
    // would return it at once and the check below would fail.
    r = waitForRestartResult(service);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(*r, 0);
}

TEST(FruTreeControl, TextCommands) {
    FruTreeRecorder service;
    struct Case {
        const char* command;
        const char* reply;
    };
    // The order matters, since one recorder takes them all. The malformed "restart" starts
    // nothing, so "restart-result" is still pending, and "fail" is not an operation, so the
    // journal is empty.
    const Case cases[] = {
        {"fail insertCSB 12", "ok"},
        {"fail insertCSB 12 3", "ok"},
        {"fail nothing 12", "error: unknown operation nothing"},
        {"fail insertCSB", "error: usage: fail OP RESULT [COUNT]"},
        {"restart", "error: usage: restart DOOR OBJECT"},
        {"restart-result", "pending"},
        {"journal", ""},
        {"clear", "ok"},
        {"bogus", "error: unknown command bogus"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service.command(c.command), c.reply) << c.command;
    }
}

}  // namespace

// The tree the requests build: a remove takes the subtree with it, a node
// inserted under no parent is an orphan, power operations mark the node,
// destroyFRUTree empties the tree. Strict, the tree refuses a second insert
// and a remove of a node it does not hold, and changes nothing for them.
TEST_F(FruTree, TheRequestsBuildATreeThatStrictModeKeepsConsistent) {
    FRUTreeProxy proxy(0, path.c_str());
    struct Step {
        std::function<int(FRUTreeProxy&)> call;
        int lenient;  // the answer outside strict mode
        int strict;   // the answer in strict mode
    };
    // Only two steps differ between the modes: the second insert of HPCI 3 and the removal of SC
    // 1, which was never inserted.
    const Step steps[] = {
        {[](FRUTreeProxy& p) { return p.insertExpander(3); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.insertHPCI(3); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.insert3VCassHPCI(3, 1); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.poweronHPCI(3); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.insertHPCI(3); }, 0, FRU_TREE_NODE_EXISTS},
        {[](FRUTreeProxy& p) { return p.insertCPU(4); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.removeSC(1); }, 0, FRU_TREE_NO_SUCH_NODE},
        {[](FRUTreeProxy& p) { return p.insertCSB(1); }, 0, 0},
        {[](FRUTreeProxy& p) { return p.poweroffCSB(1); }, 0, 0},
    };
    // Each line gives the node, its numbers and its state. HPCI 3 stays "on" in both modes, so the
    // repeated insert does not reset its power mark.
    const std::vector<std::string> built{"3VCassHPCI 3 1 -", "CPU 4 - orphan", "CSB 1 off", "Expander 3 -",
                                         "HPCI 3 on"};
    // Both rounds share one service, so each starts by emptying the tree the previous one left.
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        service.setStrict(strict);
        ASSERT_EQ(proxy.destroyFRUTree(), 0);
        EXPECT_TRUE(service.tree().empty());
        for (const Step& s : steps) EXPECT_EQ(s.call(proxy), strict ? s.strict : s.lenient);
        EXPECT_EQ(service.tree(), built);
        // The board's removal takes its cassette; the expander stays.
        EXPECT_EQ(proxy.removeHPCI(3), 0);
        EXPECT_EQ(service.tree(), (std::vector<std::string>{"CPU 4 - orphan", "CSB 1 off", "Expander 3 -"}));
        // The cassette already went with its board, so only strict mode objects to removing it
        // again.
        EXPECT_EQ(proxy.remove3VCassHPCI(3, 1), strict ? FRU_TREE_NO_SUCH_NODE : 0);
    }
    EXPECT_EQ(service.command("tree"), "CPU 4 - orphan\nCSB 1 off\nExpander 3 -\n");
    // rfind with position 0 tests for the prefix, leaving the rest of the message open.
    EXPECT_EQ(service.command("strict maybe").rfind("error:", 0), 0u);
}
