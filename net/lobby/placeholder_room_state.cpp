// PLACEHOLDER until the room state lands: the client is never in a room, so
// the queries answer what the empty record says.
#include "net/lobby/lobby_internal.h"

extern "C" {

int vorn_lobby_in_lobby(void) { return g_lc.in_room; }
int vorn_lobby_is_host(void) { return g_lc.is_host; }
const VornLobbyJoinInfo* vorn_lobby_join_info(void) { return &g_lc.join; }

}  // extern "C"
