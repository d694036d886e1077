/*
 * Serves range reads from a table of byte entries keyed by domain and 32-bit key. methodDispatch
 * journals the request, applies faults, then copies the range out; control fills or empties the
 * table from files. Both take the same mutex around the table.
 */
#include "IosramObject.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "IosramCommProxy.h"
#include "MsgIds.h"
#include "WireValue.h"

namespace platsim {

namespace {

// A key as four characters (most significant first) or as a number.
bool parseKey(const std::string& text, std::uint32_t& key) {
    // Characters are shifted in from the left, so "GDCD" becomes 0x47444344. Text that starts with
    // a digit is left to the number branch, even when four characters long.
    if (text.size() == 4 && !std::isdigit(static_cast<unsigned char>(text[0]))) {
        key = 0;
        for (char c : text) key = key << 8 | static_cast<unsigned char>(c);
        return true;
    }
    try {
        std::size_t used = 0;
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. The check on used refuses
        // trailing characters, as in "12x".
        unsigned long v = std::stoul(text, &used, 0);
        if (used != text.size() || v > 0xffffffffUL) return false;
        key = static_cast<std::uint32_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void IosramObject::methodDispatch() {
    JournalRecord record;
    record.service = "nokd";
    record.object = getObjectID();
    record.method = getMethodID();
    std::vector<WireValue> request;
    const bool decoded = readRequest(*this, request);
    record.values = request;
    record.accepted = decoded && record.method == IosramCommProxy::READ && typeString(request) == "uuu";
    if (!record.accepted) record.note = "expected a read of key, offset and length";
    auto fault = context_.faults.take("nokd", record.object, record.method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context_.journal.add(record);

    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");
    // A scripted result replaces the whole reply, even for a malformed request, and no bytes
    // follow it.
    if (fault && fault->kind == FAULT_RESULT) {
        setReturn(fault->code);
        return;
    }
    if (!record.accepted) {
        setReturn(INVALID_ARG_RECEIVED);
        return;
    }
    // Objects are numbered from FIRST_OBJECT, so with 545 as the first, object 548 reads domain 3.
    const unsigned domain = record.object - IosramCommProxy::FIRST_OBJECT;
    const auto key = static_cast<std::uint32_t>(request[0].u);
    const unsigned long long offset = request[1].u, length = request[2].u;
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find({domain, key});
        // A read is never shortened to fit. For a 16-byte entry, offset 12 with length 4 passes,
        // while length 5 reaches 17 and fails.
        if (it == entries_.end() || length == 0 || offset + length > it->second.size()) {
            setReturn(NOKDERR);
            return;
        }
        bytes.assign(it->second.begin() + static_cast<long>(offset),
                     it->second.begin() + static_cast<long>(offset + length));
    }
    setReturn(0);
    if (fault && fault->kind == FAULT_SHORT) return;
    if (fault && fault->kind == FAULT_MISTYPE) {
        setReturn("mistyped");
        return;
    }
    setVoidReturn(bytes.data(), static_cast<long long>(bytes.size()));
}

bool IosramObject::control(const std::string& verb, std::istringstream& args, std::string& reply, int& rc) {
    if (verb != "iosram" && verb != "iosram-clear") return false;
    // Failure is preset, so the usage and file errors below need only set a reply; the success
    // paths reset it to 0.
    rc = CTL_ERR_COMMAND;
    unsigned domain = 0;
    if (!(args >> domain) || domain > IosramCommProxy::LAST_OBJECT - IosramCommProxy::FIRST_OBJECT) {
        reply = "usage: iosram DOMAIN KEY FILE | iosram-clear DOMAIN (domain 0-17)";
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "iosram-clear") {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->first.first == domain ? entries_.erase(it) : std::next(it);
        reply = "ok";
        rc = 0;
        return true;
    }
    std::string keyText, file;
    std::uint32_t key = 0;
    if (!(args >> keyText >> file) || !parseKey(keyText, key)) {
        reply = "usage: iosram DOMAIN KEY FILE";
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        reply = "cannot read " + file;
        return true;
    }
    // Reached only once the file is open, so a path that cannot be opened leaves the earlier entry
    // as it was.
    entries_[{domain, key}].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    reply = "ok";
    rc = 0;
    return true;
}

}  // namespace platsim
