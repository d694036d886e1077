// The slot-0 CPU/memory board.
#include "Slot0CSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 2; }
}  // namespace

Slot0CSRProxy::Slot0CSRProxy(unsigned id, const char* door) {
    bindProxy(*this, "Slot0CSRProxy", id, id >= 613 && id <= 630, door, BindReport::Errno);
    expNum_ = static_cast<std::uint8_t>(id - 613);
}

Slot0CSRProxy::~Slot0CSRProxy() = default;

int Slot0CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int Slot0CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int Slot0CSRProxy::readLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 122, send(seeprom, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot0CSRProxy::writeLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                                     int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 123, send(seeprom, offset, length, inBlock(buffer, length), thread));
}

int Slot0CSRProxy::readDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 124, send(dimm, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot0CSRProxy::writeDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 125, send(dimm, offset, length, inBlock(buffer, length), thread));
}
