// The simulated platform configuration daemon (see ConfigService.h).
#include "ConfigService.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "DomainProxy.h"
#include "HuxDoors.h"
#include "PlatformProxy.h"
#include "PlatsimProtocol.h"
#include "SystemBoardProxy.h"
#include "YeldServiceProxy.h"

namespace platsim {

PLATSIM_SERVICE("zuvd", ConfigService);

namespace {

constexpr int NO_SUCH = -2;  // a request of the wrong shape

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

long long number(const std::string& text) {
    try {
        std::size_t used = 0;
        long long v = std::stoll(text, &used, 0);
        return v;
    } catch (const std::exception&) {
        return 0;
    }
}

double real(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return 0.0;
    }
}

// The two numbers of a "A B" field.
std::pair<long long, long long> pairOf(const std::string& text) {
    std::istringstream in(text);
    std::string a, b;
    in >> a >> b;
    return {number(a), number(b)};
}

}  // namespace

namespace {
std::atomic<ConfigService*> theInstance{nullptr};
}  // namespace

ConfigService::ConfigService() = default;
ConfigService::~ConfigService() { stop(); }

ConfigService* ConfigService::instance() { return theInstance.load(); }

bool ConfigService::start(ServiceContext& context, std::string& error) {
    context_ = &context;
    if (context.description.contains("config")) {
        try {
            for (const auto& [key, value] : context.description.at("config").items())
                fields_[key] = value.is_string() ? value.get<std::string>() : value.dump();
        } catch (const nlohmann::json::exception& e) {
            error = std::string("config: ") + e.what();
            return false;
        }
    }
    zuvd_ = std::make_unique<DoorServer>(ZUVD_DOOR);
    for (unsigned object : {PlatformProxy::PLATFORM_OBJECT, DomainProxy::DOMAIN_OBJECT, SystemBoardProxy::BOARD_OBJECT})
        if (zuvd_->registerObj(object, this) != 0) {
            error = "cannot register object " + std::to_string(object);
            return false;
        }
    events_.attach(&context);
    if (zuvd_->registerObj(ZuvdEvents::EVENT_OBJECT, &events_) != 0) {
        error = "cannot register the event object";
        return false;
    }
    if (zuvd_->doorCreate() != 0) {
        error = std::string("cannot create ") + ZUVD_DOOR;
        stop();
        return false;
    }
    theInstance.store(this);
    return true;
}

void ConfigService::stop() {
    theInstance.store(nullptr);
    zuvd_.reset();
}

std::string ConfigService::field(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fields_.find(key);
    return it == fields_.end() ? std::string() : it->second;
}

std::vector<WireValue> ConfigService::answer(const std::string& door, unsigned object, unsigned method,
                                             const std::vector<WireValue>& request, bool& known) {
    known = true;
    auto text = [&](const std::string& key) { return std::vector<WireValue>{WireValue::Int(0), WireValue::String(field(key))}; };
    auto integer = [&](const std::string& key) {
        return std::vector<WireValue>{WireValue::Int(0), WireValue::Int(static_cast<int>(number(field(key))))};
    };
    auto refuse = std::vector<WireValue>{WireValue::Int(NO_SUCH)};
    if (door == "yeld") {
        if (method != YeldServiceProxy::GET_HOSTNAME) return known = false, refuse;
        if (request.size() != 1 || request[0].type != 'i') return refuse;
        return text("yeld." + std::to_string(request[0].i) + ".hostname");
    }
    if (object == PlatformProxy::PLATFORM_OBJECT) {
        if (!request.empty()) return refuse;
        switch (method) {
        case PlatformProxy::GET_PLATFORM_TYPE: return text("platform.type");
        case PlatformProxy::GET_PLATFORM_NAME: return text("platform.name");
        case PlatformProxy::GET_RACK_ID: return text("platform.rack");
        case PlatformProxy::GET_SC_IP_ADDRESS: return text("platform.scip");
        case PlatformProxy::GET_CLOCK_FREQ: return {WireValue::Int(0), WireValue::Double(real(field("platform.clockfreq")))};
        case PlatformProxy::GET_CLOCK_TYPE: return integer("platform.clocktype");
        default: return known = false, refuse;
        }
    }
    if (object == DomainProxy::DOMAIN_OBJECT) {
        if (request.size() != 1 || request[0].type != 'u' || request[0].u >= DomainProxy::DOMAINS) return refuse;
        const std::string d = "domain." + std::to_string(request[0].u) + ".";
        auto words = [&](const std::string& key, bool unsignedWords) {
            auto [a, b] = pairOf(field(d + key));
            if (unsignedWords)
                return std::vector<WireValue>{WireValue::Int(0), WireValue::Unsigned(static_cast<unsigned>(a)),
                                              WireValue::Unsigned(static_cast<unsigned>(b))};
            return std::vector<WireValue>{WireValue::Int(0), WireValue::Int(static_cast<int>(a)),
                                          WireValue::Int(static_cast<int>(b))};
        };
        switch (method) {
        case DomainProxy::GET_TAG: return text(d + "tag");
        case DomainProxy::GET_HOST_NAME: return text(d + "hostname");
        case DomainProxy::GET_IP_HOST_ADDRESS: return text(d + "ip");
        case DomainProxy::GET_OS_VERSION: return text(d + "osversion");
        case DomainProxy::GET_OS_TYPE: return text(d + "ostype");
        case DomainProxy::GET_GOLDEN_SRAM: return words("goldensram", false);
        case DomainProxy::GET_ACTIVE_ETHERNET: return words("ethernet", false);
        case DomainProxy::GET_ABL: return words("abl", true);
        case DomainProxy::GET_ASSIGNED_BOARDS: return words("assigned", true);
        case DomainProxy::GET_ACTIVE_BOARDS: return words("active", true);
        case DomainProxy::GET_KEYSWITCH: return integer(d + "keyswitch");
        case DomainProxy::GET_CREATION_TIME: return {WireValue::Int(0), WireValue::LongLong(number(field(d + "created")))};
        case DomainProxy::GATHER_INFO:
            return {WireValue::Int(0),
                    WireValue::Int(static_cast<int>(request[0].u)),
                    WireValue::String(field(d + "tag")),
                    WireValue::String(field(d + "hostname")),
                    WireValue::String(field(d + "ostype")),
                    WireValue::Int(static_cast<int>(number(field(d + "state")))),
                    WireValue::Int(static_cast<int>(number(field(d + "errcode")))),
                    WireValue::Int(static_cast<int>(number(field(d + "errdetail"))))};
        default: return known = false, refuse;
        }
    }
    if (object == SystemBoardProxy::BOARD_OBJECT) {
        if (request.size() != 2 || request[0].type != 'u' || request[1].type != 'u') return refuse;
        const std::string b = "board." + std::to_string(request[0].u) + "." + std::to_string(request[1].u) + ".";
        switch (method) {
        case SystemBoardProxy::GET_BRD_STATE: return integer(b + "state");
        case SystemBoardProxy::GET_DOMAIN_ASSIGNED: return integer(b + "domain");
        case SystemBoardProxy::GET_ABL_STATE:
            return {WireValue::Int(0), WireValue::Unsigned(static_cast<unsigned>(number(field(b + "abl"))))};
        case SystemBoardProxy::GET_TEST_STATUS: return integer(b + "teststatus");
        case SystemBoardProxy::GET_TEST_LEVEL: return integer(b + "testlevel");
        default: return known = false, refuse;
        }
    }
    known = false;
    return refuse;
}

// Decodes, journals, applies faults and answers one call of either door.
void serveConfigCall(DoorService& door, ServiceContext& context, const std::string& service,
           const std::function<std::vector<WireValue>(const std::vector<WireValue>&, bool&)>& answer) {
    const unsigned method = door.getMethodID();
    std::vector<WireValue> request;
    const bool decoded = readRequest(door, request);
    JournalRecord record;
    record.service = service;
    record.object = door.getObjectID();
    record.method = method;
    record.values = request;
    bool known = false;
    std::vector<WireValue> reply = decoded ? answer(request, known) : std::vector<WireValue>{WireValue::Int(NO_SUCH)};
    if (!decoded || !known) {
        record.accepted = false;
        record.note = decoded ? "no such method" : "a request value could not be decoded";
        context.journal.add(std::move(record));
        writeReply(door, reply.front());
        return;
    }
    auto fault = context.faults.take(service, door.getObjectID(), method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context.journal.add(std::move(record));
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");
    if (fault && fault->kind == FAULT_RESULT) reply.front() = WireValue::Int(fault->code);
    if (fault && fault->kind == FAULT_SHORT && reply.size() > 1) reply.pop_back();
    if (fault && fault->kind == FAULT_MISTYPE) reply.back() = WireValue::String("mistyped");
    for (const auto& v : reply) writeReply(door, v);
}

void ConfigService::methodDispatch() {
    serveConfigCall(*this, *context_, "zuvd", [&](const std::vector<WireValue>& request, bool& known) {
        return answer("zuvd", getObjectID(), getMethodID(), request, known);
    });
}

std::vector<WireValue> ConfigService::answerYeld(unsigned method, const std::vector<WireValue>& request, bool& known) {
    return answer("yeld", 0, method, request, known);
}

int ConfigService::control(const std::string& command, std::string& reply) {
    std::istringstream in(command);
    std::string verb, scope;
    in >> verb;
    if (verb == "clear") {
        std::lock_guard<std::mutex> lock(mutex_);
        fields_.clear();
        events_.clear();
        reply = "cleared";
        return 0;
    }
    if (int rc = 0; events_.control(verb, in, reply, rc)) return rc;
    in >> scope;
    std::string key;
    if (verb == "set" && scope == "platform") {
        std::string f;
        in >> f;
        key = "platform." + f;
    } else if (verb == "set" && (scope == "domain" || scope == "yeld")) {
        unsigned d = 0;
        std::string f;
        in >> d >> f;
        key = scope + "." + std::to_string(d) + "." + f;
    } else if (verb == "set" && scope == "board") {
        unsigned a = 0, b = 0;
        std::string f;
        in >> a >> b >> f;
        key = "board." + std::to_string(a) + "." + std::to_string(b) + "." + f;
    }
    if (!in || key.empty()) {
        reply = "usage: set platform|domain D|board W0 W1|yeld D FIELD VALUE... | clear";
        return CTL_ERR_COMMAND;
    }
    std::string value;
    std::getline(in, value);
    std::lock_guard<std::mutex> lock(mutex_);
    fields_[key] = trim(value);
    reply = key + " = " + fields_[key];
    return 0;
}

}  // namespace platsim
