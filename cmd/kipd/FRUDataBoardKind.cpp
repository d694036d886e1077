// FRUData: what kind of FRU a SEEPROM describes. The board in each slot of
// an expander and the cassette or optical link card on a slot-1 board are
// told from the short name and the part number of their manufacturing
// record.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FRUData.h"
#include "MsgLib.h"

namespace {

constexpr const char* kSource = "FRUData";

// Where the two fields of the record lie in the manufacturing-record payload.
constexpr unsigned kPartNumberAt = 148;
constexpr unsigned kPartNumberLen = 7;
constexpr unsigned kShortNameAt = 167;
constexpr unsigned kShortNameLen = 16;

// A prefix test that ignores letter case: the record's short name matches
// when its first n characters are the constant's n characters.
bool shortNameIs(const unsigned char* payload, const std::string& constant) {
    if (constant.size() > kShortNameLen) return false;
    for (std::size_t i = 0; i < constant.size(); ++i) {
        const unsigned char a = payload[kShortNameAt + i];
        const unsigned char b = static_cast<unsigned char>(constant[i]);
        auto lower = [](unsigned char ch) { return (ch >= 'A' && ch <= 'Z') ? ch + ('a' - 'A') : ch; };
        if (lower(a) != lower(b)) return false;
    }
    return true;
}

// One test of a detection table: a short name or a part number, the kind it
// gives and the trace text logged when it holds.
struct KindTest {
    const std::string* shortName;  // null: a part-number test
    const char* partNumber;        // seven characters, compared byte for byte
    int kind;
    const char* trace;
};

bool holds(const KindTest& t, const unsigned char* payload) {
    if (t.shortName) return shortNameIs(payload, *t.shortName);
    return std::memcmp(payload + kPartNumberAt, t.partNumber, kPartNumberLen) == 0;
}

// The manufacturing-record payload of a container into a buffer allocated
// without throwing (an allocation failure is logged with `routine` and
// thrown as MEM_ALLOC_FAILED).
std::unique_ptr<unsigned char[]> payloadBuffer(const char* routine) {
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[MAN_REC_PAYLOAD_LEN]());
    if (!p) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, routine);
        throw static_cast<int>(MEM_ALLOC_FAILED);
    }
    return p;
}

int readManRecPayload(const FRUData& data, unsigned containerInfo, unsigned char* payload) {
    return data.GetSeepromPacket(containerInfo, 1, "ZQ", FRUData::MAN_REC_TAG, FRUData::MAN_REC_TAG_BYTES,
                                 MAN_REC_PAYLOAD_LEN, payload);
}

// Reads the board's record and runs the tests in order; the first that holds
// decides. No test holding is an unknown board, and the kind is left alone.
template <std::size_t N>
int detectBoard(const FRUData& data, ContainerType_t type, hux::ExpNum exp, const KindTest (&tests)[N],
                const char* routine, qmzl1bt_t& kind) {
    const unsigned containerInfo = ContainerNum::getContainerNumInfo(type, exp, 0);
    std::unique_ptr<unsigned char[]> payload = payloadBuffer(routine);
    if (int rc = readManRecPayload(data, containerInfo, payload.get())) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_GET_PACKET_FAILED, "ZQ", "ManR",
                ContainerNum::buildFRUTextString(containerInfo));
        return rc;
    }
    for (const KindTest& t : tests) {
        if (!holds(t, payload.get())) continue;
        MSG_LOG(kSource, MSG_TRACE, 0, t.trace);
        kind = static_cast<qmzl1bt_t>(t.kind);
        return 0;
    }
    MSG_LOG(kSource, MSG_ERROR, KIPD_UNKNOWN_FRU_TYPE, ContainerNum::buildFRUTextString(containerInfo));
    return KIPD_UNKNOWN_FRU_TYPE;
}

}  // namespace

int FRUData::getSlot0Type(hux::ExpNum exp, qmzl1bt_t& kind) const {
    if (int rc = checkUnit("getSlot0Type", "expander", exp, hux::MAX_EXP)) return rc;
    static const KindTest tests[] = {
        {&FRU_SHORT_NAME_CPU, nullptr, COMP_CPU_BOARD, "It's a cpu board"},
        {nullptr, "7310452", COMP_CPU_BOARD, "Its a cpu board"},
        {nullptr, "7310458", COMP_CPU_BOARD, "Its a kestrel+ cpu board"},
    };
    return detectBoard(*this, CT_CPU_BOARD, exp, tests, "FRUData :: getSlot0Type", kind);
}

// Every slot-1 board kind keeps its record in the same board SEEPROM, read
// here as the HPCI board's container. "HPCIX" is tested before its prefix
// "HPCI"; the SPCI board has no short-name test.
int FRUData::getSlot1Type(hux::ExpNum exp, qmzl1bt_t& kind) const {
    if (int rc = checkUnit("getSlot1Type", "expander", exp, hux::MAX_EXP)) return rc;
    static const KindTest tests[] = {
        {&FRU_SHORT_NAME_KCPU, nullptr, COMP_KCPU_BOARD, "It is kcpu board"},
        {nullptr, "7310461", COMP_KCPU_BOARD, "It is kcpu board"},
        {&FRU_SHORT_NAME_HPCIX, nullptr, COMP_HPCIX_BOARD, "It is a hPCIX board"},
        {&FRU_SHORT_NAME_HPCI, nullptr, COMP_HPCI_BOARD, "It is hpci board"},
        {nullptr, "7310462", COMP_HPCI_BOARD, "It is hpci board"},
        {&FRU_SHORT_NAME_ZPCI, nullptr, COMP_ZPCI_BOARD, "It is zpci board"},
        {nullptr, "7310467", COMP_ZPCI_BOARD, "It is zpci board"},
        {nullptr, "7310470", COMP_SPCI_BOARD, "It is spci board"},
    };
    return detectBoard(*this, CT_HPCI_BOARD, exp, tests, "FRUData :: getSlot1Type", kind);
}

int FRUData::getSubFRUType(const HUXComponent& component, hux::HUXComponentType_t& type) const {
    // The container of the cassette or card by its carrier board and its kind.
    ContainerType_t container = CT_INVALID;
    const int carrier = component.getCarrier();
    switch (component.getType()) {
    case COMP_C3V_CASSETTE:
        if (carrier == COMP_HPCI_BOARD) container = CT_HPCI_C3V;
        else if (carrier == COMP_HPCIX_BOARD) container = CT_HPCIX_C3V;
        else if (carrier == COMP_ZPCI_BOARD) container = CT_ZPCI_C3V;
        break;
    case COMP_C5V_CASSETTE:
        if (carrier == COMP_HPCI_BOARD) container = CT_HPCI_C5V;
        else if (carrier == COMP_HPCIX_BOARD) container = CT_HPCIX_C5V;
        else if (carrier == COMP_ZPCI_BOARD) container = CT_ZPCI_C5V;
        break;
    case COMP_OPTLINK:
        if (carrier == COMP_ZPCI_BOARD) container = CT_ZPCI_OPTLINK;
        break;
    default:
        break;
    }
    if (container == CT_INVALID) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_ARG_RECEIVED, "FRUData::getSubFRUType: HUXComponent");
        return INVALID_ARG_RECEIVED;
    }
    // Only the low 8 bits of the number reach the container-info word, so a
    // number out of range would name another expander's cassette.
    if (int rc = checkUnit("getSubFRUType", "expander", component.getNumber(), hux::MAX_EXP)) return rc;

    const unsigned containerInfo =
        ContainerNum::getContainerNumInfo(container, component.getNumber(), component.getSub(0) & 0xFF);
    std::unique_ptr<unsigned char[]> payload = payloadBuffer("FRUData::getSubFRUType");
    if (int rc = readManRecPayload(*this, containerInfo, payload.get())) return rc;

    // The record decides, not the component's own kind. "C3VX" is tested
    // before its prefix "C3V".
    static const KindTest tests[] = {
        {&FRU_SHORT_NAME_C3VX, nullptr, COMP_C3VX_CASSETTE, "It is a C3VX cassette"},
        {&FRU_SHORT_NAME_C3V, nullptr, COMP_C3V_CASSETTE, "It is a C3V cassette"},
        {&FRU_SHORT_NAME_C5V, nullptr, COMP_C5V_CASSETTE, "It is a C5V cassette"},
        {&FRU_SHORT_NAME_PARS, nullptr, COMP_OPTLINK, "It is a PARS cassette"},
    };
    for (const KindTest& t : tests) {
        if (!holds(t, payload.get())) continue;
        MSG_LOG(kSource, MSG_TRACE, 0, t.trace);
        type = static_cast<hux::HUXComponentType_t>(t.kind);
        return 0;
    }
    MSG_LOG(kSource, MSG_NOTICE, KIPD_UNKNOWN_FRU_TYPE, ContainerNum::buildFRUTextString(containerInfo));
    type = COMP_NONE;
    return 0;
}
