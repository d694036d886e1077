// The device-presence snapshot of the environmental data service: which FRUs
// the monitor saw present when the snapshot was taken. Every getter returns 0
// when the FRU is present and 1 when it is absent or the index names no FRU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class Config {
public:
    typedef int SCBNum;
    typedef int SCPBNum;
    typedef int CSBNum;   // 0-1; 3 stands for the centerplane
    typedef int EXBNum;
    typedef int HPCNum;   // a hot-plug cassette of an expander's slot-1 board
    typedef int PARNum;   // an Optlink card of an expander's slot-1 board
    typedef int FTNum;
    typedef int PSNum;

    static constexpr int SCBS = 2, SCPBS = 2, CSBS = 4, EXBS = 18, HPCS = 4, PARS = 2, FTS = 8, PSS = 6;
    static constexpr int CENTERPLANE = 3;

    Config() = default;

    int getSCBPresence(SCBNum n) const { return at(scb_, n); }
    int getSCPBPresence(SCPBNum n) const { return at(scpb_, n); }
    int getCSBPresence(CSBNum n) const { return at(csb_, n); }
    int getEXBPresence(EXBNum n) const { return at(exb_, n); }
    int getHPCassettePresence(EXBNum e, HPCNum c) const;
    int getOptlinkCardPresence(EXBNum e, PARNum c) const;
    int getFTPresence(FTNum n) const { return at(ft_, n); }
    int getBPSPresence(PSNum n) const { return at(ps_, n); }
    int getS0Presence(EXBNum e) const { return at(s0_, e); }
    int getS1Presence(EXBNum e) const { return at(s1_, e); }

    // The snapshot's kinds of FRU, for setting and for the wire form.
    enum Kind { SCB, SCPB, CSB, EXB, HPC, PAR, FT, PS, S0, S1 };
    // Marks one FRU present or absent (`second` is the cassette or card for
    // HPC and PAR); false for an index that names no FRU.
    bool setPresent(Kind kind, int first, int second, bool present);
    // Every FRU present, or every FRU absent.
    void setAll(bool present);

    // The wire form: one byte per FRU, 1 present; fromBytes takes only a
    // block of exactly WIRE_SIZE bytes and leaves the snapshot alone otherwise.
    static constexpr std::size_t WIRE_SIZE =
        SCBS + SCPBS + CSBS + EXBS + EXBS * HPCS + EXBS * PARS + FTS + PSS + EXBS + EXBS;
    std::vector<std::uint8_t> toBytes() const;
    bool fromBytes(const std::uint8_t* bytes, std::size_t length);

private:
    template <std::size_t N>
    static int at(const std::array<bool, N>& a, int i) {
        return (i >= 0 && static_cast<std::size_t>(i) < N && a[static_cast<std::size_t>(i)]) ? 0 : 1;
    }
    std::array<bool, SCBS> scb_{};
    std::array<bool, SCPBS> scpb_{};
    std::array<bool, CSBS> csb_{};
    std::array<bool, EXBS> exb_{};
    std::array<bool, EXBS * HPCS> hpc_{};
    std::array<bool, EXBS * PARS> par_{};
    std::array<bool, FTS> ft_{};
    std::array<bool, PSS> ps_{};
    std::array<bool, EXBS> s0_{};
    std::array<bool, EXBS> s1_{};
};
