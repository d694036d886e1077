// FRUData: the thermal calibration blocks. The centerplane's block is kept
// in each CSB's board SEEPROM, each expander's in its own, 32 bytes at a
// fixed offset outside the container logic. They are read and written
// straight through a board proxy built for the call: no container lock, no
// hardware lock, no checkpoint, in every failover role.
#include <cstdint>
#include <string>

#include "CSBCSRProxy.h"
#include "ExpCSRProxy.h"
#include "FRUData.h"
#include "HuxDoors.h"
#include "MsgLib.h"

namespace {

constexpr const char* kSource = "FRUData";
constexpr unsigned kCSBFirstObject = 593;
constexpr unsigned kExpFirstObject = 595;
constexpr int kBlockLen = sizeof(qmotsn_eeprom_extend_t);

unsigned char* bytesOf(qmotsn_eeprom_extend_t& block) { return reinterpret_cast<unsigned char*>(&block); }
const unsigned char* bytesOf(const qmotsn_eeprom_extend_t& block) {
    return reinterpret_cast<const unsigned char*>(&block);
}

// The board proxy and the texts its failures are logged with.
struct Board {
    const char* proxyText;
    int number;
};

int writeBlock(const L1CSRProxy& proxy, const Board& board, const qmotsn_eeprom_extend_t& block) {
    const int rc = proxy.boardSeepromWrite(THERMCAL_OFFSET, bytesOf(block), kBlockLen);
    if (rc == 0) return 0;
    MSG_LOG(kSource, MSG_ERROR, KIPD_NOKD_CALL_FAILED, board.proxyText, board.number, "]->boardSeepromWrite()", rc);
    return KIPD_NOKD_CALL_FAILED;
}

// Reads the block straight into the caller's record, then checks it: the
// first word is the magic number and the sixteen words (most significant
// byte first) add up to 0 modulo 65536. The bytes read stay in the record
// when a check fails.
int readBlock(const L1CSRProxy& proxy, const Board& board, const char* method, qmotsn_eeprom_extend_t& block) {
    unsigned char* bytes = bytesOf(block);
    const int rc = proxy.boardSeepromRead(THERMCAL_OFFSET, bytes, kBlockLen);
    if (rc != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_NOKD_CALL_FAILED, board.proxyText, board.number, "]->boardSeepromread()",
                rc);
        return KIPD_NOKD_CALL_FAILED;
    }
    auto wordAt = [bytes](int i) { return static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]); };
    const unsigned magic = wordAt(0);
    if (magic != THERMCAL_MAGIC) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_THERMCAL_MAGIC_NUM, method, magic);
        return KIPD_INVALID_THERMCAL_MAGIC_NUM;
    }
    std::uint16_t sum = 0;
    for (int i = 0; i < kBlockLen / 2; ++i) sum = static_cast<std::uint16_t>(sum + wordAt(i));
    if (sum != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_THERMCAL_CHECKSUM, method, static_cast<int>(static_cast<std::int16_t>(sum)));
        return KIPD_INVALID_THERMCAL_CHECKSUM;
    }
    return 0;
}

}  // namespace

// Board numbers are checked first: a proxy built for an object outside its
// class's range throws.
int FRUData::setCPThermcalData(hux::CSBNum csb, const qmotsn_eeprom_extend_t& block) const {
    if (int rc = checkUnit("setCPThermcalData", "CSB", csb, hux::MAX_CSB)) return rc;
    const CSBCSRProxy proxy(kCSBFirstObject + static_cast<unsigned>(csb), NOKD_DOOR);
    return writeBlock(proxy, {"csbCSRProxy[", csb}, block);
}

int FRUData::setEXBThermcalData(hux::ExpNum exp, const qmotsn_eeprom_extend_t& block) const {
    if (int rc = checkUnit("setEXBThermcalData", "expander", exp, hux::MAX_EXP)) return rc;
    const ExpCSRProxy proxy(kExpFirstObject + static_cast<unsigned>(exp), NOKD_DOOR);
    return writeBlock(proxy, {"expCSRProxy[", exp}, block);
}

int FRUData::getCPThermcalData(hux::CSBNum csb, qmotsn_eeprom_extend_t& block) const {
    if (int rc = checkUnit("getCPThermcalData", "CSB", csb, hux::MAX_CSB)) return rc;
    const CSBCSRProxy proxy(kCSBFirstObject + static_cast<unsigned>(csb), NOKD_DOOR);
    return readBlock(proxy, {"csbCSRProxy[", csb}, "getCPThermcalData", block);
}

int FRUData::getEXBThermcalData(hux::ExpNum exp, qmotsn_eeprom_extend_t& block) const {
    if (int rc = checkUnit("getEXBThermcalData", "expander", exp, hux::MAX_EXP)) return rc;
    const ExpCSRProxy proxy(kExpFirstObject + static_cast<unsigned>(exp), NOKD_DOOR);
    return readBlock(proxy, {"expCSRProxy[", exp}, "getEXBThermcalData", block);
}
