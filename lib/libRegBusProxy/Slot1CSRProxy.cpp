// The slot-1 board.
#include "Slot1CSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
bool hasSupply(hux::MarginPower supply) { return supply >= 0 && supply <= 3; }
}  // namespace

Slot1CSRProxy::Slot1CSRProxy(unsigned id, const char* door) {
    bindProxy(*this, "Slot1CSRProxy", id, id >= 631 && id <= 648, door, BindReport::Errno);
    expNum_ = static_cast<std::uint8_t>(id - 631);
}

Slot1CSRProxy::~Slot1CSRProxy() = default;

int Slot1CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int Slot1CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int Slot1CSRProxy::readHPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 152, send(prom, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot1CSRProxy::writeHPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 153, send(prom, offset, length, inBlock(buffer, length), thread));
}

int Slot1CSRProxy::readDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 156, send(seeprom, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot1CSRProxy::writeDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 157, send(seeprom, offset, length, inBlock(buffer, length), thread));
}

int Slot1CSRProxy::readZPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer,
                                   int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 185, send(prom, offset, length, thread), take(outBlock(buffer, length)));
}

int Slot1CSRProxy::writeZPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                                    int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 186, send(prom, offset, length, inBlock(buffer, length), thread));
}
