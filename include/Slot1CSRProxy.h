// The board in slot 1 of an expander (objects 631 to 648): the PCI I/O board
// kinds and the slot-1 CPU board. One class serves every kind; which methods
// a board answers is the daemon's business.
#pragma once

#include <cstdint>

#include "L2CSRProxy.h"

// Presents the board in slot 1 of an expander as one object, whose id also tells which expander
// carries it. getHKState uses that second fact: its request goes to the carrying expander on
// NOKD_DOOR instead of to the board. Readings return through reference parameters and the int is
// the result of the call, so a caller should look at the int before using the reading. Since one
// class covers several kinds of board, a call that compiles may still go unanswered by the board
// at hand.
class Slot1CSRProxy : public L2CSRProxy {
public:
    // The id also settles the expander number: 631 gives 0 and 648, the last slot 1 object, gives
    // 17.
    Slot1CSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~Slot1CSRProxy() override;

    // Pass supplies 0 to 3 to level 1; any other gets NOSUCHPWRSUPPLY.
    int getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const override;
    // value is a non-const reference even when setting, so the caller must pass an int variable; a
    // literal does not compile. The const on margin is not part of the signature and has no
    // bearing on the override.
    int setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const override;

    // The expander that carries this board (object id - 631).
    std::uint8_t getExpNum() const { return expNum_; }

    // Board power and supply rails.
    int getBoardVoltage(hux::Power supply, int& voltage) const;
    int get1p5UnitVoltage(unsigned char unit, int& voltage);
    // Takes no unit, although get1p5UnitVoltage does: the state is asked for the supply as a
    // whole, the voltage unit by unit. The 3p3 and 5p0 state calls do take a unit.
    int get1p5PowerState(hux::OnOff& state);
    int set1p5PowerState(hux::OnOff state) const;
    int get3p3PowerState(unsigned char unit, hux::OnOff& state);
    int set3p3PowerState(unsigned char unit, const hux::OnOff state);
    int get5p0PowerState(unsigned char unit, hux::OnOff& state);
    int set5p0PowerState(unsigned char unit, const hux::OnOff state);
    int get12pPowerState(hux::OnOff& state);
    int set12pPowerState(hux::OnOff state) const;
    int powerOffBoard();
    // Takes no supply, unlike the Slot0CSRProxy method of the same name, so code meant for both
    // slots cannot call the two alike.
    int setBoardPowerState(hux::OnOff state);
    int getCurrent(hux::Power supply, unsigned char unit, unsigned& current);
    int setSlot1PowerState(hux::Power supply, hux::OnOff state) const;
    int getSlot1PowerState(hux::Power supply, hux::OnOff& state) const;
    int getNEWSlot1PowerState(hux::Power supply, hux::BoardPowerSupply_t unit, hux::OnOff& state) const;
    int setNEWSlot1PowerState(hux::Power supply, hux::BoardPowerSupply_t unit, hux::OnOff state) const;
    // unit comes before supply here, the reverse of the NEW power state calls.
    int getUnitVoltage(hux::BoardPowerSupply_t unit, const hux::Power supply, int& voltage) const;

    // Power-supply monitoring.
    int getPSStatus(hux::BoardPowerSupply_t unit, hux::OkBadUnknown& status) const;
    int getPSTemp(hux::BoardPowerSupply_t unit, const int sensor, unsigned char& temperature) const;
    // unit is a plain byte here, not the BoardPowerSupply_t that getPSStatus takes. A wider number
    // is reduced modulo 256 on the way in, so 256 would ask about unit 0.
    int getSlot1PowerCondition(hux::Power supply, unsigned char unit, hux::OkBadUnknown& condition) const;
    int getPSPresence(hux::Power supply, unsigned char unit, hux::YesNo& present) const;
    // inRange holds the verdict. The int return tells how the call went and must not be tested as
    // the yes or no; the same holds for isCPUVoltInRange.
    int isPSVoltInRange(hux::Power supply, unsigned char unit, hux::YesNo& inRange) const;
    int getNEWCPUPowerState(hux::Cpu cpu, hux::BoardPowerSupply_t unit, hux::OnOff& state) const;
    int setNEWCPUPowerState(hux::Cpu cpu, hux::BoardPowerSupply_t unit, const hux::OnOff state) const;
    int getCPUPowerCondition(hux::Cpu cpu, unsigned char unit, hux::OkBadUnknown& condition);
    int getCPUPowerPresence(hux::Cpu cpu, unsigned char unit, hux::YesNo& present);
    int isCPUVoltInRange(hux::Cpu cpu, unsigned char unit, hux::YesNo& inRange);
    int getCPUCurrent(hux::Cpu cpu, unsigned char unit, unsigned& current);

    // Temperatures, JTAG, reset and initialisation.
    int getAM80ATempData(unsigned char unit, unsigned char& temperature);
    int resetIOBoard(hux::ResetType kind);
    int getSelectedJtagRing(hux::JtagRing& ring);
    int selectJtagRing(hux::JtagRing ring) const;
    int getTempData(hux::Fennec bridge, unsigned char& temperature) const;
    // The static type of bridge alone picks between this overload and the Fennec one, so a cast at
    // the call site can change which chip is asked about.
    int getTempData(hux::QORBS_t bridge, unsigned char& temperature) const;
    int preInit();
    int postInit();

    // Processors of the slot-1 CPU board.
    int setCPUPowerState(hux::OnOff state);
    // Names no processor and gives a single state; getNEWCPUPowerState is the call that asks about
    // one processor and one supply unit.
    int getCPUPowerState(hux::OnOff& state);
    int getCPUMargin(hux::Cpu cpu, hux::Margin& margin, int& value) const;
    int setCPUMargin(hux::Cpu cpu, const hux::Margin margin, int& value) const;
    int getCPUTempData(hux::Cpu cpu, unsigned char& temperature) const;
    int getCPUVoltage(hux::Cpu cpu, int& voltage) const;
    int getCacheStatus(hux::ECacheType kind, hux::OkBadUnknown& status) const;
    // Gives a double where getCPUVoltage gives an int, so settle the scale of both before
    // comparing them.
    int getCPUNominalVoltage(hux::Cpu cpu, double& voltage) const;
    int readDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, unsigned char* buffer, int length) const;
    int writeDunlSeeprom(hux::SeeprNum seeprom, const unsigned offset, const unsigned char* buffer,
                         int length) const;
    // Takes a single processor, where the slot 0 board's method of the same name takes a CpuPair.
    int setConversionCycle(hux::Cpu cpu, hux::SampleRate rate);
    int getCPUType(qmzp_cpu_type_t& type);

    // PCI bridge chips.
    int getFennecPresence(hux::PciType type, const hux::Fennec bridge, hux::YesNo& present) const;
    int setFennecPresence(hux::PciType type, const hux::Fennec bridge, hux::YesNo present) const;
    int forceEPCIFrequency(hux::Fennec bridge);
    int getEPCIFrequency(hux::Fennec bridge, hux::Frequency& frequency);
    int resetPCIFennec(hux::PciType type, const hux::Fennec bridge) const;

    // PCI slots and hot plug.
    int getPCIStatus(hux::Slot slot, pci_getslot_t& status) const;
    int setPCIStatus(hux::Slot slot, const pci_setslot_t control) const;
    int pollPCIEvent(hux::Slot slot, pci_slotevent_t& event) const;
    int connectSlot(hux::Slot slot) const;
    int disconnectSlot(hux::Slot slot) const;
    int readHPC(hux::Slot slot, const unsigned offset, unsigned char& value);
    int writeHPC(hux::Slot slot, const unsigned offset, const unsigned char value);
    // slot is a plain byte here but a hux::Slot in the connect and HPC calls, so the type does not
    // show which numbering a caller has in hand.
    int getSlotLEDState(unsigned char slot, hux::LedType led, hux::OnOff& state);
    int setSlotLEDState(unsigned char slot, hux::LedType led, hux::OnOff state);
    // state is an input that selects the condition to ask about, and value carries the yes or no
    // for it, so each condition needs its own call.
    int getSlotStatus(unsigned char slot, hux::SlotState state, hux::YesNo& value);

    // Cassettes, adapters, disk and the ZIBO interface board's slots.
    int getZIBOSlotPowerState(unsigned char slot, hux::OnOff& state);
    int setZIBOSlotPowerState(unsigned char slot, hux::OnOff state);
    int getCassetteStatus(hux::Slot slot, hux::YesNo& present);
    int getAdapterStatus(hux::Slot slot, hux::YesNo& present);
    int powerOnDisk();
    // length is a signed int, unlike the unsigned length of SCCSRProxy's ID-PROM calls, so a
    // negative count arrives here still negative.
    int readHPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer, int length) const;
    int writeHPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                         int length) const;

    // The ZPCI board and its optical links.
    int getZPCIPowerState(hux::Power supply, unsigned char unit, hux::OnOff& state) const;
    int setZPCIPowerState(hux::Power supply, unsigned char unit, hux::OnOff state) const;
    int getOptlinkVoltage(hux::Optlink card, hux::Power supply, int& voltage);
    int getOpticalChState(hux::Optlink card, hux::Channel channel, hux::OkBadUnknown& state);
    // Takes the same type the getter fills in, so a state read earlier can be passed back without
    // conversion.
    int setOpticalChState(hux::Optlink card, hux::Channel channel, hux::OkBadUnknown state);
    int getLinkLEDState(hux::Optlink card, unsigned char led, hux::OnOff& state);
    int setLinkLEDState(hux::Optlink card, unsigned char led, hux::OnOff state);
    int getXmitterState(hux::Optlink card, hux::OkBadUnknown& state);
    int getLASERState(hux::Optlink card, hux::OkBadUnknown& state);
    int getZPCITempData(hux::ZpciDevice device, unsigned char& temperature) const;
    int readZPCISeeprom(hux::HpciProm prom, const unsigned offset, unsigned char* buffer, int length) const;
    int writeZPCISeeprom(hux::HpciProm prom, const unsigned offset, const unsigned char* buffer,
                         int length) const;
    int getASICVoltage(hux::ZPCIAsic asic, int& voltage) const;

    // Answered by the carrying expander (object 595 + expander number) on
    // NOKD_DOOR, whatever door this proxy was bound to.
    int getHKState(hux::OnOff& state);

private:
    // For object 640 this is 9, which makes getHKState ask object 604. Zero is a real expander,
    // the one carrying object 631, so it cannot serve as a mark for "not set".
    std::uint8_t expNum_ = 0;
};
