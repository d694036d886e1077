// Door paths of the platform's daemons under one runtime directory.
#include "HuxDoors.h"

#include <cstdlib>
#include <list>
#include <string>

// A macro rather than a constant, because the paths below are joined from adjacent string literals
// at compile time.
#define HUX_DEFAULT_RUNTIME_DIR "/var/run/hux"

// Constant-initialised to the compiled-in paths, so code that runs during
// static initialisation sees a valid path before the environment is read.
namespace hux {

// These pointers are reassigned by huxSetRuntimeDir(), so code that should follow a change of
// directory must read the global again. A door added here also needs an entry in kDoors, or it
// keeps its compiled-in path.
const char* NOKD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/nokd_door";
const char* KIPD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/kipd_door";
const char* FRU_EVENT_DOOR = HUX_DEFAULT_RUNTIME_DIR "/fru_event_door";
const char* TISD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/tisd_door";
const char* QVAD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/qvad_door";
const char* ZUVD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/zuvd_door";
const char* YELD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/yeld_door";
const char* VYXD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/vyxd_door";
const char* RUKD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/rukd_door";
const char* LYVD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/lyvd_door";
const char* JEXD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/jexd_door";
const char* IKOX_DOOR = HUX_DEFAULT_RUNTIME_DIR "/ikox_door";
const char* GUVD_DOOR = HUX_DEFAULT_RUNTIME_DIR "/guvd_door";
const char* BYDO_DOOR = HUX_DEFAULT_RUNTIME_DIR "/bydo_door";
const char* SCPOWER_DOOR = HUX_DEFAULT_RUNTIME_DIR "/scpower_door";
const char* PLATSIM_CTL_DOOR = HUX_DEFAULT_RUNTIME_DIR "/platsim_ctl_door";

// Expands to 18 paths, numbered 0 to 17; entry 3 for "hulq" is /var/run/hux/hulq_door3. The list
// has to keep step with HUX_DOMAIN_DOORS: a smaller array does not compile, and a larger one would
// start with null entries at its end.
#define HUX_DOMAIN_DOOR_PATHS(name)                                                     \
    {HUX_DEFAULT_RUNTIME_DIR "/" name "_door0",  HUX_DEFAULT_RUNTIME_DIR "/" name "_door1",  \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door2",  HUX_DEFAULT_RUNTIME_DIR "/" name "_door3",  \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door4",  HUX_DEFAULT_RUNTIME_DIR "/" name "_door5",  \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door6",  HUX_DEFAULT_RUNTIME_DIR "/" name "_door7",  \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door8",  HUX_DEFAULT_RUNTIME_DIR "/" name "_door9",  \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door10", HUX_DEFAULT_RUNTIME_DIR "/" name "_door11", \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door12", HUX_DEFAULT_RUNTIME_DIR "/" name "_door13", \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door14", HUX_DEFAULT_RUNTIME_DIR "/" name "_door15", \
     HUX_DEFAULT_RUNTIME_DIR "/" name "_door16", HUX_DEFAULT_RUNTIME_DIR "/" name "_door17"}

const char* HULQ_DOORS[HUX_DOMAIN_DOORS] = HUX_DOMAIN_DOOR_PATHS("hulq");
const char* WOBX_DOORS[HUX_DOMAIN_DOORS] = HUX_DOMAIN_DOOR_PATHS("wobx");

}  // namespace hux

namespace {

// Pairs the address of a path global with its file name, so one loop can re-point them all.
struct DoorName {
    const char** global;
    const char* file;
};

// Holds only addresses and literals, so it is ready before any constructor runs, which
// readRuntimeDir() depends on.
const DoorName kDoors[] = {
    {&NOKD_DOOR, "nokd_door"},   {&KIPD_DOOR, "kipd_door"},   {&FRU_EVENT_DOOR, "fru_event_door"},
    {&TISD_DOOR, "tisd_door"},   {&QVAD_DOOR, "qvad_door"},   {&ZUVD_DOOR, "zuvd_door"},
    {&YELD_DOOR, "yeld_door"},   {&VYXD_DOOR, "vyxd_door"},   {&RUKD_DOOR, "rukd_door"},
    {&LYVD_DOOR, "lyvd_door"},   {&JEXD_DOOR, "jexd_door"},   {&IKOX_DOOR, "ikox_door"},
    {&GUVD_DOOR, "guvd_door"},   {&BYDO_DOOR, "bydo_door"},   {&SCPOWER_DOOR, "scpower_door"},
    {&PLATSIM_CTL_DOOR, "platsim_ctl_door"},
};

const char* runtimeDir = HUX_DEFAULT_RUNTIME_DIR;

// Strings the globals point at. Earlier generations are kept, so a pointer
// taken before a re-point stays valid.
std::list<std::string>& storage() {
    // Built on first use, because the early constructor below can get here before ordinary
    // namespace-scope objects exist. A list never moves its elements, so the c_str() pointers
    // survive later insertions.
    static std::list<std::string> s;
    return s;
}

// Runs before the other initialisers of the library, so they already see
// the directory from the environment.
__attribute__((constructor(101))) void readRuntimeDir() {
    // secure_getenv() returns null in a process running with raised privileges, such as a
    // set-user-ID program, which then keeps the compiled-in directory. An empty variable counts as
    // unset.
    const char* env = secure_getenv("HUX_RUNTIME_DIR");
    if (env != nullptr && env[0] != '\0') huxSetRuntimeDir(env);
}

}  // namespace

const char* huxRuntimeDir() { return runtimeDir; }

// Each call adds a full new set of strings: the directory, 16 single doors and two for each
// domain. Null or an empty string selects the default directory again.
void huxSetRuntimeDir(const char* dir) {
    std::string d = (dir != nullptr && dir[0] != '\0') ? dir : HUX_DEFAULT_RUNTIME_DIR;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    auto& s = storage();
    runtimeDir = s.emplace_back(d).c_str();
    // Trailing slashes are gone by now, except that the root stays "/". Its prefix is empty,
    // giving "/nokd_door" rather than "//nokd_door"; "/tmp/x//" gives "/tmp/x/nokd_door".
    const std::string prefix = d == "/" ? std::string() : d;
    for (const DoorName& n : kDoors) *n.global = s.emplace_back(prefix + "/" + n.file).c_str();
    for (int domain = 0; domain < HUX_DOMAIN_DOORS; ++domain) {
        const std::string suffix = "_door" + std::to_string(domain);
        HULQ_DOORS[domain] = s.emplace_back(prefix + "/hulq" + suffix).c_str();
        WOBX_DOORS[domain] = s.emplace_back(prefix + "/wobx" + suffix).c_str();
    }
}
