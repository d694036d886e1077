/*
 * Two maps under one mutex hold the state: open entries listed per container in the order they
 * were added, and cuts keyed by session id alone. leaveOpen and cut fill them, the queries search
 * them, and completed, replayable, forget and listed take entries out again. A container's list is
 * dropped once it becomes empty. The mutex is held for one call only, so an answer can be out of
 * date as soon as it is returned.
 */
#include "OpenRecords.h"

#include <algorithm>

namespace {
template <class Entries>
auto findEntry(Entries& entries, int id) {
    return std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e.id == id; });
}
// The entry of session `id` of a container, or null.
template <class Open>
auto entryIn(Open& open, std::uint32_t containerInfo, int id) -> decltype(&open.begin()->second.front()) {
    auto it = open.find(containerInfo);
    if (it == open.end()) return nullptr;
    auto entry = findEntry(it->second, id);
    // Points into the vector, where an append or erase may invalidate it, so callers use it only
    // while they hold the mutex.
    return entry == it->second.end() ? nullptr : &*entry;
}
}  // namespace

void OpenRecords::leaveOpen(std::uint32_t containerInfo, int id, bool cached, bool onDevice) {
    std::lock_guard lock(mutex_);
    if (auto* entry = entryIn(open_, containerInfo, id)) {
        // A repeated call can lower this flag but not raise it: false && true stays false until
        // treeRead sets it. onDevice is simply overwritten and may go back to false.
        entry->cached = entry->cached && cached;
        entry->onDevice = onDevice;
        return;
    }
    open_[containerInfo].push_back({id, cached, onDevice});
}

int OpenRecords::oldest(std::uint32_t containerInfo) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(containerInfo);
    // Appending and erase_if both keep the order, so the front is the oldest entry; 0 stands for
    // none.
    return it == open_.end() || it->second.empty() ? 0 : it->second.front().id;
}

int OpenRecords::unwritten(std::uint32_t containerInfo) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(containerInfo);
    if (it == open_.end()) return 0;
    // With entries 5 (on the device) and 7 (not), this finds 7 while oldest gives 5.
    auto entry = std::find_if(it->second.begin(), it->second.end(), [](const Entry& e) { return !e.onDevice; });
    return entry == it->second.end() ? 0 : entry->id;
}

bool OpenRecords::cached(std::uint32_t containerInfo, int id) const {
    std::lock_guard lock(mutex_);
    const auto* entry = entryIn(open_, containerInfo, id);
    return entry != nullptr && entry->cached;
}

bool OpenRecords::onDevice(std::uint32_t containerInfo, int id) const {
    std::lock_guard lock(mutex_);
    const auto* entry = entryIn(open_, containerInfo, id);
    return entry != nullptr && entry->onDevice;
}

void OpenRecords::written(std::uint32_t containerInfo, int id) {
    std::lock_guard lock(mutex_);
    if (auto* entry = entryIn(open_, containerInfo, id)) entry->onDevice = true;
}

void OpenRecords::treeRead(std::uint32_t containerInfo) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(containerInfo);
    if (it == open_.end()) return;
    for (Entry& e : it->second) e.cached = true;
}

bool OpenRecords::known(int id) const {
    std::lock_guard lock(mutex_);
    // Looks at open entries only; a session of which just a cut is kept is not known here.
    for (const auto& [containerInfo, entries] : open_)
        if (findEntry(entries, id) != entries.end()) return true;
    return false;
}

bool OpenRecords::any(std::uint32_t containerInfo) const { return oldest(containerInfo) != 0; }

// The caller holds mutex_, which is not recursive, so locking here again would deadlock. Cuts are
// left alone.
void OpenRecords::eraseOpen(std::uint32_t containerInfo, int id) {
    auto it = open_.find(containerInfo);
    if (it == open_.end()) return;
    std::erase_if(it->second, [id](const Entry& e) { return e.id == id; });
    if (it->second.empty()) open_.erase(it);
}

void OpenRecords::completed(std::uint32_t containerInfo, int id) {
    std::lock_guard lock(mutex_);
    eraseOpen(containerInfo, id);
}

void OpenRecords::cut(int id, std::uint32_t containerInfo, std::uint32_t items, std::uint64_t whole,
                      std::uint64_t cutForm) {
    std::lock_guard lock(mutex_);
    cuts_[id] = Cut{items, containerInfo, whole, cutForm};
}

std::uint32_t OpenRecords::replayable(int id, std::uint32_t items, std::uint64_t fingerprint) {
    std::lock_guard lock(mutex_);
    auto it = cuts_.find(id);
    if (it == cuts_.end()) return items;
    // A record of 5 items cut at 3 gives 3. This test comes before the cut form's, so the limit
    // holds even if both fingerprints are equal.
    if (fingerprint == it->second.whole) return std::min(items, it->second.items);
    if (fingerprint == it->second.cutForm) return items;
    // Not the record that was cut, nor its cut form: a new session's.
    eraseOpen(it->second.containerInfo, id);
    cuts_.erase(it);
    return items;
}

std::optional<std::uint32_t> OpenRecords::cutOf(int id) const {
    std::lock_guard lock(mutex_);
    auto it = cuts_.find(id);
    if (it == cuts_.end()) return std::nullopt;
    return it->second.items;
}

void OpenRecords::forget(int id) {
    std::lock_guard lock(mutex_);
    cuts_.erase(id);
    // Entries are keyed by container, so finding an id means scanning every list. erase returns
    // the next iterator, which keeps the loop valid.
    for (auto it = open_.begin(); it != open_.end();) {
        std::erase_if(it->second, [id](const Entry& e) { return e.id == id; });
        it = it->second.empty() ? open_.erase(it) : std::next(it);
    }
}

void OpenRecords::listed(const int* ids, int count) {
    std::lock_guard lock(mutex_);
    // A null list counts as empty whatever the count, and a negative count as 0; either way
    // everything kept is forgotten.
    const int* end = ids != nullptr ? ids + std::max(count, 0) : ids;
    auto isListed = [&](int id) { return ids != nullptr && std::find(ids, end, id) != end; };
    for (auto it = open_.begin(); it != open_.end();) {
        std::erase_if(it->second, [&](const Entry& e) { return !isListed(e.id); });
        it = it->second.empty() ? open_.erase(it) : std::next(it);
    }
    for (auto it = cuts_.begin(); it != cuts_.end();) it = isListed(it->first) ? std::next(it) : cuts_.erase(it);
}
