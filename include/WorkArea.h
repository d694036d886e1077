// The program's work area: what it builds once the application object
// exists (its services, its door objects). The framework calls initialize()
// once, after the application object is made; a non-zero result ends
// start-up with a log line and a failure status.
#pragma once

#include <string>

class WorkArea {
public:
    explicit WorkArea(const char* name);
    virtual ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    // Runs createWorkArea and returns its result.
    virtual int initialize();
    // Builds the program's work: 0, or the code of the step that failed.
    virtual int createWorkArea() = 0;

    const char* getName() const { return name_.c_str(); }

private:
    std::string name_;
};

// The work area the framework made (null before createWorkAreaObject).
namespace hux {
extern WorkArea* theWorkArea;  // in namespace hux, like every platform global
}  // namespace hux
using hux::theWorkArea;
