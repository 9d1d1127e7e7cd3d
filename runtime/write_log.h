// The two diagnostic write logs the bus functions feed: the scope log (writes
// made while one chosen routine runs) and the address-range log.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_wlog_active;        // a scope is open and admitted
extern int g_wlog_addr_enabled;  // -1 until the settings are read, then 1 or 0

void wlog_addr_lazy(void);
// width 1 or 2; via names the store's origin (or null).
void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint16_t value, int width, const char* via);
// One write of the open scope (called while g_wlog_active is set).
void wlog_scope_note_write(uint8_t bank, uint16_t addr, uint16_t value, int width);
void wlog_scope_exit(void);

#ifdef __cplusplus
}
#endif
