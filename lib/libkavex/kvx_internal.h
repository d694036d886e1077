// What the query sources share: the static objects of the library, the
// static empty string, the copying of texts, and the guard that keeps
// exceptions inside the library. None of it is exported.
#pragma once

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DoorClient.h"
#include "FRUDataProxy.h"
#include "kavex.h"
#include "FailoverMgrProxy.h"
#include "PlatformProxy.h"
#include "Config.h"
#include "QvadDataServiceProxy.h"
#include "TunerInterpreter.h"

namespace kvx {

// One row of the daemon table: a daemon id and its door path.
struct DoorRow {
    int id;
    const char* path;
};
constexpr std::size_t DOOR_ROWS = 50;  // ids 0 to 48 and 50

// The static clients and tables, created at load in this order.
extern QvadDataServiceProxy qvadData;
extern const std::array<DoorRow, DOOR_ROWS> door_list;
extern FailoverMgrProxy foMgr;
extern FRUDataProxy fruData;
extern PlatformProxy platform;
extern Config devPres;
extern int got_deviceconfig;

// The time limit of the library's calls, in milliseconds (kavex.h).
int callLimitMs();

// Opened first in every exported function: the door calls the query makes
// are bounded by the library's limit together, so the whole query ends
// within it, and the host program's own clients are left as they are.
struct QueryLimit : DoorCallDeadline {
    QueryLimit() : DoorCallDeadline(callLimitMs()) {}
};

// The wrappers over the environmental data service: true when the service
// filled the record.
bool kvx_getCPBTempData(unsigned unit, CPBoardTemp& r);
bool kvx_getCPUBTempData(unsigned unit, CPUBoardTemp& r);
bool kvx_getCPUBVoltData(unsigned unit, CPUBoardVoltage& r);
bool kvx_getCPUBStateData(unsigned unit, CPUBoardState& r);
bool kvx_getCSBTempData(unsigned unit, CSBoardTemp& r);
bool kvx_getCSBVoltData(unsigned unit, CSBoardVoltage& r);
bool kvx_getCSBStateData(unsigned unit, CSBoardState& r);
bool kvx_getEXBTempData(unsigned unit, EXBoardTemp& r);
bool kvx_getEXBVoltData(unsigned unit, EXBoardVoltage& r);
bool kvx_getEXBStateData(unsigned unit, EXBoardState& r);
bool kvx_getPCIBTempData(unsigned unit, IOBoardTemp& r);
bool kvx_getPCIBVoltData(unsigned unit, IOBoardVoltage& r);
bool kvx_getPCIBStateData(unsigned unit, IOBoardState& r);
bool kvx_getSCBTempData(unsigned unit, SCBoardTemp& r);
bool kvx_getSCBVoltData(unsigned unit, SCBoardVoltage& r);
bool kvx_getSCBStateData(unsigned unit, SCBoardState& r);
bool kvx_getSCPERTempData(unsigned unit, SCIOBoardTemp& r);
bool kvx_getSCPERVoltData(unsigned unit, SCIOBoardVoltage& r);
bool kvx_getSCPERStateData(unsigned unit, SCIOBoardState& r);
bool kvx_getBPSStateData(unsigned unit, BulkPowerSupplyState& r);
bool kvx_getFTStateData(unsigned unit, FanTrayState& r);
bool kvx_getSlot0DevType(unsigned expander, qmzl1bt_t& kind);
bool kvx_getSlot1DevType(unsigned expander, qmzl1bt_t& kind);
// The slot-1 records: the caller owns the record; false, with nothing
// allocated, when the service fails or the expander's slot-1 board is of
// another kind.
bool kvx_getZPCIBTempData(unsigned expander, std::unique_ptr<ZPCIBoardTemp>& r);
bool kvx_getHPCIXBTempData(unsigned expander, std::unique_ptr<hPCIXBoardTemp>& r);
bool kvx_getDunlinBTempData(unsigned expander, std::unique_ptr<DunlinBoardTemp>& r);
bool kvx_getZPCIBVoltData(unsigned expander, std::unique_ptr<ZPCIBoardVoltage>& r);
bool kvx_getHPCIXBVoltData(unsigned expander, std::unique_ptr<hPCIXBoardVoltage>& r);
bool kvx_getDunlinBVoltData(unsigned expander, std::unique_ptr<DunlinBoardVoltage>& r);
bool kvx_getZPCIBStateData(unsigned expander, std::unique_ptr<ZPCIBoardState>& r);
bool kvx_getHPCIXBStateData(unsigned expander, std::unique_ptr<hPCIXBoardState>& r);
bool kvx_getDunlinBStateData(unsigned expander, std::unique_ptr<DunlinBoardState>& r);

// Fetches the presence snapshot: true when it arrived (the caller keeps it).
bool kvx_getDeviceConfigData(Config& config);
bool kvx_resetDeviceConfigData();

// Readings as (sensor id, value) in array order.
using Readings = std::vector<std::pair<int, double>>;
using StateReadings = std::vector<std::pair<int, unsigned char>>;

// The value a reading getter writes (0 where it writes none).
template <class R>
double reading(const R& r, int (R::*getter)(double&) const) {
    double v = 0;
    (r.*getter)(v);
    return v;
}
template <class R>
double reading(const R& r, int (R::*getter)(int, double&) const, int i) {
    double v = 0;
    (r.*getter)(i, v);
    return v;
}
template <class R>
double reading(const R& r, int (R::*getter)(int, int, double&) const, int i, int j) {
    double v = 0;
    (r.*getter)(i, j, v);
    return v;
}

// The readings of `r` by its getters, in order, with their ids.
template <class R>
using Getter = int (R::*)(double&) const;
template <class R>
Readings byGetters(const R& r, std::initializer_list<std::pair<int, Getter<R>>> rows) {
    Readings out;
    for (const auto& [id, g] : rows) out.emplace_back(id, reading(r, g));
    return out;
}

// Hands `rows` to the caller as one malloc'd array of `Out` records and its
// count; false, with the count 0 and the array untouched, when it cannot be
// allocated.
template <class Out, class Rows>
bool publish(const Rows& rows, Out** array, int* count) {
    *count = static_cast<int>(rows.size());
    auto* out = static_cast<Out*>(std::malloc(rows.size() * sizeof(Out)));
    if (out == nullptr) {
        *count = 0;
        return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i].id = rows[i].first;
        out[i].value = rows[i].second;
    }
    *array = out;
    return true;
}

// The empty string left in a string output that was not answered. It is
// the library's own and must not be freed.
char* emptyString();

// Points `*out` at a fresh copy of `text` made with malloc (the caller frees
// it): true, or false when the copy cannot be allocated (`*out` untouched).
bool copyString(const std::string& text, char** out);

// Runs the body of an exported query: its result, or 0 when anything in it
// throws, so no exception crosses the C interface.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// A string query: the output points at the static empty string first and at
// a fresh copy of the text when `call` (filling a std::string) returns 0.
template <class Call>
int textQuery(char** out, Call&& call) noexcept {
    if (out == nullptr) return 0;
    *out = emptyString();
    return guarded([&] {
        std::string text;
        if (call(text) != 0) return false;
        return copyString(text, out);
    });
}

// A readings query (temperatures, voltages, currents, states): with valid
// pointers the count is 0 first; `gather` fills the rows, which are then
// handed out as one malloc'd array.
template <class Rows, class Out, class Gather>
int readingsQuery(const kvx_ComponentID* component, Out** array, int* count, Gather&& gather) noexcept {
    if (component == nullptr || array == nullptr || count == nullptr) return 0;
    *count = 0;
    return guarded([&] {
        Rows rows;
        if (!gather(*component, rows)) return false;
        return publish(rows, array, count);
    });
}

}  // namespace kvx
