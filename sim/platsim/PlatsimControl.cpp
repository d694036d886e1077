// Client of the control door.
#include "PlatsimControl.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "DoorStatus.h"

namespace platsim {

// A null door selects the default path. A failed bind does not throw; it only leaves bound_ false.
PlatsimControl::PlatsimControl(const char* door) {
    bound_ = client_.doorClientInit(door ? door : PLATSIM_CTL_DOOR, CTL_OBJECT) == 0;
}

// Reads the int result as the next reply value, so any values ahead of it must be taken first. A
// door status wins over the result, and both come back through the same int, with 0 meaning that
// both were good.
int PlatsimControl::finish(int status) {
    if (status != 0) return status;
    int result = 0;
    int st = client_.getReturn(result);
    return st != 0 ? st : result;
}

int PlatsimControl::ping() {
    client_.setMethodID(CTL_PING);
    return finish(client_.MakeDoorCall());
}

namespace {
// One reply's worth of entries from `first` on; throws when the call fails
// or the reply is not a journal page.
void journalPage(DoorClient& client, unsigned first, std::vector<JournalEntry>& entries) {
    client.setMethodID(CTL_GET_JOURNAL);
    client.setParam(first);
    int st = client.MakeDoorCall();
    std::string text;
    // Starts as a failure so that only a result really read from the reply can pass the check
    // below.
    int result = -1;
    if (st == 0) st = client.getReturn(text);
    if (st == 0) st = client.getReturn(result);
    if (st != 0 || result != 0) {
        throw std::runtime_error("platsim journal from " + std::to_string(first) + ": " +
                                 (st != 0 ? std::string(doorStatusText(st)) : "result " + std::to_string(result)));
    }
    // Parsing without exceptions turns malformed text into a value that is not an array, so it
    // ends in the same error as valid JSON of another shape.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array()) throw std::runtime_error("platsim journal from " + std::to_string(first) + ": not a JSON array");
    for (const auto& e : j) {
        JournalEntry entry;
        // A missing key takes the default given here, but a key of the wrong type makes the JSON
        // library throw.
        entry.seq = e.value("seq", 0u);
        entry.service = e.value("service", "");
        entry.object = e.value("object", 0u);
        entry.method = e.value("method", 0u);
        entry.types = e.value("types", "");
        entry.values = e.value("values", std::vector<std::string>{});
        entry.accepted = e.value("accepted", true);
        entry.note = e.value("note", "");
        entry.cut = e.value("cut", false);
        entries.push_back(std::move(entry));
    }
}
}  // namespace

std::vector<JournalEntry> PlatsimControl::journal(unsigned first) {
    std::vector<JournalEntry> entries;
    // The journal comes in pages of what one reply carries; every page but
    // the last holds at least one entry.
    for (;;) {
        std::size_t before = entries.size();
        journalPage(client_, first, entries);
        if (entries.size() == before) break;
        // Continues after the last entry received: if a page ends with seq 41, the next request
        // starts at 42. The loop stops at a page that adds nothing, so a journal that fits one
        // page still takes two calls.
        first = entries.back().seq + 1;
    }
    return entries;
}

// Fetches the whole journal and filters it here, so it throws whenever journal() does. Order is
// kept.
std::vector<JournalEntry> PlatsimControl::journalFor(const std::string& service, unsigned object, int method) {
    std::vector<JournalEntry> picked;
    for (auto& e : journal()) {
        if (e.service == service && e.object == object &&
            (method == ANY_METHOD || e.method == static_cast<unsigned>(method))) {
            picked.push_back(std::move(e));
        }
    }
    return picked;
}

int PlatsimControl::clearJournal() {
    client_.setMethodID(CTL_CLEAR_JOURNAL);
    return finish(client_.MakeDoorCall());
}

// The parameters travel by position, so their order is part of the protocol and must match what
// the door reads.
int PlatsimControl::injectFault(const FaultSpec& f) {
    client_.setMethodID(CTL_INJECT_FAULT);
    client_.setParam(f.service);
    client_.setParam(f.object);
    client_.setParam(f.method);
    client_.setParam(static_cast<int>(f.kind));
    client_.setParam(f.code);
    client_.setParam(f.count);
    client_.setParam(f.delayMs);
    return finish(client_.MakeDoorCall());
}

int PlatsimControl::clearFaults() {
    client_.setMethodID(CTL_CLEAR_FAULTS);
    return finish(client_.MakeDoorCall());
}

int PlatsimControl::setPower(unsigned object, int onOff) {
    client_.setMethodID(CTL_SET_POWER);
    client_.setParam(object);
    client_.setParam(onOff);
    return finish(client_.MakeDoorCall());
}

int PlatsimControl::setSCNum(unsigned object, int number) {
    client_.setMethodID(CTL_SET_SC_NUM);
    client_.setParam(object);
    client_.setParam(number);
    return finish(client_.MakeDoorCall());
}

int PlatsimControl::serviceControl(const std::string& service, const std::string& command, std::string& reply) {
    client_.setMethodID(CTL_SERVICE_CONTROL);
    client_.setParam(service);
    client_.setParam(command);
    int st = client_.MakeDoorCall();
    if (st != 0) return st;
    std::string text;
    // The text comes before the result in the reply, so it is read first. The caller's string is
    // left alone when no text can be read.
    if (client_.getReturn(text) == 0) reply = text;
    return finish(0);
}

// Builds the text command of the nokd service: k = 3 with CRASH_WRITER gives "crash 3", the mode's
// name and "caller", while a victim of 1234 puts that pid in the last place.
int PlatsimControl::armCrash(unsigned long long k, CrashMode mode, pid_t victim) {
    std::string reply;
    return serviceControl("nokd",
                          "crash " + std::to_string(k) + " " + crashModeName(mode) + " " +
                              (victim == CRASH_WRITER ? std::string("caller") : std::to_string(victim)),
                          reply);
}

int PlatsimControl::clearCrash() {
    std::string reply;
    return serviceControl("nokd", "crash-clear", reply);
}

int PlatsimControl::crashState(std::string& state) { return serviceControl("nokd", "crash", state); }

// Sets count only on success. Both exceptions of stoull, for text without a number and for one out
// of range, derive from logic_error and become CTL_ERR_COMMAND.
int PlatsimControl::seepromWrites(unsigned long long& count) {
    std::string reply;
    if (int rc = serviceControl("nokd", "writes", reply); rc != 0) return rc;
    try {
        count = std::stoull(reply);
    } catch (const std::logic_error&) {
        return CTL_ERR_COMMAND;
    }
    return 0;
}

}  // namespace platsim
