// A centerplane support board.
#include "CSBCSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

CSBCSRProxy::CSBCSRProxy(unsigned id, const char* door) {
    // Two ids pass, 593 and 594; any other still reaches bindProxy, with a false test.
    bindProxy(*this, "CSBCSRProxy", id, id == 593 || id == 594, door, BindReport::Errno);
}

CSBCSRProxy::~CSBCSRProxy() = default;

int CSBCSRProxy::setBoardPowerState(hux::BoardPowerSupply_t supply, const hux::OnOff state) {
    return call(*this, 156, send(supply, state, thread));
}

int CSBCSRProxy::getASICVoltage(hux::CSBAsic asic, int& voltage) const {
    return call(*this, 158, send(asic, thread), take(out(voltage)));
}

// The enum type of the argument picks the overload: an EXPAsic ends here with METHOD_NOTDEFINED,
// no daemon call and the voltage left as it was.
int CSBCSRProxy::getASICVoltage(hux::EXPAsic, int&) const { return METHOD_NOTDEFINED; }

// The daemon takes this offset as an int.
int CSBCSRProxy::readLocalSeeprom(unsigned offset, unsigned char* buffer, int length) const {
    // The arguments are checked first, so a rejected buffer or length sends no request.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 154, send(static_cast<int>(offset), length, thread), take(outBlock(buffer, length)));
}

int CSBCSRProxy::writeLocalSeeprom(unsigned offset, const unsigned char* buffer, int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    // The same length is sent as a number and used to size the block, so the two agree.
    return call(*this, 155, send(static_cast<int>(offset), length, inBlock(buffer, length), thread));
}

int CSBCSRProxy::getBoardEngage(hux::YesNo& engaged) { return call(*this, 153, send(thread), take(out(engaged))); }

int CSBCSRProxy::getTempData(hux::Location location, unsigned char& temperature) const {
    return call(*this, 157, send(location, thread), take(out(temperature)));
}
