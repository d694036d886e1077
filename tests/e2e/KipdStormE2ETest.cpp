// A seeded storm of events sent straight to kipd's event door from several
// threads: inserts, removes, power events and refreshes of every FRU kind,
// and failover events, each one physically possible for the hardware as it
// is at that moment. Each thread owns some units (a fan tray, a power
// supply, the CSB with its SC boards, an expander with its slot boards and
// their cassettes and cards), changes their hardware (power in platsim)
// before it announces the change, and keeps the model of what the daemon
// must then record. At the end the dumped state table and the tree that
// the FRU tree service built from its journal are compared with the model.
//
// The seed is the HUX_STORM_SEED environment variable, or a fixed one; the
// test prints the seed, the number of events and the time taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "PlatsimControl.h"
#include "PlatsimImages.h"
#include "TextLines.h"
#include "hux.h"

namespace {

using nlohmann::json;
using testtext::Lines;

constexpr unsigned kDefaultSeed = 20270103;
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 1000;

enum Code { INSERT = 0, REMOVE = 1, POWER_ON = 2, POWER_OFF = 3 };
constexpr int kMonitor = 3;
constexpr int kFailover = 13;
constexpr int kRefresh = 21;

// The units the final, quiet events use to dump every kind of the table;
// the storm leaves them alone.
constexpr int kQuietFanTray = 7;
constexpr int kQuietPowerSupply = 5;
constexpr int kQuietCSB = 1;
constexpr int kQuietExpander = 17;

constexpr int ABSENT = 0, PENDING = 1, PRESENT = 2, ON = 3, OFF = 4;
constexpr int NONE = 41;

bool inTree(int s) { return s == PRESENT || s == ON || s == OFF; }
const char* treePower(int s) { return s == ON ? "on" : s == OFF ? "off" : "-"; }

// One FRU as the daemon must record it, and its hardware power (what the
// monitor answers when asked).
struct Fru {
    int state = ABSENT;
    bool on = true;
};

// The slot-1 board kind of expander n, and what sits at each of its four
// places: the text's name, the tree's node name and operation kind, the
// kind its SEEPROM record gives, and that SEEPROM.
struct Place {
    std::string name;   // "C3V1", "PARS0", "C5V"
    std::string node;   // "3VCassHPCI", "OptlinkS"
    bool numbered;      // the node names the cassette or card number
    int sub;
    int kind;
    const char* device;
    int selector;
    const char* shortName;
};

int slot1KindOf(int n) { return std::array{2, 7, 5, 4, 6}[static_cast<std::size_t>(n % 5)]; }

std::vector<Place> placesOf(int boardKind) {
    switch (boardKind) {
    case 2:
        return {{"C3V0", "3VCassHPCI", true, 0, 25, "hpci", 1, "C3V"},
                {"C3V1", "3VCassHPCI", true, 1, 25, "hpci", 2, "C3V"},
                {"C5V0", "5VCassHPCI", true, 0, 26, "hpci", 3, "C5V"},
                {"C5V1", "5VCassHPCI", true, 1, 26, "hpci", 4, "C5V"}};
    case 7:
        return {{"C3V0", "3VXCassHPCIX", true, 0, 27, "hpci", 1, "C3VX"},
                {"C3V1", "3VCassHPCIX", true, 1, 25, "hpci", 2, "C3V"},
                {"C3V2", "3VCassHPCIX", true, 2, 25, "hpci", 5, "C3V"},
                {"C5V", "5VCassHPCIX", true, 0, 26, "hpci", 3, "C5V"}};
    case 5:
        return {{"PARS0", "OptlinkS", true, 0, 28, "zpci", 8, "PARS"},
                {"PARS1", "OptlinkS", true, 1, 28, "zpci", 9, "PARS"},
                {"C3V", "3VCassZPCI", false, 0, 25, "zpci", 1, "C3V"},
                {"C5V", "5VCassZPCI", false, 0, 26, "zpci", 3, "C5V"}};
    default: return {};
    }
}

std::string slot1Node(int boardKind) {
    switch (boardKind) {
    case 2: return "HPCI";
    case 7: return "HPCIX";
    case 5: return "ZPCI";
    case 4: return "KCPU";
    default: return "SPCI";
    }
}

// An event, as the sender gives it to the daemon.
struct Event {
    int source;
    int code;
    std::string text;
};

// The expected table and tree, gathered from every unit's model.
struct Expected {
    std::map<std::string, int> dumps;  // a dump line up to its value -> the value
    Lines nodes;
};

// A unit that a thread owns: it picks an event that is possible now,
// changes the hardware for it, and records what the daemon must show.
class Unit {
public:
    virtual ~Unit() = default;
    virtual Event next(std::mt19937& rng, platsim::PlatsimControl& ctl) = 0;
    virtual void expect(Expected& e) const = 0;
};

bool chance(std::mt19937& rng, int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

void power(platsim::PlatsimControl& ctl, unsigned object, Fru& f, bool on) {
    f.on = on;
    EXPECT_EQ(ctl.setPower(object, on ? hux::ON : hux::OFF), 0);
}

// A fan tray or a power supply. Inserted powered only: one inserted dark
// would be left to the poller, whose timing the model does not follow.
class PowerUnit : public Unit {
public:
    PowerUnit(const char* word, const char* node, const char* dump, unsigned object, int n)
        : word_(word), node_(node), dump_(dump), object_(object), n_(n) {}

    Event next(std::mt19937& rng, platsim::PlatsimControl& ctl) override {
        const std::string text = word_ + std::to_string(n_);
        if (f_.state == ABSENT) {
            power(ctl, object_, f_, true);
            f_.state = ON;
            return {kMonitor, INSERT, text};
        }
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: f_.state = ABSENT; return {kMonitor, REMOVE, text};
        case 1: power(ctl, object_, f_, true); f_.state = ON; return {kMonitor, POWER_ON, text};
        case 2: power(ctl, object_, f_, false); f_.state = OFF; return {kMonitor, POWER_OFF, text};
        default:
            power(ctl, object_, f_, true);
            f_.state = ON;
            return {kRefresh, 0, text};
        }
    }
    void expect(Expected& e) const override {
        e.dumps[dump_ + std::to_string(n_) + " is in state: "] = f_.state;
        if (inTree(f_.state)) e.nodes.push_back(node_ + " " + std::to_string(n_) + " " + treePower(f_.state));
    }

private:
    std::string word_, node_, dump_;
    unsigned object_;
    int n_;
    Fru f_;
};

// A parent (CSB or expander) and its children (SC boards, or slot boards
// with the cassettes and cards of a PCI board).
class Carrier : public Unit {
protected:
    struct Child {
        std::string text;   // its event text
        std::string node;   // its tree node name
        std::string dump;   // its dump line up to the state
        unsigned object;    // its power; 0: the monitor always reports it on
        Fru f;
    };

    Carrier(std::string text, std::string node, std::string dump, unsigned object)
        : text_(std::move(text)), node_(std::move(node)), dump_(std::move(dump)), object_(object) {}

    // The state an insert gives a child now: waiting, or as it is powered.
    int insertedState(const Fru& c) const { return inTree(parent_.state) ? (c.on ? ON : PRESENT) : PENDING; }
    // The parent comes (or comes back): its pending children with it.
    virtual void parentInserted() {
        for (Child& c : children_)
            if (c.f.state == PENDING) c.f.state = insertedState(c.f);
    }
    virtual void parentRemoved(bool refresh) {
        for (Child& c : children_)
            if (inTree(c.f.state)) c.f.state = refresh ? PENDING : ABSENT;
    }
    virtual void childChanged(std::size_t) {}
    // A child's refresh: taken out of the tree and inserted again.
    virtual void childRefreshing(std::size_t) {}

    void setPower(platsim::PlatsimControl& ctl, Child& c, bool on) {
        if (c.object != 0) power(ctl, c.object, c.f, on);
    }

    Event parentEvent(std::mt19937& rng, platsim::PlatsimControl& ctl) {
        if (parent_.state == ABSENT) {
            power(ctl, object_, parent_, chance(rng, 70));
            parent_.state = parent_.on ? ON : PRESENT;
            parentInserted();
            return {kMonitor, INSERT, text_};
        }
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0:
            parent_.state = ABSENT;
            parentRemoved(false);
            return {kMonitor, REMOVE, text_};
        case 1: power(ctl, object_, parent_, true); parent_.state = ON; return {kMonitor, POWER_ON, text_};
        case 2: power(ctl, object_, parent_, false); parent_.state = OFF; return {kMonitor, POWER_OFF, text_};
        default:
            parentRemoved(true);
            parent_.state = parent_.on ? ON : PRESENT;
            parentInserted();
            return {kRefresh, 0, text_};
        }
    }

    Event childEvent(std::mt19937& rng, platsim::PlatsimControl& ctl, std::size_t i) {
        Child& c = children_[i];
        if (c.f.state == ABSENT) {
            setPower(ctl, c, chance(rng, 70));
            c.f.state = insertedState(c.f);
            childChanged(i);
            return {kMonitor, INSERT, c.text};
        }
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0:
            c.f.state = ABSENT;
            childChanged(i);
            return {kMonitor, REMOVE, c.text};
        case 1:
            // A pending child's power news waits for its insert.
            setPower(ctl, c, true);
            if (inTree(c.f.state)) c.f.state = ON;
            childChanged(i);
            return {kMonitor, POWER_ON, c.text};
        case 2:
            setPower(ctl, c, false);
            if (inTree(c.f.state)) c.f.state = OFF;
            childChanged(i);
            return {kMonitor, POWER_OFF, c.text};
        default:
            childRefreshing(i);
            c.f.state = insertedState(c.f);
            childChanged(i);
            return {kRefresh, 0, c.text};
        }
    }

    void expectCarrier(Expected& e) const {
        e.dumps[dump_] = parent_.state;
        if (inTree(parent_.state)) e.nodes.push_back(node_ + " " + treePower(parent_.state));
        for (const Child& c : children_) {
            e.dumps[c.dump] = c.f.state;
            if (inTree(c.f.state)) e.nodes.push_back(c.node + " " + treePower(c.f.state));
        }
    }

    std::string text_, node_, dump_;
    unsigned object_;
    Fru parent_;
    std::vector<Child> children_;
};

class CSBUnit : public Carrier {
public:
    explicit CSBUnit(int n)
        : Carrier("CS" + std::to_string(n), "CSB " + std::to_string(n), "CSB " + std::to_string(n) + " is in state: ",
                  593 + static_cast<unsigned>(n)) {
        const std::string s = std::to_string(n);
        children_.push_back({"SC" + s, "SC " + s, "SC " + s + " is in state: ", 591 + static_cast<unsigned>(n), {}});
        children_.push_back({"SCPER" + s, "SCPer " + s, "SC Per " + s + " is in state: ", 0, {}});
    }
    Event next(std::mt19937& rng, platsim::PlatsimControl& ctl) override {
        const int pick = std::uniform_int_distribution<int>(0, 2)(rng);
        return pick == 0 ? parentEvent(rng, ctl) : childEvent(rng, ctl, static_cast<std::size_t>(pick - 1));
    }
    void expect(Expected& e) const override { expectCarrier(e); }
};

// An expander, its slot-0 CPU board, its slot-1 board of a fixed kind and,
// for a PCI board, the four cassettes and cards it can carry.
class ExpanderUnit : public Carrier {
public:
    explicit ExpanderUnit(int n)
        : Carrier("EX" + std::to_string(n), "Expander " + std::to_string(n),
                  "Expander " + std::to_string(n) + " is in state: ", 595 + static_cast<unsigned>(n)),
          n_(n), kind_(slot1KindOf(n)), places_(placesOf(kind_)) {
        const std::string s = std::to_string(n);
        children_.push_back(
            {"0 SB" + s, "CPU " + s, "Slot0 " + s + " is in state: ", 613 + static_cast<unsigned>(n), {}});
        children_.push_back({std::to_string(kind_) + " IO" + s, slot1Node(kind_) + " " + s,
                             "Slot1 " + s + " is in state: ", 631 + static_cast<unsigned>(n), {}});
        subs_.resize(places_.size());
    }

    Event next(std::mt19937& rng, platsim::PlatsimControl& ctl) override {
        const int choices = 3 + static_cast<int>(places_.size());
        for (;;) {
            const int pick = std::uniform_int_distribution<int>(0, choices - 1)(rng);
            if (pick == 0) return parentEvent(rng, ctl);
            if (pick <= 2) return childEvent(rng, ctl, static_cast<std::size_t>(pick - 1));
            if (auto e = subUnitEvent(rng, static_cast<std::size_t>(pick - 3))) return *e;
        }
    }

    void expect(Expected& e) const override {
        expectCarrier(e);
        const std::string s = std::to_string(n_);
        const Child& board = children_[1];
        bool waiting = false;
        for (std::size_t k = 0; k < 4; ++k) {
            const Sub u = k < subs_.size() ? subs_[k] : Sub{};
            waiting = waiting || u.state != ABSENT;
            e.dumps["IO" + s + ", sub-FRU " + std::to_string(k) + " of type "] = u.state == ABSENT ? NONE : u.kind;
            e.dumps["IO" + s + ", sub-FRU " + std::to_string(k) + " is in state: "] = u.state;
            if (u.state == ON) e.nodes.push_back(subNode(k) + " -");
        }
        e.dumps["Slot0 " + s + " is type:     "] = children_[0].f.state == ABSENT ? NONE : 0;
        e.dumps["Slot1 " + s + " is type:     "] = board.f.state != ABSENT || waiting ? kind_ : NONE;
    }

private:
    struct Sub {
        int state = ABSENT;
        int kind = NONE;
    };

    std::string subNode(std::size_t k) const {
        const Place& p = places_[k];
        return p.node + " " + std::to_string(n_) + (p.numbered ? " " + std::to_string(p.sub) : "");
    }
    int boardState() const { return children_[1].f.state; }

    // The cassettes and cards follow their board: a powered board's come
    // into the tree, a dark or refreshed board's wait, a removed board's go.
    void parentInserted() override {
        Carrier::parentInserted();
        boardChanged();
    }
    void parentRemoved(bool refresh) override {
        const int before = boardState();
        Carrier::parentRemoved(refresh);
        if (!refresh && inTree(before)) clearSubs();
        if (refresh) waitSubs();
    }
    // A refreshed board keeps its cassettes and cards waiting for it.
    void childRefreshing(std::size_t i) override {
        if (i == 1) waitSubs();
    }
    void childChanged(std::size_t i) override {
        if (i != 1) return;
        if (boardState() == ABSENT) clearSubs();
        boardChanged();
    }
    void boardChanged() {
        const int s = boardState();
        if (s == OFF || s == PENDING) waitSubs();
        if (s == ON)
            for (std::size_t k = 0; k < subs_.size(); ++k)
                if (subs_[k].state == PENDING) subs_[k] = {ON, places_[k].kind};
    }
    void clearSubs() {
        for (Sub& u : subs_) u = {};
    }
    void waitSubs() {
        for (Sub& u : subs_)
            if (u.state == ON) u.state = PENDING;
    }

    std::optional<Event> subUnitEvent(std::mt19937& rng, std::size_t k) {
        Sub& u = subs_[k];
        const std::string text = std::to_string(kind_) + " IO" + std::to_string(n_) + "/" + places_[k].name;
        // Its kind is read when it comes, unless its board is recorded dark.
        // One that cannot be read (its board dark but not recorded so) waits
        // with no kind for the power-on of a board in the tree, and is
        // refused when its board is not there.
        const bool readable = children_[1].f.on || boardState() == OFF;
        const bool refused = !readable && boardState() != PRESENT;
        auto arrive = [&] {
            const int s = boardState();
            if (s == OFF || !readable) u = {PENDING, NONE};
            else if (s == PRESENT || s == ON) u = {ON, places_[k].kind};
            else u = {PENDING, places_[k].kind};
        };
        if (u.state == ABSENT) {
            if (refused) return std::nullopt;
            arrive();
            return Event{kMonitor, INSERT, text};
        }
        if (chance(rng, 50) || refused) {
            u = {};
            return Event{kMonitor, REMOVE, text};
        }
        u = {};
        arrive();
        return Event{kRefresh, 0, text};
    }

    int n_;
    int kind_;
    std::vector<Place> places_;
    std::vector<Sub> subs_;
};

// A cassette's or card's SEEPROM holding a manufacturing record with
// `shortName`, from which its kind is read.
void writeRecord(platsim::PlatsimControl& ctl, const frutest::Device& seeprom, const char* shortName) {
    frutest::writeImage(ctl, seeprom,
                        frutest::image(json::array({frutest::segment(
                            "ZQ", json::array({frutest::manRecPacket(frutest::manRecPayload(shortName, "5016789"))}))})));
}

// The value after `head` on the last line of `log` that holds it, or -1.
int lastValue(const std::string& log, const std::string& head) {
    const auto at = log.rfind(head);
    if (at == std::string::npos) return -1;
    return std::atoi(log.c_str() + at + head.size());
}

// The sub-unit lines carry kind and state on one line: "IO5, sub-FRU 2 of
// type 25 is in state: 3"; the last one for (n, k) gives both.
void lastSubUnit(const std::string& log, const std::string& head, int& kind, int& state) {
    const auto at = log.rfind(head);
    kind = state = -1;
    if (at == std::string::npos) return;
    kind = std::atoi(log.c_str() + at + head.size());
    const auto s = log.find("is in state: ", at);
    if (s != std::string::npos) state = std::atoi(log.c_str() + s + 13);
}

class KipdStormE2E : public KipdControlFixture {};

TEST_F(KipdStormE2E, SeededStormEndsWithTableAndTreeEqualToTheHardware) {
    const char* given = std::getenv("HUX_STORM_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : kDefaultSeed;

    // Everything the storm moves starts absent; the quiet units are as the
    // final events need them.
    json absent = json::array();
    for (int n = 0; n < 8; ++n) absent.push_back("FT" + std::to_string(n));
    for (int n = 0; n < 6; ++n) absent.push_back("PS" + std::to_string(n));
    absent.insert(absent.end(), {"CS0", "SC0", "SCPER0"});
    json types = json::array();
    for (int n = 0; n < 18; ++n) {
        for (const char* what : {"EX", "SB", "IO"}) absent.push_back(what + std::to_string(n));
        types.push_back({{"slot", 1}, {"expander", n}, {"kind", n == kQuietExpander ? 2 : slot1KindOf(n)}});
    }
    ASSERT_NO_FATAL_FAILURE(
        startSimWithControl({{"absent", absent}, {"board_types", types}, {"fru_tree", {{"strict", true}}}}));
    for (int n = 0; n < 18; ++n)
        for (const Place& p : placesOf(n == kQuietExpander ? 2 : slot1KindOf(n)))
            writeRecord(*ctl_, {631 + static_cast<unsigned>(n), p.device, p.selector}, p.shortName);
    ASSERT_NO_FATAL_FAILURE(startKipd());

    std::vector<std::unique_ptr<Unit>> units;
    for (int n = 0; n < 8; ++n)
        if (n != kQuietFanTray) units.push_back(std::make_unique<PowerUnit>("FT", "FanTray", "Fan Tray ", 703 + n, n));
    for (int n = 0; n < 6; ++n)
        if (n != kQuietPowerSupply)
            units.push_back(std::make_unique<PowerUnit>("PS", "PowerSupply", "Power Supply ", 711 + n, n));
    units.push_back(std::make_unique<CSBUnit>(0));
    for (int n = 0; n < 18; ++n)
        if (n != kQuietExpander) units.push_back(std::make_unique<ExpanderUnit>(n));

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(seed + static_cast<unsigned>(t));
            platsim::PlatsimControl ctl;
            HUXSendEvent sender(KIPD_DOOR, 2, 0);
            std::vector<Unit*> mine;
            for (std::size_t i = static_cast<std::size_t>(t); i < units.size(); i += kThreads)
                mine.push_back(units[i].get());
            for (int i = 0; i < kEventsPerThread; ++i) {
                // Now and then the failover manager moves the role.
                if (chance(rng, 2)) {
                    HUXEventFrame role(kFailover, std::uniform_int_distribution<int>(3, 5)(rng));
                    sender.sendIt(&role);
                    continue;
                }
                Unit* u = mine[std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(rng)];
                const Event e = u->next(rng, ctl);
                HUXEventFrame frame(e.source, e.code, e.text.c_str());
                EXPECT_EQ(sender.sendIt(&frame), 0) << "seed " << seed << ": " << e.source << " " << e.code << " "
                                                    << e.text;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "storm seed " << seed << ": " << kThreads * kEventsPerThread << " events from " << kThreads
              << " threads in " << seconds << " s" << std::endl;
    RecordProperty("seed", std::to_string(seed));

    // Quiet events, one at a time, that dump every kind of the table, so
    // that each entry's last dump line is its value.
    HUXSendEvent sender(KIPD_DOOR, 2, 0);
    writeRecord(*ctl_, {631 + kQuietExpander, "hpci", 1}, "C3V");
    for (const Event& e : std::vector<Event>{{kMonitor, INSERT, "FT" + std::to_string(kQuietFanTray)},
                                             {kMonitor, INSERT, "PS" + std::to_string(kQuietPowerSupply)},
                                             {kMonitor, REMOVE, "CS" + std::to_string(kQuietCSB)},
                                             {kMonitor, INSERT, "EX17"},
                                             {kMonitor, INSERT, "0 SB17"},
                                             {kMonitor, INSERT, "2 IO17"},
                                             {kMonitor, INSERT, "2 IO17/C3V0"}}) {
        HUXEventFrame frame(e.source, e.code, e.text.c_str());
        EXPECT_EQ(sender.sendIt(&frame), 0) << e.text;
    }

    Expected want;
    for (const auto& u : units) u->expect(want);
    want.dumps["Fan Tray 7 is in state: "] = ON;
    want.dumps["Power Supply 5 is in state: "] = ON;
    want.dumps["CSB 1 is in state: "] = ABSENT;
    want.dumps["SC 1 is in state: "] = ABSENT;
    want.dumps["SC Per 1 is in state: "] = ABSENT;
    want.dumps["Expander 17 is in state: "] = ON;
    want.dumps["Slot0 17 is in state: "] = ON;
    want.dumps["Slot1 17 is in state: "] = ON;
    want.nodes.insert(want.nodes.end(), {"FanTray 7 on", "PowerSupply 5 on", "Expander 17 on", "CPU 17 on",
                                         "HPCI 17 on", "3VCassHPCI 17 0 -"});

    const std::string log = kipd_->logText();
    int wrong = 0;
    for (const auto& [head, value] : want.dumps) {
        int got = -1;
        const auto sub = head.find(", sub-FRU ");
        if (sub != std::string::npos) {
            // "IOn, sub-FRU k of type " or "IOn, sub-FRU k is in state: ".
            const bool kind = head.find(" of type ") != std::string::npos;
            const std::string line = kind ? head : head.substr(0, head.find(" is in state: ")) + " of type ";
            int k = -1, s = -1;
            lastSubUnit(log, line, k, s);
            got = kind ? k : s;
        } else {
            got = lastValue(log, head);
        }
        if (got != value && ++wrong <= 20)
            ADD_FAILURE() << "seed " << seed << ": " << head << got << ", want " << value;
    }
    std::sort(want.nodes.begin(), want.nodes.end());
    EXPECT_EQ(testtext::lines(control("fru_tree", "tree")), want.nodes) << "seed " << seed;
}

}  // namespace
