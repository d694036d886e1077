// Level 3: board power, resets and ADC bits; the margin filter of the CSB
// and expander boards, which have supplies 0, 1 and 2.
#include "L3CSRProxy.h"

#include "MsgIds.h"

namespace {
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 1 || supply == 2; }
}  // namespace

L3CSRProxy::~L3CSRProxy() = default;

int L3CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int L3CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}
