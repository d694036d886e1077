// The message-id globals and their catalogue.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "MsgLib.h"

namespace hux {
#define MSG_ID(name, value, text) extern const int name = value;
#include "MsgIds.def"
#undef MSG_ID
}  // namespace hux

namespace {

struct CatalogEntry {
    int id;
    const char* name;
    const char* text;
};

constexpr CatalogEntry kCatalog[] = {
#define MSG_ID(name, value, text) {value, #name, text},
#include "MsgIds.def"
#undef MSG_ID
};

// Looked up for every logged line (most trace lines have id 0, which no
// entry has), so by a search in id order rather than a scan.
const CatalogEntry* findEntry(int id) {
    static const std::vector<const CatalogEntry*> byId = [] {
        std::vector<const CatalogEntry*> v;
        for (const auto& e : kCatalog) v.push_back(&e);
        // Stable, so that of two entries with one id the first is found.
        std::stable_sort(v.begin(), v.end(), [](const CatalogEntry* a, const CatalogEntry* b) { return a->id < b->id; });
        return v;
    }();
    auto it = std::lower_bound(byId.begin(), byId.end(), id, [](const CatalogEntry* e, int v) { return e->id < v; });
    return it != byId.end() && (*it)->id == id ? *it : nullptr;
}

}  // namespace

const char* msgCatalogText(int id) {
    const CatalogEntry* e = findEntry(id);
    return e ? e->text : nullptr;
}

const char* msgIdName(int id) {
    const CatalogEntry* e = findEntry(id);
    return e ? e->name : nullptr;
}
