// The system controller board.
#include "SCCSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 2 || supply == 3; }
}  // namespace

SCCSRProxy::SCCSRProxy(unsigned id, const char* door) {
    bindProxy(*this, "SCCSRProxy", id, id == 591 || id == 592, door, BindReport::Errno);
}

SCCSRProxy::~SCCSRProxy() = default;

int SCCSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int SCCSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int SCCSRProxy::getLocalSysClockFreq(hux::ClockDevice& device, double& frequency) {
    return call(*this, 75, send(thread), take(out(device), out(frequency)));
}

int SCCSRProxy::setLocalSysClockFreq(hux::ClockDevice device, double frequency) const {
    return call(*this, 76, send(device, frequency, thread));
}

int SCCSRProxy::getSCNum(unsigned char& number) {
    return call(*this, 74, send(), take(out(number)));
}

int SCCSRProxy::scPerIDPromRead(unsigned offset, unsigned char* buffer, unsigned length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 93, send(offset, length, thread), take(outBlock(buffer, length)));
}

int SCCSRProxy::scPerIDPromWrite(unsigned offset, const unsigned char* buffer, unsigned length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 94, send(offset, length, inBlock(buffer, length), thread));
}
