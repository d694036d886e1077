// The door paths of the platform's daemons. Each is a file name under one
// runtime directory: a compiled-in default, or HUX_RUNTIME_DIR (read with
// secure_getenv) when it is set. The globals are plain pointers so that a
// program or a test can point one elsewhere.
#pragma once

// Per-domain doors (index = domain 0 to 17).
constexpr int HUX_DOMAIN_DOORS = 18;

// The platform layer's globals live in namespace hux, so that none of their
// names is exported plain and clashes with a program's own; the using
// declarations keep them usable unqualified in C++.
namespace hux {
extern const char* NOKD_DOOR;       // hardware access daemon
extern const char* KIPD_DOOR;       // FRU container daemon
extern const char* FRU_EVENT_DOOR;  // FRU tree service
extern const char* TISD_DOOR;       // failover manager and its checkpoint service
extern const char* QVAD_DOOR;       // environmental monitor's data service
extern const char* ZUVD_DOOR;       // platform configuration daemon
extern const char* YELD_DOOR;
extern const char* VYXD_DOOR;
extern const char* RUKD_DOOR;
extern const char* LYVD_DOOR;
extern const char* JEXD_DOOR;
extern const char* IKOX_DOOR;
extern const char* GUVD_DOOR;
extern const char* BYDO_DOOR;
extern const char* SCPOWER_DOOR;     // power control of the system controllers
extern const char* PLATSIM_CTL_DOOR;  // the simulated platform's control door
extern const char* HULQ_DOORS[HUX_DOMAIN_DOORS];  // domain configuration agents
extern const char* WOBX_DOORS[HUX_DOMAIN_DOORS];  // domain X servers
}  // namespace hux
using hux::NOKD_DOOR;
using hux::KIPD_DOOR;
using hux::FRU_EVENT_DOOR;
using hux::TISD_DOOR;
using hux::QVAD_DOOR;
using hux::ZUVD_DOOR;
using hux::YELD_DOOR;
using hux::VYXD_DOOR;
using hux::RUKD_DOOR;
using hux::LYVD_DOOR;
using hux::JEXD_DOOR;
using hux::IKOX_DOOR;
using hux::GUVD_DOOR;
using hux::BYDO_DOOR;
using hux::SCPOWER_DOOR;
using hux::PLATSIM_CTL_DOOR;
using hux::HULQ_DOORS;
using hux::WOBX_DOORS;

// The runtime directory in use (no trailing slash).
const char* huxRuntimeDir();
// Points every door global at `dir` (tests; not thread-safe, call it first).
void huxSetRuntimeDir(const char* dir);
