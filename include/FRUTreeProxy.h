// The client of the FRU tree service (FRU_EVENT_DOOR): every operation is
// one door call whose method id names the operation; the values are the
// operation's numbers (ints) and masks (unsigned), in that order, and the
// reply is one int result, 0 when the tree was changed as asked.
//
// The operations are listed once below (name, method id, numbers, masks);
// the client and the simulated service both work from that list.
#pragma once

#include <initializer_list>
#include <string>

#include "DoorBinding.h"

#define FRU_TREE_OPERATIONS(X)     \
    X(destroyFRUTree, 0, 0, 0)     \
    X(insertFanTray, 1, 1, 0)      \
    X(insertPowerSupply, 2, 1, 0)  \
    X(insertCSB, 3, 1, 0)          \
    X(insertExpander, 4, 1, 0)     \
    X(insertSC, 5, 1, 0)           \
    X(insertSCPer, 6, 1, 0)        \
    X(insertCPU, 7, 1, 0)          \
    X(insertKCPU, 8, 1, 0)         \
    X(insertSPCI, 9, 1, 0)         \
    X(insertZPCI, 10, 1, 0)        \
    X(insertHPCI, 11, 1, 0)        \
    X(insertHPCIX, 12, 1, 0)       \
    X(insert3VCassHPCI, 13, 2, 0)  \
    X(insert5VCassHPCI, 14, 2, 0)  \
    X(insert3VCassHPCIX, 15, 2, 0) \
    X(insert3VXCassHPCIX, 16, 2, 0) \
    X(insert5VCassHPCIX, 17, 2, 0) \
    X(insert3VCassZPCI, 18, 1, 0)  \
    X(insert5VCassZPCI, 19, 1, 0)  \
    X(insertOptlinkS, 20, 2, 0)    \
    X(removeFanTray, 21, 1, 0)     \
    X(removePowerSupply, 22, 1, 0) \
    X(removeCSB, 23, 1, 0)         \
    X(removeExpander, 24, 1, 0)    \
    X(removeSC, 25, 1, 0)          \
    X(removeSCPer, 26, 1, 0)       \
    X(removeCPU, 27, 1, 0)         \
    X(removeKCPU, 28, 1, 0)        \
    X(removeSPCI, 29, 1, 0)        \
    X(removeZPCI, 30, 1, 0)        \
    X(removeHPCI, 31, 1, 0)        \
    X(removeHPCIX, 32, 1, 0)       \
    X(remove3VCassHPCI, 33, 2, 0)  \
    X(remove5VCassHPCI, 34, 2, 0)  \
    X(remove3VCassHPCIX, 35, 2, 0) \
    X(remove3VXCassHPCIX, 36, 2, 0) \
    X(remove5VCassHPCIX, 37, 2, 0) \
    X(remove3VCassZPCI, 38, 1, 0)  \
    X(remove5VCassZPCI, 39, 1, 0)  \
    X(removeOptlinkS, 40, 2, 0)    \
    X(poweronFanTray, 41, 1, 0)    \
    X(poweronPowerSupply, 42, 1, 0) \
    X(poweronCSB, 43, 1, 0)        \
    X(poweronExpander, 44, 1, 0)   \
    X(poweronSC, 45, 1, 0)         \
    X(poweronSCPer, 46, 1, 0)      \
    X(poweronCPU, 47, 1, 2)        \
    X(poweronKCPU, 48, 1, 1)       \
    X(poweronSPCI, 49, 1, 0)       \
    X(poweronZPCI, 50, 1, 0)       \
    X(poweronHPCI, 51, 1, 0)       \
    X(poweronHPCIX, 52, 1, 0)      \
    X(poweroffFanTray, 53, 1, 0)   \
    X(poweroffPowerSupply, 54, 1, 0) \
    X(poweroffCSB, 55, 1, 0)       \
    X(poweroffExpander, 56, 1, 0)  \
    X(poweroffSC, 57, 1, 0)        \
    X(poweroffSCPer, 58, 1, 0)     \
    X(poweroffCPU, 59, 1, 0)       \
    X(poweroffKCPU, 60, 1, 0)      \
    X(poweroffSPCI, 61, 1, 0)      \
    X(poweroffZPCI, 62, 1, 0)      \
    X(poweroffHPCI, 63, 1, 0)      \
    X(poweroffHPCIX, 64, 1, 0)

enum class FRUTreeOp : unsigned {
#define FRU_TREE_ENUM(name, id, numbers, masks) name = id,
    FRU_TREE_OPERATIONS(FRU_TREE_ENUM)
#undef FRU_TREE_ENUM
};

struct FRUTreeOpInfo {
    FRUTreeOp op;
    const char* name;
    int numbers;  // int values first
    int masks;    // then unsigned values
};

// What a tree answers when it refuses a change it cannot make: a remove of
// a node it does not hold, an insert of a node it already holds. Neither
// leaves the tree other than the caller asked it to be.
constexpr int FRU_TREE_NO_SUCH_NODE = 920001;
constexpr int FRU_TREE_NODE_EXISTS = 920002;

// The description of method id `id`, or nullptr for an unknown id.
const FRUTreeOpInfo* fruTreeOpInfo(unsigned id);
// How many operations there are (method ids 0 .. count-1).
unsigned fruTreeOpCount();

class FRUTreeProxy {
public:
    // Binds to `object` on `door`. A door that is not served is no error
    // here: the binding is tried again by each call, which then fails with
    // a door status while nobody serves the door.
    FRUTreeProxy(unsigned object, const char* door);
    ~FRUTreeProxy();
    FRUTreeProxy(const FRUTreeProxy&) = delete;
    FRUTreeProxy& operator=(const FRUTreeProxy&) = delete;

    // The generic form of every operation: 0 when done, the service's
    // result, or a door status. A count of values that does not match the
    // operation gives DOORERR_INVALID and sends nothing.
    int request(FRUTreeOp op, std::initializer_list<int> numbers = {},
                std::initializer_list<unsigned> masks = {});

    int destroyFRUTree() { return request(FRUTreeOp::destroyFRUTree); }

#define FRU_TREE_UNIT_OPS(X)                                                                      \
    X(FanTray) X(PowerSupply) X(CSB) X(Expander) X(SC) X(SCPer) X(CPU) X(KCPU) X(SPCI) X(ZPCI) \
        X(HPCI) X(HPCIX)
#define FRU_TREE_INSERT_REMOVE(kind)                                              \
    int insert##kind(int n) { return request(FRUTreeOp::insert##kind, {n}); } \
    int remove##kind(int n) { return request(FRUTreeOp::remove##kind, {n}); }
    FRU_TREE_UNIT_OPS(FRU_TREE_INSERT_REMOVE)
#undef FRU_TREE_INSERT_REMOVE

#define FRU_TREE_SUB_OPS(kind)                                                                   \
    int insert##kind(int n, int s) { return request(FRUTreeOp::insert##kind, {n, s}); }      \
    int remove##kind(int n, int s) { return request(FRUTreeOp::remove##kind, {n, s}); }
    FRU_TREE_SUB_OPS(3VCassHPCI)
    FRU_TREE_SUB_OPS(5VCassHPCI)
    FRU_TREE_SUB_OPS(3VCassHPCIX)
    FRU_TREE_SUB_OPS(3VXCassHPCIX)
    FRU_TREE_SUB_OPS(5VCassHPCIX)
    FRU_TREE_SUB_OPS(OptlinkS)
#undef FRU_TREE_SUB_OPS
    int insert3VCassZPCI(int n) { return request(FRUTreeOp::insert3VCassZPCI, {n}); }
    int insert5VCassZPCI(int n) { return request(FRUTreeOp::insert5VCassZPCI, {n}); }
    int remove3VCassZPCI(int n) { return request(FRUTreeOp::remove3VCassZPCI, {n}); }
    int remove5VCassZPCI(int n) { return request(FRUTreeOp::remove5VCassZPCI, {n}); }

#define FRU_TREE_POWER(kind)                                                        \
    int poweroff##kind(int n) { return request(FRUTreeOp::poweroff##kind, {n}); }
    FRU_TREE_UNIT_OPS(FRU_TREE_POWER)
#undef FRU_TREE_POWER
    int poweronFanTray(int n) { return request(FRUTreeOp::poweronFanTray, {n}); }
    int poweronPowerSupply(int n) { return request(FRUTreeOp::poweronPowerSupply, {n}); }
    int poweronCSB(int n) { return request(FRUTreeOp::poweronCSB, {n}); }
    int poweronExpander(int n) { return request(FRUTreeOp::poweronExpander, {n}); }
    int poweronSC(int n) { return request(FRUTreeOp::poweronSC, {n}); }
    int poweronSCPer(int n) { return request(FRUTreeOp::poweronSCPer, {n}); }
    int poweronCPU(int n, unsigned ecacheMask, unsigned dimmMask) {
        return request(FRUTreeOp::poweronCPU, {n}, {ecacheMask, dimmMask});
    }
    int poweronKCPU(int n, unsigned ecacheMask) {
        return request(FRUTreeOp::poweronKCPU, {n}, {ecacheMask});
    }
    int poweronSPCI(int n) { return request(FRUTreeOp::poweronSPCI, {n}); }
    int poweronZPCI(int n) { return request(FRUTreeOp::poweronZPCI, {n}); }
    int poweronHPCI(int n) { return request(FRUTreeOp::poweronHPCI, {n}); }
    int poweronHPCIX(int n) { return request(FRUTreeOp::poweronHPCIX, {n}); }
#undef FRU_TREE_UNIT_OPS

private:
    // The bound client, binding it first when needed; null when the door
    // cannot be reached.
    const DoorClient* bind(int& status);

    std::string door_;
    DoorBinding binding_;
};
