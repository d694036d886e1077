// The simulated FRU tree service's core: serves the FRU tree operations on
// one door object, checks each request against the operation list, keeps an
// ordered journal of what it received and what it answered, and answers
// injected results for chosen operations. It can also announce a restart to
// the FRU daemon, as the real service does when it comes back, by calling
// the daemon's container object with method 0 from a thread of its own.
//
// The requests it accepts build a tree: one node per FRU (the operation's
// kind and numbers), under its parent (an SC or SC peripheral board under
// its CSB, a slot board under its expander, a cassette or card under its
// PCI board); a remove takes the node's subtree with it, the power
// operations mark the node on or off, destroyFRUTree empties the tree. A
// node inserted while its parent is not in the tree is kept as an orphan.
// In strict mode the tree refuses, as a real one may, a remove of a node it
// does not hold (FRU_TREE_NO_SUCH_NODE) and a second insert of one it holds
// (FRU_TREE_NODE_EXISTS); otherwise it accepts both and changes nothing.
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

    void setStrict(bool strict);
    // The tree, one line per node in name order: the kind and numbers, then
    // "on", "off" or "-" (no power news), then " orphan" for an orphan:
    // "Expander 5 on", "3VCassHPCI 3 0 - orphan".
    std::vector<std::string> tree() const;

    // The control form of the above, for a text command channel:
    // "journal", "clear", "fail OP RESULT [COUNT]", "restart DOOR OBJECT",
    // "restart-result", "strict on|off", "tree". The reply is text;
    // "error: ..." for a bad command.
    std::string command(const std::string& line);

private:
    struct Node {
        std::string parent;  // the parent's name, empty for none
        std::string power = "-";
        bool orphan = false;
    };
    int answerFor(const std::string& op);
    // The answer of the tree itself to an accepted request (mutex held):
    // the strict refusals, else 0 with the tree changed.
    int applyToTree(const std::string& op, const std::vector<long long>& args);
    void removeSubtree(const std::string& name);

    mutable std::mutex mutex_;
    std::vector<Entry> journal_;
    struct Injection {
        int result;
        int count;
    };
    std::map<std::string, Injection> injections_;
    std::map<std::string, Node> nodes_;
    bool strict_ = false;
    std::thread restartThread_;
    std::optional<int> restartResult_;
    FaultSource faultSource_;
    RequestObserver observer_;
};
