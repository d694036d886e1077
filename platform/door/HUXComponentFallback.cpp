// Weak stand-ins for the component descriptor's constructors and door
// marshalling, so the door layer links while the descriptor's own source is
// not in the library. Its strong definitions replace these at link time.
#include <cstdint>

#include "HUXComponent.h"

namespace {
void put32(unsigned char* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
std::int32_t get32(const unsigned char* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}
}  // namespace

__attribute__((weak)) HUXComponent::HUXComponent() {}

__attribute__((weak)) HUXComponent::HUXComponent(int location, int type, int number)
    : location_(location), type_(type), number_(number) {}

// location, type, number, three sub-unit bytes, a pad byte, carrier.
__attribute__((weak)) void HUXComponent::marshal(unsigned char out[WIRE_SIZE]) const {
    put32(out, location_);
    put32(out + 4, type_);
    put32(out + 8, number_);
    for (int i = 0; i < 3; ++i) out[12 + i] = static_cast<unsigned char>(sub_[i]);
    out[15] = 0;
    put32(out + 16, carrier_);
}

__attribute__((weak)) int HUXComponent::unmarshal(const unsigned char in[WIRE_SIZE]) {
    location_ = get32(in);
    type_ = get32(in + 4);
    number_ = get32(in + 8);
    for (int i = 0; i < 3; ++i) sub_[i] = static_cast<std::int8_t>(in[12 + i]);
    carrier_ = get32(in + 16);
    return 0;
}

__attribute__((weak)) bool HUXComponent::operator==(const HUXComponent& o) const {
    return location_ == o.location_ && type_ == o.type_ && number_ == o.number_ && sub_[0] == o.sub_[0] &&
           sub_[1] == o.sub_[1] && sub_[2] == o.sub_[2] && carrier_ == o.carrier_;
}
