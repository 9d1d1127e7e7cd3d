// What the server sends about rooms and automatch, into the readers of this
// client: room lists, match caps objects, automatch offers and queue answers,
// ruleset lists and probe objects; and the builders of the match caps member
// and the mod offer, whose output is read back and must say the same.
//
// Input: byte 0 picks the reader, the rest is the message text.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The caps read from the text, written, read back and written again: the
// second text must be the first.
void caps_round_trip(const char* text) {
  static VornMatchCaps first, second;
  parse_match_caps_object(text, &first);
  if (!first.valid || first.session_variant > 0x7FFFFFFFu) return;  // the reader's integers are signed
  static char member[4160], again[4160];
  if (caps_json_build(member, sizeof member, &first, "start") == 0) return;
  // The member as the server hands it back: inside a message object.
  const std::string message = std::string("{\"op\":\"launch\"") + member + "}";
  const lobbytest::Parsed parsed(message, "launch");
  const JsonObj caps = parsed.obj.obj("match_caps");
  check(caps.valid());
  parse_match_caps_object(caps, &second);
  check(second.valid == 1);
  check(caps_json_build(again, sizeof again, &second, "start") > 0);
  check(strcmp(member, again) == 0);
}

// The rows of a "pkgs" array offered back as the installed set.
VornModRow s_rows[VORN_LOBBY_MAX_MODS];
int s_row_count = 0;

int supply(VornModRow* rows, int cap, void*) {
  int n = s_row_count < cap ? s_row_count : cap;
  memcpy(rows, s_rows, sizeof(VornModRow) * (size_t)n);
  return n;
}

void offer_round_trip(const char* text) {
  s_row_count = parse_mod_pkg_array(text, "pkgs", s_rows);
  vorn_lobby_set_mod_offer_supplier(supply, nullptr);
  static char member[4200];
  int n = append_mod_offer(member, sizeof member);
  vorn_lobby_set_mod_offer_supplier(nullptr, nullptr);
  if (n == 0) return;
  check(strncmp(member, ",\"mod_offer\":{", 14) == 0);
  VornModRow back[VORN_LOBBY_MAX_MODS];
  int m = parse_mod_pkg_array(member, "pkgs", back);
  check(m <= s_row_count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  static bool once = false;
  if (!once) {
    once = true;
    snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
  }
  // No latency probe may leave this process.
  g_am.probe_rtt_ms = 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* t = text.c_str();
  switch (data[0] % 6) {
    case 0:
      vorn_lobby_set_game_identity("Vantaris", (data[0] & 0x40) ? "1.2+local" : "dev");
      g_list_probe_armed = 0;
      lobby_list_ingest(t);
      check(g_lc.room_count >= 0 && g_lc.room_count <= kLobbyMaxRooms);
      check(g_lc.online_count >= 0 && g_lc.online_count <= kLobbyMaxOnline);
      for (int i = 0; i < g_lc.room_count; i++) {
        VornLobbyRoom r;
        check(vorn_lobby_list_get(i, &r) == 1);
        check(r.game_version[0] != 0);
        vorn_lobby_list_latency_ms(i, nullptr);
      }
      break;
    case 1:
      caps_round_trip(t);
      break;
    case 2:
      automatch_on_found(t);
      automatch_on_status(t);
      automatch_on_requeue(t);
      automatch_on_accept_ok(t);
      automatch_on_cancelled();
      break;
    case 3:
      automatch_on_rulesets_ok(t);
      check(g_am.ruleset_count >= 0 && g_am.ruleset_count <= 8);
      g_am.rtt_sent = 1;  // nothing to send either
      automatch_on_queued(t);
      automatch_on_cancelled();
      break;
    case 4:
      offer_round_trip(t);
      break;
    default: {
      automatch_ingest_probe(t);
      automatch_first_pool(t);
      break;
    }
  }
  return 0;
}
