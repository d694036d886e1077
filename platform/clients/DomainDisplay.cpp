// The domain display functions.
#include "DomainDisplay.h"

#include <cerrno>

#include "DomainProxy.h"

void getDomainStateStr(ShowDomainsState state, std::string& text) {
    // Indexed by the state's numeric value, so the order must follow the enumeration. A value
    // outside the table is shown with its number, such as "Unknown state 12".
    static const char* const names[SHOW_DOMAINS_STATES] = {
        "Unknown",    "Powered Off", "Keyswitch Standby", "Running POST", "Loading OS",
        "Running OS", "Paused",      "Panicked",          "Exited",
    };
    const int i = static_cast<int>(state);
    if (i >= 0 && i < SHOW_DOMAINS_STATES)
        text = names[i];
    else
        text = "Unknown state " + std::to_string(i);
}

int gatherDomainInfo(unsigned domain, ShowDomainInfo& info, ShowDomainError& error) {
    try {
        DomainProxy proxy(domain);
        return proxy.gatherInfo(info, error);
    } catch (int code) {
        // The DomainProxy constructor throws its error code; it becomes a return value here, and a
        // thrown 0 must not pass for success.
        return code != 0 ? code : EINVAL;
    }
}

int interpretDomainSignature(const sig_state_t& signature, ShowDomainsState& state) {
    const int s = signature.bytes[0];
    // On this return the caller's state is left unchanged.
    if (s >= SHOW_DOMAINS_STATES) return EINVAL;
    state = static_cast<ShowDomainsState>(s);
    return 0;
}
