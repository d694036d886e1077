// An application that serves a door: it owns the DoorServer of the
// program's door, on which the work area registers the door objects and
// which it creates (registerObj, doorCreate). handleEvents runs doorStart,
// the program's loop, on the start-up thread; termination stops the door
// before the process ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Application.h"

class DoorServer;
class DoorService;

class DoorApplication : public Application {
public:
    // `numObjects`: how many door objects the program serves (ids 0 to
    // numObjects-1). `doorPath`: the door; by default the file
    // "<lower-case name>_door" in the runtime directory ("KIPD" serves
    // KIPD_DOOR).
    DoorApplication(const char* name, int numObjects, int flags, const char* doorPath = nullptr);
    ~DoorApplication() override;

    // How long termination lets calls in progress finish.
    static constexpr std::chrono::seconds REVOKE_GRACE{5};

    // Stops serving the door (the door file is removed at once, calls in
    // progress get REVOKE_GRACE to finish), then ends as Application does.
    void terminateApplication() override;
    // Runs doorStart() and returns when it does.
    int handleEvents() override;
    int checkCommandLineDependencies() override;
    int registerApplicationCommandLineFlags() override;

    // The program's loop on the start-up thread while the door serves; by
    // default it waits until the exit state is set.
    virtual void doorStart();
    // Called by a door service that wants the application to see a call;
    // by default nothing.
    virtual void doorInvocation();

    // Registers `service` as door object `objectId`: 0, or a door status
    // (DOORERR_INVALID for an id past numObjects).
    int registerObj(unsigned objectId, DoorService* service);
    // Creates the door and starts serving: 0, or a door status.
    int doorCreate(int flags = 0);

    DoorServer& getDoorServer() { return *server_; }
    const char* getDoorPath() const { return doorPath_.c_str(); }
    int getNumObjects() const { return numObjects_; }

private:
    std::string doorPath_;
    int numObjects_;
    std::unique_ptr<DoorServer> server_;
};
