/*
 * Answers FRU tree requests from a table of operations and records each one. methodDispatch()
 * decodes the parameters, settles the answer from a fault or an injected result, journals the
 * entry, tells the observer and then replies. The mutex guards the journal, the injections and the
 * restart result, which the text commands and the restart thread also use. The two callbacks run
 * outside that lock.
 */
#include "FruTreeRecorder.h"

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
    // Parameters left over after the expected ones also make the request bad.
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
            // A RESULT fault takes precedence and does not use up an injection's count. The other
            // kinds still take the normal answer, so the journal shows it even when the reply is
            // dropped or altered below.
            e.result = fault.kind == Fault::RESULT ? fault.code : answerFor(e.op);
        }
        journal_.push_back(e);
    }
    if (observer_) {
        observer_(id, e, ok);
    }

    switch (fault.kind) {
    case Fault::DELAY:
        // The lock is already released, so a delay does not hold up the journal or other requests.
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
        // journal() returns a copy, so the text is built without holding the lock.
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
        // "ok" means the call was started; its outcome is fetched later with restart-result.
        announceRestart(door, object);
        return "ok";
    }
    if (verb == "restart-result") {
        auto r = lastRestartResult();
        return r ? std::to_string(*r) : "pending";
    }
    return "error: unknown command " + verb;
}
