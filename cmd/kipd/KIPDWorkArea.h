// KIPDWorkArea: builds kipd's door services, registers the four door
// objects of KIPD_DOOR, creates the door and runs the start-up rebuild.
#pragma once

#include "WorkArea.h"

class KIPDApp;

class KIPDWorkArea : public WorkArea {
public:
    explicit KIPDWorkArea(const char* name = "KIPDWorkArea");
    ~KIPDWorkArea() override;

    // 0 when every door object is registered, the door exists and the
    // start-up rebuild has run; otherwise the failing step's code, with
    // every FRU-kind mutex taken by this call released again.
    int createWorkArea() override;

    // The same on a given application object (tests).
    static int createWorkArea(KIPDApp& app);
};
