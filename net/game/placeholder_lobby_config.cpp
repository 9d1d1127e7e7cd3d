// PLACEHOLDER until the lobby configuration and the host bridge land: there is
// no default lobby address, and a runtime error has no bridge to reach.
#include "net/game/netplay_services.h"

extern "C" {

const char* snes_lobby_default_url(void) { return ""; }
void snes_host_lobby_set_runtime_error(const char*) {}

}  // extern "C"
