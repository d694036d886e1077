/*
 * Answers the calls made to the objects of one door. Each call is decoded, checked against its
 * method signature, journalled, perhaps altered by a queued fault, and answered from the device
 * store, a resource lock or default values overlaid with scripted or remembered ones; the reply is
 * then laid out in the signature's order. Text commands change the same state from the test side,
 * and one mutex guards what both sides touch, such as scripted replies, remembered registers,
 * write faults and locks. The service must be started first, because that sets the context every
 * call uses.
 */
#include "NokdService.h"

#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "DoorClient.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "IosramCommProxy.h"
#include "MsgIds.h"

namespace platsim {

PLATSIM_SERVICE("nokd", NokdService);

namespace {

// A SEEPROM or ID-PROM method: which device of the object it reaches.
struct DeviceMethod {
    ObjectKind kind;  // NONE: every board kind (the board SEEPROM)
    unsigned id;
    bool write;
    const char* device;
    int maxSelector;  // -1: the method takes no selector
};

// A row matches on object kind and method number together, and a read and its write are separate
// rows. The last column is the highest selector accepted, so 7 admits 0 to 7; with -1 the request
// begins directly with the offset.
const DeviceMethod DEVICE_METHODS[] = {
    {ObjectKind::NONE, 0, false, "board", -1},       {ObjectKind::NONE, 1, true, "board", -1},
    {ObjectKind::CSB, 154, false, "cp", -1},         {ObjectKind::CSB, 155, true, "cp", -1},
    {ObjectKind::EXP, 162, false, "pzq", -1},        {ObjectKind::EXP, 163, true, "pzq", -1},
    {ObjectKind::SC, 93, false, "idprom", -1},       {ObjectKind::SC, 94, true, "idprom", -1},
    {ObjectKind::SLOT0, 122, false, "ecache", 7},    {ObjectKind::SLOT0, 123, true, "ecache", 7},
    {ObjectKind::SLOT0, 124, false, "dimm", 31},     {ObjectKind::SLOT0, 125, true, "dimm", 31},
    {ObjectKind::SLOT1, 152, false, "hpci", 13},     {ObjectKind::SLOT1, 153, true, "hpci", 13},
    {ObjectKind::SLOT1, 156, false, "dunl", 7},      {ObjectKind::SLOT1, 157, true, "dunl", 7},
    {ObjectKind::SLOT1, 185, false, "zpci", 13},     {ObjectKind::SLOT1, 186, true, "zpci", 13},
};

// Works by exclusion: a kind not named here counts as a board, and its methods 0 and 1 are then
// taken as reads and writes of the board SEEPROM.
bool isBoard(ObjectKind k) {
    return k != ObjectKind::NONE && k != ObjectKind::REGBUS && k != ObjectKind::DEVPRESENT && k != ObjectKind::RESOURCE;
}

// Gives null when the method is no device access for this kind of object. Method 0 shows why the
// kind matters: on a board it reads the SEEPROM, on the presence object it sets the role, and on a
// resource it registers a client.
const DeviceMethod* deviceMethod(unsigned object, unsigned method) {
    ObjectKind kind = objectKind(object);
    for (const auto& d : DEVICE_METHODS) {
        if (d.id != method) continue;
        if (d.kind == kind || (d.kind == ObjectKind::NONE && isBoard(kind))) return &d;
    }
    return nullptr;
}

// Unsigned types keep their number in a different field from signed ones, so the type letter
// decides which field is read.
long long numberOf(const WireValue& v) {
    return (v.type == 'u' || v.type == 'b' || v.type == 'Q') ? static_cast<long long>(v.u) : v.i;
}

// The length a read asks for: its last value before the thread id.
long long requestedLength(const MethodSig& sig, const std::vector<WireValue>& request) {
    // For a request of selector, offset, length and thread id, n drops from 4 to 3 and the value
    // at index 2, the length, is used. A request with nothing but a thread id gives 0.
    auto tokens = sigTokens(sig.request);
    std::size_t n = request.size();
    if (!tokens.empty() && tokens.back() == "t") --n;
    if (n == 0) return 0;
    return numberOf(request[n - 1]);
}

// A length that is negative or above the limit gives an empty block instead of a huge allocation.
// Callers can detect this by comparing the block's size with the length they asked for.
std::vector<std::uint8_t> blockFor(long long length) {
    if (length < 0 || length > DoorClient::MAX_BLOCK) length = 0;
    return std::vector<std::uint8_t>(static_cast<std::size_t>(length), 0);
}

// The output is assigned only after the whole conversion has succeeded, so on false it still holds
// its earlier value. Scripted replies depend on this to fall back to the default for a value that
// does not parse.
bool parseValue(const std::string& token, const std::string& text, WireValue& out) {
    try {
        switch (token[0]) {
        case 'i': out = WireValue::Int(std::stoi(text)); return true;
        case 'u': out = WireValue::Unsigned(static_cast<unsigned>(std::stoul(text))); return true;
        case 'b': out = WireValue::UChar(static_cast<unsigned char>(std::stoul(text))); return true;
        case 'L': out = WireValue::LongLong(std::stoll(text)); return true;
        case 'd': out = WireValue::Double(std::stod(text)); return true;
        case 'B': {
            // A block as hex digits, two per byte.
            if (text.size() % 2 != 0) return false;
            std::vector<std::uint8_t> bytes;
            // Each pair of digits becomes one byte, so "0aff" gives 10 and 255.
            for (std::size_t i = 0; i < text.size(); i += 2)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
            out = WireValue::Block(std::move(bytes));
            return true;
        }
        default: return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace

NokdService::NokdService() = default;
// Drops the server while the other members still exist, since the server has this object and the
// IOSRAM object registered as handlers.
NokdService::~NokdService() { stop(); }

// The order matters: the store, the presence data and the options are loaded and every object is
// registered before the door is created, so that the first call finds complete state.
bool NokdService::start(ServiceContext& context, std::string& error) {
    context_ = &context;
    if (!store_.load(context.stateDir, context.description, error)) return false;
    if (!presence_.load(context.description, error)) return false;
    if (!readModulesKey(context.description, error)) return false;
    server_ = std::make_unique<DoorServer>(NOKD_DOOR);
    for (unsigned object : allObjects()) {
        if (server_->registerObj(object, this) != 0) {
            error = "cannot register object " + std::to_string(object);
            return false;
        }
    }
    // The IOSRAM objects share this server but have their own dispatch. The handler must exist
    // before the loop, because the server is given a plain pointer to it.
    iosram_ = std::make_unique<IosramObject>(context);
    for (unsigned object = IosramCommProxy::FIRST_OBJECT; object <= IosramCommProxy::LAST_OBJECT; ++object) {
        if (server_->registerObj(object, iosram_.get()) != 0) {
            error = "cannot register object " + std::to_string(object);
            return false;
        }
    }
    int rc = server_->doorCreate();
    if (rc != 0) {
        error = std::string("cannot create ") + NOKD_DOOR + ": " + doorStatusText(rc);
        server_.reset();
        return false;
    }
    return true;
}

// May be called again, as resetting an empty pointer does nothing. The IOSRAM handler is kept, so
// it outlives the server that points to it.
void NokdService::stop() { server_.reset(); }

// A missing key is no error and leaves the setting as it was. When the setting is true, a module
// the store does not list answers like an empty socket.
bool NokdService::readModulesKey(const nlohmann::json& description, std::string& error) {
    const auto it = description.find("only_listed_modules");
    if (it == description.end()) return true;
    if (!it->is_boolean()) {
        error = "\"only_listed_modules\" must be true or false";
        return false;
    }
    onlyListedModules_ = it->get<bool>();
    return true;
}

// Returns an empty string for a good request, otherwise the reason that goes into the journal and
// the log. The type comparison must come before the block check, which indexes the request by
// token position and would otherwise run past a short request.
std::string NokdService::checkRequest(const MethodSig* sig, bool decoded, const std::vector<WireValue>& request) const {
    if (!sig) return "no such method on this object";
    if (!decoded) return "a request value could not be decoded";
    std::string expected = requestTypes(*sig);
    std::string got = typeString(request);
    if (got != expected) return "request types \"" + got + "\", expected \"" + expected + "\"";
    auto tokens = sigTokens(sig->request);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k][0] != 'B') continue;
        // A token such as "B16" fixes the size at 16 bytes, while a bare "B" takes its size from
        // the value just before it. A bare "B" in first place has no such value and gives -1,
        // which no block size equals.
        long long want = tokens[k].size() > 1 ? std::stoll(tokens[k].substr(1)) : (k > 0 ? numberOf(request[k - 1]) : -1);
        if (static_cast<long long>(request[k].bytes.size()) != want) {
            return "block of " + std::to_string(request[k].bytes.size()) + " bytes, expected " + std::to_string(want);
        }
    }
    return "";
}

// Builds the reply of a method nothing else is known about: zeros in the types the signature
// lists. Blocks are zero-filled too, sized by the token's own number or else by the length in the
// request, so that the reply keeps the expected shape.
NokdService::Answer NokdService::defaultAnswer(const MethodSig& sig, const std::vector<WireValue>& request) {
    Answer a;
    for (const auto& t : sigTokens(sig.reply)) {
        switch (t[0]) {
        case 'i': a.values.push_back(WireValue::Int(0)); break;
        case 'u': a.values.push_back(WireValue::Unsigned(0)); break;
        case 'b': a.values.push_back(WireValue::UChar(0)); break;
        case 'L': a.values.push_back(WireValue::LongLong(0)); break;
        case 'd': a.values.push_back(WireValue::Double(0)); break;
        case 'B':
            a.values.push_back(WireValue::Block(
                blockFor(t.size() > 1 ? std::stoll(t.substr(1)) : requestedLength(sig, request))));
            break;
        }
    }
    return a;
}

// False means that the method is no device access and the answer is untouched, so the caller can
// try the next handler. True means the call was answered, even if with an error code. Runs without
// mutex_, which the write path takes for itself when it looks for a fault.
bool NokdService::handleSeeprom(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                                Answer& a) {
    const DeviceMethod* dev = deviceMethod(object, sig.id);
    if (!dev) return false;
    // Index of the offset in the request. A module request of 5, 256, 64 is selector 5, offset
    // 256, length 64, so k is 1; a board request has no selector and starts with the offset at 0.
    std::size_t k = dev->maxSelector >= 0 ? 1 : 0;
    int selector = dev->maxSelector >= 0 ? static_cast<int>(request[0].i) : -1;
    long long offset = numberOf(request[k]);
    long long length = numberOf(request[k + 1]);
    // Allocated before the checks so that a refused read still returns a zero block of the
    // requested length, which the reply needs whatever the result is.
    std::vector<std::uint8_t> data = dev->write ? std::vector<std::uint8_t>{} : blockFor(length);
    const bool module = dev->maxSelector >= 0;
    // Power is tested first, so a board that is off reports that error even when the selector is
    // wrong as well.
    if (!context_->state.isOn(object)) {
        a.result = CANNOT_ACCESS_IF_BOARD_OFF;
    } else if (module && (selector < 0 || selector > dev->maxSelector)) {
        a.result = NOKDERR;
    } else if (module && onlyListedModules_ && !store_.listed(object, dev->device, selector)) {
        a.result = NOKDERR;  // an empty socket
    } else if (dev->write) {
        a.result = seepromWrite(object, dev->device, selector, offset, request[k + 2].bytes);
    } else {
        // The sizes differ when the length was out of range and the block came back empty; the
        // store is then not called at all.
        bool ok = static_cast<long long>(data.size()) == length &&
                  store_.read(object, dev->device, selector, offset, length, data.data());
        // Clears whatever a failed read may have left in the block, so that no partial data goes
        // out with the error.
        if (!ok) std::fill(data.begin(), data.end(), 0);
        a.result = ok ? 0 : NOKDERR;
    }
    if (!dev->write) a.values.push_back(WireValue::Block(std::move(data)));
    return true;
}

// Tries the device methods, then the resource locks, then the default answer with what was
// scripted or remembered. The mutex is taken only after the first two, because they lock it
// themselves where they need it and a second lock by the same thread would deadlock.
NokdService::Answer NokdService::handle(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request) {
    Answer a;
    if (handleSeeprom(sig, object, request, a)) return a;
    if (handleResource(sig, object, request, a)) return a;
    a = defaultAnswer(sig, request);
    ObjectKind kind = objectKind(object);
    std::lock_guard<std::mutex> lock(mutex_);
    rememberSetter(sig, object, request);
    // A scripted or remembered reply ends the call here, before the cases below take effect.
    // Scripting method 2 of the presence object, for instance, means that no board is inserted.
    if (storedValues(sig, object, request, a)) return a;
    if (kind == ObjectKind::SC && sig.id == 74) {
        a.values[0] = WireValue::UChar(static_cast<unsigned char>(context_->state.scNumber(object)));
    } else if (kind == ObjectKind::SC && sig.id == 52) {
        a.values[0] = WireValue::Int(hux::OFF);  // no TTY connection until one is made
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 0) {
        role_ = static_cast<int>(request[0].i);
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 7) {
        a.values[0] = WireValue::Int(role_);
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 1) {
        a.values[0] = WireValue::Int(presence_.boardType(static_cast<int>(request[0].i), static_cast<unsigned>(request[1].u)));
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 2) {
        int type = COMP_NONE;
        if (!presence_.insert(static_cast<int>(request[0].i), static_cast<int>(request[1].u), type)) a.result = NOKDERR;
        a.values[0] = WireValue::Int(type);
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 3) {
        if (!presence_.remove(static_cast<int>(request[0].i), static_cast<int>(request[1].u))) a.result = NOKDERR;
    } else if (kind == ObjectKind::DEVPRESENT && sig.id == 8) {
        HUXComponent comp;
        // The size is tested first because unmarshal is given only a pointer and cannot tell how
        // many bytes stand behind it.
        bool known = request[0].bytes.size() == HUXComponent::WIRE_SIZE && comp.unmarshal(request[0].bytes.data()) == 0;
        if (known) {
            a.values[0] = WireValue::Int(presence_.isPresent(comp.getLocation(), comp.getNumber()) ? 1 : 0);
        } else {
            a.result = NOKDERR;
        }
    }
    return a;
}

// A scripted reply wins over a value remembered from a setter. The caller must hold mutex_ and
// must have filled the answer with its defaults, since they give the number of values and stay
// where the script has none.
bool NokdService::storedValues(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                               Answer& a) {
    auto scripted = scripted_.find({object, sig.id});
    if (scripted != scripted_.end()) {
        auto tokens = sigTokens(sig.reply);
        // Stops at the shortest of the three lists. For a reply of two integers scripted as just
        // "5", the answer is 5 and 0; surplus script values are ignored.
        for (std::size_t i = 0; i < tokens.size() && i < scripted->second.size() && i < a.values.size(); ++i) {
            parseValue(tokens[i], scripted->second[i], a.values[i]);
        }
        return true;
    }
    return recallGetter(sig, object, request, a);
}

// An armed crash is considered first, then a queued write fault, then the plain write. The crash
// branch returns early, so a write that triggers it does not use up a fault's skip or count.
int NokdService::seepromWrite(unsigned object, const char* device, int selector, long long offset,
                              const std::vector<std::uint8_t>& block) {
    const std::string what = "object " + std::to_string(object) + " " + device +
                             (selector >= 0 ? " " + std::to_string(selector) : std::string()) + " offset " +
                             std::to_string(offset) + " length " + std::to_string(block.size());
    if (auto crash = crash_.onWrite(getCallerCred().dc_pid, what)) {
        const auto n = WriteCrash::bytesWritten(crash->mode, block.size());
        // Stored before the signal is sent, so that the image already holds the partial write when
        // the victim dies.
        const bool stored = store_.write(object, device, selector, offset, block.data(), static_cast<long long>(n));
        // Only ever one named process: never a group, every process, or
        // the simulator itself.
        const bool named = crash->victim > 1 && crash->victim != ::getpid();
        context_->log.log("nokd: crash at the write of %s: %zu bytes written, pid %d %s", what.c_str(), n,
                          static_cast<int>(crash->victim), named ? "killed" : "not a process to kill");
        if (named) ::kill(crash->victim, SIGKILL);
        // The victim need not be the caller, so the caller may still read this result: zero only
        // when the whole block was stored.
        return stored && n == block.size() ? 0 : NOKDERR;
    }
    int result = 0;
    if (long long keep = 0; takeWriteFault(object, offset, result, keep)) {
        // A device write that fails part-way leaves its first bytes.
        keep = std::min<long long>(keep, static_cast<long long>(block.size()));
        if (keep > 0) store_.write(object, device, selector, offset, block.data(), keep);
        return result;
    }
    const bool ok = store_.write(object, device, selector, offset, block.data(), static_cast<long long>(block.size()));
    return ok ? 0 : NOKDERR;
}

int NokdService::crashControl(std::istringstream& in, std::string& reply) {
    static const char* const usage = "usage: crash [K none|half|full caller|PID]";
    long long k = 0;
    // Skipping the blanks first makes a bare "crash" with trailing spaces count as having no
    // arguments, which only reports the state.
    if (in >> std::ws; in.eof()) {
        reply = crash_.state();
        return 0;
    }
    std::string modeText, victimText;
    WriteCrash::Mode mode{};
    pid_t victim = WriteCrash::CALLER;
    if (!(in >> k) || k < 1 || !(in >> modeText >> victimText) || !WriteCrash::parseMode(modeText, mode)) {
        reply = usage;
        return CTL_ERR_COMMAND;
    }
    if (victimText != "caller") {
        try {
            std::size_t used = 0;
            const long long pid = std::stoll(victimText, &used);
            // The check of the used length refuses text such as "12x", which stoll alone would
            // read as 12, and the upper bound keeps the cast to pid_t from changing the number.
            // The throw joins the errors of stoll in the one handler below.
            if (used != victimText.size() || pid <= 1 || pid == ::getpid() || pid > INT32_MAX) throw std::out_of_range("pid");
            victim = static_cast<pid_t>(pid);
        } catch (const std::logic_error&) {
            reply = usage + std::string(" (PID a process other than 1 and platsim)");
            return CTL_ERR_COMMAND;
        }
    }
    crash_.arm(static_cast<unsigned long long>(k), mode, victim);
    reply = crash_.state();
    return 0;
}

// Matches only a write that starts exactly at the fault's offset. With skip 1 and count 2 the
// first such write goes through, the second and third fail, and the entry is then erased so that
// the fourth succeeds. Locks mutex_ itself, so it must not be called with the mutex held.
bool NokdService::takeWriteFault(unsigned object, long long offset, int& result, long long& keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = writeFaults_.find({object, offset});
    if (it == writeFaults_.end()) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    result = it->second.result;
    keep = it->second.keep;
    if (--it->second.count <= 0) writeFaults_.erase(it);
    return true;
}

// Time-outs have no timer of their own; they take effect when the resource is next looked up, so
// reach a lock through here and not through the map. An id seen for the first time gets a new
// entry. The caller holds mutex_.
ResourceLock& NokdService::resource(unsigned id) {
    ResourceLock& r = resources_[id];
    r.expire(ResourceLock::Clock::now());
    return r;
}

// The resource locks: a process registers as the client of a resource and
// holds it until its last registration ends, its time-out passes or it is
// gone; another process's registration is refused meanwhile.
bool NokdService::handleResource(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                                 Answer& a) {
    if (objectKind(object) != ObjectKind::RESOURCE) return false;
    const long long caller = getCallerCred().dc_pid;
    const auto now = ResourceLock::Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    ResourceLock& r = resource(object);
    // Worked out after the expiry check, so a holder whose time has run out is treated like any
    // other process in the cases below.
    const bool mine = r.heldBy(caller);
    switch (sig.id) {
    case 0:  // registerClient(mode, timeout)
        if (!r.free() && !mine) {
            a.result = 2;
            break;
        }
        // Reached for a free resource and also for its present holder, who may therefore register
        // again; each registration is ended by its own unregister call.
        r.registerClient(caller, static_cast<int>(request[0].i), static_cast<int>(request[1].i), now);
        break;
    case 1:  // unregisterClient
        if (mine) r.unregisterClient();
        else a.result = NOKDERR;
        break;
    case 2:  // getLockMode
        // A process that is not the holder is told FREE_MODE even while another one holds the
        // resource, so this reply does not show whether registering would succeed.
        a.values.push_back(WireValue::Int(mine ? r.mode() : ResourceLock::FREE_MODE));
        break;
    case 3:  // setLockMode(mode)
        if (mine) r.setMode(static_cast<int>(request[0].i));
        else a.result = NOKDERR;
        break;
    case 4:  // getTimeout
        a.values.push_back(WireValue::Int(mine ? r.timeout() : 0));
        break;
    case 5:  // setTimeout(seconds)
        if (mine) r.setTimeout(static_cast<int>(request[0].i), now);
        else a.result = NOKDERR;
        break;
    default:
        a.result = NOKDERR;
        break;
    }
    return true;
}

// Called from control, which already holds mutex_. The id is checked before the lookup, so a wrong
// one creates no entry. With only an id the command changes nothing beyond a due expiry and
// reports the state.
int NokdService::resourceControl(std::istringstream& in, std::string& reply) {
    unsigned id = 0;
    if (!(in >> id) || objectKind(id) != ObjectKind::RESOURCE) {
        reply = "usage: resource ID [hold PID | free]";
        return CTL_ERR_COMMAND;
    }
    ResourceLock& r = resource(id);
    std::string what;
    if (in >> what) {
        long long pid = 0;
        if (what == "hold" && (in >> pid) && pid > 0) {
            r.hold(pid);
        } else if (what == "free") {
            r.release();
        } else {
            reply = "usage: resource ID [hold PID | free]";
            return CTL_ERR_COMMAND;
        }
    }
    reply = r.state(ResourceLock::Clock::now());
    return 0;
}

namespace {
// The request values without the thread id at the end.
std::vector<WireValue> withoutThread(const MethodSig& sig, const std::vector<WireValue>& request) {
    auto tokens = sigTokens(sig.request);
    std::vector<WireValue> v = request;
    if (!tokens.empty() && tokens.back() == "t" && !v.empty()) v.pop_back();
    return v;
}

// The blank after each value keeps 1, 23 apart from 12, 3, and the type letter keeps equal numbers
// of different types apart. No values give an empty key, which serves getters without arguments.
std::string keyText(const std::vector<WireValue>& values, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count && i < values.size(); ++i) key += values[i].type + values[i].text() + " ";
    return key;
}
}  // namespace

// A setter's request is its getter's request followed by the getter's reply
// values; where the types line up, those values are kept for the getter.
void NokdService::rememberSetter(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request) {
    std::string name = sig.name;
    // Tests for a name that begins with "set"; for other methods, and wherever the pair does not
    // match below, nothing is stored and the call carries on as usual.
    if (name.rfind("set", 0) != 0) return;
    const MethodSig* getter = findSignatureByName(object, "get" + name.substr(3));
    if (!getter) return;
    if (getter->order != ReplyOrder::VALUES_THEN_RESULT && getter->order != ReplyOrder::VALUES_RESULT_LOGFLAG) return;
    auto values = withoutThread(sig, request);
    auto getterTokens = sigTokens(getter->request);
    // Number of leading values that select the register. If the getter takes one integer and a
    // thread id, keys is 1, and a setter called with 3 and 9 stores 9 under the key of 3.
    std::size_t keys = getterTokens.size() - (!getterTokens.empty() && getterTokens.back() == "t" ? 1 : 0);
    if (keys > values.size()) return;
    std::vector<WireValue> stored(values.begin() + static_cast<long>(keys), values.end());
    std::string replyTypes;
    // Only the first letter counts, so a sized block token such as "B16" compares as "B".
    for (const auto& t : sigTokens(getter->reply)) replyTypes += t[0];
    if (typeString(stored) != replyTypes) return;
    registers_[{object, getter->id, keyText(values, keys)}] = std::move(stored);
}

// The whole request except the thread id is the key, so a getter finds only what was set with the
// same arguments. The count must equal that of the default values; otherwise the defaults stand
// and the reply keeps its shape.
bool NokdService::recallGetter(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                               Answer& answer) {
    auto values = withoutThread(sig, request);
    auto it = registers_.find({object, sig.id, keyText(values, values.size())});
    if (it == registers_.end() || it->second.size() != answer.values.size()) return false;
    answer.values = it->second;
    return true;
}

// Puts the result and the values in the order this method's clients decode. Values 5 with result 0
// become 5, 0, 1 when a log flag is due. The flag must stay last, because methodDispatch
// overwrites the last value when a log record is waiting.
std::vector<WireValue> NokdService::assemble(const MethodSig& sig, const Answer& a) const {
    std::vector<WireValue> out;
    switch (sig.order) {
    case ReplyOrder::VALUES_THEN_RESULT:
        out = a.values;
        out.push_back(WireValue::Int(a.result));
        break;
    case ReplyOrder::RESULT_THEN_VALUES:
        out.push_back(WireValue::Int(a.result));
        out.insert(out.end(), a.values.begin(), a.values.end());
        break;
    case ReplyOrder::RESULT_THEN_IF_OK:
        out.push_back(WireValue::Int(a.result));
        if (a.result == 0) out.insert(out.end(), a.values.begin(), a.values.end());
        break;
    case ReplyOrder::VALUES_RESULT_LOGFLAG:
        out = a.values;
        out.push_back(WireValue::Int(a.result));
        out.push_back(WireValue::Int(1));  // no log record follows
        break;
    }
    return out;
}

void NokdService::methodDispatch() {
    unsigned object = getObjectID();
    unsigned method = getMethodID();
    std::vector<WireValue> request;
    bool decoded = readRequest(*this, request);
    const MethodSig* sig = findSignature(object, method);

    JournalRecord record;
    record.service = "nokd";
    record.object = object;
    record.method = method;
    record.values = request;
    std::string refused = checkRequest(sig, decoded, request);
    // A refused call is journalled and gets only the return code, without reply values. It returns
    // before the fault lookup, so a queued fault stays for the next well-formed call.
    if (!refused.empty()) {
        record.accepted = false;
        record.note = refused;
        context_->journal.add(std::move(record));
        context_->log.log("nokd: object %u method %u refused: %s", object, method, refused.c_str());
        setReturn(INVALID_ARG_RECEIVED);
        return;
    }
    // Taken before the journal entry is added, so that the entry can name the fault. The entry in
    // turn comes before the delay and the drop, so even a dropped call shows in the journal.
    auto fault = context_->faults.take("nokd", object, method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context_->journal.add(std::move(record));

    // mutex_ is not held during the sleep, so the delay does not block control commands. Once it
    // is over, the call is handled as usual.
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");

    Answer answer;
    if (fault && fault->kind == FAULT_RESULT) {
        // The method's usual values, without acting on the request.
        answer = defaultAnswer(*sig, request);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storedValues(*sig, object, request, answer);
        }
        answer.result = fault->code;
    } else {
        answer = handle(*sig, object, request);
    }
    auto reply = assemble(*sig, answer);
    if (sig->order == ReplyOrder::VALUES_RESULT_LOGFLAG && !reply.empty()) {
        // Taking the record removes it from the queue, so it is sent once. The flag changes from 1
        // to 0 and the block follows it as the new last value.
        if (auto logRecord = logRecords_.take(object)) {
            reply.back() = WireValue::Int(0);  // a record follows
            reply.push_back(WireValue::Block(std::move(*logRecord)));
        }
    }
    // These two faults damage only the reply: the request has already been carried out, so a write
    // or a registration stands although the client gets a malformed answer. With a log record
    // attached, it is the record that is dropped or replaced.
    if (fault && fault->kind == FAULT_SHORT && !reply.empty()) reply.pop_back();
    if (fault && fault->kind == FAULT_MISTYPE && !reply.empty()) reply.back() = WireValue::String("mistyped");
    for (const auto& v : reply) writeReply(*this, v);
}

int NokdService::control(const std::string& command, std::string& reply) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    // Held until the command is done, so the helpers called below rely on it and must not lock
    // mutex_ again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "reply") {
        unsigned object = 0, method = 0;
        if (!(in >> object >> method) || !findSignature(object, method)) {
            reply = "usage: reply OBJECT METHOD VALUE...";
            return CTL_ERR_COMMAND;
        }
        std::vector<std::string> values;
        std::string v;
        while (in >> v) values.push_back(v);
        // Replaces an earlier script for the same method. An empty list still counts as a script:
        // the method then answers with its defaults, and values remembered from a setter are
        // hidden.
        scripted_[{object, method}] = values;
        reply = "ok";
        return 0;
    }
    if (verb == "presence") {
        int location = 0, number = 0, present = 0;
        if (!(in >> location >> number >> present)) {
            reply = "usage: presence LOCATION NUMBER 0|1";
            return CTL_ERR_COMMAND;
        }
        presence_.setPresent(location, number, present != 0);
        reply = "ok";
        return 0;
    }
    if (verb == "boardtype") {
        int slot = 0, kind = 0;
        unsigned expander = 0;
        if (!(in >> slot >> expander >> kind)) {
            reply = "usage: boardtype SLOT EXPANDER KIND";
            return CTL_ERR_COMMAND;
        }
        presence_.setBoardType(slot, expander, kind);
        reply = "ok";
        return 0;
    }
    if (verb == "logrecord") {
        unsigned object = 0;
        int severity = 0, line = 0;
        std::string source, text;
        if (!(in >> object >> severity >> line >> source) || objectKind(object) != ObjectKind::REGBUS) {
            reply = "usage: logrecord OBJECT SEVERITY LINE SOURCE TEXT... (OBJECT 587 or 588)";
            return CTL_ERR_COMMAND;
        }
        // Takes the rest of the line, so the text keeps its inner blanks; it may also be empty.
        std::getline(in >> std::ws, text);
        logRecords_.add(object, severity, line, source, text);
        reply = "ok";
        return 0;
    }
    if (verb == "image") {
        unsigned object = 0;
        std::string device;
        // The same -1 that the read and write path uses for a device without a selector.
        int selector = -1;
        if (!(in >> object >> device)) {
            reply = "usage: image OBJECT DEVICE [SELECTOR]";
            return CTL_ERR_COMMAND;
        }
        std::string sel;
        if (in >> sel) {
            try {
                selector = std::stoi(sel);
            } catch (...) {
                reply = "bad selector " + sel;
                return CTL_ERR_COMMAND;
            }
        }
        reply = store_.imagePath(object, device, selector);
        return 0;
    }
    if (verb == "resource") return resourceControl(in, reply);
    if (verb == "crash") return crashControl(in, reply);
    if (verb == "crash-clear") {
        crash_.disarm();
        reply = crash_.state();
        return 0;
    }
    if (verb == "writes") {
        reply = std::to_string(crash_.writes());
        return 0;
    }
    if (verb == "failwrite-clear") {
        writeFaults_.clear();
        reply = "ok";
        return 0;
    }
    if (verb == "failwrite") {
        unsigned object = 0;
        long long offset = 0;
        int result = 0, count = 0, skip = 0;
        long long keep = 0;
        // SKIP and KEEP stay 0 when left out, since a failed extraction makes its range test
        // false. "failwrite 3 256 9 2 1 16" lets one write at offset 256 of object 3 pass, then
        // makes two return 9 after storing at most 16 bytes each.
        if (!(in >> object >> offset >> result >> count) || count <= 0 || ((in >> skip) && skip < 0) ||
            ((in >> keep) && keep < 0)) {
            reply = "usage: failwrite OBJECT OFFSET RESULT COUNT [SKIP [KEEP]]";
            return CTL_ERR_COMMAND;
        }
        // A second command for the same object and offset replaces the first, along with its
        // remaining counts.
        writeFaults_[{object, offset}] = WriteFault{result, count, skip, keep};
        reply = "ok";
        return 0;
    }
    // Asked last, so the verbs above take precedence. The pointer is still null before start has
    // created the object, and the command is then reported as unknown.
    if (int rc = 0; iosram_ && iosram_->control(verb, in, reply, rc)) return rc;
    reply = "unknown command: " + verb;
    return CTL_ERR_COMMAND;
}

}  // namespace platsim
