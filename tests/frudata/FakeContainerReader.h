// An in-memory container store for the FRU data tests: containers by
// container-info word, each with sections, segments and packets, served
// through the container read operations with the store's record layouts.
// Any operation can be made to fail with a chosen result, or to throw.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerReader.h"
#include "FRUDataTypes.h"
#include "MsgIds.h"

// Test code fills the store with nested containers and reads them back top-down: opening a
// container yields a handle, each listing call returns records carrying the handles one level
// deeper, and a packet handle finally fetches its payload. A handle is pure position, with 1-based
// container, section, segment and packet numbers packed into one 64-bit word, so nothing is
// allocated or closed. The public operations share one mutex and check for an injected failure
// before they look at the handle. Two free functions at the end build a ready-made payload and
// container.
struct FakePacket {
    unsigned long long tag = 0;   // as a packet record carries it
    std::vector<unsigned char> payload;
};

struct FakeSegment {
    std::string name;             // two characters
    std::vector<FakePacket> packets;
};

struct FakeSection {
    unsigned protection = 0;
    std::vector<FakeSegment> segments;
};

struct FakeContainer {
    std::vector<FakeSection> sections;
};

class FakeContainerReader : public ContainerReader {
public:
    // Operation names for failure injection.
    static constexpr const char* OPEN = "openContainer";
    static constexpr const char* NUM_SECTIONS = "getNumSections";
    static constexpr const char* SECTIONS = "getSections";
    static constexpr const char* NUM_SEGMENTS = "getNumSegments";
    static constexpr const char* SEGMENTS = "getSegments";
    static constexpr const char* NUM_PACKETS = "getNumPackets";
    static constexpr const char* PACKETS = "getPackets";
    static constexpr const char* PAYLOAD = "getPayload";

    // Adding under a word already present replaces that container. Add containers before opening
    // any: a handle encodes the rank in the ordered map, so with words 5 and 9 stored, word 9 has
    // rank 2, and adding word 3 later makes that same handle resolve to word 5.
    void add(unsigned containerInfo, FakeContainer c) {
        std::lock_guard<std::mutex> l(m_);
        containers_[containerInfo] = std::move(c);
    }
    // The next calls of `op` answer `rc` (or throw it when `throwIt`).
    void fail(const std::string& op, int rc, bool throwIt = false) {
        std::lock_guard<std::mutex> l(m_);
        // The entry stays in force until clearFailures() or a later fail() for the same operation
        // replaces it. An rc of 0 without throwIt lets the operation run normally.
        failures_[op] = {rc, throwIt};
    }
    void clearFailures() {
        std::lock_guard<std::mutex> l(m_);
        failures_.clear();
    }
    std::vector<unsigned> opened() const {
        std::lock_guard<std::mutex> l(m_);
        return opened_;
    }
    // Counts openContainer calls only; the other operations do not touch it.
    int calls() const {
        std::lock_guard<std::mutex> l(m_);
        return calls_;
    }

    int openContainer(unsigned ci, unsigned long long& h) override {
        std::lock_guard<std::mutex> l(m_);
        ++calls_;
        // Logged before the failure check and the lookup, so attempts that fail or throw appear
        // too, repeats included.
        opened_.push_back(ci);
        if (int rc = injected(OPEN)) return rc;
        auto it = containers_.find(ci);
        // An unknown word is reported as a failed read, and h keeps its old value.
        if (it == containers_.end()) return KIPD_READ_SEEPROM_FAILED;
        // The +1 keeps 0 free as an invalid number: the first container gets 0x0001000000000000.
        h = static_cast<unsigned long long>(indexOf(ci) + 1) << 48;
        return 0;
    }
    int getNumSections(unsigned long long h, int& n) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(NUM_SECTIONS)) return rc;
        FakeContainer* c = container(h);
        if (!c) return KIPD_INVAL_CACHE_HANDLE;
        n = static_cast<int>(c->sections.size());
        return 0;
    }
    int getSections(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(SECTIONS)) return rc;
        FakeContainer* c = container(h);
        if (!c) return KIPD_INVAL_CACHE_HANDLE;
        const size_t n = c->sections.size();
        // Both limits must hold, the record count and the byte length: two sections need max >= 2
        // and len >= 48. On refusal neither buf nor count is written.
        if (static_cast<unsigned>(max) < n || len < n * 24) return KIPD_BUFFER_TOO_SMALL;
        auto* out = static_cast<unsigned char*>(buf);
        for (size_t i = 0; i < n; ++i) {
            // Zeroed first, so the bytes not filled below read as 0: the handle sits at offset 0
            // and the protection word at 16.
            unsigned char rec[24] = {};
            // The section number has 8 bits, so a container may hold at most 255 sections before
            // the number spills into the container field.
            unsigned long long sh = h | (static_cast<unsigned long long>(i + 1) << 40);
            std::uint32_t prot = c->sections[i].protection;
            std::memcpy(rec, &sh, 8);
            std::memcpy(rec + 16, &prot, 4);
            std::memcpy(out + i * 24, rec, 24);
        }
        count = static_cast<int>(n);
        return 0;
    }
    int getNumSegments(unsigned long long h, int& n) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(NUM_SEGMENTS)) return rc;
        FakeSection* s = section(h);
        if (!s) return KIPD_INVAL_CACHE_HANDLE;
        n = static_cast<int>(s->segments.size());
        return 0;
    }
    int getSegments(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(SEGMENTS)) return rc;
        FakeSection* s = section(h);
        if (!s) return KIPD_INVAL_CACHE_HANDLE;
        const size_t n = s->segments.size();
        if (static_cast<unsigned>(max) < n || len < n * 24) return KIPD_BUFFER_TOO_SMALL;
        auto* out = static_cast<unsigned char*>(buf);
        for (size_t i = 0; i < n; ++i) {
            unsigned char rec[24] = {};
            // The segment number takes bits 24 to 39; bits 16 to 23 stay zero.
            unsigned long long gh = h | (static_cast<unsigned long long>(i + 1) << 24);
            std::memcpy(rec, &gh, 8);
            std::memcpy(rec + 8, s->segments[i].name.data(), 2);
            std::memcpy(out + i * 24, rec, 24);
        }
        count = static_cast<int>(n);
        return 0;
    }
    int getNumPackets(unsigned long long h, int& n) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(NUM_PACKETS)) return rc;
        FakeSegment* g = segment(h);
        if (!g) return KIPD_INVAL_CACHE_HANDLE;
        n = static_cast<int>(g->packets.size());
        return 0;
    }
    int getPackets(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(PACKETS)) return rc;
        FakeSegment* g = segment(h);
        if (!g) return KIPD_INVAL_CACHE_HANDLE;
        const size_t n = g->packets.size();
        if (static_cast<unsigned>(max) < n || len < n * 16) return KIPD_BUFFER_TOO_SMALL;
        auto* out = static_cast<unsigned char*>(buf);
        for (size_t i = 0; i < n; ++i) {
            // Packet numbers fill the low 16 bits. Packet 1 of segment 1 in section 2 of the first
            // container is 0x0001020001000001.
            unsigned long long ph = h | static_cast<unsigned long long>(i + 1);
            std::memcpy(out + i * 16, &ph, 8);
            std::memcpy(out + i * 16 + 8, &g->packets[i].tag, 8);
        }
        count = static_cast<int>(n);
        return 0;
    }
    int getPayload(unsigned long long h, void* buf, unsigned len, int& plen) override {
        std::lock_guard<std::mutex> l(m_);
        if (int rc = injected(PAYLOAD)) return rc;
        // The packet bits do not disturb the segment lookup, which masks out only its own fields,
        // so a packet handle finds its parent segment directly.
        FakeSegment* g = segment(h);
        const size_t p = h & 0xFFFF;
        // A segment handle passed here has packet number 0 and is refused.
        if (!g || p == 0 || p > g->packets.size()) return KIPD_INVAL_CACHE_HANDLE;
        const auto& payload = g->packets[p - 1].payload;
        if (payload.size() > len) return KIPD_BUFFER_TOO_SMALL;
        std::memcpy(buf, payload.data(), payload.size());
        plen = static_cast<int>(payload.size());
        return 0;
    }

private:
    struct Failure {
        int rc;
        bool throwIt;
    };
    // Returns 0 when nothing is set for the operation, so callers simply carry on. A throw raises
    // a plain int, and the caller's lock_guard releases the mutex on the way out.
    int injected(const char* op) {
        auto it = failures_.find(op);
        if (it == failures_.end()) return 0;
        if (it->second.throwIt) throw it->second.rc;
        return it->second.rc;
    }
    // Rank of the word in key order. An absent word yields the map's size, which is why
    // openContainer looks it up first.
    size_t indexOf(unsigned ci) const {
        size_t i = 0;
        for (auto& [k, v] : containers_) {
            if (k == ci) return i;
            ++i;
        }
        return i;
    }
    // The lookup helpers take no lock: callers already hold m_, which is not recursive. The
    // pointer returned should not be used after that lock is released.
    FakeContainer* container(unsigned long long h) {
        size_t idx = (h >> 48) & 0xFFFF;
        if (idx == 0 || idx > containers_.size()) return nullptr;
        auto it = containers_.begin();
        std::advance(it, idx - 1);
        return &it->second;
    }
    // Resolves its parent first, so a bad container number also gives null here, and likewise in
    // segment().
    FakeSection* section(unsigned long long h) {
        FakeContainer* c = container(h);
        size_t s = (h >> 40) & 0xFF;
        if (!c || s == 0 || s > c->sections.size()) return nullptr;
        return &c->sections[s - 1];
    }
    FakeSegment* segment(unsigned long long h) {
        FakeSection* s = section(h);
        size_t g = (h >> 24) & 0xFFFF;
        if (!s || g == 0 || g > s->segments.size()) return nullptr;
        return &s->segments[g - 1];
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex m_;
    std::map<unsigned, FakeContainer> containers_;
    std::map<std::string, Failure> failures_;
    std::vector<unsigned> opened_;
    int calls_ = 0;
};

// A manufacturing-record payload whose every byte tells its position.
inline std::vector<unsigned char> patternPayload(unsigned char seed = 1) {
    std::vector<unsigned char> p(MAN_REC_PAYLOAD_LEN);
    // The cast wraps past 255: with seed 250, byte 6 is 0.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(seed + i);
    return p;
}

// A container holding a manufacturing record where the service looks for it:
// an unprotected section and a protected one with segment "ZQ".
inline FakeContainer manRecContainer(std::vector<unsigned char> payload) {
    FakeContainer c;
    // This segment has no packets, so listing them succeeds with a count of 0.
    c.sections.push_back(FakeSection{0, {FakeSegment{"ID", {}}}});
    c.sections.push_back(FakeSection{1, {FakeSegment{"ZQ", {FakePacket{0xF80010B700000000ULL, std::move(payload)}}}}});
    return c;
}
