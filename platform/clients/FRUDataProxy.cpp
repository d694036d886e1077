// The FRU data client. A reply is taken value by value in the order the
// service sends them; an output is copied to the caller only when the whole
// reply was read and its result is 0.
#include "FRUDataProxy.h"

#include <cstring>
#include <type_traits>

#include "HUXComponent.h"
#include "HuxDoors.h"

namespace {

// An input block of a request.
struct InBlock {
    // Marks a raw block among the parameters of request(), which sends it by address and length
    // instead of as a value. It does not own the data, which must stay valid during the request.
    const void* data;
    int length;
};

}  // namespace

// The door name is kept as a pointer, so the string must outlive the proxy. Nothing is bound here;
// a null name selects KIPD_DOOR at the first request.
FRUDataProxy::FRUDataProxy(const char* door, unsigned objectId) : door_(door), binding_(objectId) {}

FRUDataProxy::~FRUDataProxy() = default;

// Sends one request: bind if needed, set the method, add the parameters in argument order and make
// the call. After a return of 0 the reply waits in client(), and the caller must take its values
// in the order sent.
template <class... Params>
int FRUDataProxy::request(unsigned method, const Params&... params) {
    const DoorClient* c = binding_.bind(door_ ? door_ : KIPD_DOOR);
    if (c == nullptr) return DOORERR_CONNECT;
    int rc = c->setMethodID(method);
    // Chooses the door function by the parameter's type at compile time.
    auto put = [c](const auto& p) {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, InBlock>)
            return c->setVoidParam(p.data, p.length);
        else
            return c->setParam(p);
    };
    ((rc = rc == 0 ? put(params) : rc), ...);
    // Once a step has failed, the remaining parameters are skipped and no call is made; the first
    // error is returned.
    return rc == 0 ? c->MakeDoorCall() : rc;
}

// Fetches a manufacturing record by unit number. A negative result or any other non-zero one from
// the service is passed on, and the record is then left as it was.
int FRUDataProxy::manRecCall(unsigned method, int unit, int sub, man_rec& record) {
    // The range test relies on the record methods being numbered in one run from the first to the
    // last of these two.
    if (method < FRUDATA_GET_CP_MANREC || method > FRUDATA_GET_PWR_SUPPLY_MANREC) return DOORERR_INVALID;
    // The method decides how many numbers are sent. For a method that takes one, sub is dropped,
    // which is why the getters below can pass 0 for it.
    const int rc = fruDataManRecArgs(method) == 2 ? request(method, unit, sub) : request(method, unit);
    if (rc != 0) return rc;
    man_rec received{};
    int result = 0;
    // Here the record precedes the result, so the block must be taken even when the result turns
    // out to be an error. getManRec() reads them the other way round.
    if (client().getVoidReturn(&received, sizeof received) != 0 || client().getReturn(result) != 0) return DOORERR_BAD_REPLY;
    if (result == 0) record = received;
    return result;
}

// The getters from here to getPwrSupplyManRec() only pair a method with its numbers; the checks
// and the reply handling are in manRecCall().
int FRUDataProxy::getCPManRec(hux::CSBNum csb, man_rec& record) {
    return manRecCall(FRUDATA_GET_CP_MANREC, csb, 0, record);
}
int FRUDataProxy::getCSBManRec(hux::CSBNum csb, man_rec& record) {
    return manRecCall(FRUDATA_GET_CSB_MANREC, csb, 0, record);
}
int FRUDataProxy::getSCManRec(hux::CSBNum sc, man_rec& record) {
    return manRecCall(FRUDATA_GET_SC_MANREC, sc, 0, record);
}
int FRUDataProxy::getSCPerManRec(hux::CSBNum sc, man_rec& record) {
    return manRecCall(FRUDATA_GET_SCPER_MANREC, sc, 0, record);
}
int FRUDataProxy::getEXBManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_EXB_MANREC, exp, 0, record);
}
int FRUDataProxy::getEXBSRAMManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_EXB_SRAM_MANREC, exp, 0, record);
}
int FRUDataProxy::getCPUManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_CPU_MANREC, exp, 0, record);
}
int FRUDataProxy::getDCPUManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_DCPU_MANREC, exp, 0, record);
}
// The seeprom number goes as the second number, next to the board.
int FRUDataProxy::getCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) {
    return manRecCall(FRUDATA_GET_CPU_ECACHE_MANREC, exp, seeprom, record);
}
int FRUDataProxy::getDCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) {
    return manRecCall(FRUDATA_GET_DCPU_ECACHE_MANREC, exp, seeprom, record);
}
int FRUDataProxy::getDIMMManRec(hux::ExpNum exp, hux::HUX_Dimm dimm, man_rec& record) {
    return manRecCall(FRUDATA_GET_DIMM_MANREC, exp, dimm, record);
}
int FRUDataProxy::getHPCIManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_HPCI_MANREC, exp, 0, record);
}
int FRUDataProxy::getHPCIMezzManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_HPCI_MEZZ_MANREC, exp, 0, record);
}
// Here the second number selects the prom on the board.
int FRUDataProxy::getC3VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) {
    return manRecCall(FRUDATA_GET_C3V_PCI_MANREC, exp, prom, record);
}
int FRUDataProxy::getC5VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) {
    return manRecCall(FRUDATA_GET_C5V_PCI_MANREC, exp, prom, record);
}
int FRUDataProxy::getZPCIManRec(hux::ExpNum exp, man_rec& record) {
    return manRecCall(FRUDATA_GET_ZPCI_MANREC, exp, 0, record);
}
int FRUDataProxy::getZPCIDeviceManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) {
    return manRecCall(FRUDATA_GET_ZPCI_DEVICE_MANREC, exp, prom, record);
}
int FRUDataProxy::getFanTrayManRec(hux::FanTrays ft, man_rec& record) {
    return manRecCall(FRUDATA_GET_FAN_TRAY_MANREC, ft, 0, record);
}
int FRUDataProxy::getPwrSupplyManRec(hux::PsNum ps, man_rec& record) {
    return manRecCall(FRUDATA_GET_PWR_SUPPLY_MANREC, ps, 0, record);
}

// Sends a whole component instead of unit numbers. It does not go through manRecCall(), because
// both the parameters and the order of the reply differ.
int FRUDataProxy::getManRec(const HUXComponent& component, man_rec& record) {
    if (int rc = request(FRUDATA_GET_MANREC, component); rc != 0) return rc;
    // The result comes first; the record follows only a result of 0.
    int result = 0;
    if (client().getReturn(result) != 0) return DOORERR_BAD_REPLY;
    if (result != 0) return result;
    man_rec received{};
    // Taken into a local, so the caller's record stays intact if the block is missing or has
    // another size.
    if (client().getVoidReturn(&received, sizeof received) != 0) return DOORERR_BAD_REPLY;
    record = received;
    return 0;
}

// Reads the kind first and the result second. The kind is handed over only with a result of 0.
int FRUDataProxy::slotTypeCall(unsigned method, int exp, int& kind) {
    if (int rc = request(method, exp); rc != 0) return rc;
    int received = 0;
    int result = 0;
    if (client().getReturn(received) != 0 || client().getReturn(result) != 0) return DOORERR_BAD_REPLY;
    if (result == 0) kind = received;
    return result;
}

int FRUDataProxy::getSlot0Type(hux::ExpNum exp, int& kind) {
    return slotTypeCall(FRUDATA_GET_SLOT0_TYPE, exp, kind);
}
int FRUDataProxy::getSlot1Type(hux::ExpNum exp, int& kind) {
    return slotTypeCall(FRUDATA_GET_SLOT1_TYPE, exp, kind);
}

// Serves the calls that move a plain block in either direction. args says whether b is sent along
// with a, a null in means no input block, and a null out means that the reply holds just a result.
int FRUDataProxy::blockCall(unsigned method, int args, int a, int b, const void* in, int inLen, void* out,
                            int outLen) {
    const InBlock block{in, inLen};
    int rc = 0;
    if (args == 2)
        rc = in ? request(method, a, b, block) : request(method, a, b);
    else
        rc = in ? request(method, a, block) : request(method, a);
    if (rc != 0) return rc;
    // The output is taken into a buffer of our own and copied only after the
    // whole reply was read and its result is 0.
    unsigned char received[64] = {};
    // Every output type used with this call must fit the local buffer; a structure above 64 bytes
    // needs a larger one.
    if (outLen > static_cast<int>(sizeof received)) return DOORERR_INVALID;
    int result = 0;
    // The output block comes before the result, so it has to be taken first.
    if (out && client().getVoidReturn(received, outLen) != 0) return DOORERR_BAD_REPLY;
    if (client().getReturn(result) != 0) return DOORERR_BAD_REPLY;
    if (result == 0 && out) std::memcpy(out, received, static_cast<std::size_t>(outLen));
    return result;
}

// The getters below pass the size of their own output type, so that structure's layout is the
// reply format: changing it means changing the service as well.
int FRUDataProxy::getDIMMSize(hux::ExpNum exp, hux::HUX_Dimm dimm, std::uint16_t& size) {
    return blockCall(FRUDATA_GET_DIMM_SIZE, 2, exp, dimm, nullptr, 0, &size, sizeof size);
}
int FRUDataProxy::getDIMMInfo(hux::ExpNum exp, hux::HUX_Dimm dimm, dimm_info& info) {
    return blockCall(FRUDATA_GET_DIMM_INFO, 2, exp, dimm, nullptr, 0, &info, sizeof info);
}
int FRUDataProxy::getCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) {
    return blockCall(FRUDATA_GET_CPU_ECACHE_INFO, 2, exp, seeprom, nullptr, 0, &info, sizeof info);
}
int FRUDataProxy::getDCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) {
    return blockCall(FRUDATA_GET_DCPU_ECACHE_INFO, 2, exp, seeprom, nullptr, 0, &info, sizeof info);
}
// With args 1 the 0 given for b is not sent.
int FRUDataProxy::getCPUInfo(hux::ExpNum exp, cpu_info& info) {
    return blockCall(FRUDATA_GET_CPU_INFO, 1, exp, 0, nullptr, 0, &info, sizeof info);
}
int FRUDataProxy::getDCPUInfo(hux::ExpNum exp, cpu_info& info) {
    return blockCall(FRUDATA_GET_DCPU_INFO, 1, exp, 0, nullptr, 0, &info, sizeof info);
}
// The slot flag travels as an int in the place of the second number.
int FRUDataProxy::getProcRatedSpeed(hux::ExpNum exp, unsigned slotFlag, ProcessorRatedSpeed_t& speed) {
    return blockCall(FRUDATA_GET_PROC_RATED_SPEED, 2, exp, static_cast<int>(slotFlag), nullptr, 0, &speed,
                     sizeof speed);
}
int FRUDataProxy::getEXBSRAMInfo(hux::ExpNum exp, exb_sram_info& info) {
    return blockCall(FRUDATA_GET_EXB_SRAM_INFO, 1, exp, 0, nullptr, 0, &info, sizeof info);
}

// The block goes to the service as raw bytes after the unit number, and only the result comes
// back.
int FRUDataProxy::setCPThermcalData(hux::CSBNum csb, const qmotsn_eeprom_extend_t& block) {
    return blockCall(FRUDATA_SET_CP_THERMCAL, 1, csb, 0, &block, sizeof block, nullptr, 0);
}
int FRUDataProxy::setEXBThermcalData(hux::ExpNum exp, const qmotsn_eeprom_extend_t& block) {
    return blockCall(FRUDATA_SET_EXB_THERMCAL, 1, exp, 0, &block, sizeof block, nullptr, 0);
}
// Reads back the same structure that setCPThermcalData() sends, this time as the output block.
int FRUDataProxy::getCPThermcalData(hux::CSBNum csb, qmotsn_eeprom_extend_t& block) {
    return blockCall(FRUDATA_GET_CP_THERMCAL, 1, csb, 0, nullptr, 0, &block, sizeof block);
}
int FRUDataProxy::getEXBThermcalData(hux::ExpNum exp, qmotsn_eeprom_extend_t& block) {
    return blockCall(FRUDATA_GET_EXB_THERMCAL, 1, exp, 0, nullptr, 0, &block, sizeof block);
}
