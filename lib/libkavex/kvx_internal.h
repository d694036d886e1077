// What the query sources share: the static objects of the library, the
// static empty string, the copying of texts, and the guard that keeps
// exceptions inside the library. None of it is exported.
#pragma once

#include <array>
#include <string>

#include "FRUDataProxy.h"
#include "FailoverMgrProxy.h"
#include "QvadDataServiceProxy.h"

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

}  // namespace kvx
