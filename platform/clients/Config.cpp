// The device-presence snapshot.
#include "Config.h"

// Returns 0 for present and 1 for absent, the reverse of the stored flag. Numbers out of range
// count as absent.
int Config::getHPCassettePresence(EXBNum e, HPCNum c) const {
    if (e < 0 || e >= EXBS || c < 0 || c >= HPCS) return 1;
    // The slots of one board lie side by side; setPresent() must use the same index formula.
    return hpc_[static_cast<std::size_t>(e * HPCS + c)] ? 0 : 1;
}

int Config::getOptlinkCardPresence(EXBNum e, PARNum c) const {
    if (e < 0 || e >= EXBS || c < 0 || c >= PARS) return 1;
    return par_[static_cast<std::size_t>(e * PARS + c)] ? 0 : 1;
}

namespace {

// Returns false and changes nothing when the index is outside the array.
template <std::size_t N>
bool setAt(std::array<bool, N>& a, int i, bool v) {
    if (i < 0 || static_cast<std::size_t>(i) >= N) return false;
    a[static_cast<std::size_t>(i)] = v;
    return true;
}

}  // namespace

// The second number matters only for HPC and PAR. False means that the position does not exist.
bool Config::setPresent(Kind kind, int first, int second, bool present) {
    switch (kind) {
    case SCB: return setAt(scb_, first, present);
    case SCPB: return setAt(scpb_, first, present);
    case CSB: return setAt(csb_, first, present);
    case EXB: return setAt(exb_, first, present);
    case HPC:
        // Both numbers are checked before they are combined: first 0 with second HPCS would
        // otherwise land on slot 0 of board 1.
        if (first < 0 || first >= EXBS || second < 0 || second >= HPCS) return false;
        return setAt(hpc_, first * HPCS + second, present);
    case PAR:
        if (first < 0 || first >= EXBS || second < 0 || second >= PARS) return false;
        return setAt(par_, first * PARS + second, present);
    case FT: return setAt(ft_, first, present);
    case PS: return setAt(ps_, first, present);
    case S0: return setAt(s0_, first, present);
    case S1: return setAt(s1_, first, present);
    }
    return false;
}

void Config::setAll(bool present) {
    scb_.fill(present);
    scpb_.fill(present);
    csb_.fill(present);
    exb_.fill(present);
    hpc_.fill(present);
    par_.fill(present);
    ft_.fill(present);
    ps_.fill(present);
    s0_.fill(present);
    s1_.fill(present);
}

// Writes one byte, 0 or 1, per flag. The order of the arrays is the wire format, so fromBytes()
// must take them in the same order.
std::vector<std::uint8_t> Config::toBytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(WIRE_SIZE);
    auto put = [&](const auto& a) {
        for (bool b : a) out.push_back(b ? 1 : 0);
    };
    put(scb_), put(scpb_), put(csb_), put(exb_), put(hpc_), put(par_), put(ft_), put(ps_), put(s0_), put(s1_);
    return out;
}

bool Config::fromBytes(const std::uint8_t* bytes, std::size_t length) {
    // Refused before any flag changes. The exact length is what bounds the unchecked index below.
    if (bytes == nullptr || length != WIRE_SIZE) return false;
    std::size_t at = 0;
    auto take = [&](auto& a) {
        // Any non-zero byte counts as present.
        for (auto& b : a) b = bytes[at++] != 0;
    };
    take(scb_), take(scpb_), take(csb_), take(exb_), take(hpc_), take(par_), take(ft_), take(ps_), take(s0_),
        take(s1_);
    return true;
}
