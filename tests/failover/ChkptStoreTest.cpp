// The simulated checkpoint sessions: owned by the application name, kept
// durably, refusing names that would leave their directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "FailoverTestSupport.h"

namespace {

using failtest::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A store in a private state directory.
class NewChkptStore : public ::testing::Test {
protected:
    // The store is built from dir.path(), so dir has to be declared first. Teardown runs in
    // reverse, so the store is gone before its directory object is.
    TempDir dir;
    ChkptStore store{dir.path()};
};

// The same with the application KIPD registered.
class KipdChkptStore : public NewChkptStore {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test of this fixture runs
    // against an unregistered name.
    void SetUp() override { ASSERT_EQ(store.init("KIPD", "", 0), HUXERR_OK); }
};

TEST_F(NewChkptStore, RefusesNamesThatAreNotPlainNames) {
    // The last entry passes its length, 5, because a plain C string would end at the NUL and
    // become the acceptable name "nul". The 65 letters are one more than the longest name accepted
    // below.
    const std::vector<std::string> bad = {"", "/", "a/b", "..", "../x", "x..y", ".", "a\\b", "tab\tname",
                                          std::string(65, 'k'), std::string("nul\0x", 5)};
    for (const auto& name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.init(name, "", 0), HUXERR_INVAL);
        int id = 0;
        EXPECT_EQ(store.openDyn(name, 1, 0, id), HUXERR_INVAL);
        EXPECT_EQ(store.inject(name, 1, 0, {}, id), HUXERR_INVAL);
        // An empty instance name is what the successful init calls here pass, so only the other
        // bad names are tried as instances.
        if (!name.empty()) {
            EXPECT_EQ(store.init("KIPD", name, 0), HUXERR_INVAL) << "as an instance name";
        }
    }
    // With 65 letters refused and 64 accepted, the length limit is fixed from both sides.
    EXPECT_EQ(store.init(std::string(64, 'k'), "", 0), HUXERR_OK);
    // Nothing was made outside the store's own directory.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "chkpt");
}

// No name is registered in this fixture. The arguments are otherwise plausible, so HUXERR_NOTINIT
// has to win over HUXERR_NOEXIST, the answer for an unknown session once the name is registered.
TEST_F(NewChkptStore, OperationsNeedInit) {
    int id = 0;
    std::vector<int> ids;
    Bytes out;
    EXPECT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_NOTINIT);
    EXPECT_EQ(store.write("KIPD", 1, nullptr, 0), HUXERR_NOTINIT);
    EXPECT_EQ(store.read("KIPD", 1, 0, out), HUXERR_NOTINIT);
    EXPECT_EQ(store.close("KIPD", 1), HUXERR_NOTINIT);
    EXPECT_EQ(store.list("KIPD", 1, 0, ids), HUXERR_NOTINIT);
}

TEST_F(KipdChkptStore, SessionLifeCycle) {
    int a = 0, b = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, a), HUXERR_OK);
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, b), HUXERR_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    const Bytes rec = {1, 2, 3, 4, 5};
    ASSERT_EQ(store.write("KIPD", a, rec.data(), rec.size()), HUXERR_OK);
    Bytes out;
    EXPECT_EQ(store.read("KIPD", a, 5, out), HUXERR_OK);
    EXPECT_EQ(out, rec);
    // Asking for less than the record holds gives its first bytes. Only asking for more is short,
    // as with 6 of 5 below.
    EXPECT_EQ(store.read("KIPD", a, 2, out), HUXERR_OK);
    EXPECT_EQ(out, Bytes({1, 2}));
    // The marker 9 tells an untouched buffer from one that was cleared or partly filled.
    out = {9};
    EXPECT_EQ(store.read("KIPD", a, 6, out), HUXERR_SHORT);
    EXPECT_EQ(out, Bytes({9})) << "a short read copies nothing";
    EXPECT_EQ(store.read("KIPD", b, 1, out), HUXERR_SHORT) << "a new session is empty";

    std::vector<int> ids;
    EXPECT_EQ(store.list("KIPD", 1, 0, ids), HUXERR_OK);
    EXPECT_EQ(ids, std::vector<int>({1, 2}));
    EXPECT_EQ(store.list("KIPD", 2, 0, ids), HUXERR_NOEXIST) << "listed by key";
    EXPECT_EQ(store.list("KIPD", 1, 1, ids), HUXERR_NOEXIST) << "and by priority";

    EXPECT_EQ(store.close("KIPD", a), HUXERR_OK);
    EXPECT_EQ(store.close("KIPD", a), HUXERR_NOEXIST);
    // A length of 0 cannot be short, so this answer can only come from the missing session.
    EXPECT_EQ(store.read("KIPD", a, 0, out), HUXERR_NOEXIST);
    EXPECT_EQ(store.write("KIPD", a, rec.data(), rec.size()), HUXERR_NOEXIST);
    EXPECT_EQ(store.list("KIPD", 1, 0, ids), HUXERR_OK);
    EXPECT_EQ(ids, std::vector<int>({2}));

    // Ids are never handed out twice, also after the newest was closed.
    ASSERT_EQ(store.close("KIPD", b), HUXERR_OK);
    EXPECT_EQ(store.list("KIPD", 1, 0, ids), HUXERR_NOEXIST);
    // No session is open now, so numbering from the open ones would give 1 again. The expected 3
    // follows the last id issued.
    int c = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, c), HUXERR_OK);
    EXPECT_EQ(c, 3);
}

TEST_F(KipdChkptStore, SessionsBelongToTheApplicationName) {
    // OTHER is registered as well, so its calls fail for want of a session and not with
    // HUXERR_NOTINIT.
    ASSERT_EQ(store.init("OTHER", "", 0), HUXERR_OK);
    int id = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_OK);
    std::vector<int> ids;
    EXPECT_EQ(store.list("OTHER", 1, 0, ids), HUXERR_NOEXIST);
    EXPECT_EQ(store.close("OTHER", id), HUXERR_NOEXIST);
    EXPECT_EQ(store.list("KIPD", 1, 0, ids), HUXERR_OK);
}

TEST(ChkptStore, SurvivesARestart) {
    TempDir dir;
    const Bytes rec = {0, 0, 0, 5, 0, 0, 0, 0};
    int kept = 0, closed = 0;
    {
        // The inner scope destroys this store before the next one opens the same directory, so
        // what the second store knows must come from disk.
        ChkptStore store(dir.path());
        ASSERT_EQ(store.init("KIPD", "", 0), HUXERR_OK);
        ASSERT_EQ(store.openDyn("KIPD", 1, 0, kept), HUXERR_OK);
        ASSERT_EQ(store.write("KIPD", kept, rec.data(), rec.size()), HUXERR_OK);
        ASSERT_EQ(store.openDyn("KIPD", 1, 0, closed), HUXERR_OK);
        ASSERT_EQ(store.close("KIPD", closed), HUXERR_OK);
    }
    ChkptStore again(dir.path());
    std::vector<int> ids;
    ASSERT_EQ(again.list("KIPD", 1, 0, ids), HUXERR_OK) << "the registration is kept too";
    EXPECT_EQ(ids, std::vector<int>({kept}));
    Bytes out;
    EXPECT_EQ(again.read("KIPD", kept, rec.size(), out), HUXERR_OK);
    EXPECT_EQ(out, rec);
    // The closed session had the highest id. Counting on from the open sessions would hand it out
    // again: with 1 kept and 2 closed, the next must be above 2.
    int next = 0;
    ASSERT_EQ(again.openDyn("KIPD", 1, 0, next), HUXERR_OK);
    EXPECT_GT(next, closed);
}

TEST_F(KipdChkptStore, IdsStayUniqueWhenTheCounterIsLost) {
    int a = 0, b = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, a), HUXERR_OK);
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, b), HUXERR_OK);
    // Without the counter file the next id has to be worked out from the sessions still present.
    // Starting again at 1 would collide with a.
    std::filesystem::remove(store.root() / "KIPD" / "next_id");
    int c = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, c), HUXERR_OK);
    EXPECT_GT(c, b);
}

TEST_F(KipdChkptStore, WritesLeaveNoTemporaryFiles) {
    int id = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_OK);
    const Bytes rec(300, 0x42);
    ASSERT_EQ(store.write("KIPD", id, rec.data(), rec.size()), HUXERR_OK);
    ASSERT_EQ(store.write("KIPD", id, rec.data(), 10), HUXERR_OK);   // a rewrite replaces the record
    Bytes out;
    // The record is now 10 bytes long. Had the second write only overwritten the start of the
    // first 300 bytes, reading 11 would succeed.
    EXPECT_EQ(store.read("KIPD", id, 11, out), HUXERR_SHORT);
    // rfind with position 0 can match only at the start of the name, so it gives 0 exactly for
    // names that begin with ".tmp".
    for (const auto& e : std::filesystem::directory_iterator(store.root() / "KIPD"))
        EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << e.path();
}

TEST_F(KipdChkptStore, RefusesOversizedRecordsAndBadIds) {
    int id = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_OK);
    const Bytes big(ChkptProxy::MAX_RECORD + 1, 0);
    EXPECT_EQ(store.write("KIPD", id, big.data(), big.size()), HUXERR_TOOBIG);
    Bytes out;
    // The session is still empty, yet the answer is not HUXERR_SHORT: the requested length is
    // checked against the limit first.
    EXPECT_EQ(store.read("KIPD", id, ChkptProxy::MAX_RECORD + 1, out), HUXERR_TOOBIG);
    for (int bad : {0, -1, -7}) {
        EXPECT_EQ(store.write("KIPD", bad, big.data(), 1), HUXERR_INVAL);
        EXPECT_EQ(store.read("KIPD", bad, 0, out), HUXERR_INVAL);
        EXPECT_EQ(store.close("KIPD", bad), HUXERR_INVAL);
    }
}

TEST_F(KipdChkptStore, DamagedSessionFileIsNotServed) {
    int id = 0;
    ASSERT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_OK);
    // The file is cut to 3 bytes. The read below asks for 0 bytes, so the file must be checked
    // even when no data is wanted.
    std::filesystem::resize_file(store.root() / "KIPD" / (std::to_string(id) + ".ses"), 3);
    Bytes out;
    EXPECT_EQ(store.read("KIPD", id, 0, out), HUXERR_IO);
}

TEST_F(KipdChkptStore, InjectedFaultsAnswerForTheirCount) {
    // The third argument is how many calls answer with the fault. Here one call fails and the next
    // is served normally, while -1 below keeps failing until a count of 0 clears it.
    store.setFault(ChkptStore::OP_OPEN, HUXERR_IO, 1);
    int id = 0;
    EXPECT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_IO);
    EXPECT_EQ(store.openDyn("KIPD", 1, 0, id), HUXERR_OK);
    store.setFault(ChkptStore::OP_WRITE, 77, -1);
    EXPECT_EQ(store.write("KIPD", id, nullptr, 0), 77);
    EXPECT_EQ(store.write("KIPD", id, nullptr, 0), 77);
    store.setFault(ChkptStore::OP_WRITE, 0, 0);
    EXPECT_EQ(store.write("KIPD", id, nullptr, 0), HUXERR_OK);
    // After the calls it skips.
    store.setFault(ChkptStore::OP_CLOSE, 77, 1, 2);
    // Two calls are skipped, and a call that fails by itself counts as one: OK, then
    // HUXERR_NOEXIST, then the injected 77, then the real answer again.
    EXPECT_EQ(store.close("KIPD", id), HUXERR_OK);
    EXPECT_EQ(store.close("KIPD", id), HUXERR_NOEXIST);
    EXPECT_EQ(store.close("KIPD", id), 77);
    EXPECT_EQ(store.close("KIPD", id), HUXERR_NOEXIST);
}

}  // namespace
