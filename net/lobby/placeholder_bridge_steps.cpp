// PLACEHOLDER until the bridge's mods callbacks land: the download-all queue
// and the guest's mod-set adoption do nothing.
#include "net/lobby/netplay_bridge_internal.h"

void dl_queue_step(void) {}

void mod_set_sync_step(void) {}
