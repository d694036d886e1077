// The command's work area: it builds nothing, the command's work is all in
// the application's run.
#pragma once

#include "WorkArea.h"

class peerconsoleWorkArea : public WorkArea {
public:
    explicit peerconsoleWorkArea(const char* name);
    ~peerconsoleWorkArea() override;

    int createWorkArea() override;
};
