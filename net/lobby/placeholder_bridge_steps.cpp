// PLACEHOLDER until the bridge's mods callbacks and its rooms and seats land:
// the download-all queue and the guest's mod-set adoption do nothing, and the
// LAN joiner check only runs the rematch's re-open and re-join steps.
#include "net/lobby/netplay_bridge_internal.h"

void dl_queue_step(void) {}

void mod_set_sync_step(void) {}

void sync_lan_joiner(void) {
  direct_reopen_step();
  direct_rejoin_step();
}
