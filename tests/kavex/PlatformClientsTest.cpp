// The platform clients the query library leans on, used directly: the
// domain-number lookup, the IOSRAM client's bounds and the failover manager
// client's untouched outputs when its door is not served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DomainID.h"
#include "FailoverMgrProxy.h"
#include "HuxDoors.h"
#include "IosramCommProxy.h"
#include "MsgIds.h"

namespace {

// The output starts at -7 in each case, so a refusal also shows that it was left unwritten.
// Letters count from A = 0 in either case, so "R" and "17" both give 17, while "S" and "18" fall
// one past the end. "05" is refused although "5" would be in range.
TEST(PlatformClients, DomainDesignations) {
    const struct {
        const char* designation;
        int rc;
        int domain;
    } cases[] = {
        {"A", 0, 0},    {"a", 0, 0},    {"R", 0, 17},  {"r", 0, 17},   {"F", 0, 5},  {"0", 0, 0},
        {"17", 0, 17},  {"9", 0, 9},    {"S", PASSED_WRONG_PARAM, -7}, {"18", PASSED_WRONG_PARAM, -7},
        {"", PASSED_WRONG_PARAM, -7},   {"05", PASSED_WRONG_PARAM, -7}, {"-1", PASSED_WRONG_PARAM, -7},
        {"AB", PASSED_WRONG_PARAM, -7}, {"100", PASSED_WRONG_PARAM, -7}, {" A", PASSED_WRONG_PARAM, -7},
        {"1x", PASSED_WRONG_PARAM, -7},
    };
    for (const auto& c : cases) {
        int domain = -7;
        EXPECT_EQ(DomainID(c.designation, domain), c.rc) << '"' << c.designation << '"';
        EXPECT_EQ(domain, c.domain) << '"' << c.designation << '"';
    }
    int domain = -7;
    EXPECT_EQ(DomainID(nullptr, domain), PASSED_WRONG_PARAM);
    EXPECT_EQ(domain, -7);
}

class UnservedDoors : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavex-clients-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The directory stays empty, so a client that tries to open a door here finds nothing
        // serving it.
        huxSetRuntimeDir(dir_.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(UnservedDoors, IosramClientRefusesObjectsAndUnboundDoors) {
    // Objects 545 to 562 pass the range check and fail later, at the door; 544 and 563 lie just
    // outside and are refused first. The two error codes tell which step failed.
    const struct {
        unsigned object;
        int thrown;
    } cases[] = {{544, -PASSED_WRONG_PARAM}, {563, -PASSED_WRONG_PARAM}, {0, -PASSED_WRONG_PARAM},
                 {545, -DOORCLIENTINIT_FAILED}, {562, -DOORCLIENTINIT_FAILED}};
    for (const auto& c : cases) {
        // Stays 0 if the constructor returns normally, which matches none of the expected codes.
        int thrown = 0;
        try {
            IosramCommProxy proxy(c.object, nullptr, nullptr);
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(thrown, c.thrown) << c.object;
    }
}

TEST_F(UnservedDoors, FailoverClientLeavesItsOutputsWhenTheDoorIsDown) {
    FailoverMgrProxy proxy;
    // SPARE, DISABLED and 77 are markers: a client that cleared its outputs before failing would
    // change them.
    hux::RoleType role = hux::SPARE;
    fmshare::FailoverState_t state = fmshare::DISABLED;
    int secondary = 77;
    EXPECT_NE(proxy.getRole(role, secondary), 0);
    EXPECT_NE(proxy.getFailoverState(state, secondary), 0);
    EXPECT_EQ(role, hux::SPARE);
    EXPECT_EQ(state, fmshare::DISABLED);
    EXPECT_EQ(secondary, 77);
}

}  // namespace
