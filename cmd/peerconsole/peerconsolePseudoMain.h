// The command's hooks for the framework's start-up.
#pragma once

#include "PseudoMain.h"

class peerconsolePseudoMain : public PseudoMain {
public:
    peerconsolePseudoMain();
    ~peerconsolePseudoMain() override;

    void setUpI18N() override;
    Application* createApplicationObject() override;
    WorkArea* createWorkAreaObject() override;
};
