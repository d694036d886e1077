// The event-code lists: constant data for outside programs; no query reads
// them. Built at compile time, so the table lives in read-only memory.
#include "kavex.h"

namespace {

constexpr kvx_evtlist none() { return kvx_evtlist{}; }

// Codes 0 to count-1.
constexpr kvx_evtlist sequence(int count) {
    kvx_evtlist row{};
    row.count = count;
    for (int i = 0; i < count; ++i) row.codes[i] = i;
    return row;
}

constexpr kvx_evtlist list(int count, int a, int b = 0, int c = 0) {
    kvx_evtlist row{};
    row.count = count;
    row.codes[0] = a;
    row.codes[1] = b;
    row.codes[2] = c;
    return row;
}

// Row 13 is published with count 7 while position 7 also holds the code 7;
// programs read the row as it stands, so it stays so.
constexpr kvx_evtlist row13() {
    kvx_evtlist row = sequence(8);
    row.count = 7;
    return row;
}

}  // namespace

extern "C" const kvx_evtlist kvx_events[25] = {
    none(),         none(),         none(),       sequence(12), sequence(11),       // 0-4
    sequence(56),   none(),         list(1, 1),   none(),       none(),             // 5-9
    none(),         none(),         list(1, 0),   row13(),      none(),             // 10-14
    list(3, 100, 101, 102), none(), none(),       none(),       none(),             // 15-19
    none(),         none(),         none(),       list(2, 0, 1), none(),            // 20-24
};
