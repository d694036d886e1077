// The slot-1 board.
#include "Slot1CSRProxy.h"

#include "ExpanderCall.h"
#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
// Margin supplies run from 0 to 3. Both margin methods ask this before they go to the base class,
// so supply 3 passes and 4 is refused.
bool hasSupply(hux::MarginPower supply) { return supply >= 0 && supply <= 3; }
}  // namespace

// Binds the proxy to its door and works out which expander carries the board. The range test on
// the id is not acted on here; its outcome goes to bindProxy together with the errno report mode.
// The methods below hand call a message number, the values to send in order and the outputs to
// fill, and return its result; only the margin pair and getHKState take another path.
Slot1CSRProxy::Slot1CSRProxy(unsigned id, const char* door) {
    bindProxy(*this, "Slot1CSRProxy", id, id >= 631 && id <= 648, door, BindReport::Errno);
    // Ids 631 to 648 map to expanders 0 to 17, so id 640 gives 9. getHKState depends on this
    // number to reach the carrying expander.
    expNum_ = static_cast<std::uint8_t>(id - 631);
}

Slot1CSRProxy::~Slot1CSRProxy() = default;

// A supply outside the range is turned away before the base class sees it, and margin and value
// then keep what the caller had in them.
int Slot1CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

// Uses the same guard as the getter, so a supply refused for reading is refused for setting too.
// For an accepted supply the base class's result is returned unchanged.
int Slot1CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

// length is used twice, as a value in the request and as the size of the reply block. Both must
// stay the same number, or the bytes asked for would no longer match the room given for them in
// the buffer.
int Slot1CSRProxy::readHPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    // A rejected buffer or length ends the method here, so no message is sent and the buffer is
    // left as it was.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 152, send(prom, offset, length, thread), take(outBlock(buffer, length)));
}

// The data bytes go between their length and the thread id. A write of 16 bytes at offset 32 sends
// prom, 32, 16, the 16 bytes and then the thread id.
int Slot1CSRProxy::writeHPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 153, send(prom, offset, length, inBlock(buffer, length), thread));
}

// Follows the same steps as readHPCISeeprom, but the part is picked by a SeeprNum, so the two
// kinds of selector cannot be mixed up without a cast.
int Slot1CSRProxy::readDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 156, send(seeprom, offset, length, thread), take(outBlock(buffer, length)));
}

// Nothing but the result comes back, so a caller that wants to compare the stored bytes has to
// read them again with readDunlSeeprom.
int Slot1CSRProxy::writeDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 157, send(seeprom, offset, length, inBlock(buffer, length), thread));
}

// Takes the same HpciProm selector as readHPCISeeprom, so the argument alone does not tell which
// eeprom is meant; message 185 in place of 152 does.
int Slot1CSRProxy::readZPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 185, send(prom, offset, length, thread), take(outBlock(buffer, length)));
}

// The parameter list equals that of writeHPCISeeprom, so a mix-up of 186 and 153 would still
// compile and send the data under the wrong message.
int Slot1CSRProxy::writeZPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 186, send(prom, offset, length, inBlock(buffer, length), thread));
}

// ---- board power and supply rails ----

int Slot1CSRProxy::getBoardVoltage(hux::Power supply, int& voltage) const {
    // Only the supply is sent, so the caller cannot choose a unit here; getUnitVoltage takes both.
    return call(*this, 102, send(supply, thread), take(out(voltage)));
}

int Slot1CSRProxy::get1p5UnitVoltage(unsigned char unit, int& voltage) {
    return call(*this, 103, send(unit, thread), take(out(voltage)));
}

int Slot1CSRProxy::get1p5PowerState(hux::OnOff& state) { return call(*this, 104, send(thread), take(out(state))); }

// This pair, 104 and 105, names no unit, whereas the 3p3 and 5p0 pairs each switch or read one
// unit at a time.
int Slot1CSRProxy::set1p5PowerState(hux::OnOff state) const { return call(*this, 105, send(state, thread)); }

int Slot1CSRProxy::get3p3PowerState(unsigned char unit, hux::OnOff& state) {
    return call(*this, 106, send(unit, thread), take(out(state)));
}

int Slot1CSRProxy::set3p3PowerState(unsigned char unit, const hux::OnOff state) {
    // The values have the same types and order as in set5p0PowerState, so the message number alone
    // tells which rail is switched.
    return call(*this, 107, send(unit, state, thread));
}

int Slot1CSRProxy::get5p0PowerState(unsigned char unit, hux::OnOff& state) {
    return call(*this, 108, send(unit, thread), take(out(state)));
}

int Slot1CSRProxy::set5p0PowerState(unsigned char unit, const hux::OnOff state) {
    return call(*this, 109, send(unit, state, thread));
}

int Slot1CSRProxy::get12pPowerState(hux::OnOff& state) { return call(*this, 110, send(thread), take(out(state))); }

int Slot1CSRProxy::set12pPowerState(hux::OnOff state) const { return call(*this, 111, send(state, thread)); }

// Sends no state, because the message itself means off. setBoardPowerState uses a number of its
// own, 113, and passes the wanted state.
int Slot1CSRProxy::powerOffBoard() { return call(*this, 112, send(thread)); }

int Slot1CSRProxy::setBoardPowerState(hux::OnOff state) { return call(*this, 113, send(state, thread)); }

int Slot1CSRProxy::getCurrent(hux::Power supply, unsigned char unit, unsigned& current) {
    return call(*this, 116, send(supply, unit, thread), take(out(current)));
}

// Addresses a supply without naming a unit. The NEW pair, 164 and 165, puts a BoardPowerSupply_t
// unit right after the supply.
int Slot1CSRProxy::setSlot1PowerState(hux::Power supply, hux::OnOff state) const {
    return call(*this, 139, send(supply, state, thread));
}

int Slot1CSRProxy::getSlot1PowerState(hux::Power supply, hux::OnOff& state) const {
    return call(*this, 140, send(supply, thread), take(out(state)));
}

int Slot1CSRProxy::getNEWSlot1PowerState(hux::Power supply, hux::BoardPowerSupply_t unit, hux::OnOff& state) const {
    return call(*this, 164, send(supply, unit, thread), take(out(state)));
}

int Slot1CSRProxy::setNEWSlot1PowerState(hux::Power supply, hux::BoardPowerSupply_t unit, hux::OnOff state) const {
    return call(*this, 165, send(supply, unit, state, thread));
}

int Slot1CSRProxy::getUnitVoltage(hux::BoardPowerSupply_t unit, const hux::Power supply, int& voltage) const {
    // The unit goes before the supply here, the reverse of messages 164 and 165. The parameters
    // are declared in the same order as they are sent, so keep the two in step.
    return call(*this, 190, send(unit, supply, thread), take(out(voltage)));
}

// ---- power-supply monitoring ----

// The unit travels as unsigned; the result comes first and the value only
// with a zero result.
int Slot1CSRProxy::getPSStatus(hux::BoardPowerSupply_t unit, hux::OkBadUnknown& status) const {
    // The status is also received as unsigned and then stored in the enum. With a nonzero result
    // there is no status to take, so callers must test the result before they use it.
    return call(*this, 158, send(as<unsigned>(unit), thread), take(outAs<unsigned>(status)),
                Order::ResultThenValuesIfOk);
}

int Slot1CSRProxy::getPSTemp(hux::BoardPowerSupply_t unit, const int sensor, unsigned char& temperature) const {
    // The sensor number goes as a plain int after the converted unit. The explicit order matters
    // for the same reason as in getPSStatus: on a failure no temperature byte follows the result.
    return call(*this, 159, send(as<unsigned>(unit), sensor, thread), take(out(temperature)),
                Order::ResultThenValuesIfOk);
}

int Slot1CSRProxy::getSlot1PowerCondition(hux::Power supply, unsigned char unit,
                                          hux::OkBadUnknown& condition) const {
    // No Order is given, so call's default applies, unlike in getPSStatus. Copying a line from one
    // to the other needs a look at that last argument.
    return call(*this, 160, send(supply, unit, thread), take(out(condition)));
}

int Slot1CSRProxy::getPSPresence(hux::Power supply, unsigned char unit, hux::YesNo& present) const {
    return call(*this, 161, send(supply, unit, thread), take(out(present)));
}

int Slot1CSRProxy::isPSVoltInRange(hux::Power supply, unsigned char unit, hux::YesNo& inRange) const {
    return call(*this, 162, send(supply, unit, thread), take(out(inRange)));
}

int Slot1CSRProxy::getNEWCPUPowerState(hux::Cpu cpu, hux::BoardPowerSupply_t unit, hux::OnOff& state) const {
    // The unit is handed over as a BoardPowerSupply_t, not turned into unsigned as in getPSStatus
    // and getPSTemp.
    return call(*this, 166, send(cpu, unit, thread), take(out(state)));
}

int Slot1CSRProxy::setNEWCPUPowerState(hux::Cpu cpu, hux::BoardPowerSupply_t unit, const hux::OnOff state) const {
    return call(*this, 167, send(cpu, unit, state, thread));
}

// From here to getCPUCurrent the unit is an unsigned char, while the NEW power-state pair above
// takes a BoardPowerSupply_t for it.
int Slot1CSRProxy::getCPUPowerCondition(hux::Cpu cpu, unsigned char unit, hux::OkBadUnknown& condition) {
    return call(*this, 168, send(cpu, unit, thread), take(out(condition)));
}

int Slot1CSRProxy::getCPUPowerPresence(hux::Cpu cpu, unsigned char unit, hux::YesNo& present) {
    return call(*this, 169, send(cpu, unit, thread), take(out(present)));
}

int Slot1CSRProxy::isCPUVoltInRange(hux::Cpu cpu, unsigned char unit, hux::YesNo& inRange) {
    return call(*this, 170, send(cpu, unit, thread), take(out(inRange)));
}

int Slot1CSRProxy::getCPUCurrent(hux::Cpu cpu, unsigned char unit, unsigned& current) {
    return call(*this, 171, send(cpu, unit, thread), take(out(current)));
}

// ---- temperatures, JTAG, reset and initialisation ----

int Slot1CSRProxy::getAM80ATempData(unsigned char unit, unsigned char& temperature) {
    return call(*this, 115, send(unit, thread), take(out(temperature)));
}

int Slot1CSRProxy::resetIOBoard(hux::ResetType kind) { return call(*this, 117, send(kind, thread)); }

int Slot1CSRProxy::getSelectedJtagRing(hux::JtagRing& ring) { return call(*this, 118, send(thread), take(out(ring))); }

// The chosen ring is not stored in the proxy by this method; getSelectedJtagRing asks for it again
// with message 118.
int Slot1CSRProxy::selectJtagRing(hux::JtagRing ring) const { return call(*this, 119, send(ring, thread)); }

int Slot1CSRProxy::getTempData(hux::Fennec bridge, unsigned char& temperature) const {
    return call(*this, 120, send(bridge, thread), take(out(temperature)));
}

// The type of bridge selects the overload and with it the message: a Fennec goes out as 120, a
// QORBS_t as 121.
int Slot1CSRProxy::getTempData(hux::QORBS_t bridge, unsigned char& temperature) const {
    return call(*this, 121, send(bridge, thread), take(out(temperature)));
}

// Keeps no note that it has run, and postInit does not test for it, so the order of the two calls
// is up to the caller.
int Slot1CSRProxy::preInit() { return call(*this, 147, send(thread)); }

int Slot1CSRProxy::postInit() { return call(*this, 148, send(thread)); }

// ---- processors of the slot-1 CPU board ----

int Slot1CSRProxy::setCPUPowerState(hux::OnOff state) { return call(*this, 134, send(state, thread)); }

// Neither this nor its setter names a processor. Messages 166 and 167 are the ones that take a Cpu
// and a unit.
int Slot1CSRProxy::getCPUPowerState(hux::OnOff& state) { return call(*this, 135, send(thread), take(out(state))); }

int Slot1CSRProxy::getCPUMargin(hux::Cpu cpu, hux::Margin& margin, int& value) const {
    // Two values come back in one reply and are taken in the order listed, margin first and then
    // value. Swapping the two outputs would read each from the other's place.
    return call(*this, 136, send(cpu, thread), take(out(margin), out(value)));
}

// value is purely an output: what the caller had in it is not sent, and only the margin setting
// goes out with the Cpu.
int Slot1CSRProxy::setCPUMargin(hux::Cpu cpu, const hux::Margin margin, int& value) const {
    return call(*this, 137, send(cpu, margin, thread), take(out(value)));
}

int Slot1CSRProxy::getCPUTempData(hux::Cpu cpu, unsigned char& temperature) const {
    return call(*this, 143, send(cpu, thread), take(out(temperature)));
}

int Slot1CSRProxy::getCPUVoltage(hux::Cpu cpu, int& voltage) const {
    return call(*this, 144, send(cpu, thread), take(out(voltage)));
}

int Slot1CSRProxy::getCacheStatus(hux::ECacheType kind, hux::OkBadUnknown& status) const {
    return call(*this, 145, send(kind, thread), take(out(status)));
}

// 146 and 189 send no thread id.
int Slot1CSRProxy::getCPUNominalVoltage(hux::Cpu cpu, double& voltage) const {
    // The nominal voltage is taken as a double, while getCPUVoltage reads an int. The output type
    // sets how the reply is read, so the two must not share a variable type by habit.
    return call(*this, 146, send(cpu), take(out(voltage)));
}

int Slot1CSRProxy::setConversionCycle(hux::Cpu cpu, hux::SampleRate rate) {
    return call(*this, 188, send(cpu, rate, thread));
}

// The empty send() means no values go with the request, so the caller cannot ask about one
// particular Cpu.
int Slot1CSRProxy::getCPUType(qmzp_cpu_type_t& type) { return call(*this, 189, send(), take(out(type))); }

// ---- PCI bridge chips ----

int Slot1CSRProxy::getFennecPresence(hux::PciType type, const hux::Fennec bridge, hux::YesNo& present) const {
    return call(*this, 122, send(type, bridge, thread), take(out(present)));
}

int Slot1CSRProxy::setFennecPresence(hux::PciType type, const hux::Fennec bridge, hux::YesNo present) const {
    return call(*this, 123, send(type, bridge, present, thread));
}

// The request carries no frequency, so the caller cannot pick one; getEPCIFrequency reads the
// current value for the same bridge.
int Slot1CSRProxy::forceEPCIFrequency(hux::Fennec bridge) { return call(*this, 124, send(bridge, thread)); }

int Slot1CSRProxy::getEPCIFrequency(hux::Fennec bridge, hux::Frequency& frequency) {
    return call(*this, 125, send(bridge, thread), take(out(frequency)));
}

int Slot1CSRProxy::resetPCIFennec(hux::PciType type, const hux::Fennec bridge) const {
    return call(*this, 126, send(type, bridge, thread));
}

// ---- PCI slots and hot plug; the slot records move as raw bytes ----

int Slot1CSRProxy::getPCIStatus(hux::Slot slot, pci_getslot_t& status) const {
    // The reply is copied straight over the caller's record, sizeof status bytes long. A change to
    // the layout or size of pci_getslot_t therefore changes the message as well.
    return call(*this, 127, send(slot, thread), take(outBlock(&status, sizeof status)));
}

// The record's bytes as they lie in memory, with no length before them.
int Slot1CSRProxy::setPCIStatus(hux::Slot slot, const pci_setslot_t control) const {
    return call(*this, 128, send(slot, inBlock(&control, sizeof control), thread));
}

// Makes one request and fills one event record. A caller that wants to follow a slot over time has
// to call it repeatedly.
int Slot1CSRProxy::pollPCIEvent(hux::Slot slot, pci_slotevent_t& event) const {
    return call(*this, 129, send(slot, thread), take(outBlock(&event, sizeof event)));
}

int Slot1CSRProxy::connectSlot(hux::Slot slot) const { return call(*this, 130, send(slot, thread)); }

int Slot1CSRProxy::disconnectSlot(hux::Slot slot) const { return call(*this, 131, send(slot, thread)); }

// Moves a single byte, so there is no length to send and no block check as in the eeprom methods.
int Slot1CSRProxy::readHPC(hux::Slot slot, const unsigned offset, unsigned char& value) {
    return call(*this, 154, send(slot, offset, thread), take(out(value)));
}

int Slot1CSRProxy::writeHPC(hux::Slot slot, const unsigned offset, const unsigned char value) {
    return call(*this, 155, send(slot, offset, value, thread));
}

// The slot is an unsigned char in the LED and slot-status calls, not the hux::Slot used by the
// hot-plug calls above.
int Slot1CSRProxy::getSlotLEDState(unsigned char slot, hux::LedType led, hux::OnOff& state) {
    return call(*this, 181, send(slot, led, thread), take(out(state)));
}

int Slot1CSRProxy::setSlotLEDState(unsigned char slot, hux::LedType led, hux::OnOff state) {
    return call(*this, 182, send(slot, led, state, thread));
}

// state is an input here: the caller names a condition and value answers yes or no whether the
// slot is in it. Asking about three conditions takes three calls.
int Slot1CSRProxy::getSlotStatus(unsigned char slot, hux::SlotState state, hux::YesNo& value) {
    return call(*this, 183, send(slot, state, thread), take(out(value)));
}

// ---- cassettes, adapters, disk and the ZIBO interface board's slots ----

int Slot1CSRProxy::getZIBOSlotPowerState(unsigned char slot, hux::OnOff& state) {
    return call(*this, 141, send(slot, thread), take(out(state)));
}

int Slot1CSRProxy::setZIBOSlotPowerState(unsigned char slot, hux::OnOff state) {
    return call(*this, 142, send(slot, state, thread));
}

int Slot1CSRProxy::getCassetteStatus(hux::Slot slot, hux::YesNo& present) {
    return call(*this, 149, send(slot, thread), take(out(present)));
}

int Slot1CSRProxy::getAdapterStatus(hux::Slot slot, hux::YesNo& present) {
    return call(*this, 150, send(slot, thread), take(out(present)));
}

int Slot1CSRProxy::powerOnDisk() { return call(*this, 151, send(thread)); }

// ---- the ZPCI board and its optical links ----

int Slot1CSRProxy::getZPCIPowerState(hux::Power supply, unsigned char unit, hux::OnOff& state) const {
    return call(*this, 172, send(supply, unit, thread), take(out(state)));
}

int Slot1CSRProxy::setZPCIPowerState(hux::Power supply, unsigned char unit, hux::OnOff state) const {
    return call(*this, 173, send(supply, unit, state, thread));
}

int Slot1CSRProxy::getOptlinkVoltage(hux::Optlink card, hux::Power supply, int& voltage) {
    // The card goes first and the supply second; the optical-link calls below also start with the
    // card.
    return call(*this, 174, send(card, supply, thread), take(out(voltage)));
}

int Slot1CSRProxy::getOpticalChState(hux::Optlink card, hux::Channel channel, hux::OkBadUnknown& state) {
    return call(*this, 175, send(card, channel, thread), take(out(state)));
}

int Slot1CSRProxy::setOpticalChState(hux::Optlink card, hux::Channel channel, hux::OkBadUnknown state) {
    return call(*this, 176, send(card, channel, state, thread));
}

// The LED is given by number on a card, whereas getSlotLEDState picks it by LedType on a slot.
int Slot1CSRProxy::getLinkLEDState(hux::Optlink card, unsigned char led, hux::OnOff& state) {
    return call(*this, 177, send(card, led, thread), take(out(state)));
}

int Slot1CSRProxy::setLinkLEDState(hux::Optlink card, unsigned char led, hux::OnOff state) {
    return call(*this, 178, send(card, led, state, thread));
}

// Asks about the card as a whole and so sends no channel; getOpticalChState is the one that looks
// at a single channel.
int Slot1CSRProxy::getXmitterState(hux::Optlink card, hux::OkBadUnknown& state) {
    return call(*this, 179, send(card, thread), take(out(state)));
}

int Slot1CSRProxy::getLASERState(hux::Optlink card, hux::OkBadUnknown& state) {
    return call(*this, 180, send(card, thread), take(out(state)));
}

int Slot1CSRProxy::getZPCITempData(hux::ZpciDevice device, unsigned char& temperature) const {
    return call(*this, 184, send(device, thread), take(out(temperature)));
}

int Slot1CSRProxy::getASICVoltage(hux::ZPCIAsic asic, int& voltage) const {
    return call(*this, 187, send(asic, thread), take(out(voltage)));
}

// ---- answered by the carrying expander ----

int Slot1CSRProxy::getHKState(hux::OnOff& state) {
    // Sends no message of its own but asks the expander that the constructor derived, number 9 for
    // id 640. state is captured by reference, so the expander's answer lands directly in the
    // caller's variable.
    return onExpander(expNum_, [&state](ExpCSRProxy& expander) { return expander.getSlot1HK(state); });
}
