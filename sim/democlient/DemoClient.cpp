// kipd-demo: a small client of a running kipd. It asks the FRU data service
// (door object 0) for the manufacturing record of every FRU kind and unit,
// prints the records of the FRUs that answer, then walks one container
// through the container service (door object 1): its sections, their
// segments and their packets with the payloads.
//
//   kipd-demo [CONTAINER]    CONTAINER: a FRU text such as FT0 (default)
//
// Exit status: 0 when every call reached the daemon and was answered, 1 when
// a call failed at the door or the daemon answered nothing useful.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "DoorClient.h"
#include "DoorStatus.h"
#include "FRUDataProxy.h"
#include "HuxDoors.h"
#include "MsgIds.h"

namespace {

// The container door's list records, as a client receives them: section and
// segment records of 24 bytes, packet records of 16, host byte order.
namespace container_record {
constexpr unsigned SECTION_SIZE = 24;
constexpr unsigned SECTION_PROTECTION = 16;  // u32: 1 for the protected section
constexpr unsigned SEGMENT_SIZE = 24;
constexpr unsigned SEGMENT_NAME = 8;  // two characters
constexpr unsigned PACKET_SIZE = 16;
constexpr unsigned PACKET_TAG = 8;  // u64, first tag byte most significant
}  // namespace container_record

// Shared by the record queries and the container walk. A total above zero makes main return 1 even
// when records were printed.
int doorFailures = 0;

// Notes a result: door statuses count as failures.
bool reached(int rc, const std::string& what) {
    // A service's own non-zero result still returns true here, because the daemon did answer.
    // Callers therefore test rc separately after this call.
    if (isDoorStatus(rc)) {
        std::printf("  %s: the daemon could not be reached (%s)\n", what.c_str(), doorStatusText(rc));
        ++doorFailures;
        return false;
    }
    return true;
}

// Turns a fixed-width record field, which need not end in a NUL, into printable text. Trailing
// blanks go first, then each remaining unprintable byte becomes a dot: the five bytes 'A', 'B',
// 0x01, ' ', ' ' give "AB.".
std::string text(const char* field, std::size_t n) {
    std::string s(field, strnlen(field, n));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // The cast matters because isprint is defined for unsigned char values and EOF, while a plain
    // char above 0x7f may be negative.
    for (char& c : s)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
    return s;
}

// Takes the bytes in memory order, so the result is the same on a little-endian and a big-endian
// host: stored bytes 00 00 01 00 give 256.
std::uint32_t bigEndian32(std::uint32_t stored) {
    const auto* b = reinterpret_cast<const unsigned char*>(&stored);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

void printRecord(const std::string& fru, const man_rec& r) {
    // The dash stays when gmtime_r cannot convert the time. A timestamp of 0 does convert and
    // prints as 1970-01-01.
    char date[32] = "-";
    std::time_t t = static_cast<std::time_t>(bigEndian32(r.timestamp));
    std::tm tm{};
    if (gmtime_r(&t, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    // The strings returned by text() live until the end of this whole statement, so their c_str()
    // pointers stay valid during the printf.
    std::printf("  %-10s %-16s part %-7s serial %-6s made %s  %s\n", fru.c_str(),
                text(r.short_name, sizeof r.short_name).c_str(), text(r.part_number, sizeof r.part_number).c_str(),
                text(r.serial_number, sizeof r.serial_number).c_str(), date,
                text(r.description, sizeof r.description).c_str());
}

// One FRU kind of the FRU data service: its name, unit count and query.
struct Kind {
    // Printed as the start of the FRU's name, and compared with "SB" to pick the boards whose
    // DIMMs are queried later.
    const char* name;
    int units;
    // Gives the proxy's getters one signature although their unit number types differ; each lambda
    // converts the plain int itself.
    std::function<int(FRUDataProxy&, int, man_rec&)> query;
};

// Works in two passes: first the units of each kind, then 32 DIMMs for each SB that answered. The
// numbers of those boards are appended to cpuBoards, which the second pass reads, so the caller
// should pass it in empty. The returned count includes the DIMMs.
int printManufacturingRecords(FRUDataProxy& proxy, std::vector<int>& cpuBoards) {
    const std::vector<Kind> kinds = {
        {"CP", 1, [](FRUDataProxy& p, int n, man_rec& r) { return p.getCPManRec(hux::CSBNum(n), r); }},
        {"CS", 2, [](FRUDataProxy& p, int n, man_rec& r) { return p.getCSBManRec(hux::CSBNum(n), r); }},
        {"SC", 2, [](FRUDataProxy& p, int n, man_rec& r) { return p.getSCManRec(hux::CSBNum(n), r); }},
        {"SCPER", 2, [](FRUDataProxy& p, int n, man_rec& r) { return p.getSCPerManRec(hux::CSBNum(n), r); }},
        {"FT", 8, [](FRUDataProxy& p, int n, man_rec& r) { return p.getFanTrayManRec(hux::FanTrays(n), r); }},
        {"PS", 6, [](FRUDataProxy& p, int n, man_rec& r) { return p.getPwrSupplyManRec(hux::PsNum(n), r); }},
        {"EX", 18, [](FRUDataProxy& p, int n, man_rec& r) { return p.getEXBManRec(hux::ExpNum(n), r); }},
        {"SB", 18, [](FRUDataProxy& p, int n, man_rec& r) { return p.getCPUManRec(hux::ExpNum(n), r); }},
        {"IO", 18, [](FRUDataProxy& p, int n, man_rec& r) { return p.getHPCIManRec(hux::ExpNum(n), r); }},
    };
    int found = 0;
    std::printf("Manufacturing records of the present FRUs (FRU data service, door object 0):\n");
    for (const Kind& k : kinds) {
        for (int n = 0; n < k.units; ++n) {
            // A fresh zeroed record for each query keeps fields of the previous FRU out of this
            // one's line.
            man_rec record{};
            const std::string fru = std::string(k.name) + std::to_string(n);
            const int rc = k.query(proxy, n, record);
            // A door failure was already printed and counted by reached(). Any other non-zero
            // result means no record for this unit, and it is skipped without a message.
            if (!reached(rc, fru) || rc != 0) continue;
            printRecord(fru, record);
            ++found;
            // Runs after the result check, so the DIMM pass does not ask about boards that gave no
            // record.
            if (std::strcmp(k.name, "SB") == 0) cpuBoards.push_back(n);
        }
    }
    for (int exp : cpuBoards) {
        for (int d = 0; d < 32; ++d) {
            man_rec record{};
            const std::string fru = "SB" + std::to_string(exp) + "/D" + std::to_string(d);
            // Slots D0 to D31 are asked for without knowing which are fitted; those that give no
            // record are passed over like absent units above.
            const int rc = proxy.getDIMMManRec(hux::ExpNum(exp), hux::HUX_Dimm(d), record);
            if (!reached(rc, fru) || rc != 0) continue;
            printRecord(fru, record);
            ++found;
        }
    }
    std::printf("  %d FRUs answered with a record.\n\n", found);
    return found;
}

// Calls of the container service.
class ContainerClient {
public:
    // Keeps a reference, so the DoorClient must outlive this object and must be initialised before
    // the first call. Each method below sets the method number, adds the parameters in order and
    // leaves the exchange to finish().
    explicit ContainerClient(DoorClient& c) : c_(c) {}

    int open(unsigned word, unsigned long long& handle) {
        c_.setMethodID(2);
        c_.setParam(word);
        return finish([&] { return c_.getReturn(handle); });
    }
    // Methods 7, 9 and 15: a list of `recordLen`-byte records.
    int list(unsigned method, unsigned long long handle, int max, unsigned recordLen, std::vector<unsigned char>& out,
             int& count) {
        // The buffer holds the largest answer asked for: two section records of 24 bytes make 48.
        // Its size is also sent as the last parameter and used as the length to read back, so the
        // three must agree.
        out.assign(static_cast<std::size_t>(max) * recordLen, 0);
        c_.setMethodID(method);
        c_.setParam(handle);
        c_.setParam(max);
        c_.setParam(static_cast<unsigned>(out.size()));
        return finish([&] {
            // The record block comes before the count in the reply, so the count is read second,
            // and not at all if the block could not be read.
            int r = c_.getVoidReturn(out.data(), static_cast<long long>(out.size()));
            return r != 0 ? r : c_.getReturn(count);
        });
    }
    // Serves the methods whose output is a single number, here 8 for segments and 14 for packets.
    int count(unsigned method, unsigned long long handle, int& n) {
        c_.setMethodID(method);
        c_.setParam(handle);
        return finish([&] { return c_.getReturn(n); });
    }
    // Leaves out at its full 1024 bytes whatever the payload's size; length tells how many of them
    // belong to the packet.
    int payload(unsigned long long handle, std::vector<unsigned char>& out, int& length) {
        out.assign(FRU_PAYLOAD_MAX, 0);
        c_.setMethodID(18);
        c_.setParam(handle);
        c_.setParam(static_cast<unsigned>(out.size()));
        return finish([&] {
            int r = c_.getVoidReturn(out.data(), static_cast<long long>(out.size()));
            return r != 0 ? r : c_.getReturn(length);
        });
    }

private:
    static constexpr unsigned FRU_PAYLOAD_MAX = 1024;

    // Sends the call and reads the outputs, then the int result.
    int finish(const std::function<int()>& outputs) {
        // A door failure is passed on unchanged, so reached() can recognise it, and no output is
        // read from a reply that never came.
        if (int r = c_.MakeDoorCall(); r != 0) return r;
        // With one value in the reply there are no outputs, just the result. Running outputs()
        // here would take that result for the first output.
        if (c_.getNumReturns() == 1) {  // a refusal before the operation
            int rc = 0;
            return c_.getReturn(rc) == 0 ? rc : DOORERR_BAD_REPLY;
        }
        // Values are read in the order they were sent, so the outputs must be taken before the
        // result behind them. A read that fails becomes DOORERR_BAD_REPLY, which keeps a malformed
        // reply apart from a service result.
        if (outputs() != 0) return DOORERR_BAD_REPLY;
        int rc = 0;
        return c_.getReturn(rc) == 0 ? rc : DOORERR_BAD_REPLY;
    }

    DoorClient& c_;
};

// Copies a value out of the raw record bytes in host order. memcpy is used because a byte offset
// need not be aligned for T; the caller must keep offset + sizeof(T) within the vector.
template <class T>
T field(const std::vector<unsigned char>& records, std::size_t offset) {
    T v{};
    std::memcpy(&v, records.data() + offset, sizeof v);
    return v;
}

// Bytes 0x0c and 0xff give "0c ff", with no blank at either end; n = 0 gives an empty string.
std::string hex(const unsigned char* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

// Returns false when the name is unknown, the container cannot be opened or its sections cannot be
// listed. A failure further down skips just that section, segment or packet, so true can also
// follow a partial listing.
bool walkContainer(const std::string& fruText) {
    unsigned word = 0;
    // FRU texts of the demonstration: two letters and a unit number.
    struct Name {
        const char* prefix;
        ContainerType_t type;
    };
    const Name names[] = {{"FT", CT_FAN_TRAY},   {"PS", CT_POWER_SUPPLY}, {"CS", CT_CSB},
                          {"EX", CT_EXPANDER},   {"SC", CT_SC},           {"SB", CT_CPU_BOARD},
                          {"IO", CT_HPCI_BOARD}, {"CP", CT_CENTERPLANE}};
    bool named = false;
    for (const Name& n : names) {
        const std::size_t len = std::strlen(n.prefix);
        // The prefixes differ, so at most one entry matches. "EX12" selects CT_EXPANDER with unit
        // 12, and a bare "FT" means unit 0 because atoi yields 0 when there are no digits.
        if (fruText.compare(0, len, n.prefix) == 0) {
            word = ContainerNum::getContainerNumInfo(n.type, std::atoi(fruText.c_str() + len), 0);
            named = true;
        }
    }
    if (!named) {
        std::printf("unknown container %s\n", fruText.c_str());
        return false;
    }

    std::printf("Container %s (word 0x%08x, container service, door object 1):\n", fruText.c_str(), word);
    DoorClient door;
    if (door.doorClientInit(KIPD_DOOR, 1) != 0) {
        std::printf("  cannot reach %s\n", KIPD_DOOR);
        ++doorFailures;
        return false;
    }
    ContainerClient c(door);
    unsigned long long container = 0;
    int rc = c.open(word, container);
    if (!reached(rc, "openContainer")) return false;
    // The daemon was reached but refused the container, so this is reported with its result number
    // and not counted as a door failure.
    if (rc != 0) {
        std::printf("  openContainer: result %d\n", rc);
        return false;
    }
    std::vector<unsigned char> sections;
    int numSections = 0;
    rc = c.list(7, container, 2, container_record::SECTION_SIZE, sections, numSections);
    if (!reached(rc, "getSections") || rc != 0) {
        std::printf("  getSections: result %d\n", rc);
        return false;
    }
    for (int s = 0; s < numSections; ++s) {
        // Byte position of this record in the list: the second section (s = 1) starts at byte 24.
        // Its handle is at +0, its offset at +8 and its length at +12.
        const std::size_t so = static_cast<std::size_t>(s) * container_record::SECTION_SIZE;
        const auto sh = field<unsigned long long>(sections, so);
        std::printf("  section %d  handle %016llx  offset %u  length %u  %s\n", s + 1, sh,
                    field<unsigned>(sections, so + 8), field<unsigned>(sections, so + 12),
                    field<unsigned>(sections, so + container_record::SECTION_PROTECTION) ? "protected"
                                                                                         : "unprotected");
        int numSegments = 0;
        // The number of segments is fetched first because list() needs it to size its buffer.
        // Packets are handled the same way below.
        rc = c.count(8, sh, numSegments);
        if (!reached(rc, "getNumSegments") || rc != 0) continue;
        std::vector<unsigned char> segments;
        int got = 0;
        rc = c.list(9, sh, numSegments, container_record::SEGMENT_SIZE, segments, got);
        if (!reached(rc, "getSegments") || rc != 0) continue;
        // Bounded by the count that came with the list, not by the number asked for earlier.
        for (int g = 0; g < got; ++g) {
            const std::size_t go = static_cast<std::size_t>(g) * container_record::SEGMENT_SIZE;
            const auto gh = field<unsigned long long>(segments, go);
            // The precision in %.2s stops printf after the two name characters, which have no
            // terminator of their own.
            std::printf("    segment %.2s  handle %016llx  offset %u  length %u\n",
                        reinterpret_cast<const char*>(segments.data() + go + container_record::SEGMENT_NAME), gh,
                        field<unsigned>(segments, go + 16), field<unsigned>(segments, go + 20));
            int numPackets = 0;
            rc = c.count(14, gh, numPackets);
            if (!reached(rc, "getNumPackets") || rc != 0 || numPackets == 0) continue;
            std::vector<unsigned char> packets;
            int gotPackets = 0;
            rc = c.list(15, gh, numPackets, container_record::PACKET_SIZE, packets, gotPackets);
            if (!reached(rc, "getPackets") || rc != 0) continue;
            for (int p = 0; p < gotPackets; ++p) {
                const std::size_t po = static_cast<std::size_t>(p) * container_record::PACKET_SIZE;
                const auto ph = field<unsigned long long>(packets, po);
                const auto tag = field<unsigned long long>(packets, po + container_record::PACKET_TAG);
                std::vector<unsigned char> payload;
                int length = 0;
                rc = c.payload(ph, payload, length);
                // Unlike the steps above, a non-zero service result does not skip the packet: its
                // line is still printed, with the result in place of the bytes.
                if (!reached(rc, "getPayload")) continue;
                // A payload of 40 bytes prints its first 16 followed by " ..."; one of 16 or fewer
                // prints in full.
                const int shown = length < 16 ? length : 16;
                std::string detail = rc != 0 ? " (result " + std::to_string(rc) + ")"
                                             : ": " + hex(payload.data(), shown) + (length > shown ? " ..." : "");
                std::printf("      packet  tag %016llx  %d payload bytes%s\n", tag, length, detail.c_str());
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string container = argc > 1 ? argv[1] : "FT0";
    FRUDataProxy proxy;
    std::vector<int> cpuBoards;
    const int found = printManufacturingRecords(proxy, cpuBoards);
    // The walk runs even when no FRU gave a record, so one run exercises both door objects before
    // the exit status is decided.
    const bool walked = walkContainer(container);
    if (doorFailures > 0) {
        std::printf("%d calls did not reach kipd\n", doorFailures);
        return 1;
    }
    if (!walked || found == 0) return 1;
    return 0;
}
