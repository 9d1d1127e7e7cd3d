// PLACEHOLDER until mod package transfer lands: no transfer ever runs; a
// disconnect still closes whatever link and held signals the record has.
#include "net/lobby/lobby_internal.h"

void vorn_lobby_mod_xfer_pump(void) {}

void mod_xfer_close_for_disconnect(void) {
  vorn_ice_xfer_close(&g_lc.xfer.link);
  vorn_sig_hold_clear(&g_lc.xfer.held);
}
