// SEEPROM device access: the dispatch of container types to proxies, the
// write retries, the SC number map, the centerplane copies and the block test.
#include "SeepromHWAccess.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "BulkPowerCSRProxy.h"
#include "CSBCSRProxy.h"
#include "DoorIPC.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "HuxDoors.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"
#include "SCCSRProxy.h"
#include "SeepromFormat.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

constexpr const char* kSource = "SeepromHWAccess";

// The proxy classes that carry containers, with their first hardware object
// id and their first slot among the long-lived proxies.
enum class Cls { SC, CSB, EXP, SLOT0, SLOT1, FAN, BULK };
struct ClassInfo {
    unsigned firstId;
    unsigned firstSlot;
    // Ids and slots count up together inside a class: unit u has id firstId + u and slot firstSlot
    // + u.
    unsigned units;
};
// Rows stand in the order of Cls, because info() uses the enumerator as index. The slots run on
// without a gap, the ids do not: the slot 1 proxies end at id 648 and the fan trays start at 703.
constexpr ClassInfo kClasses[] = {
    {591, 0, 2}, {593, 2, 2}, {595, 4, 18}, {613, 22, 18}, {631, 40, 18}, {703, 58, 8}, {711, 66, 6},
};
constexpr const ClassInfo& info(Cls c) { return kClasses[static_cast<int>(c)]; }
// The last row ends at 66 + 6 = 72 slots. A change in one class's units shifts the first slot of
// the rows below it as well.
static_assert(kClasses[6].firstSlot + kClasses[6].units == SeepromHWAccess::NUM_PROXIES);

// The device methods of a row.
enum class Dev { BOARD, CSB_LOCAL, EXP_PZQ, SC_IDPROM, S0_LOCAL, S0_DIMM, S1_DUNL, S1_HPCI, S1_ZPCI };

// How a container type is reached: `cls` gives the proxy's id and slot, `dev` the method called on
// it. The two must fit together, because readDevice and writeDevice cast the proxy to the class
// that `dev` implies without checking it.
struct Row {
    Cls cls;
    Dev dev;
};

// Indexed by container type; the centerplane row is served by the two-copy
// logic and never dispatched through here.
constexpr Row kRows[CT_INVALID] = {
    {Cls::CSB, Dev::CSB_LOCAL},   // CT_CENTERPLANE
    {Cls::FAN, Dev::BOARD},       // CT_FAN_TRAY
    {Cls::BULK, Dev::BOARD},      // CT_POWER_SUPPLY
    {Cls::CSB, Dev::BOARD},       // CT_CSB
    {Cls::EXP, Dev::BOARD},       // CT_EXPANDER
    {Cls::SC, Dev::BOARD},        // CT_SC
    {Cls::SC, Dev::SC_IDPROM},    // CT_SC_PERIPHERAL
    {Cls::EXP, Dev::EXP_PZQ},     // CT_EXPANDER_CACHE
    {Cls::SLOT0, Dev::BOARD},     // CT_CPU_BOARD
    {Cls::SLOT1, Dev::BOARD},     // CT_DCPU_BOARD
    {Cls::SLOT1, Dev::BOARD},     // CT_SPCI_BOARD
    {Cls::SLOT1, Dev::BOARD},     // CT_HPCI_BOARD
    {Cls::SLOT1, Dev::BOARD},     // CT_ZPCI_BOARD
    {Cls::SLOT0, Dev::S0_LOCAL},  // CT_CPU_ECACHE
    {Cls::SLOT0, Dev::S0_DIMM},   // CT_DIMM
    {Cls::SLOT1, Dev::S1_DUNL},   // CT_DCPU_ECACHE
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCI_MEZZANINE
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCI_C3V
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCI_C5V
    {Cls::SLOT1, Dev::S1_ZPCI},   // CT_ZPCI_ZRAX_DIMM
    {Cls::SLOT1, Dev::S1_ZPCI},   // CT_ZPCI_OPTLINK
    {Cls::SLOT1, Dev::S1_ZPCI},   // CT_ZPCI_C3V
    {Cls::SLOT1, Dev::S1_ZPCI},   // CT_ZPCI_C5V
    {Cls::SLOT1, Dev::BOARD},     // CT_HPCIX_BOARD
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCI_PROM10
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCIX_C3VX
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCIX_C3V
    {Cls::SLOT1, Dev::S1_HPCI},   // CT_HPCIX_C5V
};

// The SEEPROM, DIMM or PROM number passed to the row's method. The word was
// checked, so the sub-unit is within its type's device count.
int selector(unsigned type, unsigned sub) {
    switch (type) {
    case CT_CPU_ECACHE:
    case CT_DIMM:
    case CT_DCPU_ECACHE: return static_cast<int>(sub);
    case CT_HPCI_MEZZANINE: return 0;
    // The HPCI and ZPCI types turn the sub-unit into a PROM number of the board. CT_HPCI_C3V has
    // PROMs 1 and 2, CT_HPCI_C5V has 3 and 4, so sub-unit 1 of CT_HPCI_C5V is PROM 4.
    case CT_HPCI_C3V: return sub == 0 ? 1 : 2;
    case CT_HPCI_C5V: return sub == 0 ? 3 : 4;
    case CT_ZPCI_ZRAX_DIMM: return sub == 0 ? 6 : 7;
    case CT_ZPCI_OPTLINK: return sub == 0 ? 8 : 9;
    case CT_ZPCI_C3V: return 1;
    case CT_ZPCI_C5V: return 3;
    case CT_HPCI_PROM10: return 10;
    case CT_HPCIX_C3VX: return sub == 0 ? 11 : sub == 1 ? 12 : 13;
    // Sub-units 0, 1 and 2 are PROMs 1, 2 and 5. The numbers are not consecutive: on these boards
    // 3 belongs to CT_HPCIX_C5V.
    case CT_HPCIX_C3V: return sub == 0 ? 1 : sub == 1 ? 2 : 5;
    case CT_HPCIX_C5V: return 3;
    // The types that end here use device methods without a number, so the value is ignored.
    default: return 0;
    }
}

// Runs once per slot in the constructor and once for each deviceRead. The class built here is what
// makes the static casts in readDevice and writeDevice valid, so a new class needs a case here and
// a row in kClasses.
std::unique_ptr<L1CSRProxy> makeProxy(Cls cls, unsigned id) {
    switch (cls) {
    case Cls::SC: return std::make_unique<SCCSRProxy>(id, NOKD_DOOR);
    case Cls::CSB: return std::make_unique<CSBCSRProxy>(id, NOKD_DOOR);
    case Cls::EXP: return std::make_unique<ExpCSRProxy>(id, NOKD_DOOR);
    case Cls::SLOT0: return std::make_unique<Slot0CSRProxy>(id, NOKD_DOOR);
    case Cls::SLOT1: return std::make_unique<Slot1CSRProxy>(id, NOKD_DOOR);
    case Cls::FAN: return std::make_unique<FanTrayCSRProxy>(id, NOKD_DOOR);
    case Cls::BULK: return std::make_unique<BulkPowerCSRProxy>(id, NOKD_DOOR);
    }
    return nullptr;
}

// Makes one read through the method `dev` names and returns that method's code, 0 for success. `p`
// must be of the class paired with `dev` in kRows. `sel` comes from selector() and counts only for
// the slot 0 and slot 1 methods. Offset and length are not tested here, the callers have done it.
int readDevice(const L1CSRProxy& p, Dev dev, int sel, unsigned off, unsigned char* buf, int len) {
    switch (dev) {
    case Dev::BOARD: return p.boardSeepromRead(off, buf, len);
    case Dev::CSB_LOCAL: return static_cast<const CSBCSRProxy&>(p).readLocalSeeprom(off, buf, len);
    case Dev::EXP_PZQ: return static_cast<const ExpCSRProxy&>(p).readPZQSeeprom(off, buf, len);
    case Dev::SC_IDPROM:
        return static_cast<const SCCSRProxy&>(p).scPerIDPromRead(off, buf, static_cast<unsigned>(len));
    case Dev::S0_LOCAL:
        return static_cast<const Slot0CSRProxy&>(p).readLocalSeeprom(static_cast<hux::SeeprNum>(sel), off, buf, len);
    case Dev::S0_DIMM:
        return static_cast<const Slot0CSRProxy&>(p).readDIMMSeeprom(static_cast<hux::HUX_Dimm>(sel), off, buf, len);
    case Dev::S1_DUNL:
        return static_cast<const Slot1CSRProxy&>(p).readDunlSeeprom(static_cast<hux::SeeprNum>(sel), off, buf, len);
    case Dev::S1_HPCI:
        return static_cast<const Slot1CSRProxy&>(p).readHPCISeeprom(static_cast<hux::HpciProm>(sel), off, buf, len);
    case Dev::S1_ZPCI:
        return static_cast<const Slot1CSRProxy&>(p).readZPCISeeprom(static_cast<hux::HpciProm>(sel), off, buf, len);
    }
    return -1;
}

// The counterpart of readDevice, with the same pairing of proxy and method. It makes a single
// attempt; repeating it is the work of writeWithRetry.
int writeDevice(const L1CSRProxy& p, Dev dev, int sel, unsigned off, const unsigned char* buf, int len) {
    switch (dev) {
    case Dev::BOARD: return p.boardSeepromWrite(off, buf, len);
    case Dev::CSB_LOCAL: return static_cast<const CSBCSRProxy&>(p).writeLocalSeeprom(off, buf, len);
    case Dev::EXP_PZQ: return static_cast<const ExpCSRProxy&>(p).writePZQSeeprom(off, buf, len);
    case Dev::SC_IDPROM:
        return static_cast<const SCCSRProxy&>(p).scPerIDPromWrite(off, buf, static_cast<unsigned>(len));
    case Dev::S0_LOCAL:
        return static_cast<const Slot0CSRProxy&>(p).writeLocalSeeprom(static_cast<hux::SeeprNum>(sel), off, buf, len);
    case Dev::S0_DIMM:
        return static_cast<const Slot0CSRProxy&>(p).writeDIMMSeeprom(static_cast<hux::HUX_Dimm>(sel), off, buf, len);
    case Dev::S1_DUNL:
        return static_cast<const Slot1CSRProxy&>(p).writeDunlSeeprom(static_cast<hux::SeeprNum>(sel), off, buf, len);
    case Dev::S1_HPCI:
        return static_cast<const Slot1CSRProxy&>(p).writeHPCISeeprom(static_cast<hux::HpciProm>(sel), off, buf, len);
    case Dev::S1_ZPCI:
        return static_cast<const Slot1CSRProxy&>(p).writeZPCISeeprom(static_cast<hux::HpciProm>(sel), off, buf, len);
    }
    return -1;
}

// Refuses a word that names no container.
int checkWord(unsigned ci) {
    if (ContainerNum::validateContainerInfo(ci) == 0) return 0;
    MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_CONTAINER_TYPE, ContainerNum::getType(ci), ci);
    return KIPD_INVALID_CONTAINER_TYPE;
}

// Refuses a range outside the device and a missing buffer.
int checkRange(unsigned offset, const void* buffer, int length, hux::YesNo quiet = hux::NO) {
    // The offset is tested before the subtraction, which keeps SEEPROM_SIZE - offset from wrapping
    // below zero. Comparing the length with the room left also avoids a sum that could overflow.
    // At offset SEEPROM_SIZE - 4 a length of 4 passes and 8 is refused; at SEEPROM_SIZE itself
    // only length 0 passes.
    if (length >= 0 && offset <= SeepromHWAccess::SEEPROM_SIZE &&
        static_cast<unsigned>(length) <= SeepromHWAccess::SEEPROM_SIZE - offset && (buffer != nullptr || length == 0))
        return 0;
    if (quiet == hux::NO) MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_ARGUMENT);
    return KIPD_INVALID_ARGUMENT;
}

int checkRequest(unsigned ci, unsigned offset, const void* buffer, int length) {
    if (int rc = checkWord(ci); rc != 0) return rc;
    return checkRange(offset, buffer, length);
}

void putStamp(unsigned char out[4], std::int32_t v) { seeprom::putBe32(out, static_cast<std::uint32_t>(v)); }

// The sign survives the round trip through putStamp. Four bytes of 0xFF read as -1, which compares
// as older than a stamp taken from the clock.
std::int32_t getStamp(const unsigned char in[4]) { return static_cast<std::int32_t>(seeprom::be32(in)); }

}  // namespace

SeepromHWAccess* SeepromHWAccess::Instance() {
    // Created on the start-up thread before any door is served, so no lock;
    // never destroyed.
    static SeepromHWAccess* instance = nullptr;
    if (instance == nullptr) {
        std::unique_ptr<SeepromHWAccess> p(new (std::nothrow) SeepromHWAccess);
        if (!p) {
            MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "SeepromHWAccess::Instance");
            // The code travels as a thrown int. `instance` is still null at this point, so a later
            // call tries again.
            throw static_cast<int>(MEM_ALLOC_FAILED);
        }
        instance = p.release();
    }
    return instance;
}

SeepromHWAccess::SeepromHWAccess() {
    for (auto& s : scMap_) s.store(hux::SCB_UNKNOWN);
    // Both CSBs start as recorded off, so the first centerplane access that finds both usable
    // compares the stamps of the two copies before it goes on.
    for (auto& c : lastCSPowerOn_) c.store(0);
    // Slot order: SC, CSB, expander, slot 0, slot 1, fan tray, power supply.
    for (Cls c : {Cls::SC, Cls::CSB, Cls::EXP, Cls::SLOT0, Cls::SLOT1, Cls::FAN, Cls::BULK}) {
        // These proxies live as long as this object and serve deviceWrite, writeCPCopy and
        // getScNumber, while reads build their own. Unit 0 of slot 0, for instance, is id 613 in
        // slot 22.
        for (unsigned u = 0; u < info(c).units; ++u) proxies_[info(c).firstSlot + u] = makeProxy(c, info(c).firstId + u);
    }
}

SeepromHWAccess::~SeepromHWAccess() = default;

// writeSeepromWhileBusy reads the limit once at its start and the pause before each sleep. A call
// that is already waiting therefore keeps its deadline but takes up a new pause.
void SeepromHWAccess::setBusyRetryLimit(std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
    busyLimitMs_.store(limit.count());
    busyPauseMs_.store(pause.count());
}

// Asks the SC proxy at `index` for its number until a valid answer is stored in scMap_, then
// answers from there. A bad index, a failed call and a number above 1 all give SCB_UNKNOWN, and
// none of them is stored. Threads that meet an unknown entry together may each ask the proxy.
hux::SCBNum SeepromHWAccess::getScNumber(unsigned char index) {
    if (index > 1) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_ARGUMENT);
        return hux::SCB_UNKNOWN;
    }
    if (scMap_[index].load() == hux::SCB_UNKNOWN) {
        unsigned char num = 0;
        auto& sc = static_cast<SCCSRProxy&>(*proxies_[info(Cls::SC).firstSlot + index]);
        int rc = sc.getSCNum(num);
        if (rc != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_NOKD_CALL_FAILED, "scCSRProxy[", static_cast<int>(index),
                    "]->getSCNum(2)", rc);
            return hux::SCB_UNKNOWN;
        }
        // Only a real SC number is remembered; anything else is asked again.
        if (num > 1) return hux::SCB_UNKNOWN;
        scMap_[index].store(num);
    }
    return static_cast<hux::SCBNum>(scMap_[index].load());
}

void SeepromHWAccess::reportFailure(unsigned ci, int result) const {
    door_cred_t cred{};
    // Inside a door call door_cred names the client's process. Outside one, as during start-up, it
    // fails and the daemon's own pid is logged.
    pid_t pid = door_cred(&cred) == 0 ? cred.dc_pid : getpid();
    std::string fru;
    ContainerNum::buildFRUTextString(ci, fru);
    if (result == CANNOT_ACCESS_IF_BOARD_OFF)
        MSG_LOG(kSource, MSG_WARNING, 0, "Client %d requested operation on %s, which is powered off",
                static_cast<int>(pid), fru);
    else
        MSG_LOG(kSource, MSG_ERROR, KIPD_SI_NOKD_CALL_FAILED, fru, result, static_cast<int>(pid));
}

// Reads `length` bytes into `buffer` and returns 0, or an error code of this class: the device's
// own result is logged and then replaced by KIPD_NOKD_CALL_FAILED. `quiet` silences the report of
// a failed read, but not a bad word, a bad argument or what readCP logs on its way.
int SeepromHWAccess::readSeeprom(unsigned ci, unsigned offset, void* buffer, int length, hux::YesNo quiet) {
    MSG_LOG(kSource, MSG_TRACE, 0, "Container Info passed to readSeeprom(): %1$x", ci);
    if (int rc = checkWord(ci); rc != 0) return rc;
    // Called with hux::YES because the message below, which names the container, takes the place
    // of the general one.
    if (length >= 0 && (buffer != nullptr || length == 0) && checkRange(offset, buffer, length, hux::YES) != 0) {
        // A range a stored descriptor gives that reaches past the device: a
        // failed read of that container.
        if (quiet == hux::NO) {
            std::string fru;
            ContainerNum::buildFRUTextString(ci, fru);
            MSG_LOG(kSource, MSG_ERROR, 0, "Read of %s at offset %u, length %d reaches past the device's end", fru,
                    offset, length);
        }
        return KIPD_NOKD_CALL_FAILED;
    }
    // What can still fail here is a negative length or a null buffer with a length above 0. Both
    // are the caller's mistake and give KIPD_INVALID_ARGUMENT.
    if (int rc = checkRange(offset, buffer, length); rc != 0) return rc;
    auto* buf = static_cast<unsigned char*>(buffer);
    int rc = ContainerNum::getType(ci) == CT_CENTERPLANE ? readCP(offset, buf, length)
                                                         : deviceRead(ci, offset, buf, length);
    if (rc == 0) return 0;
    if (quiet == hux::NO) reportFailure(ci, rc);
    return KIPD_NOKD_CALL_FAILED;
}

// The unit of the word's proxy class: the instance, or for an SC container
// the physical SC number its SC proxy stands for (false while unknown).
bool SeepromHWAccess::unitOf(unsigned ci, unsigned& unit) {
    unit = ContainerNum::getInstance(ci);
    if (kRows[ContainerNum::getType(ci)].cls != Cls::SC) return true;
    hux::SCBNum s = getScNumber(static_cast<unsigned char>(unit));
    if (s != hux::SCB0 && s != hux::SCB1) return false;
    // If SC proxy 0 reports number 1, a word with instance 0 goes to unit 1, which is id 592 and
    // slot 1.
    unit = static_cast<unsigned>(s);
    return true;
}

// Builds a proxy for this one read. A CT_DIMM word with instance 3 takes the slot 0 row, so its
// proxy id is 613 + 3 = 616 and its sub-unit becomes the DIMM number. An SC whose number is
// unknown gives -1 before a proxy is made.
int SeepromHWAccess::deviceRead(unsigned ci, unsigned offset, unsigned char* buffer, int length) {
    unsigned type = ContainerNum::getType(ci);
    const Row& r = kRows[type];
    unsigned unit = 0;
    if (!unitOf(ci, unit)) return -1;
    std::unique_ptr<L1CSRProxy> proxy = makeProxy(r.cls, info(r.cls).firstId + unit);
    return readDevice(*proxy, r.dev, selector(type, ContainerNum::getSubUnit(ci)), offset, buffer, length);
}

// Writes the whole range and repeats it, without a pause, while the result is NOKDERR. The proxy
// is passed beside the word because the centerplane has two proxies for one word; it must be of
// the class that the type's row names.
int SeepromHWAccess::writeWithRetry(const L1CSRProxy& proxy, unsigned ci, unsigned offset, const unsigned char* data,
                                    int length) {
    unsigned type = ContainerNum::getType(ci);
    const Row& r = kRows[type];
    int sel = selector(type, ContainerNum::getSubUnit(ci));
    int rc = writeDevice(proxy, r.dev, sel, offset, data, length);
    // At most MAX_WRITE_RETRY + 1 writes in all. A result other than NOKDERR, good or bad, ends
    // the loop at once.
    for (int retry = 1; rc == NOKDERR && retry <= MAX_WRITE_RETRY; ++retry) {
        if (type == CT_DIMM)
            MSG_LOG(kSource, MSG_NOTICE, 0, "Dimm %#x: retry to write: error=%d, retry=%d", ci, rc, retry);
        rc = writeDevice(proxy, r.dev, sel, offset, data, length);
    }
    return rc;
}

// Takes the long-lived proxy of the unit: instance 3 of a slot 0 type is slot 22 + 3 = 25. Returns
// the raw device code, which writeSeeprom sorts into busy and failed.
int SeepromHWAccess::deviceWrite(unsigned ci, unsigned offset, const unsigned char* data, int length) {
    const Row& r = kRows[ContainerNum::getType(ci)];
    unsigned unit = 0;
    if (!unitOf(ci, unit)) return -1;
    return writeWithRetry(*proxies_[info(r.cls).firstSlot + unit], ci, offset, data, length);
}

int SeepromHWAccess::writeSeeprom(unsigned ci, unsigned offset, const void* data, int length) {
    if (int rc = checkRequest(ci, offset, data, length); rc != 0) return rc;
    auto* buf = static_cast<const unsigned char*>(data);
    int rc = ContainerNum::getType(ci) == CT_CENTERPLANE ? writeCP(offset, buf, length)
                                                         : deviceWrite(ci, offset, buf, length);
    // A busy result goes back unchanged and unlogged, so that writeSeepromWhileBusy can recognise
    // it and try again. Other failures are logged once here and become KIPD_NOKD_CALL_FAILED.
    if (rc == 0 || isBusy(rc)) return rc;
    reportFailure(ci, rc);
    return KIPD_NOKD_CALL_FAILED;
}

// Repeats the whole write until it is no longer busy or the limit has passed, then reports the
// failure. The time is tested after a busy result, so there is at least one attempt even with a
// limit of 0. With a limit of 100 ms, a pause of 40 ms and immediate answers, attempts come at
// about 0, 40, 80 and 120 ms, and the last one ends the wait.
int SeepromHWAccess::writeSeepromWhileBusy(unsigned ci, unsigned offset, const void* data, int length) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyLimitMs_.load());
    int rc = writeSeeprom(ci, offset, data, length);
    while (isBusy(rc)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            reportFailure(ci, rc);
            return KIPD_NOKD_CALL_FAILED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(busyPauseMs_.load()));
        rc = writeSeeprom(ci, offset, data, length);
    }
    return rc;
}

// Writes the range full of 0xFF, reads it back and compares, then does the same with 0x00. The old
// content is not kept: after a pass the range holds zeros, after a failure whatever the last write
// left. A busy write is not repeated but ends the test with its code.
int SeepromHWAccess::testSeeprom(unsigned ci, unsigned offset, int length) {
    if (int rc = checkWord(ci); rc != 0) return rc;
    if (length < 0 || offset > SEEPROM_SIZE || static_cast<unsigned>(length) > SEEPROM_SIZE - offset) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_ARGUMENT);
        return KIPD_INVALID_ARGUMENT;
    }
    const auto n = static_cast<std::size_t>(length);
    // Length 0 still gets a buffer of one byte; the writes and reads then run with length 0 and
    // the comparison finds no difference.
    std::unique_ptr<unsigned char[]> test(new (std::nothrow) unsigned char[n == 0 ? 1 : n]);
    if (!test) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "test buffer");
        return KIPD_MEM_ALLOC_FAILED;
    }
    std::unique_ptr<unsigned char[]> back(new (std::nothrow) unsigned char[n == 0 ? 1 : n]);
    if (!back) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "temp buffer");
        return KIPD_MEM_ALLOC_FAILED;
    }
    for (unsigned char pattern : {0xFF, 0x00}) {
        std::memset(test.get(), pattern, n);
        // Filled with the opposite pattern first, so a read that reports success without
        // delivering data fails the comparison: for 0xFF the buffer starts as 0x00.
        std::memset(back.get(), pattern ^ 0xFF, n);
        if (int rc = writeSeeprom(ci, offset, test.get(), length); rc != 0) return rc;
        if (int rc = readSeeprom(ci, offset, back.get(), length, hux::NO); rc != 0) return rc;
        if (int cmp = std::memcmp(test.get(), back.get(), n); cmp != 0) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BLOCK_TEST_FAILED, ContainerNum::buildFRUTextString(ci), offset, length,
                    cmp);
            return KIPD_BLOCK_TEST_FAILED;
        }
    }
    return 0;
}

// ---- the centerplane: two copies, one behind each CSB ----

SeepromHWAccess::CSBStates SeepromHWAccess::queryCSBs() const {
    // Asks for the state of both CSBs anew at each centerplane access. The code of each query is
    // kept beside the power flag, since a failed query also leaves the flag false.
    CSBStates st;
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    for (int i = 0; i < 2; ++i) {
        CSBoardState rec;
        st.rc[i] = qvad.getCSBStateData(i, rec);
        st.on[i] = st.rc[i] == 0 && rec.isOn();
        if (i == 0)
            MSG_LOG(kSource, MSG_TRACE, 0, "CS0: retval0=%d, cs0PowerrOn=%d", st.rc[0], st.on[0] ? 1 : 0);
        else
            MSG_LOG(kSource, MSG_TRACE, 0, "CS1: retval1=%d, cs1PowerrOn=%d", st.rc[1], st.on[1] ? 1 : 0);
    }
    return st;
}

// With both CSBs on while the recorded pair says otherwise, a copy may have
// missed writes: the time stamps decide which copy is brought up to date.
int SeepromHWAccess::syncIfBothCameOn(const CSBStates& st) {
    if (!st.usable(0) || !st.usable(1)) return 0;
    // Both flags at 1 mean that no write has missed a copy: writeCP leaves the flag of a copy it
    // skipped or failed to write at 0.
    if (lastCSPowerOn_[0].load() == 1 && lastCSPowerOn_[1].load() == 1) return 0;
    int rc = syncUpCPLocked();
    if (rc != 0) MSG_LOG(kSource, MSG_ERROR, 0, "Failed to syncup CP, rc: %d", rc);
    return rc;
}

int SeepromHWAccess::readCP(unsigned offset, unsigned char* buffer, int length) {
    // Held across the state query, the sync and the access itself, so the stamps, the recorded
    // pair and the two copies change together. syncUpCPLocked relies on it.
    std::lock_guard<std::mutex> lock(cpMutex_);
    CSBStates st = queryCSBs();
    if (int rc = syncIfBothCameOn(st); rc != 0) return rc;
    if (st.usable(0) && st.usable(1)) {
        // Set only after the sync has returned 0. A failed sync leaves the flags as they were, so
        // the next access with both CSBs usable tries it again.
        lastCSPowerOn_[0].store(1);
        lastCSPowerOn_[1].store(1);
    }
    int rc = -1;
    if (st.usable(0)) {
        CSBCSRProxy cp0(593, NOKD_DOOR);
        rc = cp0.readLocalSeeprom(offset, buffer, length);
        if (rc == 0) return 0;
        MSG_LOG(kSource, MSG_ERROR, 0, "Failed to read from CP0's seeprom, rc: %d", rc);
        MSG_LOG(kSource, MSG_ERROR, 0, "Try to read from CP1...");
    }
    // Reached when CSB 0 is not usable or its read failed. The state of CSB 1 is not consulted, so
    // the code of this read is what the caller gets.
    CSBCSRProxy cp1(594, NOKD_DOOR);
    rc = cp1.readLocalSeeprom(offset, buffer, length);
    if (rc != 0) MSG_LOG(kSource, MSG_ERROR, 0, "Failed to read from CP1's seeprom, rc: %d", rc);
    return rc;
}

// Strictly increasing within the process, so two writes in one second never
// give a missed copy the same stamp as the copy that took the later write.
std::int32_t SeepromHWAccess::nextStamp() {
    auto now = static_cast<std::int32_t>(::time(nullptr));
    // With a last stamp of 1000, a clock at 1000 gives 1001 and a clock at 1500 gives 1500. A
    // clock set back to 900 also gives 1001, so stamps do not fall.
    lastStamp_ = now > lastStamp_ ? now : lastStamp_ + 1;
    return lastStamp_;
}

// Raises lastStamp_ to the highest stamp found on the copies, so that a restart with the clock
// behind still gives later stamps. If a copy holds 5000 and the clock says 4000, the first write
// is stamped 5001. One readable copy is enough to finish the seeding; if there is none, the next
// write tries again.
void SeepromHWAccess::seedStamp(const CSBStates& st) {
    if (stampSeeded_) return;
    for (int copy = 0; copy < 2; ++copy) {
        if (!st.usable(copy)) continue;
        CSBCSRProxy cp(copy == 0 ? 593 : 594, NOKD_DOOR);
        unsigned char s[4];
        if (cp.readLocalSeeprom(CP_STAMP_OFFSET, s, 4) != 0) continue;
        lastStamp_ = std::max(lastStamp_, getStamp(s));
        stampSeeded_ = true;
    }
}

int SeepromHWAccess::writeCPCopy(int copy, unsigned offset, const unsigned char* data, int length,
                                 std::int32_t stamp) {
    const L1CSRProxy& proxy = *proxies_[info(Cls::CSB).firstSlot + static_cast<unsigned>(copy)];
    // The word leads writeWithRetry to the centerplane row and its local SEEPROM method. Which
    // copy is written depends on the proxy alone.
    const unsigned ci = ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0);
    int rc = writeWithRetry(proxy, ci, offset, data, length);
    if (rc == 0) {
        unsigned char s[4];
        putStamp(s, stamp);
        // The stamp follows the data, so a copy whose data write failed is not given the new
        // stamp. If the stamp itself cannot be written, the copy counts as failed too.
        rc = writeWithRetry(proxy, ci, CP_STAMP_OFFSET, s, 4);
    }
    if (rc != 0)
        MSG_LOG(kSource, MSG_ERROR, 0,
                copy == 0 ? "Failed to write to CP0's seeprom, rc: %d" : "Failed to write to CP1's seeprom, rc: %d",
                rc);
    return rc;
}

int SeepromHWAccess::writeCP(unsigned offset, const unsigned char* data, int length) {
    std::lock_guard<std::mutex> lock(cpMutex_);
    CSBStates st = queryCSBs();
    if (int rc = syncIfBothCameOn(st); rc != 0) return rc;
    // Must come before nextStamp, which counts on from lastStamp_.
    seedStamp(st);
    // One stamp serves both copies, so they compare equal after a full write. If only copy 1 is
    // usable and gets 2000 while copy 0 stays at 1900, the next sync copies 1 over 0.
    const std::int32_t stamp = nextStamp();
    // Stays -1 when neither CSB is usable, so a write that reached no copy counts as failed. One
    // copy written and the other skipped is a success.
    int rc = -1;
    for (int copy = 0; copy < 2; ++copy) {
        // A copy that is not written now is recorded as off, whatever kept it
        // from the write, so that the next access with both CSBs on brings it
        // up to date.
        lastCSPowerOn_[copy].store(0);
        if (!st.usable(copy)) continue;
        rc = writeCPCopy(copy, offset, data, length, stamp);
        // A failure on copy 0 returns before copy 1 is touched. The flag of copy 0 is already 0 by
        // then.
        if (rc != 0) return rc;
        lastCSPowerOn_[copy].store(1);
    }
    return rc;
}

// For callers that do not hold cpMutex_. Those that do, such as readCP and writeCP, reach
// syncUpCPLocked instead, because a std::mutex must not be locked twice by one thread.
int SeepromHWAccess::syncUpCP() {
    std::lock_guard<std::mutex> lock(cpMutex_);
    return syncUpCPLocked();
}

// Copies the image with the later stamp over the other. Both stamps have to be readable: a failure
// on either returns its code before anything is written. The caller must hold cpMutex_.
int SeepromHWAccess::syncUpCPLocked() {
    CSBCSRProxy cp[2] = {CSBCSRProxy(593, NOKD_DOOR), CSBCSRProxy(594, NOKD_DOOR)};
    unsigned char s0[4], s1[4];
    if (int rc = cp[0].readLocalSeeprom(CP_STAMP_OFFSET, s0, 4); rc != 0) return rc;
    if (int rc = cp[1].readLocalSeeprom(CP_STAMP_OFFSET, s1, 4); rc != 0) return rc;
    std::int32_t t0 = getStamp(s0), t1 = getStamp(s1);
    if (t0 == t1) return 0;
    // Stamps of 2000 and 1900 give from = 0 and to = 1. The equal case has already returned, so
    // the other branch means that copy 1 is newer.
    const int from = t0 > t1 ? 0 : 1, to = 1 - from;
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[CP_SYNC_LENGTH]);
    if (!image) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "SeepromHWAccess::syncUpCP");
        return KIPD_MEM_ALLOC_FAILED;
    }
    if (int rc = cp[from].readLocalSeeprom(0, image.get(), CP_SYNC_LENGTH); rc != 0) return rc;
    if (int rc = cp[to].writeLocalSeeprom(0, image.get(), CP_SYNC_LENGTH); rc != 0) return rc;
    // Puts the source's own stamp bytes on the target after the image. Once this succeeds the
    // stamps are equal and the next sync stops at the comparison; if it fails, the whole sync
    // counts as failed.
    return cp[to].writeLocalSeeprom(CP_STAMP_OFFSET, from == 0 ? s0 : s1, 4);
}
