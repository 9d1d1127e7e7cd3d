// The two diagnostic write logs the bus functions feed, both off unless the
// environment switches them on:
// - the scope log (CORVANE_WLOG): every write made while one chosen routine
//   runs, with the registers at entry and at exit;
// - the address-range log (CORVANE_WLOG_ADDR): every write into a range of
//   addresses, with the routine that made it and optionally a register dump,
//   and a halt (exit status 42) when a watched work-RAM byte receives a value.
#pragma once
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kWlogHaltExitStatus = 42 };

// Scope log.
extern uint8_t g_wlog_inited;
extern FILE* g_wlog_fp;
extern int g_wlog_configured;  // -1 before the settings are read, then 1 or 0
extern int g_wlog_max_calls;   // default 3
extern int g_wlog_calls;
extern int g_wlog_active;  // a scope is open and admitted
extern uint8_t g_wlog_scope_open;
extern uint8_t g_wlog_scope_wrote;
extern uint16_t g_wlog_eA, g_wlog_eX, g_wlog_eY;
extern uint8_t g_wlog_eM, g_wlog_eXf, g_wlog_eDB, g_wlog_ePB;
extern char g_wlog_tag[80];
extern int g_wlog_aot_slot;  // recompiled-stack index whose pop closes the scope, -1 none

// Address-range log.
extern int g_wlog_addr_enabled;  // -1 until the settings are read, then 1 or 0
extern uint16_t g_wlog_addr_lo, g_wlog_addr_hi;
extern FILE* g_wlog_addr_fp;
extern int g_wlog_addr_n;
extern int g_wlog_addr_cap;  // default 2,000,000
extern int g_wlog_addr_state;
extern int g_wlog_halt_off;  // work-RAM index 0..$1FFFF, -1 off
extern int g_wlog_halt_min;

// Prints the most recent interpreted instructions; installed by the bridge.
typedef void (*InterpRecentDumpHook)(int count, FILE* file);
extern InterpRecentDumpHook g_interp_recent_dump_hook;

int wlog_scope_available(void);
void wlog_scope_enter(const char* name);
void wlog_scope_exit(void);
// One write of the open scope (the bus calls it while g_wlog_active is set).
void wlog_scope_note_write(uint8_t bank, uint16_t addr, uint16_t value, int width);

void wlog_addr_lazy(void);
// width 1 or 2; via names the store's origin (or null).
void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint16_t value, int width, const char* via);
// A byte store into work RAM made outside the bus functions.
void wlog_addr_note_direct(uint32_t wram_index, uint16_t value, const char* via);

// Tests: close both logs and forget the settings so the next use reads them again.
void wlog_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
