// KIPDApp: the application object of kipd. It owns the daemon's door
// (KIPD_DOOR, four objects), is itself door object 2 (the event receiver)
// and the observable of FRU changes, and holds the state the event handlers
// share: the FRU state table and the FRU-kind mutexes that guard it.
//
// The class is split over several sources: KIPDApp.cpp (construction, the
// door entry and the poller), KIPDAppPro.cpp (the FRU-kind mutexes and
// termination), KIPDAppPub.cpp (the state table, the door liveness test,
// the start-up rebuild, the FRU tree rebuild and the dumps),
// KIPDHandleEvent.cpp (the routing of event frames) and the sources of the
// insert, remove, power-off and power-on handlers; KIPDFRUSelect.cpp holds
// the event text selection they share, KIPDFRUKind.cpp the table of FRU
// kinds they all read.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DoorApplication.h"
#include "HUXRecvEvent.h"
#include "KIPDFRUSelect.h"
#include "Observers.h"
#include "hux.h"

class FRUData;
class FRUContainer;
class DevPresentProxy;
class QvadDataServiceProxy;

class KIPDApp : public DoorApplication, public HUXRecvEvent, public Observable {
public:
    static constexpr int NUM_DOOR_OBJECTS = 4;
    // The application flags always passed to the framework.
    static constexpr int KIPD_APP_FLAGS = 3;
    // How long termination lets open checkpointed updates finish (seconds).
    static constexpr int STOP_TIMEOUT = 12;
    // The poller's period: one sweep of fan trays or power supplies.
    static constexpr int POLL_PERIOD_SECONDS = 3;

    // FRU state table: states, board kinds and sub-unit kinds of every FRU.
    static constexpr int FRU_STATE_TABLE_SIZE = 254;
    static constexpr int NUM_FAN_TRAYS = 8;
    static constexpr int NUM_POWER_SUPPLIES = 6;
    static constexpr int NUM_CSBS = 2;
    static constexpr int NUM_EXPANDERS = 18;
    static constexpr int NUM_SUB_UNITS = 4;
    static constexpr int NUM_FRU_KIND_MUTEXES = 1 + 1 + NUM_CSBS + NUM_EXPANDERS;

    // Table indices.
    static constexpr int FT_STATE_BASE = 0;
    static constexpr int PS_STATE_BASE = 8;
    static constexpr int EXB_STATE_BASE = 14;
    static constexpr int CSB_STATE_BASE = 32;
    static constexpr int SC_STATE_BASE = 34;
    static constexpr int SCPER_STATE_BASE = 36;
    static constexpr int SLOT0_STATE_BASE = 38;
    static constexpr int SLOT1_STATE_BASE = 56;
    static constexpr int SUB_STATE_BASE = 74;
    static constexpr int SUB_KIND_BASE = 146;
    static constexpr int SLOT0_KIND_BASE = 218;
    static constexpr int SLOT1_KIND_BASE = 236;

    // Entries of one FRU: n is the unit or expander number, k the sub-unit.
    static constexpr int ftStateIndex(int n) { return FT_STATE_BASE + n; }
    static constexpr int psStateIndex(int n) { return PS_STATE_BASE + n; }
    static constexpr int exbStateIndex(int n) { return EXB_STATE_BASE + n; }
    static constexpr int csbStateIndex(int n) { return CSB_STATE_BASE + n; }
    static constexpr int scStateIndex(int n) { return SC_STATE_BASE + n; }
    static constexpr int scPerStateIndex(int n) { return SCPER_STATE_BASE + n; }
    static constexpr int slot0StateIndex(int n) { return SLOT0_STATE_BASE + n; }
    static constexpr int slot1StateIndex(int n) { return SLOT1_STATE_BASE + n; }
    static constexpr int subStateIndex(int n, int k) { return SUB_STATE_BASE + NUM_SUB_UNITS * n + k; }
    static constexpr int subKindIndex(int n, int k) { return SUB_KIND_BASE + NUM_SUB_UNITS * n + k; }
    static constexpr int slot0KindIndex(int n) { return SLOT0_KIND_BASE + n; }
    static constexpr int slot1KindIndex(int n) { return SLOT1_KIND_BASE + n; }

    // State values.
    static constexpr int FRU_ABSENT = 0;
    static constexpr int FRU_INSERT_PENDING = 1;
    static constexpr int FRU_PRESENT = 2;
    static constexpr int FRU_POWERED_ON = 3;
    static constexpr int FRU_POWERED_OFF = 4;
    // The board or sub-unit kind of an empty place.
    static constexpr int NO_BOARD_TYPE = 41;

    // The flags argument is not used: KIPD_APP_FLAGS is always passed.
    KIPDApp(const char* name, int numObjects, int flags = KIPD_APP_FLAGS);
    // Stops the door before the services it serves go away.
    ~KIPDApp() override;

    // ---- framework hooks ----
    // The daemon has no command-line flags of its own.
    void usage() override;
    // Logs, passes the failover role to spare (open checkpointed updates
    // get STOP_TIMEOUT seconds to finish), sets the exit state and ends the
    // process with the exit status. Does not return.
    void handleSIGTERM() override;
    // The loop of the start-up thread once the door serves; returns when
    // the exit state is set.
    void doorStart() override;

    // ---- door object 2 ----
    // Events change what the daemon believes about the platform: only the
    // super-user and the daemon's own user may send them; others get
    // INVALID_PERMISSIONS.
    bool admitCaller(const door_cred_t& cred, unsigned methodId) const override;
    void methodDispatch() override;
    int handleEvent(HUXEventFrame* frame) override;

    // ---- FRU-kind mutexes ----
    // 0, or KIPD_PTHREAD_MUTEX_LOCK_FAILED / KIPD_PTHREAD_MUTEX_UNLOCK_FAILED
    // after logging the error number.
    int lockMutex(pthread_mutex_t* mutex);
    int unlockMutex(pthread_mutex_t* mutex);
    // All of them, in the order fan tray, power supply, CSB 0-1, expander
    // 0-17. At the first failure the rest are left alone: the mutexes
    // already taken stay taken (lockAll) or the rest stay held (unlockAll).
    // `done`, when given, receives how many were locked or unlocked.
    int lockAllMutex(int* done = nullptr);
    int unlockAllMutex(int* done = nullptr);
    // Releases the first `count` mutexes of the order above (a start-up
    // that failed after taking them).
    void unlockFirstMutexes(int count);

    pthread_mutex_t* fanTrayMutex() { return &ftMutex; }
    pthread_mutex_t* powerSupplyMutex() { return &psMutex; }
    pthread_mutex_t* csbMutex(int n) { return &csbMutexes[n]; }
    pthread_mutex_t* expanderMutex(int n) { return &expMutexes[n]; }
    // The n-th FRU-kind mutex in lock order.
    pthread_mutex_t* fruKindMutex(int n);

    // ---- the start-up rebuild and the events ----
    // FRU events wait from holdEventsForStartUp (before the door serves)
    // until releaseEventsAfterStartUp (the end of initKIPD, whatever
    // happened in it); without a hold they do not wait.
    void holdEventsForStartUp();
    void releaseEventsAfterStartUp();
    void waitUntilStarted();

    // ---- event entry (door object 2) ----
    // Environmental monitor events (source 3): codes 0-3 go to the insert,
    // remove, power-on and power-off dispatchers.
    int handleQvadEvent(HUXEventFrame* frame);
    // Failover manager events (source 13): codes 3 and 4 make this SC main,
    // 5 makes it spare; other codes are ignored (0).
    int handleTisdEvent(HUXEventFrame* frame);
    // Refresh requests (sources 21 and 22, code 0): the FRU is removed and
    // inserted again; the remove's result when it fails.
    int handleRefreshFruNode(const char* text);
    // The FRU that `text` names for dispatcher `d`: 0 and the selection, or
    // KIPD_INVALID_FRU_TYPE (logged with the text) when it names none.
    int selectEventFRU(const char* text, FRUDispatcher d, FRUSelection& out);

    // ---- event dispatchers: 0 or the first failure ----
    int handleInsertEvent(const char* text);
    int handleRemoveEvent(const char* text);
    int handlePowerOnEvent(const char* text);
    int handlePowerOffEvent(const char* text);

    // ---- per-kind insert handlers ----
    // The last argument is the rebuild flag: NO for an event or the poller,
    // YES while the FRU tree is rebuilt (the tree is updated, the state
    // table left alone).
    int handleInsertFanTray(hux::FanTrays n, hux::YesNo rebuild);
    int handleInsertPowerSupply(hux::PsNum n, hux::YesNo rebuild);
    int handleInsertCSB(hux::CSBNum n, hux::YesNo rebuild);
    int handleInsertEXB(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertSC(hux::CSBNum n, hux::YesNo rebuild);
    int handleInsertSCPer(hux::CSBNum n, hux::YesNo rebuild);
    int handleInsertCPU(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertKCPU(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertSPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertZPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertHPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertHPCIX(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsert3VCassHPCI(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild);
    int handleInsert5VCassHPCI(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild);
    int handleInsert3VCassHPCIX(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild);
    int handleInsert3VXCassHPCIX(hux::ExpNum n, hux::C3VXPCINum_t c, hux::YesNo rebuild);
    int handleInsert5VCassHPCIX(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild);
    int handleInsert3VCassZPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsert5VCassZPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handleInsertOptlinkSZPCI(hux::ExpNum n, hux::OptlinkNum p, hux::YesNo rebuild);

    // ---- per-kind power-on handlers ----
    int handlePowerOnFanTray(hux::FanTrays n, hux::YesNo rebuild);
    int handlePowerOnPowerSupply(hux::PsNum n, hux::YesNo rebuild);
    int handlePowerOnCSB(hux::CSBNum n, hux::YesNo rebuild);
    int handlePowerOnEXB(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnSC(hux::CSBNum n, hux::YesNo rebuild);
    int handlePowerOnSCPer(hux::CSBNum n, hux::YesNo rebuild);
    int handlePowerOnCPU(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnKCPU(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnSPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnZPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnHPCI(hux::ExpNum n, hux::YesNo rebuild);
    int handlePowerOnHPCIX(hux::ExpNum n, hux::YesNo rebuild);

    // ---- power-off of the units the poller settles ----
    int handlePowerOffFanTray(hux::FanTrays n);
    int handlePowerOffPowerSupply(hux::PsNum n);

    // Sends the chassis host id (the centerplane's part and serial number)
    // to the platform configuration daemon: 0 or the first failure.
    int updateChassisHostId();

    // ---- start-up and the FRU tree ----
    // Whether a live server serves the door at `path`. Never fails: any
    // error counts as not served.
    static bool checkDoorOK(const char* path);
    // Runs once from createWorkArea while all FRU-kind mutexes are held:
    // resets the state table, rebuilds it from presence and state data when
    // the environmental monitor serves, releases the mutexes and, when the
    // FRU tree service serves too, rebuilds the FRU tree.
    void initKIPD();
    // Fills the state table from device presence and the environmental
    // monitor's state records (all FRU-kind mutexes held by the caller).
    void rebuildFRUStateMachine();
    // Re-inserts every present FRU into the FRU tree in rebuild mode (at
    // start-up and after the FRU tree service restarted and its tree was
    // destroyed). Takes no lock of its own beyond the handlers' and never
    // changes the state table.
    void rebuildFRUTree();

    // ---- state dumps: one trace line per entry of a FRU kind ----
    void dumpFTFRUState();
    void dumpPSFRUState();
    void dumpCSBFRUState();
    void dumpEXBFRUState();
    void dumpSCFRUState();
    void dumpSCPerFRUState();
    void dumpSlot0FRUState();
    void dumpSlot1FRUState();
    void dumpCassFRUState();

    // ---- the state table ----
    // Every state absent, every board and sub-unit kind none.
    void resetFRUStateTable();
    int getFRUStateEntry(int index) const;
    void setFRUStateEntry(int index, int value);
    // The last power event (QVAD_EVENT_BOARD_POWER_ON or _OFF) the monitor
    // sent for a FRU while it waited insert pending, by its state entry;
    // taking it forgets it. NO_POWER_EVENT when none came. Written under
    // the FRU's kind mutex.
    static constexpr int NO_POWER_EVENT = -1;
    void keepPowerEvent(int index, int code);
    int takeKeptPowerEvent(int index);

    // ---- the services of the door ----
    void setFRUData(FRUData* fruData) { fruData_ = fruData; }
    FRUData* getFRUData() const { return fruData_; }
    // Keeps the start-up services for the life of the application.
    void adoptServices(std::unique_ptr<FRUData> fruData, std::unique_ptr<FRUContainer> fruContainer);

    // Test hook: the function through which the FRU-kind mutexes are locked.
    using LockFunction = int (*)(pthread_mutex_t*);
    void setLockFunctionForTest(LockFunction lock) { lockFn_ = lock; }

private:
    void initMutex(pthread_mutex_t* mutex);

    // One sweep of the poller over the fan trays or the power supplies.
    void sweepFanTrays(QvadDataServiceProxy& qvad);
    void sweepPowerSupplies(QvadDataServiceProxy& qvad);
    // Records the power state the monitor reported for a unit the poller
    // found present.
    void settleUnit(SelectedFRU fru, int n, bool on);
    void dumpUnitStates(const char* format, int base, int count);

    std::array<std::atomic<std::int32_t>, FRU_STATE_TABLE_SIZE> fruStateTable;
    std::array<std::atomic<std::int32_t>, SUB_STATE_BASE> keptPowerEvents_;
    FRUData* fruData_ = nullptr;
    pthread_mutex_t ftMutex;
    pthread_mutex_t psMutex;
    pthread_mutex_t csbMutexes[NUM_CSBS];
    pthread_mutex_t expMutexes[NUM_EXPANDERS];

    LockFunction lockFn_ = pthread_mutex_lock;
    // The hold of FRU events while start-up rebuilds.
    std::mutex startMutex_;
    std::condition_variable startDone_;
    bool startingUp_ = false;
    std::unique_ptr<FRUData> ownedFRUData_;
    std::unique_ptr<FRUContainer> ownedFRUContainer_;
};
