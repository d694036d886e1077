/*
 * Holds the table of plain proxy calls and the helpers that turn their outputs into comparable
 * text. A row pairs the expected argument text and the scripted reply values with a lambda that
 * makes the call and the text its outputs should give. A lambda builds its own proxy, presets any
 * outputs from s<T>() or S, makes the call, records the outputs in an Outs and returns the
 * method's result code. Outs joins the outputs with single spaces, and untouched() turns a row's
 * expected text into what the same outputs would print had nothing written to them. Both therefore
 * rely on the same sentinel S and the same separator, and a change to either has to be made on
 * both sides.
 */
#include "ProxyMethodTable.h"

#include <cstring>
#include <sstream>

#include "BulkPowerCSRProxy.h"
#include "CSBCSRProxy.h"
#include "DevPresentProxy.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "RegBusProxy.h"
#include "SCCSRProxy.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace proxytest {

// Appends one token, with a space in front unless it is the first, so the text never starts with a
// space: "2" and then "-7" give "2 -7". The parentheses around the conditional are needed. Without
// them the + would bind to the " " branch alone, and the first token would be lost because an
// empty text would append just "". A token should be non-empty and hold no blanks, because
// untouched() splits the expected text on whitespace and an empty token would leave a stray
// separator behind.
void Outs::add(const std::string& t) { text += (text.empty() ? "" : " ") + t; }

void Outs::addDouble(double v) {
    // A new stream for each value starts with the default format, so no precision or flag can
    // carry over from an earlier output. It also takes the global C++ locale as it is at this
    // moment. The expected texts use a point, so they hold for a locale that writes 1.45 with a
    // point and does not group digits.
    std::ostringstream o;
    // The default format keeps six significant digits and drops trailing zeros. That hides the
    // binary rounding of 1.45 and 1.35, which have no exact double form, and gives "1.45" and
    // "1.35". It also means that two doubles differing only from the seventh digit on print alike,
    // and that 1234567 would come out as "1.23457e+06". Table values for double outputs should
    // stay within six digits. A small whole number prints without a decimal point, so 7.0 gives
    // "7", the same text std::to_string gives for the int 7.
    o << v;
    // Goes through add() and not straight into text, so that a double gets the same separator as
    // the other outputs and still counts as exactly one token.
    add(o.str());
}

// Records a raw block as one decimal token per byte, in memory order, for outputs that are structs
// rather than single values. The reply block 0x80, 0x01, 0x02, 0x03 of getPCIStatus becomes "128 1
// 2 3", and 0x11, 0x22 of pollPCIEvent becomes "17 34". The rows pass sizeof r, so the number of
// tokens also pins the size of the struct: four bytes for pci_getslot_t and two for
// pci_slotevent_t. Padding bytes would show up as tokens too. The caller must make n bytes
// readable at p; with n of zero nothing is read or added.
Outs& Outs::bytes(const void* p, std::size_t n) {
    // Hands each byte to the object's own call operator, the one the rows use as o(v), so a byte
    // from a block prints just like an unsigned char output. The cast comes before the index,
    // since a void pointer can't be indexed. The type has to be unsigned char: it may be used to
    // look into any object, and it keeps bytes in the range 0 to 255. With plain char, where that
    // is signed, 0x80 would be recorded as -128 instead of 128.
    for (std::size_t i = 0; i < n; ++i) (*this)(static_cast<const unsigned char*>(p)[i]);
    // Returning the object allows further outputs to be chained after a block, in the way the
    // margin rows write o(m)(v).
    return *this;
}

// Builds the text an Outs would hold if a call had left its outputs at their preset value: one
// copy of S for each token in expected. With "2 -7" from the slot 0 getCPUMargin row the result is
// S twice, and with "128 1 2 3" it is S four times, one for each preset byte. Only the number of
// tokens matters, not what they say. An empty expected text, as in the rows without outputs, gives
// an empty result, which is also what an Outs holds when nothing was added.
std::string untouched(const std::string& expected) {
    // Reading with >> splits on any run of whitespace and ignores blanks at either end, so an
    // empty text gives no token at all and the loop below doesn't run. Splitting by counting
    // spaces instead would need a special case for that.
    std::istringstream in(expected);
    // tok is overwritten on each pass and its content is never looked at; it only moves the stream
    // on by one token. out has to start empty, because the loop uses that to tell the first copy
    // of S, which gets no space, from the later ones.
    std::string tok, out;
    while (in >> tok) out += (out.empty() ? "" : " ") + std::to_string(S);
    // The text is joined exactly as Outs::add() joins its tokens, so the two can be compared with
    // plain string equality. For that to hold, S must print the same whatever type it was stored
    // in. The struct rows preset their bytes with memset, which keeps only the low eight bits, so
    // a sentinel of 300 would be recorded as 44 while this function wrote 300. S therefore has to
    // stay between 0 and 255. A reply value equal to S would make a written output look the same
    // as an untouched one.
    return out;
}

// ---- the methods of the plain sequence: values, then the result ----

const std::vector<Row>& plainRows() {
    using namespace hux;
    // The second column repeats the number the lambda gives the proxy constructor, so change both
    // together. The third column is not unique: 51 occurs for a CSB, the SC, a fan tray and bulk
    // power. The argument text lists inputs in call order, a letter and then the decimal value:
    // readHPC(SLOT1, 0x1234, v) is "i1 u4660 t". A struct is B followed by two hex digits per
    // byte. Outputs are left out, so setCPUMargin(CPU1, MARGIN_HIGH, v) is "i1 i2 t". The closing
    // t differs between boards: getCacheStatus has it on slot 1 but not on slot 0.
    static const std::vector<Row> rows = {
        // Level 2, on a CSB, an expander and the slot boards alike.
        {"L2 getInputClockStatus", 593, 51, "i1 t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = CSBCSRProxy(593).getInputClockStatus(CLOCK_SRC_1, v); o(v); return rc; }, "2"},
        {"L2 getSelectedClockSrc", 600, 52, "t", {vInt(1)}, [](Outs& o) { auto v = s<ClockSrc>(); int rc = ExpCSRProxy(600).getSelectedClockSrc(v); o(v); return rc; }, "1"},
        {"L2 getManOverRide", 614, 53, "t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot0CSRProxy(614).getManOverRide(v); o(v); return rc; }, "1"},
        {"L2 setManOverRide", 632, 54, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(632).setManOverRide(YES); }, ""},
        {"L2 getClockSrc", 594, 55, "t", {vInt(2)}, [](Outs& o) { auto v = s<ClockSrc>(); int rc = CSBCSRProxy(594).getClockSrc(v); o(v); return rc; }, "2"},
        {"L2 setClockSrc", 601, 56, "i2 t", {}, [](Outs&) { return ExpCSRProxy(601).setClockSrc(CLOCK_SRC_LOCAL); }, ""},
        {"L2 getAlarmReset", 615, 57, "t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot0CSRProxy(615).getAlarmReset(v); o(v); return rc; }, "1"},
        {"L2 setAlarmReset", 633, 58, "i0 t", {}, [](Outs&) { return Slot1CSRProxy(633).setAlarmReset(NO); }, ""},
        {"L2 prePowerInit", 616, 59, "t", {}, [](Outs&) { return Slot0CSRProxy(616).prePowerInit(); }, ""},
        // Level 3, on a CSB and an expander.
        {"L3 getBoardPowerState", 593, 102, "i3 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = CSBCSRProxy(593).getBoardPowerState(BPS_3, v); o(v); return rc; }, "1"},
        {"L3 getPowerSupplyState", 602, 103, "i1 t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = ExpCSRProxy(602).getPowerSupplyState(BPS_1, v); o(v); return rc; }, "2"},
        {"L3 getBoardVoltage", 603, 104, "i4 t", {vInt(-1200)}, [](Outs& o) { int v = S; int rc = ExpCSRProxy(603).getBoardVoltage(PWR_12P, v); o(v); return rc; }, "-1200"},
        {"L3 resetBoard", 594, 105, "i2 t", {}, [](Outs&) { return CSBCSRProxy(594).resetBoard(RESET_HARD); }, ""},
        {"L3 getResetState", 604, 106, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<ResetState>(); int rc = ExpCSRProxy(604).getResetState(RESET_SOFT, v); o(v); return rc; }, "1"},
        {"L3 getTempBufferEnable", 593, 107, "", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = CSBCSRProxy(593).getTempBufferEnable(v); o(v); return rc; }, "1"},
        {"L3 setTempBufferEnable", 605, 108, "i1", {}, [](Outs&) { return ExpCSRProxy(605).setTempBufferEnable(YES); }, ""},
        {"L3 getADCChipSelect", 606, 109, "", {vInt(0)}, [](Outs& o) { auto v = s<YesNo>(); int rc = ExpCSRProxy(606).getADCChipSelect(v); o(v); return rc; }, "0"},
        {"L3 setADCChipSelect", 594, 110, "i0", {}, [](Outs&) { return CSBCSRProxy(594).setADCChipSelect(NO); }, ""},
        {"L3 getADCReadEnable", 607, 111, "", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = ExpCSRProxy(607).getADCReadEnable(v); o(v); return rc; }, "1"},
        {"L3 setADCReadEnable", 608, 112, "i1", {}, [](Outs&) { return ExpCSRProxy(608).setADCReadEnable(YES); }, ""},
        {"L3 getADCWriteEnable", 593, 113, "", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = CSBCSRProxy(593).getADCWriteEnable(v); o(v); return rc; }, "1"},
        {"L3 setADCWriteEnable", 609, 114, "i0", {}, [](Outs&) { return ExpCSRProxy(609).setADCWriteEnable(NO); }, ""},
        {"L3 getHighByteEnable", 610, 115, "", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = ExpCSRProxy(610).getHighByteEnable(v); o(v); return rc; }, "1"},
        {"L3 setHighByteEnable", 594, 116, "i1", {}, [](Outs&) { return CSBCSRProxy(594).setHighByteEnable(YES); }, ""},
        {"L3 preInit", 611, 119, "t", {}, [](Outs&) { return ExpCSRProxy(611).preInit(); }, ""},
        // Device presence, the plain methods.
        {"setNOKDRole", 719, 0, "i2", {}, [](Outs&) { return DevPresentProxy(719).setNOKDRole(NOKD_ROLE_SPARE); }, ""},
        {"getBoardType", 719, 1, "i1 u7 t", {vInt(COMP_ZPCI_BOARD)}, [](Outs& o) { auto v = s<qmzl1bt_t>(); int rc = DevPresentProxy(719).getBoardType(QMZ_SLOT1_BOARD, 7, v); o(v); return rc; }, "5"},
        {"insertBoard", 719, 2, "i3 u12 t", {vInt(COMP_CPU_BOARD)}, [](Outs& o) { auto v = s<hux::HUXComponentType_t>(); int rc = DevPresentProxy(719).insertBoard(e<hux::HUXComponentLocation_t>(3), 12, v); o(v); return rc; }, "0"},
        {"removeBoard", 719, 3, "i4 u5", {}, [](Outs&) { return DevPresentProxy(719).removeBoard(e<hux::HUXComponentLocation_t>(4), 5); }, ""},
        // The SC board.
        {"SC getLED", 591, 2, "i1 i3 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(591).getLED(DEV_SCPER, LED_ACTIVE, v); o(v); return rc; }, "1"},
        {"SC setLED", 592, 3, "i0 i1 i1 t", {}, [](Outs&) { return SCCSRProxy(592).setLED(DEV_SC, LED_FAULT, OFF); }, ""},
        {"SC getTempData", 591, 51, "i2 t", {vUChar(41)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = SCCSRProxy(591).getTempData(LOCATION_2, v); o(v); return rc; }, "41"},
        {"SC getTTYConnect", 592, 52, "t", {vInt(0)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(592).getTTYConnect(v); o(v); return rc; }, "0"},
        {"SC setTTYConnect", 592, 53, "i1 t", {}, [](Outs&) { return SCCSRProxy(592).setTTYConnect(OFF); }, ""},
        {"SC getBoardVoltage", 591, 54, "i2 t", {vInt(3300)}, [](Outs& o) { int v = S; int rc = SCCSRProxy(591).getBoardVoltage(PWR_3P3, v); o(v); return rc; }, "3300"},
        {"SC getCurrent", 591, 55, "i3 b6 t", {vUns(4000000000u)}, [](Outs& o) { unsigned v = S; int rc = SCCSRProxy(591).getCurrent(PWR_5P0, 6, v); o(v); return rc; }, "4000000000"},
        {"SC resetSC", 592, 61, "i1 t", {}, [](Outs&) { return SCCSRProxy(592).resetSC(RESET_SOFT); }, ""},
        {"SC get1p5UnitVoltage", 591, 62, "b2 t", {vInt(1500)}, [](Outs& o) { int v = S; int rc = SCCSRProxy(591).get1p5UnitVoltage(2, v); o(v); return rc; }, "1500"},
        {"SC get1p5PowerState", 591, 63, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(591).get1p5PowerState(v); o(v); return rc; }, "1"},
        {"SC set1p5PowerState", 591, 64, "i0 t", {}, [](Outs&) { return SCCSRProxy(591).set1p5PowerState(ON); }, ""},
        {"SC get3p3PowerState", 592, 65, "b1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(592).get3p3PowerState(1, v); o(v); return rc; }, "1"},
        {"SC set3p3PowerState", 592, 66, "b3 i1 t", {}, [](Outs&) { return SCCSRProxy(592).set3p3PowerState(3, OFF); }, ""},
        {"SC get5p0PowerState", 591, 67, "b0 t", {vInt(0)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(591).get5p0PowerState(0, v); o(v); return rc; }, "0"},
        {"SC set5p0PowerState", 591, 68, "b2 i0 t", {}, [](Outs&) { return SCCSRProxy(591).set5p0PowerState(2, ON); }, ""},
        {"SC get12pPowerState", 592, 69, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(592).get12pPowerState(v); o(v); return rc; }, "1"},
        {"SC set12pPowerState", 592, 70, "i1 t", {}, [](Outs&) { return SCCSRProxy(592).set12pPowerState(OFF); }, ""},
        {"SC getAM80ATempData", 591, 71, "b4 t", {vUChar(200)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = SCCSRProxy(591).getAM80ATempData(4, v); o(v); return rc; }, "200"},
        {"SC powerOffSCBoard", 592, 72, "t", {}, [](Outs&) { return SCCSRProxy(592).powerOffSCBoard(); }, ""},
        {"SC powerOnSCBoard", 592, 73, "t", {}, [](Outs&) { return SCCSRProxy(592).powerOnSCBoard(); }, ""},
        {"SC getInputClockStatus", 591, 77, "i2 t", {vInt(1)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = SCCSRProxy(591).getInputClockStatus(CLOCK_SRC_LOCAL, v); o(v); return rc; }, "1"},
        {"SC getSelectedClockSrc", 591, 78, "t", {vInt(2)}, [](Outs& o) { auto v = s<ClockSrc>(); int rc = SCCSRProxy(591).getSelectedClockSrc(v); o(v); return rc; }, "2"},
        {"SC getManOverRide", 592, 79, "t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = SCCSRProxy(592).getManOverRide(v); o(v); return rc; }, "1"},
        {"SC setManOverRide", 592, 80, "i1 t", {}, [](Outs&) { return SCCSRProxy(592).setManOverRide(YES); }, ""},
        {"SC getClockSrc", 591, 81, "t", {vInt(1)}, [](Outs& o) { auto v = s<ClockSrc>(); int rc = SCCSRProxy(591).getClockSrc(v); o(v); return rc; }, "1"},
        {"SC setClockSrc", 591, 82, "i1 t", {}, [](Outs&) { return SCCSRProxy(591).setClockSrc(CLOCK_SRC_1); }, ""},
        {"SC getAlarmReset", 592, 83, "t", {vInt(0)}, [](Outs& o) { auto v = s<YesNo>(); int rc = SCCSRProxy(592).getAlarmReset(v); o(v); return rc; }, "0"},
        {"SC setAlarmReset", 592, 84, "i0 t", {}, [](Outs&) { return SCCSRProxy(592).setAlarmReset(NO); }, ""},
        {"SC getPerLEDState", 591, 87, "i2 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(591).getPerLEDState(LED_OK_TO_REMOVE, v); o(v); return rc; }, "1"},
        {"SC setPerLEDState", 591, 88, "i3 i0 t", {}, [](Outs&) { return SCCSRProxy(591).setPerLEDState(LED_ACTIVE, ON); }, ""},
        {"SC getPerBoardEngage", 592, 89, "t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = SCCSRProxy(592).getPerBoardEngage(v); o(v); return rc; }, "1"},
        {"SC getPerBoardVoltage", 592, 90, "i2 t", {vInt(12000)}, [](Outs& o) { int v = S; int rc = SCCSRProxy(592).getPerBoardVoltage(PER_PWR_12P, v); o(v); return rc; }, "12000"},
        {"SC getPerBoardPowerState", 591, 91, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = SCCSRProxy(591).getPerBoardPowerState(PER_PWR_5P0, v); o(v); return rc; }, "1"},
        {"SC setPerBoardPowerState", 591, 92, "i0 i1 t", {}, [](Outs&) { return SCCSRProxy(591).setPerBoardPowerState(PER_PWR_3P3, OFF); }, ""},
        // CSB and expander.
        {"CSB getBoardEngage", 593, 153, "t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = CSBCSRProxy(593).getBoardEngage(v); o(v); return rc; }, "1"},
        {"CSB getTempData", 594, 157, "i3 t", {vUChar(38)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = CSBCSRProxy(594).getTempData(LOCATION_3, v); o(v); return rc; }, "38"},
        {"Exp getTempData", 595, 153, "i1 t", {vUChar(45)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = ExpCSRProxy(595).getTempData(LOCATION_1, v); o(v); return rc; }, "45"},
        {"Exp slot0PowerState", 596, 156, "i1 t", {}, [](Outs&) { return ExpCSRProxy(596).slot0PowerState(OFF); }, ""},
        {"Exp slot1PowerState", 597, 157, "i0 t", {}, [](Outs&) { return ExpCSRProxy(597).slot1PowerState(ON); }, ""},
        {"Exp resetSlot0", 598, 158, "t", {}, [](Outs&) { return ExpCSRProxy(598).resetSlot0(); }, ""},
        {"Exp getSlot0HK", 599, 159, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = ExpCSRProxy(599).getSlot0HK(v); o(v); return rc; }, "1"},
        {"Exp getSlot1HK", 612, 160, "t", {vInt(0)}, [](Outs& o) { auto v = s<OnOff>(); int rc = ExpCSRProxy(612).getSlot1HK(v); o(v); return rc; }, "0"},
        {"Exp getPZQState", 611, 161, "t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = ExpCSRProxy(611).getPZQState(v); o(v); return rc; }, "2"},
        // Fan tray and bulk power.
        {"FanTray getFanTraySpeed", 703, 51, "t", {vInt(1)}, [](Outs& o) { auto v = s<FanSpeed>(); int rc = FanTrayCSRProxy(703).getFanTraySpeed(v); o(v); return rc; }, "1"},
        {"FanTray setFanTraySpeed", 704, 52, "i1 t", {}, [](Outs&) { return FanTrayCSRProxy(704).setFanTraySpeed(FAN_SPEED_HIGH); }, ""},
        {"FanTray getFanTrayPowerState", 705, 53, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = FanTrayCSRProxy(705).getFanTrayPowerState(v); o(v); return rc; }, "1"},
        {"FanTray setFanTrayPowerState", 706, 54, "i0 t", {}, [](Outs&) { return FanTrayCSRProxy(706).setFanTrayPowerState(ON); }, ""},
        {"FanTray getFanFailState", 707, 55, "i3 t", {vInt(1)}, [](Outs& o) { auto v = s<PassFail>(); int rc = FanTrayCSRProxy(707).getFanFailState(FAN3, v); o(v); return rc; }, "1"},
        {"FanTray toggleHeartbeat", 708, 56, "t", {}, [](Outs&) { return FanTrayCSRProxy(708).toggleHeartbeat(); }, ""},
        {"FanTray getHeartbeatEnable", 709, 57, "t", {vInt(1)}, [](Outs& o) { auto v = s<FanHeartBeat>(); int rc = FanTrayCSRProxy(709).getHeartbeatEnable(v); o(v); return rc; }, "1"},
        {"FanTray setHeartbeatEnable", 710, 58, "i1 t", {}, [](Outs&) { return FanTrayCSRProxy(710).setHeartbeatEnable(HEARTBEAT_ENABLED); }, ""},
        {"BulkPower getBreakerState", 711, 51, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<BulkPowerTripBreaker>(); int rc = BulkPowerCSRProxy(711).getBreakerState(BREAKER_1, v); o(v); return rc; }, "1"},
        {"BulkPower setBreakerState", 712, 52, "i0 i1 t", {}, [](Outs&) { return BulkPowerCSRProxy(712).setBreakerState(BREAKER_0, BREAKER_TRIPPED); }, ""},
        {"BulkPower getFailState", 713, 53, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<PassFail>(); int rc = BulkPowerCSRProxy(713).getFailState(UNIT_1, v); o(v); return rc; }, "1"},
        {"BulkPower getBoardPowerState", 714, 54, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = BulkPowerCSRProxy(714).getBoardPowerState(DC_OUTPUT_1, v); o(v); return rc; }, "1"},
        {"BulkPower setBoardPowerState", 715, 55, "i0 i1 t", {}, [](Outs&) { return BulkPowerCSRProxy(715).setBoardPowerState(DC_OUTPUT_0, OFF); }, ""},
        {"BulkPower getBoardVoltage", 716, 56, "i1 t", {vInt(48000)}, [](Outs& o) { int v = S; int rc = BulkPowerCSRProxy(716).getBoardVoltage(PS_VOLT_1, v); o(v); return rc; }, "48000"},
        // The slot-0 board.
        {"Slot0 getBoardPowerState", 613, 102, "i2 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot0CSRProxy(613).getBoardPowerState(PWR_3P3, v); o(v); return rc; }, "1"},
        {"Slot0 setBoardPowerState", 614, 103, "i3 i1 t", {}, [](Outs&) { return Slot0CSRProxy(614).setBoardPowerState(PWR_5P0, OFF); }, ""},
        {"Slot0 powerOffBoard", 615, 104, "t", {}, [](Outs&) { return Slot0CSRProxy(615).powerOffBoard(); }, ""},
        {"Slot0 getBoardVoltage", 616, 105, "i1 t", {vInt(2500)}, [](Outs& o) { int v = S; int rc = Slot0CSRProxy(616).getBoardVoltage(PWR_2P5, v); o(v); return rc; }, "2500"},
        {"Slot0 resetBoardConsoleBus", 617, 106, "", {}, [](Outs&) { return Slot0CSRProxy(617).resetBoardConsoleBus(); }, ""},
        {"Slot0 getCacheStatus", 618, 107, "i1", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot0CSRProxy(618).getCacheStatus(ECACHE_1, v); o(v); return rc; }, "2"},
        {"Slot0 getCPUMargin", 619, 108, "i3 t", {vInt(2), vInt(-7)}, [](Outs& o) { auto m = s<Margin>(); int v = S; int rc = Slot0CSRProxy(619).getCPUMargin(CPU3, m, v); o(m)(v); return rc; }, "2 -7"},
        {"Slot0 setCPUMargin", 620, 109, "i1 i2 t", {vInt(5)}, [](Outs& o) { int v = S; int rc = Slot0CSRProxy(620).setCPUMargin(CPU1, MARGIN_HIGH, v); o(v); return rc; }, "5"},
        {"Slot0 getCPUTempData", 621, 110, "i2 t", {vUChar(77)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot0CSRProxy(621).getCPUTempData(CPU2, v); o(v); return rc; }, "77"},
        {"Slot0 getCPUPowerState", 622, 111, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot0CSRProxy(622).getCPUPowerState(CPU_PAIR_1, v); o(v); return rc; }, "1"},
        {"Slot0 setCPUPowerState", 623, 112, "i0 i1 t", {}, [](Outs&) { return Slot0CSRProxy(623).setCPUPowerState(CPU_PAIR_0, OFF); }, ""},
        {"Slot0 getCPUVoltage", 624, 113, "i0 t", {vInt(1100)}, [](Outs& o) { int v = S; int rc = Slot0CSRProxy(624).getCPUVoltage(CPU0, v); o(v); return rc; }, "1100"},
        {"Slot0 get2p5PowerState", 625, 114, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot0CSRProxy(625).get2p5PowerState(v); o(v); return rc; }, "1"},
        {"Slot0 set2p5PowerState", 626, 115, "i1 t", {}, [](Outs&) { return Slot0CSRProxy(626).set2p5PowerState(OFF); }, ""},
        {"Slot0 get2p5Voltage", 627, 116, "t", {vInt(2490)}, [](Outs& o) { int v = S; int rc = Slot0CSRProxy(627).get2p5Voltage(v); o(v); return rc; }, "2490"},
        {"Slot0 get2p5Margin", 628, 117, "t", {vInt(1), vInt(-3)}, [](Outs& o) { auto m = s<Margin>(); int v = S; int rc = Slot0CSRProxy(628).get2p5Margin(m, v); o(m)(v); return rc; }, "1 -3"},
        {"Slot0 set2p5Margin", 629, 118, "i2 t", {vInt(4)}, [](Outs& o) { int v = S; int rc = Slot0CSRProxy(629).set2p5Margin(MARGIN_HIGH, v); o(v); return rc; }, "4"},
        {"Slot0 getCPUNominalVoltage", 630, 119, "i1", {vDouble(1.45)}, [](Outs& o) { auto v = s<double>(); int rc = Slot0CSRProxy(630).getCPUNominalVoltage(CPU1, v); o(v); return rc; }, "1.45"},
        {"Slot0 preInit", 613, 120, "t", {}, [](Outs&) { return Slot0CSRProxy(613).preInit(); }, ""},
        {"Slot0 postInit", 614, 121, "t", {}, [](Outs&) { return Slot0CSRProxy(614).postInit(); }, ""},
        {"Slot0 setConversionCycle", 615, 126, "i1 i1 t", {}, [](Outs&) { return Slot0CSRProxy(615).setConversionCycle(CPU_PAIR_1, SAMPLE_RATE_1); }, ""},
        {"Slot0 getCPUType", 616, 127, "", {vInt(23)}, [](Outs& o) { auto v = s<qmzp_cpu_type_t>(); int rc = Slot0CSRProxy(616).getCPUType(v); o(v); return rc; }, "23"},
        // The slot-1 board: power and supply rails.
        {"Slot1 getBoardVoltage", 631, 102, "i5 t", {vInt(48000)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(631).getBoardVoltage(PWR_48, v); o(v); return rc; }, "48000"},
        {"Slot1 get1p5UnitVoltage", 632, 103, "b1 t", {vInt(1490)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(632).get1p5UnitVoltage(1, v); o(v); return rc; }, "1490"},
        {"Slot1 get1p5PowerState", 633, 104, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(633).get1p5PowerState(v); o(v); return rc; }, "1"},
        {"Slot1 set1p5PowerState", 634, 105, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(634).set1p5PowerState(OFF); }, ""},
        {"Slot1 get3p3PowerState", 635, 106, "b2 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(635).get3p3PowerState(2, v); o(v); return rc; }, "1"},
        {"Slot1 set3p3PowerState", 636, 107, "b3 i0 t", {}, [](Outs&) { return Slot1CSRProxy(636).set3p3PowerState(3, ON); }, ""},
        {"Slot1 get5p0PowerState", 637, 108, "b4 t", {vInt(0)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(637).get5p0PowerState(4, v); o(v); return rc; }, "0"},
        {"Slot1 set5p0PowerState", 638, 109, "b5 i1 t", {}, [](Outs&) { return Slot1CSRProxy(638).set5p0PowerState(5, OFF); }, ""},
        {"Slot1 get12pPowerState", 639, 110, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(639).get12pPowerState(v); o(v); return rc; }, "1"},
        {"Slot1 set12pPowerState", 640, 111, "i0 t", {}, [](Outs&) { return Slot1CSRProxy(640).set12pPowerState(ON); }, ""},
        {"Slot1 powerOffBoard", 641, 112, "t", {}, [](Outs&) { return Slot1CSRProxy(641).powerOffBoard(); }, ""},
        {"Slot1 setBoardPowerState", 642, 113, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(642).setBoardPowerState(OFF); }, ""},
        {"Slot1 getCurrent", 643, 116, "i2 b1 t", {vUns(3000000000u)}, [](Outs& o) { unsigned v = S; int rc = Slot1CSRProxy(643).getCurrent(PWR_3P3, 1, v); o(v); return rc; }, "3000000000"},
        {"Slot1 setSlot1PowerState", 644, 139, "i4 i1 t", {}, [](Outs&) { return Slot1CSRProxy(644).setSlot1PowerState(PWR_12P, OFF); }, ""},
        {"Slot1 getSlot1PowerState", 645, 140, "i3 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(645).getSlot1PowerState(PWR_5P0, v); o(v); return rc; }, "1"},
        {"Slot1 getNEWSlot1PowerState", 646, 164, "i2 i3 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(646).getNEWSlot1PowerState(PWR_3P3, BPS_3, v); o(v); return rc; }, "1"},
        {"Slot1 setNEWSlot1PowerState", 647, 165, "i1 i2 i1 t", {}, [](Outs&) { return Slot1CSRProxy(647).setNEWSlot1PowerState(PWR_2P5, BPS_2, OFF); }, ""},
        {"Slot1 getUnitVoltage", 648, 190, "i1 i4 t", {vInt(11900)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(648).getUnitVoltage(BPS_1, PWR_12P, v); o(v); return rc; }, "11900"},
        // Slot 1: power-supply monitoring (the plain ones).
        {"Slot1 getSlot1PowerCondition", 631, 160, "i2 b3 t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(631).getSlot1PowerCondition(PWR_3P3, 3, v); o(v); return rc; }, "2"},
        {"Slot1 getPSPresence", 632, 161, "i3 b1 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(632).getPSPresence(PWR_5P0, 1, v); o(v); return rc; }, "1"},
        {"Slot1 isPSVoltInRange", 633, 162, "i4 b0 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(633).isPSVoltInRange(PWR_12P, 0, v); o(v); return rc; }, "1"},
        {"Slot1 getNEWCPUPowerState", 634, 166, "i2 i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(634).getNEWCPUPowerState(CPU2, BPS_1, v); o(v); return rc; }, "1"},
        {"Slot1 setNEWCPUPowerState", 635, 167, "i3 i2 i0 t", {}, [](Outs&) { return Slot1CSRProxy(635).setNEWCPUPowerState(CPU3, BPS_2, ON); }, ""},
        {"Slot1 getCPUPowerCondition", 636, 168, "i1 b2 t", {vInt(1)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(636).getCPUPowerCondition(CPU1, 2, v); o(v); return rc; }, "1"},
        {"Slot1 getCPUPowerPresence", 637, 169, "i0 b1 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(637).getCPUPowerPresence(CPU0, 1, v); o(v); return rc; }, "1"},
        {"Slot1 isCPUVoltInRange", 638, 170, "i2 b0 t", {vInt(0)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(638).isCPUVoltInRange(CPU2, 0, v); o(v); return rc; }, "0"},
        {"Slot1 getCPUCurrent", 639, 171, "i3 b1 t", {vUns(70000)}, [](Outs& o) { unsigned v = S; int rc = Slot1CSRProxy(639).getCPUCurrent(CPU3, 1, v); o(v); return rc; }, "70000"},
        // Slot 1: temperatures, JTAG, reset and initialisation.
        {"Slot1 getAM80ATempData", 640, 115, "b2 t", {vUChar(60)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(640).getAM80ATempData(2, v); o(v); return rc; }, "60"},
        {"Slot1 resetIOBoard", 641, 117, "i2 t", {}, [](Outs&) { return Slot1CSRProxy(641).resetIOBoard(RESET_HARD); }, ""},
        {"Slot1 getSelectedJtagRing", 642, 118, "t", {vInt(1)}, [](Outs& o) { auto v = s<JtagRing>(); int rc = Slot1CSRProxy(642).getSelectedJtagRing(v); o(v); return rc; }, "1"},
        {"Slot1 selectJtagRing", 643, 119, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(643).selectJtagRing(JTAG_RING_1); }, ""},
        {"Slot1 getTempData(Fennec)", 644, 120, "i1 t", {vUChar(52)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(644).getTempData(FENNEC1, v); o(v); return rc; }, "52"},
        {"Slot1 getTempData(QORBS)", 645, 121, "i1 t", {vUChar(53)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(645).getTempData(QORBS1, v); o(v); return rc; }, "53"},
        {"Slot1 preInit", 646, 147, "t", {}, [](Outs&) { return Slot1CSRProxy(646).preInit(); }, ""},
        {"Slot1 postInit", 647, 148, "t", {}, [](Outs&) { return Slot1CSRProxy(647).postInit(); }, ""},
        // Slot 1: processors.
        {"Slot1 setCPUPowerState", 648, 134, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(648).setCPUPowerState(OFF); }, ""},
        {"Slot1 getCPUPowerState", 631, 135, "t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(631).getCPUPowerState(v); o(v); return rc; }, "1"},
        {"Slot1 getCPUMargin", 632, 136, "i2 t", {vInt(1), vInt(-9)}, [](Outs& o) { auto m = s<Margin>(); int v = S; int rc = Slot1CSRProxy(632).getCPUMargin(CPU2, m, v); o(m)(v); return rc; }, "1 -9"},
        {"Slot1 setCPUMargin", 633, 137, "i3 i1 t", {vInt(6)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(633).setCPUMargin(CPU3, MARGIN_LOW, v); o(v); return rc; }, "6"},
        {"Slot1 getCPUTempData", 634, 143, "i1 t", {vUChar(66)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(634).getCPUTempData(CPU1, v); o(v); return rc; }, "66"},
        {"Slot1 getCPUVoltage", 635, 144, "i0 t", {vInt(1150)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(635).getCPUVoltage(CPU0, v); o(v); return rc; }, "1150"},
        {"Slot1 getCacheStatus sends the thread id", 636, 145, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(636).getCacheStatus(ECACHE_1, v); o(v); return rc; }, "1"},
        {"Slot1 getCPUNominalVoltage", 637, 146, "i2", {vDouble(1.35)}, [](Outs& o) { auto v = s<double>(); int rc = Slot1CSRProxy(637).getCPUNominalVoltage(CPU2, v); o(v); return rc; }, "1.35"},
        {"Slot1 setConversionCycle", 638, 188, "i3 i1 t", {}, [](Outs&) { return Slot1CSRProxy(638).setConversionCycle(CPU3, SAMPLE_RATE_1); }, ""},
        {"Slot1 getCPUType", 639, 189, "", {vInt(31)}, [](Outs& o) { auto v = s<qmzp_cpu_type_t>(); int rc = Slot1CSRProxy(639).getCPUType(v); o(v); return rc; }, "31"},
        // Slot 1: PCI bridge chips.
        {"Slot1 getFennecPresence", 640, 122, "i3 i1 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(640).getFennecPresence(PCI_TYPE_ZPCI, FENNEC1, v); o(v); return rc; }, "1"},
        {"Slot1 setFennecPresence", 641, 123, "i2 i0 i1 t", {}, [](Outs&) { return Slot1CSRProxy(641).setFennecPresence(PCI_TYPE_SPCI, FENNEC0, YES); }, ""},
        {"Slot1 forceEPCIFrequency", 642, 124, "i1 t", {}, [](Outs&) { return Slot1CSRProxy(642).forceEPCIFrequency(FENNEC1); }, ""},
        {"Slot1 getEPCIFrequency", 643, 125, "i0 t", {vInt(1)}, [](Outs& o) { auto v = s<Frequency>(); int rc = Slot1CSRProxy(643).getEPCIFrequency(FENNEC0, v); o(v); return rc; }, "1"},
        {"Slot1 resetPCIFennec", 644, 126, "i1 i1 t", {}, [](Outs&) { return Slot1CSRProxy(644).resetPCIFennec(PCI_TYPE_HPCIX, FENNEC1); }, ""},
        // Slot 1: PCI slots and hot plug.
        {"Slot1 getPCIStatus", 645, 127, "i2 t", {vBlock({0x80, 0x01, 0x02, 0x03})}, [](Outs& o) { pci_getslot_t r; std::memset(&r, S, sizeof r); int rc = Slot1CSRProxy(645).getPCIStatus(SLOT2, r); o.bytes(&r, sizeof r); return rc; }, "128 1 2 3"},
        {"Slot1 setPCIStatus", 646, 128, "i3 B0a0b0c0d t", {}, [](Outs&) { pci_setslot_t r{{0x0a, 0x0b, 0x0c, 0x0d}}; return Slot1CSRProxy(646).setPCIStatus(SLOT3, r); }, ""},
        {"Slot1 pollPCIEvent", 647, 129, "i1 t", {vBlock({0x11, 0x22})}, [](Outs& o) { pci_slotevent_t r; std::memset(&r, S, sizeof r); int rc = Slot1CSRProxy(647).pollPCIEvent(SLOT1, r); o.bytes(&r, sizeof r); return rc; }, "17 34"},
        {"Slot1 connectSlot", 648, 130, "i0 t", {}, [](Outs&) { return Slot1CSRProxy(648).connectSlot(SLOT0); }, ""},
        {"Slot1 disconnectSlot", 631, 131, "i3 t", {}, [](Outs&) { return Slot1CSRProxy(631).disconnectSlot(SLOT3); }, ""},
        {"Slot1 readHPC", 632, 154, "i1 u4660 t", {vUChar(0xab)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(632).readHPC(SLOT1, 0x1234, v); o(v); return rc; }, "171"},
        {"Slot1 writeHPC", 633, 155, "i2 u16 b255 t", {}, [](Outs&) { return Slot1CSRProxy(633).writeHPC(SLOT2, 16, 0xff); }, ""},
        {"Slot1 getSlotLEDState", 634, 181, "b3 i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(634).getSlotLEDState(3, LED_FAULT, v); o(v); return rc; }, "1"},
        {"Slot1 setSlotLEDState", 635, 182, "b2 i3 i0 t", {}, [](Outs&) { return Slot1CSRProxy(635).setSlotLEDState(2, LED_ACTIVE, ON); }, ""},
        {"Slot1 getSlotStatus", 636, 183, "b1 i1 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(636).getSlotStatus(1, SLOT_STATE_1, v); o(v); return rc; }, "1"},
        // Slot 1: cassettes, adapters, disk and ZIBO slots.
        {"Slot1 getZIBOSlotPowerState", 637, 141, "b4 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(637).getZIBOSlotPowerState(4, v); o(v); return rc; }, "1"},
        {"Slot1 setZIBOSlotPowerState", 638, 142, "b5 i1 t", {}, [](Outs&) { return Slot1CSRProxy(638).setZIBOSlotPowerState(5, OFF); }, ""},
        {"Slot1 getCassetteStatus", 639, 149, "i2 t", {vInt(1)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(639).getCassetteStatus(SLOT2, v); o(v); return rc; }, "1"},
        {"Slot1 getAdapterStatus", 640, 150, "i3 t", {vInt(0)}, [](Outs& o) { auto v = s<YesNo>(); int rc = Slot1CSRProxy(640).getAdapterStatus(SLOT3, v); o(v); return rc; }, "0"},
        {"Slot1 powerOnDisk", 641, 151, "t", {}, [](Outs&) { return Slot1CSRProxy(641).powerOnDisk(); }, ""},
        // Slot 1: the ZPCI board and its optical links.
        {"Slot1 getZPCIPowerState", 642, 172, "i2 b1 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(642).getZPCIPowerState(PWR_3P3, 1, v); o(v); return rc; }, "1"},
        {"Slot1 setZPCIPowerState", 643, 173, "i3 b2 i0 t", {}, [](Outs&) { return Slot1CSRProxy(643).setZPCIPowerState(PWR_5P0, 2, ON); }, ""},
        {"Slot1 getOptlinkVoltage", 644, 174, "i1 i2 t", {vInt(3290)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(644).getOptlinkVoltage(OPTLINK1, PWR_3P3, v); o(v); return rc; }, "3290"},
        {"Slot1 getOpticalChState", 645, 175, "i0 i1 t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(645).getOpticalChState(OPTLINK0, CHANNEL1, v); o(v); return rc; }, "2"},
        {"Slot1 setOpticalChState", 646, 176, "i1 i0 i1 t", {}, [](Outs&) { return Slot1CSRProxy(646).setOpticalChState(OPTLINK1, CHANNEL0, BAD); }, ""},
        {"Slot1 getLinkLEDState", 647, 177, "i1 b3 t", {vInt(1)}, [](Outs& o) { auto v = s<OnOff>(); int rc = Slot1CSRProxy(647).getLinkLEDState(OPTLINK1, 3, v); o(v); return rc; }, "1"},
        {"Slot1 setLinkLEDState", 648, 178, "i0 b2 i1 t", {}, [](Outs&) { return Slot1CSRProxy(648).setLinkLEDState(OPTLINK0, 2, OFF); }, ""},
        {"Slot1 getXmitterState", 631, 179, "i1 t", {vInt(1)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(631).getXmitterState(OPTLINK1, v); o(v); return rc; }, "1"},
        {"Slot1 getLASERState", 632, 180, "i0 t", {vInt(2)}, [](Outs& o) { auto v = s<OkBadUnknown>(); int rc = Slot1CSRProxy(632).getLASERState(OPTLINK0, v); o(v); return rc; }, "2"},
        {"Slot1 getZPCITempData", 633, 184, "i1 t", {vUChar(49)}, [](Outs& o) { auto v = s<unsigned char>(); int rc = Slot1CSRProxy(633).getZPCITempData(ZPCI_DEV_1, v); o(v); return rc; }, "49"},
        {"Slot1 getASICVoltage(ZPCIAsic)", 634, 187, "i1 t", {vInt(1800)}, [](Outs& o) { int v = S; int rc = Slot1CSRProxy(634).getASICVoltage(ZPCI_ASIC_1, v); o(v); return rc; }, "1800"},
    };
    // The table is built once, on the first call, and later calls return the same vector, so
    // references to its rows stay valid until static objects are destroyed. The lambdas capture
    // nothing and can be run repeatedly. They record outputs before returning rc without testing
    // it, so a failed call still leaves its outputs in the text; this is why outputs are preset.
    // New rows should use values that show a wrong type: 4000000000 read as a signed 32-bit int
    // would print -294967296, and 200 read as a signed char would print -56. Two outputs need two
    // reply values and two tokens, in the same order.
    return rows;
}

}  // namespace proxytest
