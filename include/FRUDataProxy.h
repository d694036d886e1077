// The FRU data client: door calls to the FRU data service of kipd (object 0
// of KIPD_DOOR). One object may be shared by several threads; each call is
// one synchronous door call, and a call may bind the client first, so the
// calls are not const. Every method returns 0 when its output was
// filled; otherwise the service's result, or a door status when the service
// could not be reached or its reply was not understood, and the output is
// left untouched.
#pragma once

#include <cstdint>

#include "DoorBinding.h"
#include "FRUDataTypes.h"
#include "hux.h"

class HUXComponent;

class FRUDataProxy {
public:
    // Binds lazily: construction never fails, and a call that finds no
    // server binds again first. A null door means KIPD_DOOR as it is at the
    // time of the first call.
    explicit FRUDataProxy(const char* door = nullptr, unsigned objectId = 0);
    ~FRUDataProxy();

    int getCPManRec(hux::CSBNum csb, man_rec& record);
    int getCSBManRec(hux::CSBNum csb, man_rec& record);
    int getSCManRec(hux::CSBNum sc, man_rec& record);
    int getSCPerManRec(hux::CSBNum sc, man_rec& record);
    int getEXBManRec(hux::ExpNum exp, man_rec& record);
    int getEXBSRAMManRec(hux::ExpNum exp, man_rec& record);
    int getCPUManRec(hux::ExpNum exp, man_rec& record);
    int getDCPUManRec(hux::ExpNum exp, man_rec& record);
    int getCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record);
    int getDCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record);
    int getDIMMManRec(hux::ExpNum exp, hux::HUX_Dimm dimm, man_rec& record);
    int getHPCIManRec(hux::ExpNum exp, man_rec& record);
    int getHPCIMezzManRec(hux::ExpNum exp, man_rec& record);
    int getC3VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record);
    int getC5VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record);
    int getZPCIManRec(hux::ExpNum exp, man_rec& record);
    int getZPCIDeviceManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record);
    int getFanTrayManRec(hux::FanTrays ft, man_rec& record);
    int getPwrSupplyManRec(hux::PsNum ps, man_rec& record);
    // The record of any component (door method 33).
    int getManRec(const HUXComponent& component, man_rec& record);

    // The board kind of an expander's slot 0 or slot 1 (door methods 0, 1).
    int getSlot0Type(hux::ExpNum exp, int& kind);
    int getSlot1Type(hux::ExpNum exp, int& kind);

    // Records assembled by the service (door methods 6-13). A non-zero slot
    // flag names the slot-1 CPU board.
    int getDIMMSize(hux::ExpNum exp, hux::HUX_Dimm dimm, std::uint16_t& size);
    int getDIMMInfo(hux::ExpNum exp, hux::HUX_Dimm dimm, dimm_info& info);
    int getCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info);
    int getDCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info);
    int getCPUInfo(hux::ExpNum exp, cpu_info& info);
    int getDCPUInfo(hux::ExpNum exp, cpu_info& info);
    int getProcRatedSpeed(hux::ExpNum exp, unsigned slotFlag, ProcessorRatedSpeed_t& speed);
    int getEXBSRAMInfo(hux::ExpNum exp, exb_sram_info& info);

    // Thermal calibration blocks (door methods 2-5). The writes are served
    // to privileged callers only. A read whose block fails its checks
    // returns the check's result and leaves `block` untouched, like every
    // other failure.
    int setCPThermcalData(hux::CSBNum csb, const qmotsn_eeprom_extend_t& block);
    int setEXBThermcalData(hux::ExpNum exp, const qmotsn_eeprom_extend_t& block);
    int getCPThermcalData(hux::CSBNum csb, qmotsn_eeprom_extend_t& block);
    int getEXBThermcalData(hux::ExpNum exp, qmotsn_eeprom_extend_t& block);

    // One per-kind manufacturing-record call by door method id (14-32), with
    // the second argument sent only by the methods that take one.
    int manRecCall(unsigned method, int unit, int sub, man_rec& record);

private:
    const DoorClient& client() const { return binding_.client(); }
    // Binds, then makes the call of `method` with `params` in order (an int,
    // a component, or an input block); 0 or a door status.
    template <class... Params>
    int request(unsigned method, const Params&... params);
    int slotTypeCall(unsigned method, int exp, int& kind);
    // A call of `args` int arguments (the second only when `args` is 2), an
    // optional input block, and a reply of an optional output block of
    // exactly `outLen` bytes followed by the result.
    int blockCall(unsigned method, int args, int a, int b, const void* in, int inLen, void* out, int outLen);

    const char* door_;
    DoorBinding binding_;
};
