// The simulated hardware access daemon: serves NOKD_DOOR for every hardware
// object id of the proxies, refuses requests that do not match the method's
// signature, journals every request, and keeps the SEEPROM devices as image
// files, the physical SC numbers and the boards' power state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"
#include "NokdLogRecords.h"
#include "NokdPresence.h"
#include "IosramObject.h"
#include "NokdSignatures.h"
#include "PlatsimService.h"
#include "ResourceLock.h"
#include "SeepromStore.h"
#include "WriteCrash.h"
#include "WireValue.h"

namespace platsim {

class NokdService : public PlatsimService, public DoorService {
public:
    NokdService();
    ~NokdService() override;

    bool start(ServiceContext& context, std::string& error) override;
    void stop() override;
    // Commands:
    //   reply OBJECT METHOD VALUE...   the reply values of a plain method
    //   presence LOCATION NUMBER 0|1   what getDevPresence answers
    //   boardtype SLOT EXPANDER KIND   what getBoardType answers
    //   logrecord OBJECT SEVERITY LINE SOURCE TEXT...
    //                                  a log record the raw bus object's
    //                                  next reply carries
    //   image OBJECT DEVICE [SELECTOR] the path of a SEEPROM image
    //   resource ID                    the lock's state: holder, count, mode,
    //                                  time-out, milliseconds left (-1: none)
    //   resource ID hold PID           the lock taken by another process
    //   resource ID free               the lock released whoever holds it
    //   failwrite OBJECT OFFSET RESULT COUNT [SKIP]
    //                                  after SKIP writes, the next COUNT
    //                                  SEEPROM writes of the object at
    //                                  OFFSET answer RESULT
    //   crash K none|half|full caller|PID
    //                                  the K-th SEEPROM write from now does
    //                                  not happen, happens half or whole,
    //                                  then the writer (or PID) is killed
    //   crash-clear                    disarms it
    //   crash                          its state
    //   writes                         the SEEPROM writes made so far
    //   iosram DOMAIN KEY FILE         an entry of a domain's IOSRAM
    //   iosram-clear DOMAIN            (objects 545-562, IosramObject.h)
    // A plain getter answers what its setter (same name, "set" for "get")
    // last stored for the same leading values, else its scripted reply,
    // else zeros.
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;

private:
    struct Answer {
        std::vector<WireValue> values;  // the reply values before the result
        int result = 0;
    };

    // "only_listed_modules": true fits a board's modules (the devices with a
    // selector) only where "seeproms" lists them.
    bool readModulesKey(const nlohmann::json& description, std::string& error);
    std::string checkRequest(const MethodSig* sig, bool decoded, const std::vector<WireValue>& request) const;
    Answer defaultAnswer(const MethodSig& sig, const std::vector<WireValue>& request);
    Answer handle(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request);
    bool handleSeeprom(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                       Answer& answer);
    std::vector<WireValue> assemble(const MethodSig& sig, const Answer& answer) const;
    void rememberSetter(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request);
    // The scripted reply values of the method, else what its setter stored;
    // false when there are neither. Called with mutex_ held.
    bool storedValues(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request, Answer& answer);
    bool recallGetter(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request, Answer& answer);
    bool handleResource(const MethodSig& sig, unsigned object, const std::vector<WireValue>& request,
                        Answer& answer);
    int resourceControl(std::istringstream& in, std::string& reply);
    int crashControl(std::istringstream& in, std::string& reply);
    // A SEEPROM write: counted, crashed when it is the armed one, else
    // failed when a fault is armed, else stored.
    int seepromWrite(unsigned object, const char* device, int selector, long long offset,
                     const std::vector<std::uint8_t>& block);

    ServiceContext* context_ = nullptr;
    std::unique_ptr<IosramObject> iosram_;
    std::unique_ptr<DoorServer> server_;
    SeepromStore store_;
    WriteCrash crash_;
    NokdPresence presence_;
    NokdLogRecords logRecords_;
    bool onlyListedModules_ = false;

    std::mutex mutex_;  // guards the maps below
    std::map<std::pair<unsigned, unsigned>, std::vector<std::string>> scripted_;
    // What a setter stored, by object, its getter's id and the getter's
    // request values as text.
    std::map<std::tuple<unsigned, unsigned, std::string>, std::vector<WireValue>> registers_;
    int role_ = 0;
    std::map<unsigned, ResourceLock> resources_;
    // The lock `id`, its registration ended first if it has expired.
    ResourceLock& resource(unsigned id);
    // SEEPROM writes made to fail, by object and offset.
    struct WriteFault {
        int result = 0;
        int count = 0;
        int skip = 0;  // writes let through first
        long long keep = 0;  // bytes a failing write still leaves on the device, from its first
    };
    std::map<std::pair<unsigned, long long>, WriteFault> writeFaults_;
    // Whether the write fails: its result, and how many of its first bytes
    // it still writes.
    bool takeWriteFault(unsigned object, long long offset, int& result, long long& keep);
};

}  // namespace platsim
