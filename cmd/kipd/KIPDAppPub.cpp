// KIPDApp: the FRU state table, the start-up rebuild and the FRU tree
// rebuild.
#include "KIPDApp.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDAppPub.cpp";
}  // namespace

void KIPDApp::resetFRUStateTable() {
    for (int i = 0; i < FRU_STATE_TABLE_SIZE; ++i) {
        fruStateTable[i].store(i < SUB_KIND_BASE ? FRU_ABSENT : NO_BOARD_TYPE, std::memory_order_relaxed);
    }
}

int KIPDApp::getFRUStateEntry(int index) const {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return -1;
    return fruStateTable[index].load(std::memory_order_relaxed);
}

void KIPDApp::setFRUStateEntry(int index, int value) {
    if (index < 0 || index >= FRU_STATE_TABLE_SIZE) return;
    fruStateTable[index].store(value, std::memory_order_relaxed);
}

void KIPDApp::initKIPD() {
    // Called with every FRU-kind mutex held. The rebuild of the table from
    // presence and state data, and of the FRU tree, comes with the event
    // handlers; until then the table starts reset.
    resetFRUStateTable();
    unlockAllMutex();
}

void KIPDApp::rebuildFRUTree() {
    // Offers every present FRU to the FRU tree; the per-kind insert
    // handlers that do it come with the event handling.
    MSG_LOG(kSource, MSG_TRACE, 0, "Doing Rebuild FRU Tree processing");
}
