// The platform's domain display functions: texts of domain states, the
// display record of one domain, and the reading of a domain's signature.
#pragma once

#include <string>

#include "PlatformConfig.h"

// The text of a domain state; a value without a name gives "Unknown state N".
void getDomainStateStr(ShowDomainsState state, std::string& text);

// 0 with both records filled from the domain's configuration service; any
// other result (a domain past 17, a service that does not answer) leaves
// both untouched.
int gatherDomainInfo(unsigned domain, ShowDomainInfo& info, ShowDomainError& error);

// The state a signature records (its byte 0): 0 with `state` written, or
// non-zero for a byte that names no state.
int interpretDomainSignature(const sig_state_t& signature, ShowDomainsState& state);
