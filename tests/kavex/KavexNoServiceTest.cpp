// The sensor, range, presence, board, PCI, CPU, domain, platform and system
// board queries with no daemon running: null pointers give 0 and write
// nothing; a query whose service is not there gives 0 and leaves its default
// (or, where it has none, the caller's value); the queries that need no
// service still answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KavexUnitEnv.h"
#include "TunerInterpreter.h"

namespace {

// Value-initialising the struct zeroes whatever the two assignments leave alone, so no query sees
// indeterminate fields.
kvx_ComponentID component(int type, int number) {
    kvx_ComponentID c{};
    c.type = type;
    c.number = number;
    return c;
}

TEST(KavexNoService, NullPointersGiveZero) {
    const kvx_ComponentID c = component(9, 0);
    kvx_Temp* t = nullptr;
    kvx_Volt* v = nullptr;
    kvx_Current* i = nullptr;
    kvx_State* s = nullptr;
    kvx_Current* i2 = nullptr;
    // Both n and a start at 5, a value that a zeroing write would change, so the checks after the
    // loop can detect a store.
    int n = 5;
    void* r = nullptr;
    int a = 5;
    const kvx_SystemBoard b{0, 0};
    const struct {
        const char* what;
        // std::function is needed because most rows capture locals by reference, and a capturing
        // lambda does not convert to a plain function pointer.
        std::function<int()> call;
    } cases[] = {
        {"temp component", [&] { return KVX(kvx_getComponentTemp)(nullptr, &t, &n); }},
        {"temp array", [&] { return KVX(kvx_getComponentTemp)(&c, nullptr, &n); }},
        {"temp count", [&] { return KVX(kvx_getComponentTemp)(&c, &t, nullptr); }},
        {"volt", [&] { return KVX(kvx_getComponentVolt)(&c, &v, nullptr); }},
        {"current", [&] { return KVX(kvx_getComponentCurrent)(nullptr, &i, &n); }},
        {"state", [&] { return KVX(kvx_getComponentState)(&c, nullptr, &n); }},
        {"state count", [&] { return KVX(kvx_getComponentState)(&c, &s, nullptr); }},
        {"current count", [&] { return KVX(kvx_getComponentCurrent)(&c, &i2, nullptr); }},
        {"temp range", [&] { return KVX(kvx_getCompTempRange)(&c, nullptr); }},
        {"volt range", [&] { return KVX(kvx_getCompVoltRange)(nullptr, &r); }},
        {"S0 type", [] { return KVX(kvx_getS0Type)(0, nullptr); }},
        {"S1 type", [] { return KVX(kvx_getS1Type)(0, nullptr); }},
        {"PCI status", [] { return KVX(kvx_getPCICassetteStatus)(0, 0, nullptr); }},
        {"CPU type out", [&] { return KVX(kvx_getCPUType)(&c, nullptr); }},
        {"CPU type in", [&] { return KVX(kvx_getCPUType)(nullptr, &a); }},
        {"DomainID", [] { return KVX(kvx_DomainID)("A", nullptr); }},
        {"tag", [] { return KVX(kvx_getDomainTag)(0, nullptr); }},
        {"external name", [] { return KVX(kvx_getDomainExternalHostName)(0, nullptr); }},
        {"golden SRAM", [] { return KVX(kvx_getDomainGoldenSRAM)(0, nullptr); }},
        {"ABL", [&] { return KVX(kvx_getDomainABL)(0, nullptr, &a); }},
        {"keyswitch", [] { return KVX(kvx_getDomainKeyswitch)(0, nullptr); }},
        {"created", [] { return KVX(kvx_getDomainCreationTime)(0, nullptr); }},
        {"state text", [] { return KVX(kvx_getDomainStateStr)(0, nullptr); }},
        {"gather info", [] { return KVX(kvx_gatherDomainInfo)(0, nullptr, nullptr); }},
        {"signature in", [&] { return KVX(kvx_interpretDomainSignature)(nullptr, &a); }},
        {"signature out", [] {
             kvx_sig_state sig{};
             return KVX(kvx_interpretDomainSignature)(&sig, nullptr);
         }},
        {"platform type", [] { return KVX(kvx_getPlatformType)(nullptr); }},
        {"clock freq", [] { return KVX(kvx_getClockFreq)(nullptr); }},
        {"clock type", [] { return KVX(kvx_getClockType)(nullptr); }},
        {"SC number", [] { return KVX(kvx_getSCNum)(nullptr); }},
        {"board state", [&] { return KVX(kvx_getSysBrdState)(&b, nullptr); }},
        {"board ABL", [&] { return KVX(kvx_getSysBrdABLState)(nullptr, &a); }},
    };
    // All rows share the same locals by reference, so the checks after this loop cover the whole
    // table at once. A row that wrote through its valid pointer before rejecting the null one
    // would show up there.
    for (const auto& c2 : cases) EXPECT_EQ(c2.call(), 0) << c2.what;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(a, 5);
    // t was offered twice, once with a null component and once with a null count, and neither call
    // may store an array pointer in it.
    EXPECT_EQ(t, nullptr);
}

// Where a default is expected, the output starts at a different value, so a match proves that the
// failing call wrote it.
TEST(KavexNoService, ServiceQueriesFailWithTheirDefaults) {
    const kvx_ComponentID board = component(9, 1);
    // The unary plus turns each captureless lambda into a function pointer. Both then have one
    // type, which the braced list needs for deduction; two bare lambdas would have distinct types.
    for (auto fn : {+[](const kvx_ComponentID* c, int* n) {
                        // 0x8 is only a marker to compare and is never dereferenced. The lambda
                        // returns 0 only if the query failed and left this pointer as it was.
                        kvx_Temp* a = reinterpret_cast<kvx_Temp*>(0x8);
                        int r = KVX(kvx_getComponentTemp)(c, &a, n);
                        return r == 0 && a == reinterpret_cast<kvx_Temp*>(0x8) ? 0 : 1;
                    },
                    +[](const kvx_ComponentID* c, int* n) {
                        kvx_State* a = reinterpret_cast<kvx_State*>(0x8);
                        int r = KVX(kvx_getComponentState)(c, &a, n);
                        return r == 0 && a == reinterpret_cast<kvx_State*>(0x8) ? 0 : 1;
                    }}) {
        // A failed reading query treats its two outputs differently: the count goes from 9 to 0
        // while the array pointer stays untouched. A caller therefore must not free the array
        // after a failure.
        int n = 9;
        EXPECT_EQ(fn(&board, &n), 0);
        EXPECT_EQ(n, 0);
    }
    // This first failing call captures the address of the empty string that the text queries below
    // are compared with, hence the ASSERTs on it.
    char* empty = nullptr;
    ASSERT_EQ(KVX(kvx_getPlatformName)(&empty), 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    const struct {
        const char* what;
        int (*fn)(char**);
    } platformTexts[] = {{"type", KVX(kvx_getPlatformType)},
                         {"name", KVX(kvx_getPlatformName)},
                         {"rack", KVX(kvx_getRackID)},
                         {"SC address", KVX(kvx_getSCIPAddress)}};
    for (const auto& t : platformTexts) {
        char* text = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(t.fn(&text), 0) << t.what;
        // Compares addresses, not characters: a separately allocated empty string would fail here.
        // Nothing is freed, because the failure text is static.
        EXPECT_EQ(text, empty) << t.what << ": the one static empty string";
    }
    for (auto fn : {KVX(kvx_getDomainTag), KVX(kvx_getDomainInternalHostName), KVX(kvx_getDomainInternalIPAddress),
                    KVX(kvx_getDomainOSVersion), KVX(kvx_getDomainOSType), KVX(kvx_getDomainExternalHostName)}) {
        char* text = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(fn(2, &text), 0);
        EXPECT_EQ(text, empty);
    }
    // v is reused without a reset, which works because neighbouring defaults differ: 99 becomes 5
    // for the keyswitch, then 0 for the ABL query, then 4 for the clock type.
    int v = 99, w = 99;
    EXPECT_EQ(KVX(kvx_getDomainKeyswitch)(1, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(KVX(kvx_getDomainABL)(1, &v, &w), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(w, 0);
    long created = 9;
    EXPECT_EQ(KVX(kvx_getDomainCreationTime)(1, &created), 0);
    EXPECT_EQ(created, 0);
    kvx_SystemBoard sb{7, 7};
    EXPECT_EQ(KVX(kvx_getDomainActiveEthernet)(1, &sb), 0);
    EXPECT_EQ(sb.word0, 0);
    EXPECT_EQ(sb.word1, 0);
    double f = 9;
    EXPECT_EQ(KVX(kvx_getClockFreq)(&f), 0);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(KVX(kvx_getClockType)(&v), 0);
    EXPECT_EQ(v, 4);
    unsigned char sc = 9;
    EXPECT_EQ(KVX(kvx_getSCNum)(&sc), 0);
    // The default is 255 rather than 0, so a failed query cannot be mistaken for controller number
    // 0.
    EXPECT_EQ(sc, 255);
    const kvx_SystemBoard b{1, 2};
    const struct {
        int (*fn)(const kvx_SystemBoard*, int*);
        int expected;
    } boards[] = {{KVX(kvx_getSysBrdState), 0},      {KVX(kvx_getSysBrdDomainAssigned), -1},
                  {KVX(kvx_getSysBrdABLState), -1},  {KVX(kvx_getSysBrdTestStatus), 0},
                  {KVX(kvx_getSysBrdTestLevel), -1}};
    for (const auto& c : boards) {
        // The reset matters here: two neighbouring rows both expect -1, so without it a query that
        // wrote nothing would pass on the value left by the row before.
        v = 99;
        EXPECT_EQ(c.fn(&b, &v), 0);
        EXPECT_EQ(v, c.expected);
    }
    // The queries without defaults leave the caller's values.
    v = 99;
    EXPECT_EQ(KVX(kvx_getS0Type)(1, &v), 0);
    EXPECT_EQ(v, 99);
    kvx_pci_getslot slot{0x1234, 0x5678};
    // Both words keep their distinct patterns, so a failure neither clears nor half fills the
    // structure.
    EXPECT_EQ(KVX(kvx_getPCICassetteStatus)(1, 0, &slot), 0);
    EXPECT_EQ(slot.word0, 0x1234);
    EXPECT_EQ(slot.word1, 0x5678);
    kvx_ShowDomainInfo info{};
    info.first = 31;
    kvx_ShowDomainError err{5, 6};
    EXPECT_EQ(KVX(kvx_gatherDomainInfo)(1, &info, &err), 0);
    EXPECT_EQ(info.first, 31);
    EXPECT_EQ(err.word0, 5);
    const kvx_ComponentID cpu = component(0, 1);
    v = 99;
    EXPECT_EQ(KVX(kvx_getCPUType)(&cpu, &v), 0);
    // Unlike the queries just above, this one does have a default: the caller's 99 is replaced by
    // 0.
    EXPECT_EQ(v, 0);
    // Presence reads as absent when the snapshot cannot be fetched.
    EXPECT_EQ(KVX(kvx_setDevicePresence)(), 1);
    // The refresh reports 1 even though nothing could be fetched, so its result does not tell a
    // caller whether the presence answers rest on real data. A 0 here can mean absent or unknown.
    EXPECT_EQ(KVX(kvx_isEXBPresent)(0), 0);
    EXPECT_EQ(KVX(kvx_isCPPresent)(), 0);
}

TEST(KavexNoService, QueriesThatNeedNoService) {
    // The hook sets the path in the library's own platform layer; setting it in this program's
    // copy would not affect the query. With no file at that path, the range has to come from the
    // built-in values.
    kavexTestSetPath("setTuningFilePath", (unitDir().dir() + "/no-tuning-file").c_str());
    const kvx_ComponentID sc = component(12, 0);
    void* range = nullptr;
    ASSERT_EQ(KVX(kvx_getCompTempRange)(&sc, &range), 1);
    SCBTempMonTuner builtIn;
    // The expected values come from this program's own tuner object, and the comparison is byte
    // for byte, so the doubles must match exactly, with no tolerance for rounding.
    EXPECT_EQ(std::memcmp(range, builtIn.values(), SCBTempMonTuner::COUNT * sizeof(double)), 0);
    std::free(range);
    kavexTestSetPath("setTuningFilePath", nullptr);
    char* text = nullptr;
    ASSERT_EQ(KVX(kvx_getDomainStateStr)(1, &text), 1);
    EXPECT_STREQ(text, "Powered Off");
    // On success the text belongs to the caller and must be freed, unlike the static empty string
    // that failing text queries hand out.
    std::free(text);
    int d = 0;
    EXPECT_EQ(KVX(kvx_DomainID)("Q", &d), 1);
    // Letters count from A as 0, so C is 2 and Q, the seventeenth letter, is 16. d starts at 0, so
    // the 16 was written by the call.
    EXPECT_EQ(d, 16);
}

}  // namespace
