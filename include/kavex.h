/*
 * libkavex: the platform query library. Plain C functions, all named kvx_,
 * and a few exported data objects, bound to the symbol version KAVEX_1_2.
 *
 * Conventions shared by every function:
 *  - The result is 1 for success and 0 for failure; no reason is reported
 *    (the failover queries leave the failover manager's secondary code in
 *    kvx_TisdError).
 *  - Pointer arguments are tested first: a null pointer gives 0 with
 *    nothing written and no service asked.
 *  - Most queries write a default into their outputs first and overwrite it
 *    only on success; the queries noted below write only on success.
 *  - A string output (char**) first points at a static empty string, which
 *    must not be freed; on success it points at a fresh copy, which the
 *    caller releases with free(). kvx_huxDaemonStr is the exception: its
 *    output points into the library's own table and is never freed.
 *  - Arrays and records that the library allocates are released with free().
 *  - No C++ exception leaves the library.
 *  - Every query is time limited as a whole: a query whose services have
 *    not answered within 60 seconds from its start (every connect, request
 *    and reply of all the calls it makes, together) fails like any other
 *    failure: it returns 0 with its outputs at their defaults. The
 *    environment variable KAVEX_CALL_TIMEOUT_MS, read when the library is
 *    loaded, sets another limit: a whole number of milliseconds from 1 to
 *    600000 (10 minutes). Any other value is refused, keeps the default,
 *    and is logged once, by the first query.
 *  - Loading the library connects to nothing: each service is reached on
 *    the first query that needs it. A child made by fork() never uses a
 *    connection of its parent's; its first query opens its own. Once
 *    loaded, the library stays until the program ends: dlclose() leaves it
 *    mapped, and a later dlopen() finds it as it was.
 *  - The library exports nothing but these names, and the platform layer
 *    it is built on is linked into it with every symbol local: a program's
 *    own globals and functions keep their values and meanings whatever
 *    their names, and none of them replaces one of the platform's inside
 *    the library.
 *  - The library leaves the program's process-wide settings alone: it
 *    never calls openlog() (its log lines go to the system logger's socket
 *    directly, each with the tag "hux" and the process id), and it changes
 *    no signal disposition or mask, no umask, no locale and no working
 *    directory. The program's own syslog() identity, facility and options
 *    stay as the program set them.
 *
 * The FRU data daemon (KVX_DAEMON_KIPD) answers the container updates that
 * programs send to it over its door with 0 or an error code. One code is
 * not an error: 6052 (KIPD_UPDATE_PENDING) means the update was accepted
 * and will be completed by the daemon itself; it must not be repeated (an
 * append that is sent again after 6052 adds its packet twice).
 *
 * The header compiles as C89 or later and as C++98 or later.
 *
 * Records are in the host's byte order; their sizes and offsets are part of
 * the interface and are checked at compile time below.
 */
#ifndef KAVEX_H
#define KAVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The layout checks: the language's own where it has one, else an array
 * type of negative size, which every C and C++ compiler refuses. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define KVX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KVX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define KVX_JOIN_(a, b) a##b
#define KVX_JOIN(a, b) KVX_JOIN_(a, b)
#define KVX_STATIC_ASSERT(cond, msg) typedef char KVX_JOIN(kvx_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

/* ---- records shared by several queries ---- */

/* The per-kind sub-unit of a component. */
typedef struct kvx_OtherInfo {
    int8_t sub0;    /* DIMM: first coordinate; cassette: index; Optlink card: 0 or 1 */
    int8_t sub1;    /* DIMM: second coordinate */
    int8_t sub2;    /* DIMM: third coordinate */
    uint8_t pad;    /* not read */
    int32_t carrier; /* cassette, Optlink card: component type of the carrying board */
} kvx_OtherInfo;

/* The identity of one component (laid out like the platform's component
 * descriptor). */
typedef struct kvx_ComponentID {
    int32_t location; /* location code */
    int32_t type;     /* component type code, 0 to 40 */
    int32_t number;   /* unit number (the expander for slot boards, cassettes, cards, DIMMs) */
    kvx_OtherInfo other;
} kvx_ComponentID;

/* The two numbers that name a system board to the platform. */
typedef struct kvx_SystemBoard {
    int32_t word0;
    int32_t word1;
} kvx_SystemBoard;

/* One row of kvx_events: `count` event codes in the first positions. */
typedef struct kvx_evtlist {
    int32_t count;
    int32_t codes[200];
} kvx_evtlist;

/* ---- sensor readings ---- */

typedef struct kvx_Temp {
    double value;
    int32_t id;
    int32_t reserved; /* not written */
} kvx_Temp;

typedef struct kvx_Volt {
    double value;
    int32_t id;
    int32_t reserved; /* not written */
} kvx_Volt;

typedef struct kvx_Current {
    double value;
    int32_t id;
    int32_t reserved; /* not written */
} kvx_Current;

typedef struct kvx_State {
    uint8_t value;       /* 0, 1 or 2 */
    uint8_t reserved[3]; /* not written */
    int32_t id;
} kvx_State;

/* ---- threshold ranges: runs of doubles in the tuner's order ---- */

typedef struct kvx_CPUBTempRange { double value[9]; } kvx_CPUBTempRange;
typedef struct kvx_PCIBTempRange { double value[6]; } kvx_PCIBTempRange;
typedef struct kvx_DLTBTempRange { double value[9]; } kvx_DLTBTempRange;
typedef struct kvx_ZPCIBTempRange { double value[6]; } kvx_ZPCIBTempRange;
typedef struct kvx_hPCIXTempRange { double value[9]; } kvx_hPCIXTempRange;
typedef struct kvx_EXBTempRange { double value[9]; } kvx_EXBTempRange;
typedef struct kvx_CSBTempRange { double value[6]; } kvx_CSBTempRange;
typedef struct kvx_CPBTempRange { double value[3]; } kvx_CPBTempRange;
typedef struct kvx_SCBTempRange { double value[9]; } kvx_SCBTempRange;
typedef struct kvx_CabTempRange { double value[10]; } kvx_CabTempRange;

typedef struct kvx_CPUBVolRange { double value[5]; } kvx_CPUBVolRange;
typedef struct kvx_PCIBVolRange { double value[15]; } kvx_PCIBVolRange;
typedef struct kvx_DLTBVolRange { double value[7]; } kvx_DLTBVolRange;
typedef struct kvx_ZPCIBVolRange { double value[18]; } kvx_ZPCIBVolRange;
typedef struct kvx_hPCIXVolRange { double value[14]; } kvx_hPCIXVolRange;
typedef struct kvx_EXBVolRange { double value[8]; } kvx_EXBVolRange;
typedef struct kvx_CSBVolRange { double value[8]; } kvx_CSBVolRange;
typedef struct kvx_SCBVolRange { double value[15]; } kvx_SCBVolRange;
typedef struct kvx_SCIOBVolRange { double value[8]; } kvx_SCIOBVolRange;

/* ---- PCI slot status ---- */

/* word0: bits 15-12, 9-8 and 7-6 of the slot's status word; word1 bit 15:
 * the slot's adapter flag. The other bits keep what the caller held. */
typedef struct kvx_pci_getslot {
    uint16_t word0;
    uint16_t word1;
} kvx_pci_getslot;

/* ---- domains ---- */

typedef struct kvx_ShowDomainInfo {
    int32_t first;   /* the platform record's first int */
    char* text1;     /* copies of its three texts; free() each */
    char* text2;
    char* text3;
    int32_t last;    /* its last int */
} kvx_ShowDomainInfo;

typedef struct kvx_ShowDomainError {
    int32_t word0;
    int32_t word1;
} kvx_ShowDomainError;

/* A domain signature as the domain writes it. */
typedef struct kvx_sig_state {
    uint8_t bytes[4];
} kvx_sig_state;

/* ---- FRU manufacturing record ---- */

/* Every text is terminated; the numbers are in host byte order. */
typedef struct kvx_ManRec {
    uint32_t timestamp;       /* seconds since 1970 */
    char description[81];
    char extra_text[65];
    char part_number[8];
    char serial_number[7];
    char pad1;                /* not written */
    uint16_t code_word;
    char code_a[3];
    char code_b[3];
    char short_name[17];
    char pad2;                /* not written */
} kvx_ManRec;

/* ---- POST information: the golden domain configuration descriptor ---- */

/* The status of one slot, from byte 4 of the descriptor's slot record. */
typedef struct kvx_l1_slot_stat {
    uint32_t status;
} kvx_l1_slot_stat;

/* One port descriptor. Fields are named by their place in the descriptor;
 * the reserved bytes are not written. */
typedef struct kvx_prd {
    uint16_t prd_id;          /* 16-bit number at 48 */
    uint16_t reserved0;
    uint32_t prd_state;       /* byte 52 */
    uint8_t prd_kind;         /* byte 53 */
    uint8_t reserved1[3];
    uint32_t prd_links[12];   /* bytes 56-67 */
    uint16_t prd_word_a;      /* 16-bit number at 68 */
    uint16_t prd_word_b;      /* 16-bit number at 70 */
    uint32_t prd_lanes[15];   /* bytes 72-86 */
    uint32_t prd_flags[8];    /* bytes 88-95 */
    uint8_t prd_mode;         /* byte 96 */
    uint8_t reserved2[3];
    uint32_t prd_ext[2];      /* bytes 97, 98 */
} kvx_prd;

#define KVX_MAX_EXPANDERS 18
#define KVX_SLOTS_PER_EXPANDER 2
#define KVX_PORTS_PER_EXPANDER 6

typedef struct kvx_gdcd {
    uint8_t gd_byte0;         /* descriptor bytes 92, 93, 94 */
    uint8_t gd_byte1;
    uint8_t gd_byte2;
    uint8_t reserved;         /* not written */
    kvx_l1_slot_stat slot_stat[KVX_MAX_EXPANDERS][KVX_SLOTS_PER_EXPANDER];
    kvx_prd prd[KVX_MAX_EXPANDERS][KVX_PORTS_PER_EXPANDER];
} kvx_gdcd;

/* ---- layout checks ---- */

KVX_STATIC_ASSERT(sizeof(kvx_OtherInfo) == 8, "kvx_OtherInfo is 8 bytes");
KVX_STATIC_ASSERT(offsetof(kvx_OtherInfo, carrier) == 4, "carrier at 4");
KVX_STATIC_ASSERT(sizeof(kvx_ComponentID) == 20, "kvx_ComponentID is 20 bytes");
KVX_STATIC_ASSERT(offsetof(kvx_ComponentID, other) == 12, "other at 12");
KVX_STATIC_ASSERT(sizeof(kvx_SystemBoard) == 8, "kvx_SystemBoard is 8 bytes");
KVX_STATIC_ASSERT(sizeof(kvx_evtlist) == 804, "kvx_evtlist is 804 bytes");
KVX_STATIC_ASSERT(sizeof(kvx_Temp) == 16 && offsetof(kvx_Temp, id) == 8, "kvx_Temp");
KVX_STATIC_ASSERT(sizeof(kvx_Volt) == 16 && offsetof(kvx_Volt, id) == 8, "kvx_Volt");
KVX_STATIC_ASSERT(sizeof(kvx_Current) == 16 && offsetof(kvx_Current, id) == 8, "kvx_Current");
KVX_STATIC_ASSERT(sizeof(kvx_State) == 8 && offsetof(kvx_State, id) == 4, "kvx_State");
KVX_STATIC_ASSERT(sizeof(kvx_pci_getslot) == 4, "kvx_pci_getslot is 4 bytes");
KVX_STATIC_ASSERT(sizeof(kvx_ShowDomainError) == 8, "kvx_ShowDomainError is 8 bytes");
KVX_STATIC_ASSERT(sizeof(kvx_sig_state) == 4, "kvx_sig_state is 4 bytes");
KVX_STATIC_ASSERT(sizeof(kvx_ManRec) == 192, "kvx_ManRec is 192 bytes");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, description) == 4, "description at 4");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, extra_text) == 85, "extra_text at 85");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, part_number) == 150, "part_number at 150");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, serial_number) == 158, "serial_number at 158");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, code_word) == 166, "code_word at 166");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, code_a) == 168, "code_a at 168");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, code_b) == 171, "code_b at 171");
KVX_STATIC_ASSERT(offsetof(kvx_ManRec, short_name) == 174, "short_name at 174");
KVX_STATIC_ASSERT(sizeof(kvx_prd) == 168, "kvx_prd is 168 bytes");
KVX_STATIC_ASSERT(offsetof(kvx_prd, prd_state) == 4 && offsetof(kvx_prd, prd_kind) == 8, "prd 4, 8");
KVX_STATIC_ASSERT(offsetof(kvx_prd, prd_links) == 12 && offsetof(kvx_prd, prd_word_a) == 60, "prd 12, 60");
KVX_STATIC_ASSERT(offsetof(kvx_prd, prd_word_b) == 62 && offsetof(kvx_prd, prd_lanes) == 64, "prd 62, 64");
KVX_STATIC_ASSERT(offsetof(kvx_prd, prd_flags) == 124 && offsetof(kvx_prd, prd_mode) == 156, "prd 124, 156");
KVX_STATIC_ASSERT(offsetof(kvx_prd, prd_ext) == 160, "prd 160");
KVX_STATIC_ASSERT(sizeof(kvx_gdcd) == 18292, "kvx_gdcd is 18292 bytes");
KVX_STATIC_ASSERT(offsetof(kvx_gdcd, slot_stat) == 4 && offsetof(kvx_gdcd, prd) == 148, "gdcd 4, 148");

/* ---- exported data ---- */

/* Texts of the role values 0-3 of kvx_getRole, then "ERROR". */
extern const char* kvx_RoleTypeStr[5];
/* Texts of the failover states 0-3 of kvx_getFailoverState, then "ERROR". */
extern const char* kvx_FailoverStateStr[5];
/* The failover manager's secondary error code of the last failover query
 * (one value for the whole process). */
extern int kvx_TisdError;
/* The role names of the library's platform layer, as the same pointers: the keys of
 * kvx_getGroupName (compared by address, not by text). */
extern const char* KVX_PLATFORM_ADMIN_NAME;
extern const char* KVX_PLATFORM_OPER_NAME;
extern const char* KVX_PLATFORM_SVC_NAME;
extern const char* KVX_DOMAIN_ADMIN_NAMES[18];
extern const char* KVX_DOMAIN_RECONFIG_NAMES[18];
/* Event-code lists by event class. Row 13 counts 7 codes although its
 * position 7 also holds the code 7: programs read the rows as published. */
extern const kvx_evtlist kvx_events[25];

/* ---- sensor readings: arrays the caller frees ---- */

int kvx_getComponentTemp(const kvx_ComponentID* component, kvx_Temp** temps, int* count);
int kvx_getComponentVolt(const kvx_ComponentID* component, kvx_Volt** volts, int* count);
int kvx_getComponentCurrent(const kvx_ComponentID* component, kvx_Current** currents, int* count);
int kvx_getComponentState(const kvx_ComponentID* component, kvx_State** states, int* count);

/* ---- threshold ranges: records the caller frees (written only on success) ---- */

int kvx_getCompTempRange(const kvx_ComponentID* component, void** range);
int kvx_getCompVoltRange(const kvx_ComponentID* component, void** range);

/* ---- presence, board types, PCI and CPU ---- */

int kvx_setDevicePresence(void);
int kvx_isSCBPresent(int sc);
int kvx_isSCPBPresent(int scpb);
int kvx_isCPPresent(void);
int kvx_isCSBPresent(int csb);
int kvx_isEXBPresent(int exp);
int kvx_isHPCassettePresent(int exp, int cassette);
int kvx_isOptlinkCardPresent(int exp, int card);
int kvx_isFTPresent(int ft);
int kvx_isBPSPresent(int ps);
int kvx_isS0Present(int exp);
int kvx_isS1Present(int exp);
int kvx_getS0Type(int exp, int* type);                               /* only on success */
int kvx_getS1Type(int exp, int* type);                               /* only on success */
int kvx_getPCICassetteStatus(int exp, int slot, kvx_pci_getslot* status); /* only on success */
int kvx_getCPUType(const kvx_ComponentID* component, int* cputype);

/* ---- domain, platform and system board ---- */

/* The designation is the domain's name as the platform spells it. */
int kvx_DomainID(const char* designation, int* domain);
int kvx_getDomainExternalHostName(unsigned domain, char** name);
int kvx_getDomainTag(unsigned domain, char** tag);
int kvx_getDomainGoldenSRAM(unsigned domain, kvx_SystemBoard* board);
int kvx_getDomainInternalHostName(unsigned domain, char** name);
int kvx_getDomainInternalIPAddress(unsigned domain, char** address);
int kvx_getDomainOSVersion(unsigned domain, char** version);
int kvx_getDomainOSType(unsigned domain, char** type);
int kvx_getDomainABL(unsigned domain, int* first, int* second);
int kvx_getDomainAssignedBoards(unsigned domain, int* first, int* second);
int kvx_getDomainActiveBoards(unsigned domain, int* first, int* second);
int kvx_getDomainKeyswitch(unsigned domain, int* position);
int kvx_getDomainActiveEthernet(unsigned domain, kvx_SystemBoard* board);
int kvx_getDomainCreationTime(unsigned domain, long* created);
int kvx_getDomainStateStr(int state, char** text);                   /* only on success */
int kvx_gatherDomainInfo(unsigned domain, kvx_ShowDomainInfo* info,
                         kvx_ShowDomainError* error);                /* only on success */
int kvx_interpretDomainSignature(const kvx_sig_state* signature, int* state); /* only on success */
int kvx_getPlatformType(char** type);
int kvx_getPlatformName(char** name);
int kvx_getRackID(char** rack);
int kvx_getSCIPAddress(char** address);
int kvx_getClockFreq(double* frequency);
int kvx_getClockType(int* type);
int kvx_getSCNum(unsigned char* sc);
int kvx_getSysBrdState(const kvx_SystemBoard* board, int* state);
int kvx_getSysBrdDomainAssigned(const kvx_SystemBoard* board, int* domain);
int kvx_getSysBrdABLState(const kvx_SystemBoard* board, int* mask);
int kvx_getSysBrdTestStatus(const kvx_SystemBoard* board, int* status);
int kvx_getSysBrdTestLevel(const kvx_SystemBoard* board, int* level);

/* ---- failover, availability and security ---- */

/* Daemon ids of kvx_huxDaemonStr and kvx_huxDaemonAvail. */
enum {
    KVX_DAEMON_YELD = 0,           /* domain status daemon */
    KVX_DAEMON_IKOX = 1,           /* event front end */
    KVX_DAEMON_QVAD = 2,           /* environmental monitor */
    KVX_DAEMON_NOKD = 3,           /* hardware access daemon */
    KVX_DAEMON_RUKD = 4,           /* message logging daemon */
    KVX_DAEMON_BYDO = 5,           /* boot server daemon */
    KVX_DAEMON_ZUVD = 6,           /* platform configuration daemon */
    KVX_DAEMON_LYVD = 7,           /* start-up daemon */
    KVX_DAEMON_GUVD = 8,           /* task management daemon */
    KVX_DAEMON_HULQ_FIRST = 9,     /* domain configuration agent of domain d: 9 + d */
    KVX_DAEMON_WOBX_FIRST = 27,    /* domain X server of domain d: 27 + d */
    KVX_DAEMON_JEXD = 45,          /* management network daemon */
    KVX_DAEMON_TISD = 46,          /* failover manager */
    KVX_DAEMON_VYXD = 47,          /* key management daemon */
    KVX_DAEMON_KIPD = 48,          /* FRU data daemon */
    KVX_DAEMON_FRU_EVENT = 50      /* FRU tree service */
};

/* Output 0 on failure. */
int kvx_getRole(int* role);
int kvx_getFailoverState(int* state);
/* The daemon's door path, from the library's table: never freed. */
int kvx_huxDaemonStr(int id, const char** path);
int kvx_huxDaemonAvail(int id);
int kvx_huxAvailability(void);
/* `key` must be one of the KVX_*_NAME(S) pointers. */
int kvx_getGroupName(const char* key, char** group);
int kvx_checkPlatAdminPermissions(int uid);
int kvx_checkPlatOperPermissions(int uid);
int kvx_checkPlatServicePermissions(int uid);
/* Arguments: the user id, then the domain number. */
int kvx_checkDomainAdminPermissions(int uid, int domain);
int kvx_checkDomainReconfigPermissions(int uid, int domain);

/* ---- FRU records and POST information ---- */

/* The record is cleared first, so a failure leaves empty texts and zeros. */
int kvx_getFruManRec(const kvx_ComponentID* component, kvx_ManRec* record);
int kvx_getDomainPostInfo(int domain, kvx_gdcd* post);               /* only on success */
int kvx_getDomainSignature(int domain, kvx_sig_state* signature);    /* only on success */

#ifdef __cplusplus
}
#endif

#undef KVX_STATIC_ASSERT
#undef KVX_JOIN
#undef KVX_JOIN_

#endif /* KAVEX_H */
