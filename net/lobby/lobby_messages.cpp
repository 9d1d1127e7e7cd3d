// Every message the client sends the lobby server: one compact JSON object with
// "op" first and its keys in a fixed order. Each text is escaped into the
// capacity the server expects it within; each builder answers -1 instead of a
// message that would not fit its buffer or pass its operation's limit.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

// Escaping capacities of the catalogue.
constexpr size_t kEscName = 136;      // display names, game names, binds
// The escaper fills at most the capacity less 2 bytes: 72 gives 70 bytes, or 35 quotes, as each
// takes two once escaped.
constexpr size_t kEscVersion = 72;
constexpr size_t kEscRoomText = 264;  // room name, password
constexpr size_t kEscId = 88;         // lobby and player ids
constexpr size_t kEscSession = 2048;
constexpr size_t kEscChat = 520;
// JsonWriter::str escapes through a buffer of this same size, so raising the value here alone
// would not let longer text through.
constexpr size_t kEscSignal = 4096;
constexpr size_t kEscAmGame = 132;
constexpr size_t kEscAmVersion = 68;
constexpr size_t kEscAmRuleset = 100;
constexpr size_t kEscTicket = 84;
constexpr size_t kEscFingerprint = 72;
// Holds the worst case: 159 bytes that all need escaping become 318, and 322 fit.
constexpr size_t kEscExemptEntry = 324;
constexpr size_t kEscEndpoint = 65;  // at most 63 characters

// Limits on whole messages and members.
constexpr size_t kCreateLimit = 5119;
// The limits are inclusive: a join of 5,887 bytes passes and one of 5,888 answers -1.
constexpr size_t kJoinLimit = 5887;
constexpr size_t kCapsMessageLimit = 4351;  // set_match_caps, set_ready
constexpr size_t kStartLimit = 5119;
constexpr size_t kChatLimit = 575;
constexpr size_t kServerChatLimit = 767;
constexpr size_t kDesyncLimit = 1023;
constexpr size_t kBlocksArrayText = 10495;  // between the brackets
constexpr size_t kBlockEntryMax = 39;
constexpr size_t kExemptArrayText = 767;
constexpr size_t kExemptEntryMax = 159;

// Null and empty both take the default.
const char* or_default(const char* text, const char* def) { return text && text[0] ? text : def; }

// Starts {"op":"<op>" into w.
void open_op(JsonWriter& w, const char* op) {
  w.raw("{\"op\":\"");
  // Written without escaping, so the op must be a plain word; every builder passes a literal
  // except lobby_msg_signal, which checks its own.
  w.raw(op);
  w.raw("\"");
}

// A message with no keys besides "op".
int bare(char* out, size_t cap, const char* op) {
  // The writer remembers an overflow: later writes do nothing and result answers -1, so the steps
  // need no checks between them. The buffer may then hold a cut message, so a caller must look at
  // the result before sending.
  JsonWriter w(out, cap);
  open_op(w, op);
  w.raw("}");
  return w.result();
}

// A message with one text key.
int one_str(char* out, size_t cap, const char* op, const char* key, const char* text, size_t esc_cap,
            size_t limit = kLobbyMaxMessage) {
  JsonWriter w(out, cap);
  open_op(w, op);
  w.key_str(key, text, esc_cap);
  w.raw("}");
  return w.result(limit);
}

// A message with one integer key.
int one_int(char* out, size_t cap, const char* op, const char* key, long long value) {
  JsonWriter w(out, cap);
  open_op(w, op);
  w.key_int(key, value);
  w.raw("}");
  return w.result();
}

// Splits text at any of seps and calls fn on each entry (pointer and length).
template <typename Fn>
void for_each_entry(const char* text, const char* seps, Fn fn) {
  // Null gives no entries, but empty ones are passed on: "a;;b" calls fn with "a", "" and "b", and
  // an empty text calls it once with length 0. The callers skip those themselves. fn returns false
  // to stop early.
  if (!text) return;
  const char* p = text;
  for (;;) {
    size_t len = strcspn(p, seps);
    if (!fn(p, len)) return;
    // strcspn also stops at the terminating NUL, so this tells the end of the text from a
    // separator; stepping past it would read beyond the string.
    if (!p[len]) return;
    p += len + 1;
  }
}

}  // namespace

// The session key is left out when there is none, while a missing name is still sent as an empty
// string.
int lobby_msg_hello(char* out, size_t cap, const char* display_name, const char* game_name, const char* session) {
  JsonWriter w(out, cap);
  open_op(w, "hello");
  w.key_str("display_name", display_name, kEscName);
  w.key_str("game_name", game_name, kEscName);
  if (session && session[0]) w.key_str("session", session, kEscSession);
  w.raw("}");
  return w.result();
}

int lobby_msg_list(char* out, size_t cap, const char* game_name, const char* game_version, int strict) {
  JsonWriter w(out, cap);
  open_op(w, "list");
  // A strict list always carries both keys, even empty ones. Otherwise the version is left out,
  // and without a game name the message is just the op.
  if (strict || (game_name && game_name[0])) w.key_str("game_name", game_name, kEscName);
  if (strict) w.key_str("game_version", game_version, kEscVersion);
  w.raw("}");
  return w.result();
}

int lobby_msg_create(char* out, size_t cap, const char* name, const char* game_name, const char* game_version,
                     const char* password, int max_slots, int allow_spectators, const char* host_bind,
                     const char* display_name, const char* caps_member) {
  JsonWriter w(out, cap);
  open_op(w, "create");
  w.key_str("name", or_default(name, "Lobby"), kEscRoomText);
  w.key_str("game_name", game_name, kEscName);
  w.key_str("game_version", game_version, kEscVersion);
  w.key_str("password", password, kEscRoomText);
  w.key_int("max_slots", max_slots);
  w.key_bool("allow_spectators", allow_spectators != 0);
  w.key_str("host_bind", host_bind, kEscName);
  w.key_str("display_name", or_default(display_name, "Host"), kEscName);
  // The member goes in as it is, so it must be finished JSON that begins with its own comma, such
  // as ,"key":{...}. The same holds for every caps_member and offer_member below.
  if (caps_member) w.raw(caps_member);
  w.raw("}");
  return w.result(kCreateLimit);
}

int lobby_msg_join(char* out, size_t cap, const char* lobby_id, const char* password, const char* guest_bind,
                   const char* display_name, const char* game_name, const char* game_version,
                   const char* offer_member) {
  // The id is the one field a join cannot do without; the other texts may be null and are then
  // sent empty or with their default.
  if (!lobby_id || !lobby_id[0]) return -1;
  JsonWriter w(out, cap);
  open_op(w, "join");
  w.key_str("lobby_id", lobby_id, kEscId);
  w.key_str("password", password, kEscRoomText);
  w.key_str("guest_bind", guest_bind, kEscName);
  w.key_str("display_name", or_default(display_name, "Guest"), kEscName);
  w.key_str("game_name", game_name, kEscName);
  w.key_str("game_version", game_version, kEscVersion);
  if (offer_member) w.raw(offer_member);
  w.raw("}");
  return w.result(kJoinLimit);
}

int lobby_msg_leave(char* out, size_t cap) { return bare(out, cap, "leave"); }

// Slot numbers are written as given, here and in the move and seat messages; range checks are up
// to the caller.
int lobby_msg_kick(char* out, size_t cap, int slot) { return one_int(out, cap, "kick", "slot", slot); }

int lobby_msg_move(char* out, size_t cap, int from_slot, int to_slot) {
  JsonWriter w(out, cap);
  open_op(w, "move");
  w.key_int("from_slot", from_slot);
  w.key_int("to_slot", to_slot);
  w.raw("}");
  return w.result();
}

int lobby_msg_set_match_caps(char* out, size_t cap, const char* caps_member) {
  // The message says nothing without its caps.
  if (!caps_member || !caps_member[0]) return -1;
  JsonWriter w(out, cap);
  open_op(w, "set_match_caps");
  w.raw(caps_member);
  w.raw("}");
  return w.result(kCapsMessageLimit);
}

int lobby_msg_seat_move(char* out, size_t cap, int to_slot) {
  return one_int(out, cap, "seat_move", "to_slot", to_slot);
}

int lobby_msg_seat_swap_request(char* out, size_t cap, int target_slot) {
  return one_int(out, cap, "seat_swap_request", "target_slot", target_slot);
}

int lobby_msg_seat_swap_answer(char* out, size_t cap, int accept, const char* asker_player_id) {
  JsonWriter w(out, cap);
  open_op(w, "seat_swap_answer");
  w.key_bool("accept", accept != 0);
  w.key_str("asker_player_id", asker_player_id, kEscId);
  w.raw("}");
  return w.result();
}

// Unlike set_match_caps, this message means something without its member, so a missing offer is
// simply left out.
int lobby_msg_set_ready(char* out, size_t cap, int ready, const char* offer_member) {
  JsonWriter w(out, cap);
  open_op(w, "set_ready");
  w.key_bool("ready", ready != 0);
  if (offer_member) w.raw(offer_member);
  w.raw("}");
  return w.result(kCapsMessageLimit);
}

int lobby_msg_start(char* out, size_t cap, const char* caps_member) {
  JsonWriter w(out, cap);
  open_op(w, "start");
  if (caps_member) w.raw(caps_member);
  w.raw("}");
  return w.result(kStartLimit);
}

int lobby_msg_chat(char* out, size_t cap, const char* text) {
  // Tested before writing, so an empty chat answers -1. The longest text, 518 escaped bytes, makes
  // a message of 541, inside the limit of 575.
  if (!text || !text[0]) return -1;
  return one_str(out, cap, "chat", "text", text, kEscChat, kChatLimit);
}

int lobby_msg_server_chat(char* out, size_t cap, const char* game_name, const char* text) {
  if (!text || !text[0]) return -1;
  JsonWriter w(out, cap);
  open_op(w, "server_chat");
  w.key_str("game_name", game_name, kEscName);
  w.key_str("text", text, kEscChat);
  w.raw("}");
  // A full game name (134 bytes) and a full text (518) come to 697 bytes with the keys, so texts
  // within their capacities always pass.
  return w.result(kServerChatLimit);
}

int lobby_msg_desync_report(char* out, size_t cap, const LobbyDesyncFields* f) {
  if (!f) return -1;
  // Eight hex digits and a NUL need 9 bytes, but this size is also the escaping capacity below,
  // which keeps 2 bytes back: 9 would cut the value to seven digits. The padding is fixed, so
  // 0xbeef is sent as "0000beef".
  char mine[12], theirs[12];
  snprintf(mine, sizeof mine, "%08x", (unsigned)f->mine);
  snprintf(theirs, sizeof theirs, "%08x", (unsigned)f->theirs);
  JsonWriter w(out, cap);
  open_op(w, "desync_report");
  w.key_int("v", 1);
  w.key_str("lobby_id", f->lobby_id, kEscId);
  w.key_str("game_version", or_default(f->game_version, "dev"), 68);
  w.key_int("tick", (long long)f->tick);
  w.key_str("partition", f->partition ? f->partition : "?", 96);
  w.key_str("mine", mine, sizeof mine);
  w.key_str("theirs", theirs, sizeof theirs);
  w.key_str("role", f->is_host ? "host" : "guest", 8);
  w.key_str("disc_fp", f->disc_fp, kEscFingerprint);
  w.key_str("mod_exempt", f->mod_exempt, 512);
  w.raw("}");
  // With every text at its full capacity and a 20-character tick the report is 1,011 bytes, so it
  // stays within the limit.
  return w.result(kDesyncLimit);
}

int lobby_msg_signal(char* out, size_t cap, const char* op, const char* lobby_id, const char* to_player_id,
                     int type, int flag, const char* text) {
  // The op is the only one taken from a caller and is written unescaped, so anything but these two
  // words is refused.
  if (!op || (strcmp(op, "signal") != 0 && strcmp(op, "probe_signal") != 0)) return -1;
  JsonWriter w(out, cap);
  open_op(w, op);
  w.key_str("lobby_id", lobby_id, kEscId);
  w.key_str("to_player_id", to_player_id, kEscId);
  w.key_int("type", type);
  w.key_int("flag", flag);
  w.key_str("text", text, kEscSignal);
  w.raw("}");
  return w.result();
}

int lobby_msg_get_turn_credentials(char* out, size_t cap) { return bare(out, cap, "get_turn_credentials"); }

// Sends the accounts, separated by semicolons, as one array. Null or empty input still makes a
// message, with an empty array.
int lobby_msg_set_blocks(char* out, size_t cap, const char* accounts) {
  JsonWriter w(out, cap);
  open_op(w, "set_blocks");
  w.raw(",\"accounts\":[");
  size_t array_text = 0;
  bool first = true;
  for_each_entry(accounts, ";", [&](const char* p, size_t len) {
    // Returning true skips this entry and goes on; an overlong account is left out whole, since a
    // shortened one would be a different account.
    if (len < 1 || len > kBlockEntryMax) return true;
    char raw[kBlockEntryMax + 1];
    memcpy(raw, p, len);
    raw[len] = 0;
    // Room for every byte doubled: 39 become 78, which is exactly what a capacity of 80 lets
    // through.
    char esc[2 * kBlockEntryMax + 2];
    size_t n = (size_t)vorn_lobby_json_escape(raw, esc, sizeof esc);
    if (n == 0) return true;
    // Counts the two quotes and, after the first entry, the comma: "ab;cd" adds 4 and then 5, the
    // 9 bytes of "ab","cd".
    size_t piece = n + 2 + (first ? 0 : 1);
    // An entry that does not fit is passed over and the loop continues, so a shorter one later may
    // still get in.
    if (array_text + piece > kBlocksArrayText) return true;
    if (!first) w.raw(",");
    w.raw("\"");
    w.raw(esc);
    w.raw("\"");
    array_text += piece;
    first = false;
    return true;
  });
  w.raw("]}");
  return w.result();
}

int lobby_msg_automatch_rulesets(char* out, size_t cap, const char* game_name) {
  return one_str(out, cap, "automatch_rulesets", "game_name", game_name, kEscAmGame);
}

// Answers -2 when the exemptions do not fit and -1 for other failures, so the caller can tell the
// two apart. Unlike set_blocks it never sends a list shortened for lack of room.
int lobby_msg_automatch_queue(char* out, size_t cap, const LobbyAutomatchQueueFields* f) {
  if (!f) return -1;
  // The exemption array first: it alone can refuse the request.
  char exempt[kExemptArrayText + 1] = "[";
  size_t elen = 1;
  bool too_many = false;
  for_each_entry(f->mod_exempt, ";\n", [&](const char* p, size_t len) {
    if (len < 1 || len > kExemptEntryMax) return true;
    char raw[kExemptEntryMax + 1];
    memcpy(raw, p, len);
    raw[len] = 0;
    char esc[kEscExemptEntry];
    size_t n = (size_t)vorn_lobby_json_escape(raw, esc, sizeof esc);
    if (n == 0) return true;
    // The 4 covers two quotes, a comma and the closing bracket; the comma is reserved even for the
    // first entry. Ending at 767 at most leaves the last byte of the buffer for the NUL.
    if (elen + n + 4 > kExemptArrayText) {
      too_many = true;
      return false;
    }
    elen += (size_t)snprintf(exempt + elen, sizeof exempt - elen, "%s\"%s\"", elen > 1 ? "," : "", esc);
    return true;
  });
  if (too_many) return -2;
  exempt[elen++] = ']';
  exempt[elen] = 0;

  JsonWriter w(out, cap);
  open_op(w, "automatch_queue");
  w.raw(",\"titles\":[{");
  // The true marks the first key of the title object, which takes no comma. key_int and key_bool
  // always write one, so a text key has to come first here.
  w.key_str("game_name", f->game_name, kEscAmGame, true);
  w.key_str("game_version", f->game_version, kEscAmVersion);
  w.key_str("disc_fp", f->disc_fp, kEscFingerprint);
  w.key_str("ruleset_id", f->ruleset_id, kEscAmRuleset);
  w.key_int("max_slots", f->max_slots);
  w.raw("}]");
  w.key_bool("mods_enabled", f->mods_enabled != 0);
  w.raw(",\"mod_exempt\":");
  w.raw(exempt);
  // Sent only when set; its absence stands for false.
  if (f->ice_relay) w.key_bool("ice_relay", true);
  // A negative time means none is known and the key is left out, while 0 is a value and is sent.
  if (f->rtt_ms >= 0) w.key_int("rtt_ms", f->rtt_ms);
  w.raw("}");
  return w.result();
}

int lobby_msg_automatch_cancel(char* out, size_t cap) { return bare(out, cap, "automatch_cancel"); }

int lobby_msg_automatch_accept(char* out, size_t cap, const char* ticket_id, int accept) {
  JsonWriter w(out, cap);
  open_op(w, "automatch_accept");
  w.key_str("ticket_id", ticket_id, kEscTicket);
  w.key_bool("accept", accept != 0);
  w.raw("}");
  return w.result();
}

int lobby_msg_automatch_rtt(char* out, size_t cap, int rtt_ms) {
  // The time is all this message carries, so a negative one is sent as 0 here instead of being
  // left out.
  return one_int(out, cap, "automatch_rtt", "rtt_ms", rtt_ms < 0 ? 0 : rtt_ms);
}

int lobby_msg_ping(char* out, size_t cap) { return bare(out, cap, "ping"); }

int lobby_msg_set_host_endpoint(char* out, size_t cap, const char* endpoint) {
  // An empty endpoint answers -1, so this message cannot be used to clear one set earlier.
  if (!endpoint || !endpoint[0]) return -1;
  return one_str(out, cap, "set_host_endpoint", "host_endpoint", endpoint, kEscEndpoint);
}

int lobby_msg_path_report(char* out, size_t cap, const char* path, const char* ice) {
  JsonWriter w(out, cap);
  open_op(w, "path_report");
  // A capacity of 16 passes 14 bytes, so path and ice must be short words; longer ones are cut.
  w.key_str("path", path, 16);
  if (ice && ice[0]) w.key_str("ice", ice, 16);
  w.raw("}");
  return w.result();
}
