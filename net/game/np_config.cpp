// One match's configuration: the defaults and the environment's overrides.
// Numbers are taken as given; the match start clamps them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/netplay_services.h"

namespace {

// Fills a match configuration in two passes: the defaults clear and rewrite the whole struct, so
// they must run before the environment pass, which replaces only fields whose variable is set and
// not empty.
const char* env_value(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// Text without a leading number gives 0 and trailing text is ignored: "abc" becomes 0, "3x"
// becomes 3.
int32_t decimal(const char* text) { return (int32_t)strtol(text, nullptr, 10); }

}  // namespace

extern "C" {

void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->slots = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rollback = 1;
  c->session_id = 1;
  snprintf(c->bind, sizeof c->bind, "%s", "0.0.0.0:7777");
  snprintf(c->peer, sizeof c->peer, "%s", "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  const char* v;
  // The switch only turns netplay on: "0" keeps whatever the caller chose.
  if ((v = env_value("SNES_NETPLAY")) && v[0] != '0') c->enabled = 1;
  if ((v = env_value("SNES_NET_SLOT"))) c->slot = decimal(v);
  if ((v = env_value("SNES_NET_SLOTS"))) c->slots = decimal(v);
  if ((v = env_value("SNES_NET_INPUT_PLAYER"))) c->input_player = decimal(v);
  if ((v = env_value("SNES_NET_DELAY"))) c->input_delay = decimal(v);
  // Parsed unsigned, so ids above 2147483647 survive where long has 32 bits.
  if ((v = env_value("SNES_NET_SESSION_ID"))) c->session_id = (uint32_t)strtoul(v, nullptr, 10);
  // An address too long for the field is cut but stays terminated.
  if ((v = env_value("SNES_NET_BIND"))) snprintf(c->bind, sizeof c->bind, "%s", v);
  if ((v = env_value("SNES_NET_PEER"))) snprintf(c->peer, sizeof c->peer, "%s", v);
  if ((v = env_value("SNES_RB_PREDICTION"))) c->prediction = decimal(v);
  // Matching is case-sensitive, and any other non-empty value, even "Rollback", selects 0.
  if ((v = env_value("SNES_NET_MODE"))) c->rollback = (!strcmp(v, "rollback") || !strcmp(v, "rb")) ? 1 : 0;
  if ((v = env_value("SNES_NET_TRANSPORT"))) {
    // An unrecognised name such as "Ice" leaves the transport unchanged.
    if (!strcmp(v, "ice") || !strcmp(v, "ICE")) c->transport = 1;
    else if (!strcmp(v, "lan") || !strcmp(v, "LAN")) c->transport = 2;
  }
}

}  // extern "C"
