// The query library's platform clients on their own: the presence snapshot's
// bounds and wire form, the records' slots, the tuning file's parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "Config.h"
#include "QvadRecords.h"
#include "TunerInterpreter.h"

namespace {

// The getters return 0 for present and 1 for absent. Everything is set present first, so a 1 here
// can come only from the index being out of bounds.
TEST(PresenceSnapshot, IndicesPastTheFRUsReadAsAbsent) {
    Config c;
    c.setAll(true);
    const struct {
        const char* what;
        int got;
    } cases[] = {
        {"SC -1", c.getSCBPresence(-1)},         {"SC 2", c.getSCBPresence(2)},
        {"CSB 4", c.getCSBPresence(4)},          {"EXB 18", c.getEXBPresence(18)},
        {"EXB min", c.getEXBPresence(std::numeric_limits<int>::min())},
        {"cassette 18/0", c.getHPCassettePresence(18, 0)},
        {"cassette 0/4", c.getHPCassettePresence(0, 4)},
        {"cassette 0/-1", c.getHPCassettePresence(0, -1)},
        {"Optlink 0/2", c.getOptlinkCardPresence(0, 2)},
        {"fan tray 8", c.getFTPresence(8)},      {"power supply 6", c.getBPSPresence(6)},
        {"slot 0 of 18", c.getS0Presence(18)},   {"slot 1 of -1", c.getS1Presence(-1)},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, 1) << k.what;
    // The centerplane has an index of its own that the CSB getter accepts, unlike 4 above.
    EXPECT_EQ(c.getCSBPresence(Config::CENTERPLANE), 0);
    // The setter reports an index out of bounds by returning false, where the getters read it as
    // absent.
    EXPECT_FALSE(c.setPresent(Config::HPC, 0, 4, false));
    EXPECT_FALSE(c.setPresent(Config::EXB, 18, 0, false));
}

TEST(PresenceSnapshot, WireFormRoundTripsAndRefusesOtherLengths) {
    Config a;
    a.setAll(true);
    // The three cleared units sit at high indices, and neighbours such as cassette 17/2 and power
    // supply 4 stay present, so a bit packed one place off would show.
    a.setPresent(Config::HPC, 17, 3, false);
    a.setPresent(Config::PAR, 2, 1, false);
    a.setPresent(Config::PS, 5, 0, false);
    const auto bytes = a.toBytes();
    ASSERT_EQ(bytes.size(), Config::WIRE_SIZE);
    Config b;
    ASSERT_TRUE(b.fromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(b.getHPCassettePresence(17, 3), 1);
    EXPECT_EQ(b.getHPCassettePresence(17, 2), 0);
    EXPECT_EQ(b.getOptlinkCardPresence(2, 1), 1);
    EXPECT_EQ(b.getBPSPresence(5), 1);
    EXPECT_EQ(b.getBPSPresence(4), 0);
    Config c;
    c.setAll(true);
    // The block would mark power supply 5 absent. Since c still reads it as present afterwards,
    // neither refused call applied part of it.
    EXPECT_FALSE(c.fromBytes(bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(c.fromBytes(nullptr, bytes.size()));
    EXPECT_EQ(c.getBPSPresence(5), 0) << "a refused block changes nothing";
}

TEST(QvadRecords, SlotsConvertSafelyAndUnsetLeavesTheOutput) {
    // Slot 0 holds the speed and slot 3 + n the state of fan n, so slots 3, 4 and 5 are read back
    // as fans 0, 1 and 2. Values beyond int are clamped to its limits and NaN becomes 0.
    FanTrayState ft;
    ASSERT_TRUE(ft.setSlot(0, 1e300));
    ASSERT_TRUE(ft.setSlot(3, -1e300));
    ASSERT_TRUE(ft.setSlot(4, std::nan("")));
    ASSERT_TRUE(ft.setSlot(5, 3.0, QvadRecord::READING_UNSET));
    EXPECT_FALSE(ft.setSlot(FanTrayState::SLOTS, 1.0));
    int v = -9;
    ft.getSpeed(v);
    EXPECT_EQ(v, std::numeric_limits<int>::max());
    ft.getFanState(0, v);
    EXPECT_EQ(v, std::numeric_limits<int>::min());
    ft.getFanState(1, v);
    EXPECT_EQ(v, 0);
    // The marker is put back because an unset reading must return its status without writing the
    // output.
    v = -9;
    EXPECT_EQ(ft.getFanState(2, v), QvadRecord::READING_UNSET);
    EXPECT_EQ(v, -9);
    EXPECT_EQ(ft.getFanState(7, v), QvadRecord::READING_NO_SLOT);
    EXPECT_EQ(ft.getFanState(-1, v), QvadRecord::READING_NO_SLOT);
    hPCIXBoardVoltage hv;
    double d = 1;
    EXPECT_EQ(hv.getCvtrVolt(2, 0, d), QvadRecord::READING_NO_SLOT);
    EXPECT_EQ(hv.getCvtrVolt(0, 7, d), QvadRecord::READING_NO_SLOT);
    // Each converter has seven slots, so converter 1, voltage 6 is slot 1 * 7 + 6 = 13.
    hv.setSlot(13, 4.5);
    EXPECT_EQ(hv.getCvtrVolt(1, 6, d), 0);
    EXPECT_EQ(d, 4.5);
}

class TuningFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavex-tuner-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/tuning.txt";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& text) {
        // Binary mode keeps carriage returns and NUL bytes as given, and truncation drops the page
        // written before.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string dir_, path_;
};

// One bad line rejects the page and leaves no values, even when an earlier line was good: index 0
// followed by index 8 gives a page size of 0. An index is judged by its value and not its digit
// count, so a long run of zeros ending in 1 is accepted.
TEST_F(TuningFile, PagesAreAcceptedWholeOrNotAtAll) {
    const struct {
        std::string text;
        bool accepted;
        std::size_t values;
    } cases[] = {
        {"", true, 0},
        {"# nothing\n\n   \n", true, 0},
        {"EXBVolMonTuner.0 = 3.4\nEXBVolMonTuner.7 = 12\n", true, 2},
        {"EXBVolMonTuner.0 = 3.4\r\n", true, 1},
        {"EXBVolMonTuner.0 = 3.4\nEXBVolMonTuner.8 = 1\n", false, 0},
        {"EXBVolMonTuner.0 = 0x10\n", false, 0},
        {"EXBVolMonTuner.00000000000000000000000001 = 1\n", true, 1},
        {"EXBVolMonTuner.99999999999999999999999 = 1\n", false, 0},
        {"EXBVolMonTuner. = 1\n", false, 0},
        {".0 = 1\n", false, 0},
        {"EXBVolMonTuner.0 = -1000001\n", false, 0},
        {"EXBVolMonTuner.0 = 1000000\n", true, 1},
        {std::string(TunerInterpreter::MAX_LINE + 1, '#') + "\n", false, 0},
        {std::string(TunerInterpreter::MAX_FILE + 1, '\n'), false, 0},
        {std::string("EXBVolMonTuner.0 = 1\0\n", 22), false, 0},
    };
    for (const auto& c : cases) {
        // The NUL case was built with an explicit length of 22, so the byte after the "1" and the
        // newline both reach the file.
        write(c.text);
        TunerInterpreter t;
        EXPECT_EQ(t.getTunerPage(path_.c_str()) == 0, c.accepted) << c.text.substr(0, 60);
        EXPECT_EQ(t.pageSize(), c.values) << c.text.substr(0, 60);
    }
}

TEST_F(TuningFile, ARefusedReloadClearsTheEarlierPage) {
    TunerInterpreter t;
    write("CSBVolMonTuner.1 = 2.0\n");
    ASSERT_EQ(t.getTunerPage(path_.c_str()), 0);
    write("CSBVolMonTuner.1 = two\n");
    EXPECT_NE(t.getTunerPage(path_.c_str()), 0);
    CSBVolMonTuner tuner;
    // Read before the setter runs: had the first page survived the failed reload, the setter would
    // write its 2.0 into this slot.
    const double builtIn = tuner.value(1);
    t.setCSBVolTuner(&tuner);
    EXPECT_EQ(tuner.value(1), builtIn);
    EXPECT_NE(t.getTunerPage((dir_ + "/missing").c_str()), 0);
    EXPECT_NE(t.getTunerPage(nullptr), 0);
    t.setCSBVolTuner(nullptr);  // no tuner: nothing to do
}

TEST_F(TuningFile, SettersTouchOnlyTheirOwnTuner) {
    // Both lines use index 1 with different values, so a setter that ignored the tuner's name
    // would give one tuner the other's number.
    write("CSBVolMonTuner.1 = 2.0\nEXBVolMonTuner.1 = 7\n");
    TunerInterpreter t;
    ASSERT_EQ(t.getTunerPage(path_.c_str()), 0);
    CSBVolMonTuner csb;
    EXBVolMonTuner exb;
    SCIOBVolMonTuner scio;
    // A second, untouched tuner supplies the built-in values to compare with, since the page has
    // no line for this type.
    const SCIOBVolMonTuner scioBuiltIn;
    t.setCSBVolTuner(&csb);
    t.setEXBVolTuner(&exb);
    t.setSCPERVolTuner(&scio);
    EXPECT_EQ(csb.value(1), 2.0);
    EXPECT_EQ(exb.value(1), 7.0);
    for (std::size_t i = 0; i < SCIOBVolMonTuner::COUNT; ++i) EXPECT_EQ(scio.value(i), scioBuiltIn.value(i));
}

}  // namespace
