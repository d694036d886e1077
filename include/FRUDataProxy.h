// The FRU data client: door calls to the FRU data service of kipd (object 0
// of KIPD_DOOR). One object may be shared by several threads; each call is
// one synchronous door call. Every method returns 0 when its output was
// filled; otherwise the service's result, or a door status when the service
// could not be reached or its reply was not understood, and the output is
// left untouched.
#pragma once

#include <mutex>

#include "DoorClient.h"
#include "FRUDataTypes.h"
#include "hux.h"

class HUXComponent;

class FRUDataProxy : public DoorClient {
public:
    // Binds lazily: construction never fails, and a call that finds no
    // server binds again first. A null door means KIPD_DOOR as it is at the
    // time of the first call.
    explicit FRUDataProxy(const char* door = nullptr, unsigned objectId = 0);
    ~FRUDataProxy() override;

    int getCPManRec(hux::CSBNum csb, man_rec& record) const;
    int getCSBManRec(hux::CSBNum csb, man_rec& record) const;
    int getSCManRec(hux::CSBNum sc, man_rec& record) const;
    int getSCPerManRec(hux::CSBNum sc, man_rec& record) const;
    int getEXBManRec(hux::ExpNum exp, man_rec& record) const;
    int getEXBSRAMManRec(hux::ExpNum exp, man_rec& record) const;
    int getCPUManRec(hux::ExpNum exp, man_rec& record) const;
    int getDCPUManRec(hux::ExpNum exp, man_rec& record) const;
    int getCPUECacheManRec(hux::ExpNum exp, int seeprom, man_rec& record) const;
    int getDCPUECacheManRec(hux::ExpNum exp, int seeprom, man_rec& record) const;
    int getDIMMManRec(hux::ExpNum exp, int dimm, man_rec& record) const;
    int getHPCIManRec(hux::ExpNum exp, man_rec& record) const;
    int getHPCIMezzManRec(hux::ExpNum exp, man_rec& record) const;
    int getC3VPCIManRec(hux::ExpNum exp, int prom, man_rec& record) const;
    int getC5VPCIManRec(hux::ExpNum exp, int prom, man_rec& record) const;
    int getZPCIManRec(hux::ExpNum exp, man_rec& record) const;
    int getZPCIDeviceManRec(hux::ExpNum exp, int prom, man_rec& record) const;
    int getFanTrayManRec(hux::FanTrays ft, man_rec& record) const;
    int getPwrSupplyManRec(hux::PsNum ps, man_rec& record) const;
    // The record of any component (door method 33).
    int getManRec(const HUXComponent& component, man_rec& record) const;

    // The board kind of an expander's slot 0 or slot 1 (door methods 0, 1).
    int getSlot0Type(hux::ExpNum exp, int& kind) const;
    int getSlot1Type(hux::ExpNum exp, int& kind) const;

    // One per-kind manufacturing-record call by door method id (14-32), with
    // the second argument sent only by the methods that take one.
    int manRecCall(unsigned method, int unit, int sub, man_rec& record) const;

private:
    int bind() const;
    int slotTypeCall(unsigned method, int exp, int& kind) const;

    const char* door_;
    unsigned objectId_;
    mutable std::mutex bindMutex_;
};
