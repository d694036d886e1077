// The manufacturing record of a FRU, from the FRU data service of kipd,
// converted into a record of terminated, filtered texts.
#include <cstring>

#include "HUXComponent.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

// Character classes of clean_copy, as the POSIX default locale has them; a
// byte of 0x80 or above belongs to none.
enum : int { CLASS_ALNUM = 1, CLASS_SPACE = 2, CLASS_PUNCT = 4 };

bool inClasses(unsigned char c, int classes) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool punct = c > ' ' && c < 0x7f && !alnum;
    return ((classes & CLASS_ALNUM) && alnum) || ((classes & CLASS_SPACE) && space) ||
           ((classes & CLASS_PUNCT) && punct);
}

// Copies a field as a terminated text when its first byte is of one of the
// classes (the whole field then, whatever its later bytes are), else leaves
// an empty text. The copy stops one short of the destination's end, so the
// terminator always fits.
void clean_copy(int classes, const char* src, std::size_t srclen, char* dst, std::size_t dstlen) {
    if (dstlen == 0) return;
    bool accept = classes == 0;
    std::size_t i = 0;
    for (; i < srclen && i < dstlen - 1; ++i) {
        accept = accept || inClasses(static_cast<unsigned char>(src[i]), classes);
        if (!accept) {
            dst[0] = '\0';
            return;
        }
        dst[i] = src[i];
    }
    dst[i] = '\0';
}

void init_mfr(kvx_ManRec* rec) {
    rec->timestamp = 0;
    rec->code_word = 0;
    rec->description[0] = '\0';
    rec->extra_text[0] = '\0';
    rec->part_number[0] = '\0';
    rec->serial_number[0] = '\0';
    rec->code_a[0] = '\0';
    rec->code_b[0] = '\0';
    rec->short_name[0] = '\0';
}

// The record's numbers keep the SEEPROM's byte order, most significant
// byte first; the caller's record has them in the host's order.
std::uint32_t bigEndian32(const std::uint32_t& stored) {
    unsigned char b[4];
    std::memcpy(b, &stored, 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint16_t bigEndian16(const std::uint16_t& stored) {
    unsigned char b[2];
    std::memcpy(b, &stored, 2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

template <std::size_t S, std::size_t D>
void copyText(int classes, const char (&src)[S], char (&dst)[D]) {
    clean_copy(classes, src, S, dst, D);
}

void copy_mfr(const man_rec& m, kvx_ManRec* rec) {
    rec->timestamp = bigEndian32(m.timestamp);
    copyText(CLASS_ALNUM | CLASS_SPACE | CLASS_PUNCT, m.description, rec->description);
    copyText(CLASS_ALNUM | CLASS_SPACE, m.extra_text, rec->extra_text);
    copyText(CLASS_ALNUM, m.part_number, rec->part_number);
    copyText(CLASS_ALNUM, m.serial_number, rec->serial_number);
    rec->code_word = bigEndian16(m.code_word);
    copyText(CLASS_ALNUM, m.code_a, rec->code_a);
    copyText(CLASS_ALNUM, m.code_b, rec->code_b);
    copyText(CLASS_ALNUM | CLASS_SPACE, m.short_name, rec->short_name);
}

// The DIMM number of a DIMM's three coordinates.
int convert2dimm(std::int8_t a, std::int8_t b, std::int8_t c) { return a * 8 + c * 2 + b; }

// A slot-1 component (board, cassette or card) for the generic query.
int componentManRec(int type, const kvx_ComponentID& id, bool withSub, man_rec& record) {
    HUXComponent component;
    component.setLocation(LOC_SLOT1);
    component.setType(type);
    component.setNumber(id.number);
    if (withSub) {
        component.setSub(0, id.other.sub0);
        component.setCarrier(id.other.carrier);
    }
    return kvx::fruData.getManRec(component, record);
}

// Asks the FRU data service for the component's record: its result, or -1
// for a kind that has no record.
int askManRec(const kvx_ComponentID& id, man_rec& record) {
    FRUDataProxy& fru = kvx::fruData;
    const auto exp = static_cast<hux::ExpNum>(id.number);
    switch (id.type) {
    case COMP_CPU_BOARD: return fru.getCPUManRec(exp, record);
    case COMP_HPCI_BOARD: return fru.getHPCIManRec(exp, record);
    case COMP_KCPU_BOARD: return fru.getDCPUManRec(exp, record);
    case COMP_ZPCI_BOARD: return fru.getZPCIManRec(exp, record);
    case COMP_HPCIX_BOARD: return componentManRec(COMP_HPCIX_BOARD, id, false, record);
    case COMP_EXPANDER: return fru.getEXBManRec(exp, record);
    case COMP_CSB: return fru.getCSBManRec(static_cast<hux::CSBNum>(id.number), record);
    // The centerplane's record is kept by CSB 0, whatever the number.
    case COMP_CENTERPLANE: return fru.getCPManRec(hux::CSB0, record);
    case COMP_SC_BOARD: return fru.getSCManRec(static_cast<hux::CSBNum>(id.number), record);
    case COMP_FAN_TRAY: return fru.getFanTrayManRec(static_cast<hux::FanTrays>(id.number), record);
    case COMP_POWER_SUPPLY: return fru.getPwrSupplyManRec(static_cast<hux::PsNum>(id.number), record);
    case COMP_DIMM:
        return fru.getDIMMManRec(exp, static_cast<hux::HUX_Dimm>(convert2dimm(id.other.sub0, id.other.sub1, id.other.sub2)),
                                 record);
    case COMP_C3V_CASSETTE:
    case COMP_C5V_CASSETTE: return componentManRec(id.type, id, true, record);
    case COMP_OPTLINK:
    case COMP_OPTLINK + 1: return componentManRec(COMP_OPTLINK, id, true, record);
    case COMP_SC_PERIPHERAL: return fru.getSCPerManRec(static_cast<hux::CSBNum>(id.number), record);
    default: return -1;
    }
}

}  // namespace

extern "C" int kvx_getFruManRec(const kvx_ComponentID* component, kvx_ManRec* record) {
    const kvx::QueryLimit limit;
    if (component == nullptr || record == nullptr) return 0;
    init_mfr(record);
    return kvx::guarded([&] {
        man_rec received{};
        if (askManRec(*component, received) != 0) return false;
        copy_mfr(received, record);
        return true;
    });
}
