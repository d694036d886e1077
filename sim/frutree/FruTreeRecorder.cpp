#include "FruTreeRecorder.h"

#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "DoorClient.h"
#include "FRUTreeProxy.h"

std::string FruTreeRecorder::Entry::text() const {
    std::ostringstream out;
    out << op << "(";
    const FRUTreeOpInfo* info = nullptr;
    for (unsigned id = 0; id < fruTreeOpCount(); ++id) {
        if (op == fruTreeOpInfo(id)->name) {
            info = fruTreeOpInfo(id);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) {
            out << ",";
        }
        // Numbers come first in args, so with numbers = 1 index 0 prints in decimal and later ones
        // in hex. A name not in the table, such as one marked "!bad", prints wholly in decimal.
        bool mask = info && static_cast<int>(i) >= info->numbers;
        if (mask) {
            out << "0x" << std::hex << args[i] << std::dec;
        } else {
            out << args[i];
        }
    }
    out << ") = " << result;
    return out.str();
}

namespace {

// The verbs of the operations, and the kind each operation names.
constexpr const char* kVerbs[] = {"insert", "remove", "poweron", "poweroff"};

bool splitOp(const std::string& op, std::string& verb, std::string& kind) {
    for (const char* v : kVerbs) {
        const std::string prefix(v);
        // "poweron" is a prefix of "poweroff": the kinds start upper case
        // or with a digit, which tells them apart.
        if (op.size() > prefix.size() && op.compare(0, prefix.size(), prefix) == 0 &&
            !std::islower(static_cast<unsigned char>(op[prefix.size()]))) {
            verb = prefix;
            kind = op.substr(prefix.size());
            return true;
        }
    }
    return false;
}

// The kind of the node a node of `kind` hangs under, or "" at the top.
std::string parentKind(const std::string& kind) {
    static const std::map<std::string, std::string> parents{
        {"SC", "CSB"},           {"SCPer", "CSB"},          {"CPU", "Expander"},
        {"KCPU", "Expander"},    {"SPCI", "Expander"},      {"ZPCI", "Expander"},
        {"HPCI", "Expander"},    {"HPCIX", "Expander"},     {"3VCassHPCI", "HPCI"},
        {"5VCassHPCI", "HPCI"},  {"3VCassHPCIX", "HPCIX"},  {"3VXCassHPCIX", "HPCIX"},
        {"5VCassHPCIX", "HPCIX"}, {"3VCassZPCI", "ZPCI"},   {"5VCassZPCI", "ZPCI"},
        {"OptlinkS", "ZPCI"}};
    auto it = parents.find(kind);
    return it == parents.end() ? std::string() : it->second;
}

}  // namespace

FruTreeRecorder::~FruTreeRecorder() {
    // The restart thread uses this object, and destroying a joinable std::thread would end the
    // program.
    if (restartThread_.joinable()) {
        restartThread_.join();
    }
}

// The caller must hold mutex_. A count of 2 serves two calls and is then erased; a negative count
// is never reduced.
int FruTreeRecorder::answerFor(const std::string& op) {
    auto it = injections_.find(op);
    if (it == injections_.end()) {
        return 0;
    }
    int result = it->second.result;
    if (it->second.count > 0 && --it->second.count == 0) {
        injections_.erase(it);
    }
    return result;
}

void FruTreeRecorder::methodDispatch() {
    const unsigned id = getMethodID();
    const FRUTreeOpInfo* info = fruTreeOpInfo(id);
    Entry e{info ? info->name : "?" + std::to_string(id), {}, BAD_REQUEST_RESULT};
    bool ok = info != nullptr;
    for (int i = 0; ok && i < info->numbers; ++i) {
        int v = 0;
        ok = getParam(v) == 0;
        e.args.push_back(v);
    }
    for (int i = 0; ok && i < info->masks; ++i) {
        unsigned v = 0;
        ok = getParam(v) == 0;
        e.args.push_back(v);
    }
    ok = ok && getNumParams() == 0;
    if (!ok && info) {
        e.op += "!bad";
    }

    Fault fault;
    if (ok && faultSource_) {
        fault = faultSource_(id);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            e.result = fault.kind == Fault::RESULT ? fault.code : answerFor(e.op);
            if (e.result == 0) e.result = applyToTree(e.op, e.args);
        }
        journal_.push_back(e);
    }
    if (observer_) {
        observer_(id, e, ok);
    }

    switch (fault.kind) {
    case Fault::DELAY:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        break;
    case Fault::DROP:
        throw std::runtime_error("injected: call dropped");
    case Fault::SHORT:
        return;
    case Fault::MISTYPE:
        setReturn("mistyped");
        return;
    default:
        break;
    }
    setReturn(e.result);
}

int FruTreeRecorder::applyToTree(const std::string& op, const std::vector<long long>& args) {
    if (op == "destroyFRUTree") {
        nodes_.clear();
        return 0;
    }
    std::string verb, kind;
    if (!splitOp(op, verb, kind)) return 0;
    // The numbers name the node (an expander's, then a cassette's or card's);
    // the masks of a CPU board's power-on do not.
    int numbers = 0;
    for (unsigned id = 0; id < fruTreeOpCount(); ++id)
        if (op == fruTreeOpInfo(id)->name) numbers = fruTreeOpInfo(id)->numbers;
    std::string name = kind;
    for (int i = 0; i < numbers && i < static_cast<int>(args.size()); ++i) name += " " + std::to_string(args[i]);
    auto it = nodes_.find(name);
    if (verb == "insert") {
        if (it != nodes_.end()) return strict_ ? FRU_TREE_NODE_EXISTS : 0;
        Node node;
        const std::string up = parentKind(kind);
        if (!up.empty() && !args.empty()) {
            node.parent = up + " " + std::to_string(args[0]);
            node.orphan = nodes_.count(node.parent) == 0;
        }
        nodes_.emplace(name, node);
    } else if (verb == "remove") {
        if (it == nodes_.end()) return strict_ ? FRU_TREE_NO_SUCH_NODE : 0;
        removeSubtree(name);
    } else if (it != nodes_.end()) {
        it->second.power = verb == "poweron" ? "on" : "off";
    }
    return 0;
}

void FruTreeRecorder::removeSubtree(const std::string& name) {
    nodes_.erase(name);
    std::vector<std::string> children;
    for (const auto& [child, node] : nodes_)
        if (node.parent == name && !node.orphan) children.push_back(child);
    for (const auto& child : children) removeSubtree(child);
}

void FruTreeRecorder::setStrict(bool strict) {
    std::lock_guard<std::mutex> lock(mutex_);
    strict_ = strict;
}

std::vector<std::string> FruTreeRecorder::tree() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, node] : nodes_) out.push_back(name + " " + node.power + (node.orphan ? " orphan" : ""));
    return out;
}

std::vector<FruTreeRecorder::Entry> FruTreeRecorder::journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

void FruTreeRecorder::clearJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

bool FruTreeRecorder::injectResult(const std::string& op, int result, int count) {
    bool known = false;
    for (unsigned id = 0; id < fruTreeOpCount(); ++id) {
        known = known || op == fruTreeOpInfo(id)->name;
    }
    if (!known || count == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (result == 0 && count < 0) {
        injections_.erase(op);
    } else {
        // Replaces any earlier injection for this operation, including what was left of its count.
        injections_[op] = {result, count};
    }
    return true;
}

void FruTreeRecorder::announceRestart(const std::string& door, unsigned object) {
    // Assigning to a std::thread that is still joinable would end the program, so the earlier one
    // is joined first.
    if (restartThread_.joinable()) {
        restartThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the new thread starts, so an old result cannot be taken for the new one.
        restartResult_.reset();
    }
    // door and object are captured by value because this method returns while the thread may still
    // be running.
    restartThread_ = std::thread([this, door, object] {
        DoorClient client;
        int r = client.doorClientInit(door.c_str(), object);
        if (r == 0) {
            r = client.setMethodID(0);
        }
        if (r == 0) {
            r = client.MakeDoorCall();
        }
        int result = r;
        // A failed call keeps its door status as the result; -1 marks a reply whose result could
        // not be read.
        if (r == 0 && client.getReturn(result) != 0) {
            result = -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        restartResult_ = result;
    });
}

std::optional<int> FruTreeRecorder::lastRestartResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    return restartResult_;
}

std::string FruTreeRecorder::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "journal") {
        std::string out;
        for (const auto& e : journal()) {
            out += e.text() + "\n";
        }
        return out;
    }
    if (verb == "clear") {
        clearJournal();
        return "ok";
    }
    if (verb == "fail") {
        std::string op;
        int result = 0, count = -1;
        if (!(in >> op >> result)) {
            return "error: usage: fail OP RESULT [COUNT]";
        }
        // A failed read would set count to 0, so read it only when present.
        if (int given = 0; in >> given) {
            count = given;
        }
        return injectResult(op, result, count) ? "ok" : "error: unknown operation " + op;
    }
    if (verb == "restart") {
        std::string door;
        unsigned object = 0;
        if (!(in >> door >> object)) {
            return "error: usage: restart DOOR OBJECT";
        }
        announceRestart(door, object);
        return "ok";
    }
    if (verb == "strict") {
        std::string mode;
        in >> mode;
        if (mode != "on" && mode != "off") {
            return "error: usage: strict on|off";
        }
        setStrict(mode == "on");
        return "ok";
    }
    if (verb == "tree") {
        std::string out;
        for (const auto& node : tree()) {
            out += node + "\n";
        }
        return out;
    }
    if (verb == "restart-result") {
        auto r = lastRestartResult();
        return r ? std::to_string(*r) : "pending";
    }
    return "error: unknown command " + verb;
}
