// The system controller board.
#include "SCCSRProxy.h"

#include <cstdint>
#include <limits>

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
// Supply 1 is missing and 3 is present, the reverse of the test in L3CSRProxy.cpp, so the two
// cannot be merged.
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 2 || supply == 3; }
}  // namespace

SCCSRProxy::SCCSRProxy(unsigned id, const char* door) {
    // Just two ids are accepted, 591 and 592; any other is thrown back as an int before the door
    // is contacted.
    bindProxy(*this, "SCCSRProxy", id, id == 591 || id == 592, door, BindReport::Errno);
}

SCCSRProxy::~SCCSRProxy() = default;

int SCCSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    // After the filter, the level 1 method sends id 4. Going to L1CSRProxy by name keeps this
    // class's supply set the only one applied and avoids calling this method again.
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int SCCSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int SCCSRProxy::getLocalSysClockFreq(hux::ClockDevice& device, double& frequency) {
    // Two reply values, taken in this order. If the frequency cannot be taken, the device has
    // already been stored although the call returns an error.
    return call(*this, 75, send(thread), take(out(device), out(frequency)));
}

int SCCSRProxy::setLocalSysClockFreq(hux::ClockDevice device, double frequency) const {
    // The frequency goes out as a double, since only enumerations change their type on the way.
    return call(*this, 76, send(device, frequency, thread));
}

int SCCSRProxy::getSCNum(unsigned char& number) {
    // Sends no thread id, unlike most methods of this class, so the request is empty apart from
    // the method id.
    return call(*this, 74, send(), take(out(number)));
}

int SCCSRProxy::scPerIDPromRead(unsigned offset, unsigned char* buffer, unsigned length) const {
    // The length is unsigned here, so the check can only refuse a null buffer with a non-zero
    // length.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 93, send(offset, length, thread), take(outBlock(buffer, length)));
}

int SCCSRProxy::scPerIDPromWrite(unsigned offset, const unsigned char* buffer, unsigned length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 94, send(offset, length, inBlock(buffer, length), thread));
}

// The SC's own LED methods use level 1's ids with the device in front.
int SCCSRProxy::getLED(hux::DeviceType device, const hux::LedType led, hux::OnOff& state) const {
    // L1CSRProxy sends id 2 with the LED alone. The device must come first here; send takes values
    // of any type in any order, so a swap would still compile.
    return call(*this, 2, send(device, led, thread), take(out(state)));
}

int SCCSRProxy::setLED(hux::DeviceType device, const hux::LedType led, const hux::OnOff state) const {
    return call(*this, 3, send(device, led, state, thread));
}

int SCCSRProxy::getTempData(hux::Location location, unsigned char& temperature) const {
    return call(*this, 51, send(location, thread), take(out(temperature)));
}

int SCCSRProxy::getTTYConnect(hux::OnOff& state) { return call(*this, 52, send(thread), take(out(state))); }

int SCCSRProxy::setTTYConnect(hux::OnOff state) const { return call(*this, 53, send(state, thread)); }

int SCCSRProxy::getBoardVoltage(hux::Power supply, int& voltage) const {
    return call(*this, 54, send(supply, thread), take(out(voltage)));
}

int SCCSRProxy::getCurrent(hux::Power supply, const unsigned char unit, unsigned& current) const {
    // The supply goes first, then the unit as an unsigned char. The unit is passed on as given,
    // with no range test on this side.
    return call(*this, 55, send(supply, unit, thread), take(out(current)));
}

int SCCSRProxy::resetSC(hux::ResetType kind) { return call(*this, 61, send(kind, thread)); }

int SCCSRProxy::get1p5UnitVoltage(unsigned char unit, int& voltage) {
    // The voltage is asked for per unit, while the 1p5 power state below has no unit and is read
    // and set as one.
    return call(*this, 62, send(unit, thread), take(out(voltage)));
}

int SCCSRProxy::get1p5PowerState(hux::OnOff& state) { return call(*this, 63, send(thread), take(out(state))); }

int SCCSRProxy::set1p5PowerState(hux::OnOff state) { return call(*this, 64, send(state, thread)); }

int SCCSRProxy::get3p3PowerState(unsigned char unit, hux::OnOff& state) const {
    // The 3p3 and 5p0 power states are kept per unit, so the unit is sent ahead of everything else
    // in both the getters and the setters.
    return call(*this, 65, send(unit, thread), take(out(state)));
}

int SCCSRProxy::set3p3PowerState(unsigned char unit, const hux::OnOff state) const {
    return call(*this, 66, send(unit, state, thread));
}

int SCCSRProxy::get5p0PowerState(unsigned char unit, hux::OnOff& state) const {
    return call(*this, 67, send(unit, thread), take(out(state)));
}

int SCCSRProxy::set5p0PowerState(unsigned char unit, const hux::OnOff state) const {
    return call(*this, 68, send(unit, state, thread));
}

int SCCSRProxy::get12pPowerState(hux::OnOff& state) { return call(*this, 69, send(thread), take(out(state))); }

int SCCSRProxy::set12pPowerState(hux::OnOff state) { return call(*this, 70, send(state, thread)); }

int SCCSRProxy::getAM80ATempData(unsigned char unit, unsigned char& temperature) const {
    return call(*this, 71, send(unit, thread), take(out(temperature)));
}

int SCCSRProxy::powerOffSCBoard() { return call(*this, 72, send(thread)); }

int SCCSRProxy::powerOnSCBoard() { return call(*this, 73, send(thread)); }

// 77 to 84: the SC's own copy of the clock-source registers.
int SCCSRProxy::getInputClockStatus(hux::ClockSrc source, hux::OkBadUnknown& status) {
    // The eight methods follow the order of L2CSRProxy's ids 51 to 58, shifted by 26: 51 becomes
    // 77 and 58 becomes 84. A change to one of the sets usually needs a look at the other.
    return call(*this, 77, send(source, thread), take(out(status)));
}

int SCCSRProxy::getSelectedClockSrc(hux::ClockSrc& source) {
    return call(*this, 78, send(thread), take(out(source)));
}

int SCCSRProxy::getManOverRide(hux::YesNo& value) { return call(*this, 79, send(thread), take(out(value))); }

int SCCSRProxy::setManOverRide(hux::YesNo value) { return call(*this, 80, send(value, thread)); }

int SCCSRProxy::getClockSrc(hux::ClockSrc& source) { return call(*this, 81, send(thread), take(out(source))); }

int SCCSRProxy::setClockSrc(hux::ClockSrc source) { return call(*this, 82, send(source, thread)); }

int SCCSRProxy::getAlarmReset(hux::YesNo& value) { return call(*this, 83, send(thread), take(out(value))); }

int SCCSRProxy::setAlarmReset(hux::YesNo value) { return call(*this, 84, send(value, thread)); }

// The daemon takes the time as a 4-byte block in this host's byte order, with
// no length and no thread id. The value is narrowed to 32 bits explicitly,
// so the four bytes are the value's on any host; a time that does not fit in
// 32 bits, or a missing one, is refused rather than sent cut short.
int SCCSRProxy::nokdstime(const long* time) {
    // The null test must come first, as the other two read through the pointer. With a 64-bit
    // long, 2147483647 passes and 2147483648 is refused; with a 32-bit long the range tests can
    // never fail.
    if (time == nullptr || *time < std::numeric_limits<std::int32_t>::min() ||
        *time > std::numeric_limits<std::int32_t>::max()) {
        return PASSED_WRONG_PARAM;
    }
    const std::int32_t value = static_cast<std::int32_t>(*time);
    // The block holds only a pointer to the local value, which is fine because the call is over
    // before the value goes out of scope.
    return call(*this, 85, send(inBlock(&value, sizeof value)));
}

// The result comes first; the locked value is stored whatever it says.
int SCCSRProxy::isClockPhaseLocked(hux::YesNo& locked) {
    // With a daemon result of 5 and a readable reply, locked is updated and 5 is returned. If the
    // result itself cannot be taken, the method returns that status before it reaches locked.
    return call(*this, 86, send(thread), take(out(locked)), Order::ResultThenValues);
}

int SCCSRProxy::getPerLEDState(hux::LedType led, hux::OnOff& state) {
    // Unlike getLED above, this has its own id and sends no device.
    return call(*this, 87, send(led, thread), take(out(state)));
}

int SCCSRProxy::setPerLEDState(hux::LedType led, hux::OnOff state) {
    return call(*this, 88, send(led, state, thread));
}

int SCCSRProxy::getPerBoardEngage(hux::YesNo& engaged) {
    return call(*this, 89, send(thread), take(out(engaged)));
}

int SCCSRProxy::getPerBoardVoltage(hux::PerPower supply, int& voltage) const {
    // The supply is a hux::PerPower, not the hux::Power of getBoardVoltage, and goes out under id
    // 90 instead of 54.
    return call(*this, 90, send(supply, thread), take(out(voltage)));
}

int SCCSRProxy::getPerBoardPowerState(hux::PerPower supply, hux::OnOff& state) const {
    return call(*this, 91, send(supply, thread), take(out(state)));
}

int SCCSRProxy::setPerBoardPowerState(hux::PerPower supply, const hux::OnOff state) const {
    // The supply precedes the new state on the wire, matching the getter, which sends the supply
    // alone with id 91.
    return call(*this, 92, send(supply, state, thread));
}
