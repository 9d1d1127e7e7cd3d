// PLACEHOLDER until the write logs land: both logs stay off.
#include "runtime/write_log.h"

extern "C" {

int g_wlog_active = 0;
int g_wlog_addr_enabled = -1;

void wlog_addr_lazy(void) { g_wlog_addr_enabled = 0; }
void wlog_addr_note_via(uint8_t, uint16_t, uint16_t, int, const char*) {}
void wlog_scope_note_write(uint8_t, uint16_t, uint16_t, int) {}
void wlog_scope_exit(void) { g_wlog_active = 0; }

}  // extern "C"
