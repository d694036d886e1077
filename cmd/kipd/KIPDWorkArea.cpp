#include "KIPDWorkArea.h"

#include <memory>
#include <new>

#include "FRUContainer.h"
#include "FRUData.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDFailoverService.h"
#include "SeepromInfo.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDWorkArea.cpp";

// Ends start-up for good: the services the daemon cannot run without are
// missing.
[[noreturn]] void endStartUp(KIPDApp& app, int status) {
    app.setExitStatus(status);
    app.terminateApplication();
    // terminateApplication does not return.
    std::abort();
}
}  // namespace

KIPDWorkArea::KIPDWorkArea(const char* name) : WorkArea(name) {}

KIPDWorkArea::~KIPDWorkArea() = default;

int KIPDWorkArea::createWorkArea() {
    auto* app = dynamic_cast<KIPDApp*>(theApplication);
    if (!app) {
        MSG_LOG(kSource, MSG_ERROR, APPLICATION_CREATE_FAILED, 0);
        return APPLICATION_CREATE_FAILED;
    }
    return createWorkArea(*app);
}

int KIPDWorkArea::createWorkArea(KIPDApp& app) {
    std::unique_ptr<FRUData> fruData(new (std::nothrow) FRUData());
    if (!fruData) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "fruData");
        endStartUp(app, KIPD_MEM_ALLOC_FAILED);
    }
    std::unique_ptr<FRUContainer> fruContainer;
    try {
        fruContainer.reset(new (std::nothrow) FRUContainer(&app));
    } catch (int v) {
        // The container store could not be built.
        MSG_LOG(kSource, MSG_ERROR, KIPD_CREATE_OBJ_FAILED, "fruContainer");
        return v != 0 ? v : KIPD_CREATE_OBJ_FAILED;
    }
    if (!fruContainer) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "fruContainer");
        endStartUp(app, KIPD_MEM_ALLOC_FAILED);
    }
    FRUData* data = fruData.get();
    FRUContainer* container = fruContainer.get();
    app.adoptServices(std::move(fruData), std::move(fruContainer));

    if (int r = app.registerObj(0, data); r != 0) return r;
    if (int r = app.registerObj(FRUContainer::OBJ_FRU_CONTAINER, container); r != 0) return r;
    KIPDFailoverService* failover = nullptr;
    try {
        failover = KIPDFailoverService::Instance();
    } catch (int v) {
        return v;
    }
    // Records left open by the previous main are replayed by the container
    // store when this daemon becomes main.
    failover->setReplayHandler([](const KIPDChkptInfo& record) {
        return SeepromInfo::Instance()->handleRecovery(record);
    });
    if (int r = app.registerObj(3, failover); r != 0) return r;

    // Event handlers wait on these until the start-up rebuild is done, and
    // FRU events until the FRU tree has been rebuilt as well.
    int locked = 0;
    if (int r = app.lockAllMutex(&locked); r != 0) {
        app.unlockFirstMutexes(locked);
        return r;
    }
    app.holdEventsForStartUp();
    if (int r = app.registerObj(2, static_cast<HUXRecvEvent*>(&app)); r != 0) {
        app.unlockAllMutex();
        app.releaseEventsAfterStartUp();
        return r;
    }
    if (int r = app.doorCreate(0); r != 0) {
        MSG_LOG(kSource, MSG_ERROR, CREATE_DOOR_FAILED, app.getDoorPath(), r);
        app.unlockAllMutex();
        app.releaseEventsAfterStartUp();
        return r;
    }
    app.initKIPD();
    return 0;
}
