// The hooks of the test build of libkavex (kavex_seams): they set the file
// paths of the platform layer linked into the library, which a test cannot
// reach through its own copy of the platform.
#include "GroupName.h"
#include "TunerInterpreter.h"

extern "C" {
void kvx_test_setTuningFilePath(const char* path) { setTuningFilePath(path); }
void kvx_test_setPlatformGroupFile(const char* path) { setPlatformGroupFile(path); }
}
