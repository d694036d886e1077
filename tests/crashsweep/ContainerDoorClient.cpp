/*
 * Lets a test read and change container contents through the daemon's door, naming things by
 * container word, section number, segment name and packet index. The daemon works with handles, so
 * a named operation first walks down from OPEN_CONTAINER through the section, segment and packet
 * lists, then sends its request with the handle it found. Handles are not kept between calls, so
 * each named operation repeats the walk. All requests go through the one client_. A result of 0 is
 * success, -1 can mean that a listing lacked the item, and other values come from the door call.
 */
#include "ContainerDoorClient.h"

#include <cstring>

#include "DoorCall.h"
#include "FRUContainer.h"
#include "HuxDoors.h"

namespace crashsweep {

namespace {
using M = FRUContainer::Method;
// Capacity, in entries, of the segment and packet lists. It also bounds the lookups: packet()
// cannot reach an index of 32 or more.
constexpr int MAX_LIST = 32;
}  // namespace

// A failed init does not throw; it leaves bound_ false.
ContainerDoorClient::ContainerDoorClient() { bound_ = client_.doorClientInit(KIPD_DOOR, FRUContainer::OBJ_FRU_CONTAINER) == 0; }

// `request` must set the parameters in the order the method takes them, and `reply` must read the
// outputs in the order they were sent, because the int result is read after them. Both run before
// this returns, so the lambdas can capture locals by reference.
template <class Req, class Rep>
int ContainerDoorClient::call(unsigned method, Req request, Rep reply) {
    return doorCall(client_, method, request, reply);
}

int ContainerDoorClient::section(unsigned word, unsigned number, section_t& out) {
    unsigned long long container = 0;
    if (int rc = call(M::OPEN_CONTAINER, [&] { client_.setParam(word); }, [&] { return client_.getReturn(container); });
        rc != 0)
        return rc;
    section_t sections[2]{};
    int n = 0;
    if (int rc = call(M::GET_SECTIONS,
                      [&] { client_.setParam(container); client_.setParam(2); client_.setParam(unsigned{sizeof sections}); },
                      [&] { int r = client_.getVoidReturn(sections, sizeof sections); return r != 0 ? r : client_.getReturn(n); });
        rc != 0)
        return rc;
    // Section numbers start at 1 and select by position in the reply: with n = 2, number 2 gives
    // sections[1], while 0 and 3 give -1. Testing for 0 first keeps number - 1 from wrapping
    // around.
    if (number < 1 || static_cast<int>(number) > n) return -1;
    out = sections[number - 1];
    return 0;
}

int ContainerDoorClient::segments(unsigned long long sectionHandle, std::vector<segment_t>& out) {
    out.assign(MAX_LIST, segment_t{});
    int n = 0;
    const auto bytes = static_cast<unsigned>(out.size() * sizeof(segment_t));
    if (int rc = call(M::GET_SEGMENTS,
                      [&] { client_.setParam(sectionHandle); client_.setParam(MAX_LIST); client_.setParam(bytes); },
                      [&] { int r = client_.getVoidReturn(out.data(), bytes); return r != 0 ? r : client_.getReturn(n); });
        rc != 0)
        return rc;
    // The list is cut to the reported count, held within 0 to MAX_LIST: -1 gives an empty list and
    // 40 gives 32 entries. When the call fails this is not reached and `out` still holds 32 zeroed
    // entries, so callers must test the result before using the list.
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n > MAX_LIST ? MAX_LIST : n));
    return 0;
}

int ContainerDoorClient::segment(unsigned word, unsigned sectionNumber, const std::string& name, segment_t& out) {
    section_t sec{};
    if (int rc = section(word, sectionNumber, sec); rc != 0) return rc;
    std::vector<segment_t> segs;
    if (int rc = segments(sec.handle, segs); rc != 0) return rc;
    for (const segment_t& s : segs) {
        // Takes exactly two characters, so s.name needs no terminator and a `name` of another
        // length never matches. With duplicate names the first one listed wins.
        if (std::string(s.name, 2) == name) {
            out = s;
            return 0;
        }
    }
    return -1;
}

int ContainerDoorClient::packets(unsigned long long seg, std::vector<packet_t>& out) {
    out.assign(MAX_LIST, packet_t{});
    int n = 0;
    const auto bytes = static_cast<unsigned>(out.size() * sizeof(packet_t));
    if (int rc = call(M::GET_PACKETS, [&] { client_.setParam(seg); client_.setParam(MAX_LIST); client_.setParam(bytes); },
                      [&] { int r = client_.getVoidReturn(out.data(), bytes); return r != 0 ? r : client_.getReturn(n); });
        rc != 0)
        return rc;
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n > MAX_LIST ? MAX_LIST : n));
    return 0;
}

int ContainerDoorClient::packet(unsigned word, unsigned sectionNumber, const std::string& name, unsigned index,
                                packet_t& out) {
    segment_t seg{};
    if (int rc = segment(word, sectionNumber, name, seg); rc != 0) return rc;
    std::vector<packet_t> list;
    if (int rc = packets(seg.handle, list); rc != 0) return rc;
    // Unlike the section number, the index counts from 0.
    if (index >= list.size()) return -1;
    out = list[index];
    return 0;
}

int ContainerDoorClient::addSegment(unsigned word, unsigned sectionNumber, const std::string& name, unsigned length,
                                    std::uint32_t descriptor) {
    section_t sec{};
    if (int rc = section(word, sectionNumber, sec); rc != 0) return rc;
    // kipd adds to a section whose segments it has listed.
    std::vector<segment_t> listed;
    if (int rc = segments(sec.handle, listed); rc != 0) return rc;
    segment_t req{};
    // Copies exactly two bytes: `name` has to supply both, and a longer one is cut.
    std::memcpy(req.name, name.data(), 2);
    req.descriptor = descriptor;
    req.length = length;
    unsigned long long out = 0;
    // The reply overwrites `req` and then fills `out`. Neither is passed on, but both have to be
    // read to get to the int result behind them.
    return call(M::ADD_SEGMENT, [&] { client_.setParam(static_cast<unsigned long long>(sec.handle)); client_.setVoidParam(&req, sizeof req); },
                [&] { int r = client_.getVoidReturn(&req, sizeof req); return r != 0 ? r : client_.getReturn(out); });
}

int ContainerDoorClient::deleteSegment(unsigned word, unsigned sectionNumber, const std::string& name) {
    segment_t seg{};
    if (int rc = segment(word, sectionNumber, name, seg); rc != 0) return rc;
    unsigned long long out = 0;
    return call(M::DELETE_SEGMENT, [&] { client_.setParam(static_cast<unsigned long long>(seg.handle)); },
                [&] { return client_.getReturn(out); });
}

int ContainerDoorClient::writeSegment(unsigned word, unsigned sectionNumber, const std::string& name, const Bytes& data) {
    segment_t seg{};
    if (int rc = segment(word, sectionNumber, name, seg); rc != 0) return rc;
    unsigned long long out = 0;
    const auto n = static_cast<unsigned>(data.size());
    return call(M::WRITE_SEGMENT,
                [&] { client_.setParam(static_cast<unsigned long long>(seg.handle)); client_.setParam(n); client_.setVoidParam(data.data(), n); },
                [&] { return client_.getReturn(out); });
}

int ContainerDoorClient::appendPacket(unsigned word, unsigned sectionNumber, const std::string& name, const Bytes& tag,
                                      const Bytes& payload) {
    segment_t seg{};
    if (int rc = segment(word, sectionNumber, name, seg); rc != 0) return rc;
    // kipd appends behind the packets it has listed.
    std::vector<packet_t> listed;
    if (int rc = packets(seg.handle, listed); rc != 0) return rc;
    return appendPacket(seg.handle, tag, payload);
}

// Does no listing of its own, so a caller that starts from a handle must have called packets() on
// that segment before.
int ContainerDoorClient::appendPacket(unsigned long long seg, const Bytes& tag, const Bytes& payload) {
    packet_t req{};
    // Packs the tag from the top byte down, leaving unused low bytes 0: f8 00 10 becomes
    // 0xf800100000000000. The widening to 64 bits comes before the shift because a shift by 56
    // would be undefined on an int. Tag bytes after the eighth are ignored.
    for (std::size_t i = 0; i < tag.size() && i < 8; ++i) req.tag |= std::uint64_t{tag[i]} << (8 * (7 - i));
    unsigned long long out = 0;
    const auto n = static_cast<unsigned>(payload.size());
    return call(M::APPEND_PACKET,
                [&] { client_.setParam(seg); client_.setVoidParam(&req, sizeof req);
                      client_.setParam(n); client_.setVoidParam(payload.data(), n); },
                [&] { int r = client_.getVoidReturn(&req, sizeof req); return r != 0 ? r : client_.getReturn(out); });
}

// The index is looked up in a new listing on each call, so after a deletion the same number may
// mean another packet.
int ContainerDoorClient::deletePacket(unsigned word, unsigned sectionNumber, const std::string& name, unsigned index) {
    packet_t p{};
    if (int rc = packet(word, sectionNumber, name, index, p); rc != 0) return rc;
    return deletePacket(p.handle);
}

int ContainerDoorClient::deletePacket(unsigned long long packetHandle) {
    unsigned long long out = 0;
    return call(M::DELETE_PACKET, [&] { client_.setParam(packetHandle); }, [&] { return client_.getReturn(out); });
}

int ContainerDoorClient::updatePayload(unsigned word, unsigned sectionNumber, const std::string& name, unsigned index,
                                       const Bytes& payload) {
    packet_t p{};
    if (int rc = packet(word, sectionNumber, name, index, p); rc != 0) return rc;
    unsigned long long out = 0;
    const auto n = static_cast<unsigned>(payload.size());
    // Sends the handle, size and bytes of the payload but no tag, unlike appendPacket.
    return call(M::UPDATE_PAYLOAD,
                [&] { client_.setParam(static_cast<unsigned long long>(p.handle)); client_.setParam(n); client_.setVoidParam(payload.data(), n); },
                [&] { return client_.getReturn(out); });
}

}  // namespace crashsweep
