// The slot-0 CPU/memory board.
#include "Slot0CSRProxy.h"

#include "ExpanderCall.h"
#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
// The narrowest of the three supply sets: 1 and 3 are both refused with NOSUCHPWRSUPPLY.
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 2; }
}  // namespace

Slot0CSRProxy::Slot0CSRProxy(unsigned id, const char* door) {
    bindProxy(*this, "Slot0CSRProxy", id, id >= 613 && id <= 630, door, BindReport::Errno);
    // Must stay after bindProxy, which throws for ids outside 613 to 630; only then is the
    // subtraction sure not to wrap. Id 613 gives 0 and id 630 gives 17, and onExpander turns 17
    // into 612, the highest id that ExpCSRProxy accepts.
    expNum_ = static_cast<std::uint8_t>(id - 613);
}

Slot0CSRProxy::~Slot0CSRProxy() = default;

int Slot0CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    // Filtered before the level 1 call, so a refused supply costs no door call and changes neither
    // output.
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int Slot0CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int Slot0CSRProxy::readLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer,
                                    int length) const {
    // The seeprom number and offset are not checked here, only the buffer and length. The reply
    // block must have exactly the requested length, or the call returns an error status.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 122, send(seeprom, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot0CSRProxy::writeLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                                     int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    // The length is sent as a value of its own ahead of the bytes, and the same variable sizes the
    // block, so the two always agree.
    return call(*this, 123, send(seeprom, offset, length, inBlock(buffer, length), thread));
}

int Slot0CSRProxy::readDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    // Same layout as readLocalSeeprom, with the DIMM in place of the seeprom number and its own
    // id.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 124, send(dimm, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot0CSRProxy::writeDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 125, send(dimm, offset, length, inBlock(buffer, length), thread));
}

int Slot0CSRProxy::getBoardPowerState(hux::Power supply, hux::OnOff& state) const {
    return call(*this, 102, send(supply, thread), take(out(state)));
}

int Slot0CSRProxy::setBoardPowerState(hux::Power supply, const hux::OnOff state) const {
    // In L3CSRProxy id 103 reads a supply's status, while here it switches power. A number copied
    // between the two classes would compile and ask for something else.
    return call(*this, 103, send(supply, state, thread));
}

int Slot0CSRProxy::powerOffBoard() { return call(*this, 104, send(thread)); }

int Slot0CSRProxy::getBoardVoltage(hux::Power supply, int& voltage) const {
    return call(*this, 105, send(supply, thread), take(out(voltage)));
}

// 106, 107, 119 and 127 send no thread id.
int Slot0CSRProxy::resetBoardConsoleBus() { return call(*this, 106, send()); }

int Slot0CSRProxy::getCacheStatus(hux::ECacheType kind, hux::OkBadUnknown& status) {
    return call(*this, 107, send(kind), take(out(status)));
}

int Slot0CSRProxy::getCPUMargin(hux::Cpu cpu, hux::Margin& margin, int& value) const {
    // The margin is taken before the value, so an error on the value leaves a new margin beside an
    // old value.
    return call(*this, 108, send(cpu, thread), take(out(margin), out(value)));
}

int Slot0CSRProxy::setCPUMargin(hux::Cpu cpu, const hux::Margin margin, int& value) const {
    // Only the CPU and the margin are sent; the value comes back in the reply.
    return call(*this, 109, send(cpu, margin, thread), take(out(value)));
}

int Slot0CSRProxy::getCPUTempData(hux::Cpu cpu, unsigned char& temperature) const {
    return call(*this, 110, send(cpu, thread), take(out(temperature)));
}

// Power is switched per CPU pair, whereas margin, temperature and voltage are read per single CPU,
// so turning one pair off concerns more than one hux::Cpu.
int Slot0CSRProxy::getCPUPowerState(hux::CpuPair pair, hux::OnOff& state) const {
    return call(*this, 111, send(pair, thread), take(out(state)));
}

int Slot0CSRProxy::setCPUPowerState(hux::CpuPair pair, const hux::OnOff state) const {
    return call(*this, 112, send(pair, state, thread));
}

int Slot0CSRProxy::getCPUVoltage(hux::Cpu cpu, int& voltage) const {
    return call(*this, 113, send(cpu, thread), take(out(voltage)));
}

int Slot0CSRProxy::get2p5PowerState(hux::OnOff& state) { return call(*this, 114, send(thread), take(out(state))); }

int Slot0CSRProxy::set2p5PowerState(hux::OnOff state) { return call(*this, 115, send(state, thread)); }

int Slot0CSRProxy::get2p5Voltage(int& voltage) { return call(*this, 116, send(thread), take(out(voltage))); }

int Slot0CSRProxy::get2p5Margin(hux::Margin& margin, int& value) {
    return call(*this, 117, send(thread), take(out(margin), out(value)));
}

int Slot0CSRProxy::set2p5Margin(hux::Margin margin, int& value) {
    // The one 2p5 supply needs no selector, so the margin is the first request value, unlike in
    // setCPUMargin, where the CPU precedes it.
    return call(*this, 118, send(margin, thread), take(out(value)));
}

int Slot0CSRProxy::getCPUNominalVoltage(hux::Cpu cpu, double& voltage) const {
    // The voltage is a double here, but an int in getCPUVoltage. The fetch type follows the
    // output's type, so changing the parameter would also change what is asked of the reply.
    return call(*this, 119, send(cpu), take(out(voltage)));
}

// Id 120, not the 119 of L3CSRProxy::preInit, which on this board reads the nominal CPU voltage.
int Slot0CSRProxy::preInit() { return call(*this, 120, send(thread)); }

int Slot0CSRProxy::postInit() { return call(*this, 121, send(thread)); }

int Slot0CSRProxy::setConversionCycle(hux::CpuPair pair, hux::SampleRate rate) {
    return call(*this, 126, send(pair, rate, thread));
}

int Slot0CSRProxy::getCPUType(qmzp_cpu_type_t& type) { return call(*this, 127, send(), take(out(type))); }

int Slot0CSRProxy::resetSlot0() {
    // The reset goes to the expander's object and not to this board's own binding. For board id
    // 615, expNum_ is 2 and the call is made on expander 597, with a new binding each time.
    return onExpander(expNum_, [](ExpCSRProxy& expander) { return expander.resetSlot0(); });
}

int Slot0CSRProxy::getHKState(hux::OnOff& state) {
    // The state is captured by reference so that the expander's reply lands in the caller's
    // variable, which outlives the temporary proxy.
    return onExpander(expNum_, [&state](ExpCSRProxy& expander) { return expander.getSlot0HK(state); });
}
