// Level 1: the board's own SEEPROM, its LEDs and its supply margins.
#include "L1CSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

L1CSRProxy::~L1CSRProxy() = default;

int L1CSRProxy::boardSeepromRead(unsigned offset, unsigned char* buffer, int length) const {
    // Checked here because the signed length is also sent as a request value; a length of -1
    // returns at once, with the buffer untouched.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 0, send(offset, length, thread), take(outBlock(buffer, length)));
}

int L1CSRProxy::boardSeepromWrite(unsigned offset, const unsigned char* buffer, int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 1, send(offset, length, inBlock(buffer, length), thread));
}

int L1CSRProxy::getLED(hux::LedType led, hux::OnOff& state) const {
    return call(*this, 2, send(led, thread), take(out(state)));
}

int L1CSRProxy::setLED(hux::LedType led, hux::OnOff state) const {
    return call(*this, 3, send(led, state, thread));
}

int L1CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    // The margin is stored as soon as it is fetched. If the value after it cannot be taken, the
    // caller gets an error status with the margin already changed.
    return call(*this, 4, send(supply, thread), take(out(margin), out(value)));
}

int L1CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    // The value is output only: what the caller had in it is not sent.
    return call(*this, 5, send(supply, margin, thread), take(out(value)));
}
