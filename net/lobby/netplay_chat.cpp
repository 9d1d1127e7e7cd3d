// The chat, players, accounts and automatch slots: room chat from the lobby
// client or, in a LAN room, the bridge's own ring fed by the Direct IP host or
// guest; server chat; the players online; sign-in and moderation; automatch
// with the local checks of the mods this peer runs.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_bridge_slots.h"
#include "net/lobby/vorn_account.h"
#include "platform/utf8.h"

namespace {

// Serves the launcher's chat, player list, account and automatch slots by copying the lobby
// client's records into the launcher's own structs, cutting text to fit. Room chat has two
// sources: in a LAN room, sends go to the Direct IP host or guest and reads come from the ring
// that lan_chat_push fills, while elsewhere both go to the lobby client. Server chat is closed
// during a LAN room. Queueing for automatch first runs the local mod checks, and any failure is
// recorded in the client as a local refusal before the server is asked.
void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

bool in_any_lan(void) { return g_hosting_lan || g_joined_lan; }

// Chat needs a live Direct IP link: the host object when hosting, or the guest object when joined
// and not in the middle of a rejoin. A LAN room joined without Direct IP has no chat.
bool lan_chat_available(void) {
  return (g_hosting_lan && g_direct_host) || (g_joined_direct && g_direct_guest && !g_direct_rejoin);
}

const char* display_name(void) {
  const char* n = vorn_lobby_display_name();
  return n ? n : "";
}

void copy_line(const VornLobbyChatLine& in, RecompLauncherCNetplayChatLine* out) {
  copy_text(out->name, sizeof out->name, in.from);
  copy_text(out->message_id, sizeof out->message_id, in.mid);
  copy_text(out->player_id, sizeof out->player_id, in.from_account);
  copy_text(out->text, sizeof out->text, in.text);
  out->own = in.is_self;
  out->system = in.system;
  out->sequence = in.seq;
}

}  // namespace

// Adds one line to the LAN ring, overwriting the oldest when it is full. Text that is null or has
// nothing left after cleaning is dropped without using a slot or a sequence number.
void lan_chat_push(const char* from_id, const char* from_name, const char* text) {
  // As the lobby's rings do: no byte that is no text, no character cut, so
  // the filter can read the whole line.
  char clean[sizeof g_lan_chat[0].text];
  if (!text || plat_utf8_clean(clean, sizeof clean, text) == 0) return;
  // The next free place follows the newest line. With room for 4, head 1 and count 2, the line
  // goes to 3. When full, count 4 and head 1 give 1, the oldest line's place, so the head moves on
  // to 2 and the count stays.
  int at = (g_lan_chat_head + g_lan_chat_count) % kLanChatLines;
  if (g_lan_chat_count == kLanChatLines) {
    at = g_lan_chat_head;
    g_lan_chat_head = (g_lan_chat_head + 1) % kLanChatLines;
  } else {
    g_lan_chat_count++;
  }
  VornLobbyChatLine& l = g_lan_chat[at];
  // The slot may hold an overwritten line, so it is zeroed first; otherwise fields not set below
  // would carry over.
  memset(&l, 0, sizeof l);
  copy_text(l.from_player_id, sizeof l.from_player_id, from_id);
  copy_text(l.from, sizeof l.from, from_name);
  memcpy(l.text, clean, sizeof l.text);
  // The filter works on the ring's copy, so every later read gets the filtered text and the
  // caller's string stays as it was.
  vorn_chat_filter_apply(l.text, sizeof l.text);
  const char* me = display_name();
  // LAN lines are matched to the local player by display name. An empty local name matches
  // nothing, so lines from nameless peers are not marked as own.
  l.is_self = me[0] && from_name && strcmp(me, from_name) == 0 ? 1 : 0;
  l.seq = ++g_lan_chat_seq;
}

// A LAN room without a usable link gives -1 rather than falling through to the lobby, so room text
// never ends up in a different room. The LAN host passes its display name as both id and name.
int cb_chat_send(void*, const char* text) {
  if (!in_any_lan()) return vorn_lobby_send_chat(text);
  const char* me = display_name();
  if (g_hosting_lan && g_direct_host) return vorn_lan_direct_host_send_chat(g_direct_host, me, me, text) == 0 ? 0 : -1;
  if (g_joined_direct && g_direct_guest && !g_direct_rejoin)
    return vorn_lan_direct_guest_send_chat(g_direct_guest, me, text) == 0 ? 0 : -1;
  return -1;
}

int cb_chat_count(void*) {
  if (!in_any_lan()) return vorn_lobby_chat_count();
  // The ring keeps its lines while the link is down, but the count reads 0. cb_chat_get makes the
  // same test, so the two agree.
  return lan_chat_available() ? g_lan_chat_count : 0;
}

// Index 0 is the oldest line. The output is zeroed before the checks, so a failed read leaves an
// empty line and not the previous one.
int cb_chat_get(void*, int index, RecompLauncherCNetplayChatLine* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  VornLobbyChatLine line;
  memset(&line, 0, sizeof line);
  if (in_any_lan()) {
    if (!lan_chat_available() || index < 0 || index >= g_lan_chat_count) return 0;
    // Indexes count from the head and wrap: with room for 4 and head 3, index 2 reads place 1.
    line = g_lan_chat[(g_lan_chat_head + index) % kLanChatLines];
  } else if (!vorn_lobby_chat_get(index, &line)) {
    return 0;
  }
  copy_line(line, out);
  return 1;
}

int cb_online_count(void*) { return vorn_lobby_connected() ? vorn_lobby_online_count() : 0; }

int cb_online_get(void*, int index, RecompLauncherCNetplayOnlinePlayer* out) {
  VornLobbyOnlinePlayer p;
  memset(&p, 0, sizeof p);
  if (!out || !vorn_lobby_online_get(index, &p)) return 0;
  memset(out, 0, sizeof *out);
  copy_text(out->display_name, sizeof out->display_name, p.display_name);
  copy_text(out->player_id, sizeof out->player_id, p.account);
  copy_text(out->country, sizeof out->country, p.country);
  copy_text(out->lobby_name, sizeof out->lobby_name, p.lobby_name);
  out->in_lobby = p.lobby_id[0] ? 1 : 0;
  out->hosting = p.hosting ? 1 : 0;
  const char* me = vorn_lobby_player_id();
  // The tag is treated as the opening part of a player id: "ab12" marks the local player when the
  // own id begins with "ab12". An empty tag would match every id, so it is ruled out, and strnlen
  // keeps the read inside the field.
  const size_t tag = strnlen(p.tag, sizeof p.tag);
  out->is_self = tag > 0 && me && strncmp(me, p.tag, tag) == 0 ? 1 : 0;
  return 1;
}

int cb_server_chat_send(void*, const char* text) {
  if (in_any_lan() || !vorn_lobby_connected()) return -1;
  return vorn_lobby_send_server_chat(text);
}

int cb_server_chat_count(void*) { return in_any_lan() ? 0 : vorn_lobby_server_chat_count(); }

int cb_server_chat_get(void*, int index, RecompLauncherCNetplayChatLine* out) {
  VornLobbyChatLine line;
  memset(&line, 0, sizeof line);
  if (!out || !vorn_lobby_server_chat_get(index, &line)) return 0;
  memset(out, 0, sizeof *out);
  copy_line(line, out);
  return 1;
}

// A name is rejected when the filter reports at least one change. The masked copy is thrown away,
// as only the count matters; an empty name passes.
int cb_name_rejected(void*, const char* name) {
  if (!name || !name[0]) return 0;
  char masked[256];
  return vorn_chat_filter_copy(name, masked, sizeof masked) > 0 ? 1 : 0;
}

int cb_account_available(void*) { return vorn_account_available(); }
int cb_account_login_begin(void*) { return vorn_account_login_begin(); }
int cb_account_state(void*) { return vorn_account_state(); }
const char* cb_account_handle(void*) { return vorn_account_handle(); }
const char* cb_account_username(void*) { return vorn_account_username(); }
const char* cb_account_error(void*) { return vorn_account_error(); }
int cb_account_sign_out(void*) { return vorn_account_sign_out(); }
int cb_account_set_handle(void*, const char* handle) { return vorn_account_set_handle(handle); }

// Both go through the lobby client's message builders, which escape every id
// as a JSON string, so an id can never add members to the message.
int cb_chat_report(void*, const char* const* message_ids, int count, const char* reason, const char* note) {
  return vorn_lobby_report_chat(message_ids, count, reason, note);
}
int cb_set_blocks(void*, const char* ids) { return vorn_lobby_set_blocks(ids); }

// Asking has a side effect: while connected with no rulesets known, each call requests them, so
// polling this slot is what brings automatch up.
int cb_automatch_available(void*) {
  if (vorn_lobby_connected() && !vorn_lobby_automatch_available()) vorn_lobby_automatch_request_rulesets();
  return vorn_lobby_automatch_available();
}

int cb_automatch_ruleset_count(void*) { return vorn_lobby_automatch_ruleset_count(); }

// The static record is shared between calls and zeroed each time, so nothing leaks from one
// ruleset into the next. The players field is fixed at 2, not taken from the ruleset.
int cb_automatch_ruleset_get(void*, int index, RecompLauncherCNetplayRuleset* out) {
  static VornAutomatchRuleset r;
  memset(&r, 0, sizeof r);
  if (!out || !vorn_lobby_automatch_ruleset_get(index, &r)) return 0;
  memset(out, 0, sizeof *out);
  copy_text(out->id, sizeof out->id, r.id);
  copy_text(out->label, sizeof out->label, r.label);
  snprintf(out->description, sizeof out->description, "%.95s", r.caps_summary);
  snprintf(out->release, sizeof out->release, "%.31s", r.game_version);
  out->players = 2;
  return 1;
}

// Returns 0 once queued, or -1 with the reason left in the client for cb_automatch_error. The
// checks run in a fixed order and stop at the first failure.
int cb_automatch_queue(void*, const char* ruleset_id) {
  static VornAutomatchRuleset r;
  char allow[512] = "";
  const int count = vorn_lobby_automatch_ruleset_count();
  for (int i = 0; i < count; i++) {
    memset(&r, 0, sizeof r);
    if (!vorn_lobby_automatch_ruleset_get(i, &r)) continue;
    // With no id given, the first readable ruleset supplies the cosmetic list. If none matches,
    // the list stays empty and the checks still run.
    if (ruleset_id && ruleset_id[0] && strcmp(r.id, ruleset_id) != 0) continue;
    copy_text(allow, sizeof allow, r.caps.cosmetic_allow);
    break;
  }
  if (g_mods) {
    // The allow list goes in before the unapproved check, so the mod table judges against this
    // queue and not an earlier one.
    if (g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, allow);
    if (g_mods->unapproved) {
      char text[512] = "";
      int rc = g_mods->unapproved(g_mods->user, text, sizeof text);
      text[sizeof text - 1] = 0;
      if (rc > 0 && text[0]) {
        char first[160];
        // Only the first line is named: "modA", a line break and "modB" give "modA is not on this
        // queue's approved list".
        size_t line = strcspn(text, "\r\n");
        snprintf(first, sizeof first, "%.*s is not on this queue's approved list", (int)line, text);
        vorn_lobby_automatch_refuse_local(first);
        return -1;
      }
    }
  }
  if (g_h.automatch_mods_enabled) {
    char text[160] = "";
    if (g_h.automatch_mods_enabled(g_h.user, ruleset_id, text, (int)sizeof text) != 0) {
      text[sizeof text - 1] = 0;
      vorn_lobby_automatch_refuse_local(text[0] ? text : "Turn off sim-affecting mods to queue");
      return -1;
    }
  }
  char exempt[768] = "";
  if (g_mods && g_mods->exempted) {
    int len = g_mods->exempted(g_mods->user, exempt, sizeof exempt);
    exempt[sizeof exempt - 1] = 0;
    // The buffer holds 767 characters and a terminator. A reported length of 767 is accepted and
    // 768 is refused, so a cut list is not declared as if it were complete.
    if (len > 767) {
      vorn_lobby_automatch_refuse_local("too many mod exemptions to declare to the server");
      return -1;
    }
  }
  return vorn_lobby_automatch_queue(ruleset_id, 0, exempt) == 0 ? 0 : -1;
}

int cb_automatch_cancel(void*) { return vorn_lobby_automatch_cancel(); }
int cb_automatch_state(void*) { return vorn_lobby_automatch_state(); }
int cb_automatch_queued_secs(void*) { return vorn_lobby_automatch_queued_secs(); }
int cb_automatch_pool(void*) { return vorn_lobby_automatch_pool(); }

int cb_automatch_found_get(void*, RecompLauncherCNetplayAutomatchFound* out) {
  VornAutomatchFound f;
  memset(&f, 0, sizeof f);
  if (!out || !vorn_lobby_automatch_found_get(&f)) return 0;
  memset(out, 0, sizeof *out);
  copy_text(out->opponent, sizeof out->opponent, f.opponent);
  copy_text(out->country, sizeof out->country, f.opponent_country);
  copy_text(out->ruleset_label, sizeof out->ruleset_label, f.label);
  // Zero or negative estimates become -1, so the launcher has one value for "unknown"; 40 stays
  // 40.
  out->est_rtt_ms = f.est_rtt_ms > 0 ? f.est_rtt_ms : -1;
  out->answer_secs = f.answer_secs;
  return 1;
}

int cb_automatch_accept(void*, int accept) { return vorn_lobby_automatch_accept(accept); }
const char* cb_automatch_error(void*) { return vorn_lobby_automatch_error(); }
