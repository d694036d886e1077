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

std::string Journal::toJson(unsigned first, std::size_t maxBytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "[";
    bool any = false;
    for (const auto& e : entries_) {
        if (e.seq < first) continue;
        nlohmann::json j;
        j["seq"] = e.seq;
        j["service"] = e.service;
        j["object"] = e.object;
        j["method"] = e.method;
        j["types"] = typeString(e.values);
        std::vector<std::string> texts;
        for (const auto& v : e.values) texts.push_back(v.text());
        j["values"] = texts;
        j["accepted"] = e.accepted;
        j["note"] = e.note;
        std::string item = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (out.size() + item.size() + 2 > maxBytes) break;
        if (any) out += ",";
        out += item;
        any = true;
    }
    out += "]";
    return out;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace platsim
