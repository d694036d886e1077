// The simulated FRU tree service's core: serves the FRU tree operations on
// one door object, checks each request against the operation list, keeps an
// ordered journal of what it received and what it answered, and answers
// injected results for chosen operations. It can also announce a restart to
// the FRU daemon, as the real service does when it comes back, by calling
// the daemon's container object with method 0 from a thread of its own.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DoorService.h"
#include "MsgIds.h"

class FruTreeRecorder : public DoorService {
public:
    // Result of a request that does not fit the operation list.
    inline static const int BAD_REQUEST_RESULT = INVALID_ARG_RECEIVED;

    struct Entry {
        std::string op;                // operation name, or "?<id>" when unknown
        std::vector<long long> args;   // numbers, then masks
        int result;
        std::string text() const;      // "poweronCPU(3,0x5,0xf) = 0"
    };

    // What a fault set from outside does to one request.
    struct Fault {
        enum Kind { NONE, RESULT, DROP, SHORT, MISTYPE, DELAY } kind = NONE;
        int code = 0;     // RESULT: the answer
        int delayMs = 0;  // DELAY: the wait before the answer
    };
    // Asked once per request that fits the list, before it is answered.
    using FaultSource = std::function<Fault(unsigned method)>;
    // Told of every request, after it is in the journal.
    using RequestObserver = std::function<void(unsigned method, const Entry&, bool accepted)>;

    FruTreeRecorder() = default;
    ~FruTreeRecorder() override;

    // Both are set before the service serves.
    void setFaultSource(FaultSource source) { faultSource_ = std::move(source); }
    void setRequestObserver(RequestObserver observer) { observer_ = std::move(observer); }

    void methodDispatch() override;

    std::vector<Entry> journal() const;
    void clearJournal();

    // Answers `result` for operation `op` (by name): for the next `count`
    // calls, or always when count is negative. A result of 0 with a
    // negative count removes the injection.
    bool injectResult(const std::string& op, int result, int count = -1);

    // Calls method 0 of `object` on `door` from a thread of its own; the
    // result is kept for lastRestartResult(). Waits for an earlier
    // announcement first.
    void announceRestart(const std::string& door, unsigned object);
    std::optional<int> lastRestartResult();

    // The control form of the above, for a text command channel:
    // "journal", "clear", "fail OP RESULT [COUNT]", "restart DOOR OBJECT",
    // "restart-result". The reply is text; "error: ..." for a bad command.
    std::string command(const std::string& line);

private:
    int answerFor(const std::string& op);

    mutable std::mutex mutex_;
    std::vector<Entry> journal_;
    struct Injection {
        int result;
        int count;
    };
    std::map<std::string, Injection> injections_;
    std::thread restartThread_;
    std::optional<int> restartResult_;
    FaultSource faultSource_;
    RequestObserver observer_;
};
