// The message-id globals and their catalogue.
#include <cstddef>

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

const CatalogEntry* findEntry(int id) {
    for (const auto& e : kCatalog) {
        if (e.id == id) return &e;
    }
    return nullptr;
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
