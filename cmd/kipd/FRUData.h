// FRUData: door object 0 of KIPD_DOOR, the FRU data service. It answers
// clients and the daemon itself with data derived from the identification
// records in the FRU SEEPROM containers. It only reads containers, through
// the container read operations, and keeps no state of its own: the
// container slot lock of each read serialises work on one container.
#pragma once

#include <cstdint>
#include <string>

#include "ContainerNum.h"
#include "ContainerReader.h"
#include "DoorService.h"
#include "FRUDataTypes.h"
#include "HUXComponent.h"
#include "NokdTypes.h"
#include "hux.h"

class FRUData : public DoorService {
public:
    // FRU short names that the board-kind detection compares against.
    static const std::string FRU_SHORT_NAME_CPU;
    static const std::string FRU_SHORT_NAME_HPCI;
    static const std::string FRU_SHORT_NAME_ZPCI;
    static const std::string FRU_SHORT_NAME_KCPU;
    static const std::string FRU_SHORT_NAME_HPCIX;
    static const std::string FRU_SHORT_NAME_C3V;
    static const std::string FRU_SHORT_NAME_C3VX;
    static const std::string FRU_SHORT_NAME_C5V;
    static const std::string FRU_SHORT_NAME_PARS;

    // The manufacturing-record packet: protected section, segment "ZQ",
    // tag f8 00 10 b7 (left-justified in 64 bits, 4 significant bytes).
    static constexpr unsigned long long MAN_REC_TAG = 0xF80010B700000000ULL;
    static constexpr unsigned MAN_REC_TAG_BYTES = 4;

    // The reader defaults to the daemon's object cache.
    explicit FRUData(ContainerReader& reader = ContainerReader::seepromInfo());
    ~FRUData() override;

    void methodDispatch() override;
    // A query waits on the container (or device) of its method and unit,
    // the first int of every request that has one: it takes its turn at the
    // door by method and unit.
    std::uint64_t resourceKey(unsigned methodId) override;

    // Manufacturing records by FRU kind. Each reads the record of one
    // container; 0 and the record filled, or the failure's result with the
    // record untouched. A unit number out of range is refused with
    // INVALID_ARG_RECEIVED before any read.
    int getCPManRec(hux::CSBNum csb, man_rec& record) const;
    int getCSBManRec(hux::CSBNum csb, man_rec& record) const;
    int getSCManRec(hux::CSBNum sc, man_rec& record) const;
    int getSCPerManRec(hux::CSBNum sc, man_rec& record) const;
    int getEXBManRec(hux::ExpNum exp, man_rec& record) const;
    int getEXBSRAMManRec(hux::ExpNum exp, man_rec& record) const;
    int getCPUManRec(hux::ExpNum exp, man_rec& record) const;
    int getDCPUManRec(hux::ExpNum exp, man_rec& record) const;
    int getCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) const;
    int getDCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) const;
    int getDIMMManRec(hux::ExpNum exp, hux::HUX_Dimm dimm, man_rec& record) const;
    int getHPCIManRec(hux::ExpNum exp, man_rec& record) const;
    int getHPCIMezzManRec(hux::ExpNum exp, man_rec& record) const;
    int getC3VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const;
    int getC5VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const;
    int getZPCIManRec(hux::ExpNum exp, man_rec& record) const;
    int getZPCIDeviceManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const;
    int getFanTrayManRec(hux::FanTrays ft, man_rec& record) const;
    int getPwrSupplyManRec(hux::PsNum ps, man_rec& record) const;

    // Board kinds of an expander's two slots, told from the board's
    // manufacturing record (short name first, then part number). 0 and the
    // kind, or the failure's result with `kind` untouched.
    int getSlot0Type(hux::ExpNum exp, qmzl1bt_t& kind) const;
    int getSlot1Type(hux::ExpNum exp, qmzl1bt_t& kind) const;
    // The kind of a PCI cassette or optical link card from its own record;
    // a record naming no known kind is a success that gives NO_BOARD_TYPE.
    int getSubFRUType(const HUXComponent& component, hux::HUXComponentType_t& type) const;
    // The manufacturing record of any component.
    int getManRec(const HUXComponent& component, man_rec& record) const;

    // Records assembled from packets of one container. A failed packet
    // lookup stops the query: what earlier packets gave stays in the output.
    int getDIMMSize(hux::ExpNum exp, hux::HUX_Dimm dimm, std::uint16_t& size) const;
    int getDIMMInfo(hux::ExpNum exp, hux::HUX_Dimm dimm, dimm_info& info) const;
    int getCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) const;
    int getDCPUECacheInfo(hux::ExpNum exp, hux::SeeprNum seeprom, ecache_info& info) const;
    int getCPUInfo(hux::ExpNum exp, cpu_info& info) const;
    int getDCPUInfo(hux::ExpNum exp, cpu_info& info) const;
    // Any non-zero slot flag selects the slot-1 CPU board.
    int getProcRatedSpeed(hux::ExpNum exp, unsigned slotFlag, ProcessorRatedSpeed_t& speed) const;
    int getEXBSRAMInfo(hux::ExpNum exp, exb_sram_info& info) const;

    // Thermal calibration blocks, straight through a board proxy built for
    // the call. Writes store the block as given; reads check the magic
    // number and the sum and keep the bytes read whatever the checks say.
    int setCPThermcalData(hux::CSBNum csb, const qmotsn_eeprom_extend_t& block) const;
    int setEXBThermcalData(hux::ExpNum exp, const qmotsn_eeprom_extend_t& block) const;
    int getCPThermcalData(hux::CSBNum csb, qmotsn_eeprom_extend_t& block) const;
    int getEXBThermcalData(hux::ExpNum exp, qmotsn_eeprom_extend_t& block) const;

    // Finds a packet by container, section kind (1 protected, 0 not),
    // segment name (two characters), tag (left-justified, tagBytes of it
    // significant) and reads its payload into payload (at most payloadLen
    // bytes). 0, or the result of the failing read or lookup.
    int GetSeepromPacket(unsigned containerInfo, unsigned sectionKind, const char* segmentName,
                         unsigned long long tag, unsigned tagBytes, unsigned payloadLen,
                         unsigned char* payload) const;

    // Reads the manufacturing-record packet of a container into record; the
    // pad byte is never written, and on failure nothing is.
    int GetManRec(ContainerType_t type, unsigned char instance, unsigned char subUnit,
                  man_rec& record) const;

private:
    // 0 when 0 <= value < limit; otherwise logs INVALID_ARG_RECEIVED naming
    // the method and the unit, and returns it.
    static int checkUnit(const char* method, const char* what, int value, int limit);

    // The operation of a door method id 0-13 with its int arguments and
    // input block; its output goes to `kind` (methods 0, 1) or `out`.
    int callRecordMethod(unsigned method, const int* args, const unsigned char* in, int& kind,
                         unsigned char* out) const;
    void replyRecord(unsigned method);

    // The per-kind method of a door method id 14-32 with its int arguments.
    int callManRecMethod(unsigned method, int unit, int sub, man_rec& record) const;

    void replyManRec(unsigned method);
    void replyComponentManRec();

    ContainerReader& reader_;
};
