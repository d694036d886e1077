#include "OpenRecords.h"

#include <algorithm>

namespace {
template <class Entries>
auto findEntry(Entries& entries, int id) {
    return std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e.id == id; });
}
}  // namespace

void OpenRecords::leaveOpen(std::uint32_t containerInfo, int id, bool cached) {
    std::lock_guard lock(mutex_);
    std::vector<Entry>& entries = open_[containerInfo];
    if (auto it = findEntry(entries, id); it != entries.end()) {
        it->cached = it->cached && cached;
        return;
    }
    entries.push_back({id, cached});
}

int OpenRecords::oldest(std::uint32_t containerInfo) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(containerInfo);
    return it == open_.end() || it->second.empty() ? 0 : it->second.front().id;
}

bool OpenRecords::cached(std::uint32_t containerInfo, int id) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(containerInfo);
    if (it == open_.end()) return false;
    auto entry = findEntry(it->second, id);
    return entry != it->second.end() && entry->cached;
}

bool OpenRecords::known(int id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [containerInfo, entries] : open_)
        if (findEntry(entries, id) != entries.end()) return true;
    return false;
}

bool OpenRecords::any(std::uint32_t containerInfo) const { return oldest(containerInfo) != 0; }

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

void OpenRecords::cut(int id, std::uint32_t containerInfo, std::uint32_t items, std::uint64_t fingerprint) {
    std::lock_guard lock(mutex_);
    cuts_[id] = Cut{items, containerInfo, fingerprint};
}

std::uint32_t OpenRecords::replayable(int id, std::uint32_t items, std::uint64_t fingerprint) {
    std::lock_guard lock(mutex_);
    auto it = cuts_.find(id);
    if (it == cuts_.end() || items <= it->second.items) return items;
    if (it->second.fingerprint == fingerprint) return it->second.items;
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
    for (auto it = open_.begin(); it != open_.end();) {
        std::erase_if(it->second, [id](const Entry& e) { return e.id == id; });
        it = it->second.empty() ? open_.erase(it) : std::next(it);
    }
}

void OpenRecords::listed(const int* ids, int count) {
    std::lock_guard lock(mutex_);
    const int* end = ids != nullptr ? ids + std::max(count, 0) : ids;
    auto isListed = [&](int id) { return ids != nullptr && std::find(ids, end, id) != end; };
    for (auto it = open_.begin(); it != open_.end();) {
        std::erase_if(it->second, [&](const Entry& e) { return !isListed(e.id); });
        it = it->second.empty() ? open_.erase(it) : std::next(it);
    }
    for (auto it = cuts_.begin(); it != cuts_.end();) it = isListed(it->first) ? std::next(it) : cuts_.erase(it);
}
