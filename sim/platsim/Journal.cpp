/*
 * Stores requests in a bounded queue and renders them as JSON pages. Numbers are given out under
 * the lock, so queue order and sequence order agree, and toJson can page by number.
 */
#include "Journal.h"

#include <nlohmann/json.hpp>

namespace platsim {

unsigned Journal::add(JournalRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    record.seq = next_++;
    if (entries_.size() >= MAX_ENTRIES) entries_.pop_front();
    entries_.push_back(std::move(record));
    return entries_.back().seq;
}

namespace {

// One entry as JSON text with at most `maxText` values, each of them, the
// type letters and the note at most `maxText` characters long (npos: whole).
std::string entryJson(const JournalRecord& e, std::size_t maxText) {
    bool cut = false;
    auto shortened = [&](const std::string& text) {
        if (text.size() <= maxText) return text;
        cut = true;
        return text.substr(0, maxText);
    };
    nlohmann::json j;
    j["seq"] = e.seq;
    j["service"] = e.service;
    j["object"] = e.object;
    j["method"] = e.method;
    j["types"] = shortened(typeString(e.values));
    std::vector<std::string> texts;
    for (const auto& v : e.values) {
        if (texts.size() == maxText) {
            cut = true;
            break;
        }
        texts.push_back(shortened(v.text()));
    }
    j["values"] = texts;
    j["accepted"] = e.accepted;
    j["note"] = shortened(e.note);
    j["cut"] = cut;
    // Cutting may split a multi-byte character; the replace handler substitutes invalid UTF-8
    // where dump would otherwise throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The entry whole, or cut until it fits in `budget` characters.
std::string fittedJson(const JournalRecord& e, std::size_t budget) {
    std::string item = entryJson(e, std::string::npos);
    // Halves the limit until the entry fits: a budget of 1000 tries 1000, 500, 250 and so on down
    // to 1, and the last line then tries 0.
    for (std::size_t maxText = budget; item.size() > budget && maxText > 0; maxText /= 2)
        item = entryJson(e, maxText);
    return item.size() > budget ? entryJson(e, 0) : item;
}

}  // namespace

std::string Journal::toJson(unsigned first, std::size_t maxBytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "[";
    bool any = false;
    for (const auto& e : entries_) {
        if (e.seq < first) continue;
        const std::size_t budget = maxBytes > 2 ? maxBytes - 2 : 0;
        std::string item = any ? entryJson(e, std::string::npos) : fittedJson(e, budget);
        // The 2 covers the comma and the closing bracket. Only the first entry is cut to fit; a
        // later one that is too long waits whole for the next page.
        if (out.size() + item.size() + 2 > maxBytes && any) break;
        if (any) out += ",";
        out += item;
        any = true;
    }
    out += "]";
    return out;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // next_ is not reset, so numbers go on rising and a reader's saved position stays valid.
    entries_.clear();
}

}  // namespace platsim
