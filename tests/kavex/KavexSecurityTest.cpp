// Group names and permission checks, over a group file of the test's own.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "GroupName.h"
#include "KavexUnitEnv.h"

namespace {

// The name of the calling user's primary group, which the user holds.
std::string ownGroup() {
    // The user's primary group comes from the real group id. The entry getgrgid returns lives in
    // storage that later calls may overwrite, so the name is copied into a string. With no entry
    // for that id the result is empty, which the rights test rejects before it writes any line.
    const group* g = getgrgid(getgid());
    return g ? g->gr_name : "";
}

// A group that exists and that the calling user is not in.
std::string foreignGroup() {
    // The candidates are tried in order, and the first one that exists and does not hold the user
    // wins. The result is empty when none qualifies.
    for (const char* name : {"nogroup", "nobody", "daemon", "sys"}) {
        const group* g = getgrnam(name);
        // A primary group need not list its users in gr_mem, so the group id is compared
        // separately from the member list.
        if (g == nullptr || g->gr_gid == getgid()) continue;
        bool member = false;
        const passwd* me = getpwuid(getuid());
        // The member list ends at a null pointer. Without a passwd entry for the user the loop
        // does not run at all.
        for (char** m = g->gr_mem; me && *m; ++m) member = member || std::string(*m) == me->pw_name;
        if (!member) return name;
    }
    return "";
}

class KavexSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = unitDir().file("platform_groups");
        previous_ = platformGroupFile();
        // The path has to be set through the library's hook, because the library holds a platform
        // layer of its own.
        kavexTestSetPath("setPlatformGroupFile", path_.c_str());
    }
    void TearDown() override { kavexTestSetPath("setPlatformGroupFile", previous_.c_str()); }
    // Opening the stream truncates the file, so each call replaces the whole text. The temporary
    // stream is closed at the end of the statement, before a query can read the file.
    void writeGroups(const std::string& text) { std::ofstream(path_) << text; }

    std::string path_, previous_;
};

// Keys are matched by pointer and not by text. The letter in a domain role counts from A as 0, so
// domain-F is index 5 and domain-R is index 17.
TEST_F(KavexSecurity, GroupNameIsFoundByTheKeysAddress) {
    writeGroups("# roles and their groups\n"
                "platform-admin   sysadm\n"
                "platform-oper oper   # the operators\n"
                "domain-F-reconfig dreconf5\n"
                "domain-R-admin dadm17\n"
                "broken line with three\n");
    const char* const* admins = KVXDATA(KVX_DOMAIN_ADMIN_NAMES);
    const char* const* reconfigs = KVXDATA(KVX_DOMAIN_RECONFIG_NAMES);
    const std::string copyOfAdmin = KVXDATA(KVX_PLATFORM_ADMIN_NAME);
    const struct {
        const char* what;
        const char* key;
        int result;
        const char* group;
    } cases[] = {
        {"platform admin", KVXDATA(KVX_PLATFORM_ADMIN_NAME), 1, "sysadm"},
        {"platform operator, comment after", KVXDATA(KVX_PLATFORM_OPER_NAME), 1, "oper"},
        {"service role without a line", KVXDATA(KVX_PLATFORM_SVC_NAME), 0, ""},
        {"reconfiguration of domain 5", reconfigs[5], 1, "dreconf5"},
        {"administration of domain 17", admins[17], 1, "dadm17"},
        {"administration of domain 5 has no line", admins[5], 0, ""},
        {"same text at another address", copyOfAdmin.c_str(), 0, ""},
        {"a literal of a role's text", "domain-F-reconfig", 0, ""},
    };
    for (const auto& c : cases) {
        // Starting from null shows that a call sets the output even when its result is 0.
        char* group = nullptr;
        EXPECT_EQ(KVX(kvx_getGroupName)(c.key, &group), c.result) << c.what;
        ASSERT_NE(group, nullptr) << c.what;
        EXPECT_STREQ(group, c.group) << c.what;
        // Only a successful call hands over memory to free; the empty string of a failed call is
        // left alone.
        if (c.result == 1) std::free(group);
    }
}

TEST_F(KavexSecurity, EverySuccessfulGroupNameIsAFreshCopy) {
    writeGroups("platform-service svc\n");
    char* a = nullptr;
    char* b = nullptr;
    ASSERT_EQ(KVX(kvx_getGroupName)(KVXDATA(KVX_PLATFORM_SVC_NAME), &a), 1);
    ASSERT_EQ(KVX(kvx_getGroupName)(KVXDATA(KVX_PLATFORM_SVC_NAME), &b), 1);
    // Both copies are freed below, which is valid only if they are separate allocations.
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "svc");
    EXPECT_STREQ(b, "svc");
    std::free(a);
    std::free(b);
}

TEST_F(KavexSecurity, MissingGroupFileGivesNoGroup) {
    kavexTestSetPath("setPlatformGroupFile", unitDir().file("no-such-file").c_str());
    char* group = nullptr;
    EXPECT_EQ(KVX(kvx_getGroupName)(KVXDATA(KVX_PLATFORM_ADMIN_NAME), &group), 0);
    EXPECT_STREQ(group, "");
}

TEST_F(KavexSecurity, RightsFollowGroupMembership) {
    const std::string mine = ownGroup(), other = foreignGroup();
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(other.empty());
    // Letters D, A and R stand for domains 3, 0 and 17. Domain 4 would be letter E, which has no
    // line.
    writeGroups("platform-admin " + mine + "\n" + "platform-oper " + other + "\n" +
                "platform-service no-such-group-here\n" + "domain-D-admin " + mine + "\n" + "domain-A-reconfig " +
                other + "\n" + "domain-R-reconfig " + mine + "\n");
    const int me = static_cast<int>(getuid());
    const struct {
        const char* what;
        int result;
        std::function<int()> call;
    } cases[] = {
        {"platform admin: own group", 1, [&] { return KVX(kvx_checkPlatAdminPermissions)(me); }},
        {"platform oper: a group I am not in", 0, [&] { return KVX(kvx_checkPlatOperPermissions)(me); }},
        {"platform service: group does not exist", 0, [&] { return KVX(kvx_checkPlatServicePermissions)(me); }},
        {"domain 3 admin: own group", 1, [&] { return KVX(kvx_checkDomainAdminPermissions)(me, 3); }},
        {"domain 4 admin: no line", 0, [&] { return KVX(kvx_checkDomainAdminPermissions)(me, 4); }},
        {"domain 0 reconfig: not in group", 0, [&] { return KVX(kvx_checkDomainReconfigPermissions)(me, 0); }},
        {"domain 17 reconfig: own group", 1, [&] { return KVX(kvx_checkDomainReconfigPermissions)(me, 17); }},
        {"domain 18: no such domain", 0, [&] { return KVX(kvx_checkDomainReconfigPermissions)(me, 18); }},
        {"domain -1: no such domain", 0, [&] { return KVX(kvx_checkDomainAdminPermissions)(me, -1); }},
        {"unknown user", 0, [&] { return KVX(kvx_checkPlatAdminPermissions)(987654); }},
        {"negative user id", 0, [&] { return KVX(kvx_checkPlatAdminPermissions)(-1); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
}

}  // namespace
