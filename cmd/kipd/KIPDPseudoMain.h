// KIPDPseudoMain: kipd's side of start-up. The framework's entry reaches it
// through thePseudoMain and calls its hooks.
#pragma once

#include "PseudoMain.h"

class KIPDPseudoMain : public PseudoMain {
public:
    // Sets the program tag of the log to "kipd".
    KIPDPseudoMain();
    ~KIPDPseudoMain() override;

    // The locale from the environment and the daemon's message catalogue.
    void setUpI18N() override;
    // A new KIPDApp("KIPD", 4), or nullptr after logging
    // APPLICATION_CREATE_FAILED.
    Application* createApplicationObject() override;
    // A new KIPDWorkArea, or nullptr after logging WORKAREA_CREATE_FAILED.
    WorkArea* createWorkAreaObject() override;
};
