// What a domain's start-up firmware leaves in its IOSRAM: the golden domain
// configuration descriptor and the domain signature.
#include <cstring>
#include <memory>
#include <new>

#include "HuxDoors.h"
#include "IosramCommProxy.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

constexpr std::uint32_t GDCD_KEY = 0x47444344;  // "GDCD"
constexpr std::uint32_t DOMD_KEY = 0x444F4D44;  // "DOMD"
constexpr std::uint32_t GDCD_SIZE = 18560;
constexpr std::uint32_t SIGNATURE_OFFSET = 16;

// Where the descriptor keeps what convert_gdcd takes.
constexpr std::size_t GDCD_HEADER = 92;      // three bytes
constexpr std::size_t GDCD_SLOTS = 120;      // 24-byte slot records, 2 per expander
constexpr std::size_t SLOT_RECORD = 24;
constexpr std::size_t SLOT_STATUS = 4;       // the byte taken from a slot record
constexpr std::size_t GDCD_PORTS = 984;      // 120-byte port descriptors, 6 per expander
constexpr std::size_t PORT_RECORD = 120;

constexpr int DOMAINS = 18;

unsigned domain2iosram(int domain) { return IosramCommProxy::objectOf(static_cast<unsigned>(domain)); }

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Only the fields below are written; the rest of the caller's record keeps
// what it held.
void convert_prd(const unsigned char* d, kvx_prd& r) {
    r.prd_id = be16(d + 48);
    r.prd_state = d[52];
    r.prd_kind = d[53];
    for (int i = 0; i < 12; ++i) r.prd_links[i] = d[56 + i];
    r.prd_word_a = be16(d + 68);
    r.prd_word_b = be16(d + 70);
    for (int i = 0; i < 15; ++i) r.prd_lanes[i] = d[72 + i];
    for (int i = 0; i < 8; ++i) r.prd_flags[i] = d[88 + i];
    r.prd_mode = d[96];
    r.prd_ext[0] = d[97];
    r.prd_ext[1] = d[98];
}

void convert_gdcd(const unsigned char* g, kvx_gdcd* out) {
    out->gd_byte0 = g[GDCD_HEADER];
    out->gd_byte1 = g[GDCD_HEADER + 1];
    out->gd_byte2 = g[GDCD_HEADER + 2];
    for (int e = 0; e < KVX_MAX_EXPANDERS; ++e) {
        for (int s = 0; s < KVX_SLOTS_PER_EXPANDER; ++s) {
            const std::size_t at = GDCD_SLOTS + SLOT_RECORD * (KVX_SLOTS_PER_EXPANDER * e + s) + SLOT_STATUS;
            out->slot_stat[e][s].status = g[at];
        }
        for (int p = 0; p < KVX_PORTS_PER_EXPANDER; ++p)
            convert_prd(g + GDCD_PORTS + PORT_RECORD * (KVX_PORTS_PER_EXPANDER * e + p), out->prd[e][p]);
    }
}

// One read of a domain's IOSRAM through a client made for the call.
int readIosram(int domain, std::uint32_t key, std::uint32_t offset, std::uint32_t length, void* buffer) {
    IosramCommProxy iosram(domain2iosram(domain), NOKD_DOOR, nullptr);
    return iosram.read(key, offset, length, buffer);
}

}  // namespace

extern "C" {

int kvx_getDomainPostInfo(int domain, kvx_gdcd* post) {
    const kvx::QueryLimit limit;
    if (post == nullptr) return 0;
    return kvx::guarded([&] {
        // Only the 18 domains have an IOSRAM; the objects past them are
        // other hardware.
        if (domain < 0 || domain >= DOMAINS) return false;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[GDCD_SIZE]);
        if (!buffer || readIosram(domain, GDCD_KEY, 0, GDCD_SIZE, buffer.get()) != 0) return false;
        convert_gdcd(buffer.get(), post);
        return true;
    });
}

int kvx_getDomainSignature(int domain, kvx_sig_state* signature) {
    const kvx::QueryLimit limit;
    if (signature == nullptr) return 0;
    return kvx::guarded([&] {
        if (domain < 0 || domain >= DOMAINS) return false;
        kvx_sig_state read{};
        if (readIosram(domain, DOMD_KEY, SIGNATURE_OFFSET, sizeof read, &read) != 0) return false;
        std::memcpy(signature, &read, sizeof read);
        return true;
    });
}

}  // extern "C"
