// kipd's container door (object 1) as a client calls it: lookups by name and
// the seven updates. Each call returns kipd's result, or a door status when
// the call did not complete (kipd died during it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DoorClient.h"
#include "SeepromRecords.h"

namespace crashsweep {

using Bytes = std::vector<std::uint8_t>;

class ContainerDoorClient {
public:
    ContainerDoorClient();
    bool bound() const { return bound_; }

    // A segment of a container's section (1 or 2) found by name.
    int segment(unsigned word, unsigned section, const std::string& name, segment_t& out);
    int section(unsigned word, unsigned number, section_t& out);
    int segments(unsigned long long section, std::vector<segment_t>& out);
    int packets(unsigned long long segment, std::vector<packet_t>& out);

    int addSegment(unsigned word, unsigned section, const std::string& name, unsigned length, std::uint32_t descriptor);
    int deleteSegment(unsigned word, unsigned section, const std::string& name);
    int writeSegment(unsigned word, unsigned section, const std::string& name, const Bytes& data);
    // `tag` holds the tag's bytes (its length field as the payload needs).
    int appendPacket(unsigned word, unsigned section, const std::string& name, const Bytes& tag, const Bytes& payload);
    int deletePacket(unsigned word, unsigned section, const std::string& name, unsigned index);
    // The same by handle, with no lookups (kipd must have listed the packets).
    int appendPacket(unsigned long long segment, const Bytes& tag, const Bytes& payload);
    int deletePacket(unsigned long long packet);
    int updatePayload(unsigned word, unsigned section, const std::string& name, unsigned index, const Bytes& payload);

private:
    template <class Req, class Rep>
    int call(unsigned method, Req request, Rep reply);
    int packet(unsigned word, unsigned section, const std::string& name, unsigned index, packet_t& out);

    DoorClient client_;
    bool bound_ = false;
};

}  // namespace crashsweep
