// The slot-board methods that the carrying expander answers: a temporary
// expander proxy for object 595 + the expander number, always on the
// default NOKD_DOOR whatever door the slot board's proxy was bound to. It is
// destroyed on every way out; a failure to bind it leaves the method as the
// constructor's int exception.
#pragma once

#include <cstdint>

#include "ExpCSRProxy.h"
#include "HuxDoors.h"

namespace proxycall {

template <class F>
int onExpander(std::uint8_t expNum, F&& method) {
    ExpCSRProxy expander(595u + expNum, NOKD_DOOR);
    return method(expander);
}

}  // namespace proxycall
