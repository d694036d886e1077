// The CPU/memory board in slot 0 of an expander (objects 613 to 630), with
// its external-cache module and DIMM SEEPROMs.
#pragma once

#include <cstdint>

#include "L2CSRProxy.h"

class Slot0CSRProxy : public L2CSRProxy {
public:
    Slot0CSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~Slot0CSRProxy() override;

    // Pass supplies 0 and 2 to level 1; any other gets NOSUCHPWRSUPPLY.
    int getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const override;
    int setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const override;

    // The expander that carries this board (object id - 613).
    std::uint8_t getExpNum() const { return expNum_; }

    int getBoardPowerState(hux::Power supply, hux::OnOff& state) const;
    int setBoardPowerState(hux::Power supply, const hux::OnOff state) const;
    int powerOffBoard();
    int getBoardVoltage(hux::Power supply, int& voltage) const;
    int resetBoardConsoleBus();
    int getCacheStatus(hux::ECacheType kind, hux::OkBadUnknown& status);
    int getCPUMargin(hux::Cpu cpu, hux::Margin& margin, int& value) const;
    int setCPUMargin(hux::Cpu cpu, const hux::Margin margin, int& value) const;
    int getCPUTempData(hux::Cpu cpu, unsigned char& temperature) const;
    int getCPUPowerState(hux::CpuPair pair, hux::OnOff& state) const;
    int setCPUPowerState(hux::CpuPair pair, const hux::OnOff state) const;
    int getCPUVoltage(hux::Cpu cpu, int& voltage) const;
    int get2p5PowerState(hux::OnOff& state);
    int set2p5PowerState(hux::OnOff state);
    int get2p5Voltage(int& voltage);
    int get2p5Margin(hux::Margin& margin, int& value);
    int set2p5Margin(hux::Margin margin, int& value);
    int getCPUNominalVoltage(hux::Cpu cpu, double& voltage) const;
    int preInit();
    int postInit();
    int readLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer, int length) const;
    int writeLocalSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                          int length) const;
    int readDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, unsigned char* buffer, int length) const;
    int writeDIMMSeeprom(hux::HUX_Dimm dimm, const unsigned offset, const unsigned char* buffer,
                         int length) const;
    int setConversionCycle(hux::CpuPair pair, hux::SampleRate rate);
    int getCPUType(qmzp_cpu_type_t& type);

    // Answered by the carrying expander (object 595 + expander number) on
    // NOKD_DOOR, whatever door this proxy was bound to.
    int resetSlot0();
    int getHKState(hux::OnOff& state);

private:
    std::uint8_t expNum_ = 0;
};
