// FRUData: small fixed records assembled from packets of one container: the
// DIMM size and information, the E-cache module records, the CPU board
// record, the rated processor speeds and the expander SRAM record. Bytes are
// copied as stored, so multi-byte values keep the SEEPROM's byte order; the
// service does not interpret them.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FRUData.h"
#include "MsgLib.h"

namespace {

constexpr const char* kSource = "FRUData";
constexpr int kDCPUECacheSeeproms = 4;  // E-cache modules of a slot-1 CPU board

// A packet a query reads: where it lies, how its tag is compared, and the
// length of the buffer its payload is read into.
struct PacketSpec {
    const char* name;          // as the failure message names it
    unsigned sectionKind;      // 1 protected, 0 unprotected
    const char* segment;
    unsigned long long tag;    // left-justified
    unsigned tagBytes;
    unsigned bufferLen;
};

constexpr PacketSpec kManR{"ManR", 1, "ZQ", 0xF80010B700000000ULL, 4, 183};
constexpr PacketSpec kDimmR{"DIMM_R", 1, "ZQ", 0xF001040000000000ULL, 3, 4};
constexpr PacketSpec kDimmPrivate{"DIMM_Private768_2", 1, "SP", 0xF800230000000000ULL, 4, 768};
constexpr PacketSpec kEcacheR{"EcacheR", 1, "ZQ", 0xF000830000000000ULL, 3, 131};
constexpr PacketSpec kEcacheMode{"Ecache_Mode", 1, "ZQ", 0x0900000000000000ULL, 1, 1};
constexpr PacketSpec kEcacheModuleIDR{"Ecache_Module_IDR", 1, "ZQ", 0xF000D40000000000ULL, 3, 212};
constexpr PacketSpec kBoardParameter{"TWQ_BoardParameterR", 1, "ZQ", 0xF0021E0000000000ULL, 3, 30};
constexpr PacketSpec kCPUSpeed{"CPUSpeedR", 0, "ID", 0xF000280000000000ULL, 3, 40};
// The speed record may be stored under a second tag.
constexpr unsigned long long kCPUSpeedAltTag = 0xF000A80000000000ULL;

static_assert(kManR.bufferLen == MAN_REC_PAYLOAD_LEN);
static_assert(kBoardParameter.bufferLen >= 2 && kEcacheModuleIDR.bufferLen >= 64 && kDimmPrivate.bufferLen > 106);
static_assert(kCPUSpeed.bufferLen == sizeof(ProcessorRatedSpeed_t));

// A payload buffer of the packet's length, zero-filled, allocated without
// throwing; an allocation failure is logged naming the query and thrown as
// the int value of MEM_ALLOC_FAILED.
std::unique_ptr<unsigned char[]> packetBuffer(const PacketSpec& want, const char* method) {
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[want.bufferLen]());
    if (!p) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, std::string("FRUData :: ") + method);
        throw static_cast<int>(MEM_ALLOC_FAILED);
    }
    return p;
}

int lookup(const FRUData& data, unsigned containerInfo, const PacketSpec& want, unsigned long long tag,
           unsigned char* buffer) {
    return data.GetSeepromPacket(containerInfo, want.sectionKind, want.segment, tag, want.tagBytes, want.bufferLen,
                                 buffer);
}

void logLookupFailure(const PacketSpec& want, const char* packetName, unsigned containerInfo) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_GET_PACKET_FAILED, want.segment, packetName,
            ContainerNum::buildFRUTextString(containerInfo));
}

// Reads one packet of the query into `buffer`; a failure is logged under
// `packetName` and its result returned.
int readPacket(const FRUData& data, unsigned containerInfo, const PacketSpec& want, const char* method,
               std::unique_ptr<unsigned char[]>& buffer, const char* packetName = nullptr) {
    buffer = packetBuffer(want, method);
    int rc = lookup(data, containerInfo, want, want.tag, buffer.get());
    if (rc != 0) logLookupFailure(want, packetName ? packetName : want.name, containerInfo);
    return rc;
}

unsigned word(ContainerType_t type, int instance, int subUnit) {
    return ContainerNum::getContainerNumInfo(type, instance, subUnit);
}

// The E-cache module record of either processor board kind.
int eCacheInfo(const FRUData& data, unsigned containerInfo, const char* method, ecache_info& info) {
    std::unique_ptr<unsigned char[]> buffer;
    if (int rc = readPacket(data, containerInfo, kEcacheR, method, buffer)) return rc;
    std::memcpy(info.ecache, buffer.get(), sizeof info.ecache);
    if (int rc = readPacket(data, containerInfo, kEcacheMode, method, buffer)) return rc;
    info.mode = buffer[0];
    if (int rc = readPacket(data, containerInfo, kEcacheModuleIDR, method, buffer)) return rc;
    std::memcpy(info.module_id, buffer.get() + offsetof(ecache_info, module_id), sizeof info.module_id);
    return 0;
}

// The CPU board record of either board kind; `parameterName` is how the
// failure message names the board parameter packet.
int cpuInfo(const FRUData& data, unsigned containerInfo, const char* method, const char* parameterName,
            cpu_info& info) {
    std::unique_ptr<unsigned char[]> buffer;
    if (int rc = readPacket(data, containerInfo, kManR, method, buffer)) return rc;
    std::memcpy(info.serial_number, buffer.get() + offsetof(man_rec, serial_number), sizeof info.serial_number);
    if (int rc = readPacket(data, containerInfo, kBoardParameter, method, buffer, parameterName)) return rc;
    std::memcpy(info.board_parameter, buffer.get(), sizeof info.board_parameter);
    return 0;
}

}  // namespace

int FRUData::getDIMMSize(hux::ExpNum exp, hux::HUX_Dimm dimm, std::uint16_t& size) const {
    if (int rc = checkUnit("getDIMMSize", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getDIMMSize", "DIMM", dimm, hux::MAX_DIMM)) return rc;
    const unsigned ci = word(CT_DIMM, exp, dimm);
    std::unique_ptr<unsigned char[]> buffer;
    if (int rc = readPacket(*this, ci, kDimmR, "getDIMMSize", buffer)) return rc;
    std::memcpy(&size, buffer.get(), sizeof size);
    return 0;
}

int FRUData::getDIMMInfo(hux::ExpNum exp, hux::HUX_Dimm dimm, dimm_info& info) const {
    if (int rc = checkUnit("getDIMMInfo", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getDIMMInfo", "DIMM", dimm, hux::MAX_DIMM)) return rc;
    const unsigned ci = word(CT_DIMM, exp, dimm);
    std::unique_ptr<unsigned char[]> buffer;
    if (int rc = readPacket(*this, ci, kDimmPrivate, "getDIMMInfo", buffer)) return rc;
    static constexpr unsigned kFrom[sizeof info.data] = {1, 3, 4, 5, 6, 12, 17, 31, 105, 106};
    for (unsigned i = 0; i < sizeof info.data; ++i) info.data[i] = buffer[kFrom[i]];
    return 0;
}

int FRUData::getCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) const {
    if (int rc = checkUnit("getCPUECacheInfo", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getCPUECacheInfo", "SEEPROM", seeprom, hux::MAX_SEEPR)) return rc;
    return eCacheInfo(*this, word(CT_CPU_ECACHE, exp, seeprom), "getCPUECacheInfo", info);
}

int FRUData::getDCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) const {
    if (int rc = checkUnit("getDCPUECacheInfo", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getDCPUECacheInfo", "SEEPROM", seeprom, kDCPUECacheSeeproms)) return rc;
    return eCacheInfo(*this, word(CT_DCPU_ECACHE, exp, seeprom), "getDCPUECacheInfo", info);
}

int FRUData::getCPUInfo(hux::ExpNum exp, cpu_info& info) const {
    if (int rc = checkUnit("getCPUInfo", "expander", exp, hux::MAX_EXP)) return rc;
    return cpuInfo(*this, word(CT_CPU_BOARD, exp, 0), "getCPUInfo", "TWQ_BoardParameterR", info);
}

int FRUData::getDCPUInfo(hux::ExpNum exp, cpu_info& info) const {
    if (int rc = checkUnit("getDCPUInfo", "expander", exp, hux::MAX_EXP)) return rc;
    // The message of this query spells the packet's name its own way.
    return cpuInfo(*this, word(CT_DCPU_BOARD, exp, 0), "getDCPUInfo", "TWQ_BoardParamterR", info);
}

int FRUData::getProcRatedSpeed(hux::ExpNum exp, unsigned slotFlag, ProcessorRatedSpeed_t& speed) const {
    if (int rc = checkUnit("getProcRatedSpeed", "expander", exp, hux::MAX_EXP)) return rc;
    const unsigned ci = word(slotFlag == 0 ? CT_CPU_BOARD : CT_DCPU_BOARD, exp, 0);
    std::unique_ptr<unsigned char[]> buffer = packetBuffer(kCPUSpeed, "getProcRatedSpeed");
    // The second tag is tried, without a message of ours, whatever made the
    // first lookup fail.
    int rc = lookup(*this, ci, kCPUSpeed, kCPUSpeed.tag, buffer.get());
    if (rc != 0) rc = lookup(*this, ci, kCPUSpeed, kCPUSpeedAltTag, buffer.get());
    if (rc != 0) {
        logLookupFailure(kCPUSpeed, kCPUSpeed.name, ci);
        return rc;
    }
    // Four entries of an 8-byte value and a 16-bit value: the record holds
    // the four 16-bit values, then the four 8-byte values.
    const unsigned char* p = buffer.get();
    for (unsigned i = 0; i < 4; ++i) {
        std::memcpy(&speed.rating[i], p + 10 * i + 8, sizeof speed.rating[i]);
        std::memcpy(&speed.value[i], p + 10 * i, sizeof speed.value[i]);
    }
    return 0;
}

int FRUData::getEXBSRAMInfo(hux::ExpNum exp, exb_sram_info& info) const {
    if (int rc = checkUnit("getEXBSRAMInfo", "expander", exp, hux::MAX_EXP)) return rc;
    const unsigned ci = word(CT_EXPANDER_CACHE, exp, 0);
    std::unique_ptr<unsigned char[]> buffer;
    if (int rc = readPacket(*this, ci, kManR, "getEXBSRAMInfo", buffer)) return rc;
    std::memcpy(info.part_number, buffer.get() + offsetof(man_rec, part_number), sizeof info.part_number);
    if (int rc = readPacket(*this, ci, kEcacheR, "getEXBSRAMInfo", buffer)) return rc;
    info.ecache = buffer[2];
    return 0;
}
