// PLACEHOLDER until the bridge's rooms and seats land: the LAN joiner check
// only runs the rematch's re-open and re-join steps.
#include "net/lobby/netplay_bridge_internal.h"

void sync_lan_joiner(void) {
  direct_reopen_step();
  direct_rejoin_step();
}
