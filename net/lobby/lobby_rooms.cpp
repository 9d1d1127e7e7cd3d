// Opening, joining and leaving a room on the lobby server, the host's kick and
// move, which seats exist, the room's match capabilities as the JSON member the
// server stores (and their reader), and the mod offer a joining or readying
// player attaches.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_host_relay.h"

// Builds the messages for entering, leaving and managing a room, along with the JSON fragments
// they carry. Create and join write the local bind into g_lc and flush their message at once; the
// join record is filled in elsewhere when the server answers. caps_json_build and
// parse_match_caps_object are the two directions of one format and must change together, with
// g_caps_codec adding the game's own keys to both. The large static buffers mean that calls must
// not overlap.
int32_t g_allow_spectators_pref = 0;

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr int kPlayerSeats = 12;
constexpr int kSpectatorSlots = 4;
constexpr int kDefaultSpectatorBase = 64;
constexpr int kGuestPortStart = 7778;
constexpr int kGuestPortTries = 32;
constexpr int kNoCapsInputDelay = 6;
// The server drops caps or offers longer than this.
constexpr size_t kCapsMax = 4000;
constexpr size_t kOfferObjectMax = 2000;
constexpr size_t kCapsArea = 4160;
constexpr size_t kModPlanArea = 4112;
// Room for any match caps object a server message can carry.
constexpr size_t kCapsCodecText = 4608;
constexpr size_t kCodecArea = 1024;
constexpr size_t kEscModText = 1028;
constexpr size_t kOfferArrayArea = 4146;
constexpr size_t kCreateArea = 5120;
constexpr size_t kJoinArea = 5888;

VornModOfferSupplierFn s_supplier = nullptr;
void* s_supplier_context = nullptr;

// Tests a, then b, for null and empty, but returns c as it is. The result points at one of the
// arguments, so it must be copied before that storage is changed.
const char* nonempty(const char* a, const char* b, const char* c) {
  if (a && a[0]) return a;
  if (b && b[0]) return b;
  return c;
}

bool host_in_room(void) { return lobby_is_connected() && g_lc.in_room && g_lc.is_host; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Writes a fragment that begins with a comma, so it can be placed after another member of the
// message. Returns its length, or 0 with out emptied when there are no valid caps or they do not
// fit; it never leaves a truncated object behind.
int caps_json_build(char* out, size_t cap, const VornMatchCaps* caps, const char* op) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!caps || !caps->valid) return 0;
  const char* opname = op && op[0] ? op : "?";
  auto give_up = [&]() {
    out[0] = 0;
    fprintf(stderr, "%smatch caps would not serialise for `%s` -- sending it without them\n", kTag, opname);
    return 0;
  };
  static char plan[kModPlanArea];
  int mods = clamp(caps->mod_count, 0, VORN_LOBBY_MAX_MODS);
  if (append_mod_pkg_array(plan, sizeof plan, "mod_plan", caps->mod_plan, mods) == 0) return give_up();
  char codec[kCodecArea] = "";
  if (g_caps_codec.write) {
    int n = g_caps_codec.write(g_caps_codec.user, caps, codec, sizeof codec);
    // The writer must return its length without the terminator. At most 1023 fits, which leaves
    // the byte that the next step sets to 0.
    if (n < 0 || n > (int)sizeof codec - 1) {
      fprintf(stderr, "%sthe engine's match caps keys did not fit; nothing was published\n", kTag);
      return give_up();
    }
    codec[n] = 0;
  }
  static char mod_set[kEscModText], allow[kEscModText];
  vorn_lobby_json_escape(caps->mod_set, mod_set, sizeof mod_set);
  vorn_lobby_json_escape(caps->cosmetic_allow, allow, sizeof allow);
  char prediction[40] = "", variant[40] = "";
  // Left out when not positive, which the reader takes as 0; session_variant is handled the same
  // way.
  if (caps->input_prediction > 0) snprintf(prediction, sizeof prediction, ",\"input_prediction\":%d", caps->input_prediction);
  if (caps->session_variant) snprintf(variant, sizeof variant, ",\"session_variant\":%u", (unsigned)caps->session_variant);
  const char* relay = "";
  // Both forms end in their own comma because the format puts "rollback" directly after them. The
  // ICE form is announced only if it is both selected and available.
  if (caps->relay_host)
    relay = vorn_lobby_relay_via_ice() && vorn_host_ice_available() ? "\"relay\":\"host\",\"relay_via\":\"ice\","
                                                                      : "\"relay\":\"host\",";
  auto b = [](int v) { return v ? "true" : "false"; };
  // The codec text follows the rollback value with no separator, so it must be empty or start with
  // its own comma. The plan, by contrast, gets its comma from the format.
  int n = snprintf(out, cap,
                   ",\"match_caps\":{\"v\":1,\"input_delay\":%d%s%s,\"force_turn\":%s,\"force_input_relay\":%s,%s"
                   "\"rollback\":%s%s,%s,\"mod_set\":\"%s\",\"mod_cosmetic_allow\":\"%s\"}",
                   caps->input_delay, prediction, variant, b(caps->force_turn), b(caps->force_input_relay), relay,
                   b(caps->rollback), codec, plan, mod_set, allow);
  // snprintf returns the length it wanted, so n >= cap means the text was cut. The size limit
  // counts the whole fragment, including the leading comma and member name.
  if (n < 0 || (size_t)n >= cap || (size_t)n > kCapsMax) {
    if (n > 0 && (size_t)n > kCapsMax)
      fprintf(stderr,
              "%smatch caps are %d bytes with %d mod(s); the lobby server discards anything over 4096, so nothing "
              "was published -- reduce the enabled mod set\n",
              kTag, n, mods);
    return give_up();
  }
  return n;
}

// Returns 0 both when there is no supplier and when the offer cannot be sent. A caller that must
// tell these apart has to check the supplier itself, as vorn_lobby_join does.
int append_mod_offer(char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!s_supplier) return 0;
  static VornModRow rows[VORN_LOBBY_MAX_MODS];
  memset(rows, 0, sizeof rows);
  int count = s_supplier(rows, VORN_LOBBY_MAX_MODS, s_supplier_context);
  // The supplier's count is not relied on: a negative one becomes 0, and a large one stops at the
  // size of rows.
  count = clamp(count, 0, VORN_LOBBY_MAX_MODS);
  static char array[kOfferArrayArea];
  uint32_t alen = append_mod_pkg_array(array, sizeof array, "pkgs", rows, count);
  if (alen < 1 || alen > kOfferArrayArea - 3) return 0;
  // The object runs from its '{' to its '}': the array and two braces.
  const size_t object = alen + 2;
  // An array of 1998 bytes makes an object of exactly 2000 and passes; 1999 is refused. This stays
  // under the 2048 named in the message.
  if (object > kOfferObjectMax) {
    fprintf(stderr, "%sthe installed mod set is %zu bytes, over the lobby server's 2048-byte limit; it was not announced\n",
            kTag, object);
    return 0;
  }
  int n = snprintf(out, cap, ",\"mod_offer\":{%s}", array);
  if (n < 0 || (size_t)n >= cap) {
    out[0] = 0;
    return 0;
  }
  return n;
}

// An invalid object leaves *caps untouched. Otherwise the struct is cleared and refilled, with a
// default for each missing key, so nothing from earlier caps survives.
void parse_match_caps_object(const JsonObj& obj, VornMatchCaps* caps) {
  if (!obj.valid() || !caps) return;
  memset(caps, 0, sizeof *caps);
  caps->input_delay = kNoCapsInputDelay;
  caps->mod_count = parse_mod_pkg_array(obj, "mod_plan", caps->mod_plan);
  obj.str("mod_set", caps->mod_set, sizeof caps->mod_set);
  obj.str("mod_cosmetic_allow", caps->cosmetic_allow, sizeof caps->cosmetic_allow);
  // A missing delay gives 6, while a present one is held to 2..20: 0 becomes 2 and 50 becomes 20.
  caps->input_delay = clamp(obj.num("input_delay", kNoCapsInputDelay), 2, 20);
  int p = obj.num("input_prediction", 0);
  // Negative values turn prediction off, 1 is raised to 2 and 40 is cut to 16.
  caps->input_prediction = p < 0 ? 0 : p == 1 ? 2 : p > 16 ? 16 : p;
  caps->session_variant = (uint32_t)obj.num("session_variant", 0);
  caps->force_turn = obj.flag("force_turn", 0);
  caps->force_input_relay = obj.flag("force_input_relay", 0);
  char relay[12];
  caps->relay_host = obj.str("relay", relay, sizeof relay) && strcmp(relay, "host") == 0;
  caps->relay_via_ice = obj.str("relay_via", relay, sizeof relay) && strcmp(relay, "ice") == 0;
  // Defaults to on, unlike the flags above, so caps without this key mean rollback.
  caps->rollback = obj.flag("rollback", 1);
  if (g_caps_codec.parse) {
    // The game's own keys are read from the object's text, written compactly.
    static char text[kCapsCodecText];
    // Runs after the built-in fields are set, so the codec can see them and change them. Text that
    // does not fit skips only the game's keys; the caps still become valid.
    if (obj.text(text, sizeof text)) g_caps_codec.parse(g_caps_codec.user, text, caps);
  }
  caps->valid = 1;
}

int lobby_has_mod_offer_supplier(void) { return s_supplier ? 1 : 0; }

// valid ends up 0, yet the delay keeps its default of 6, so code reading it without caps does not
// get 0.
void lobby_caps_reset(void) {
  memset(&g_lc.caps, 0, sizeof g_lc.caps);
  g_lc.caps.input_delay = kNoCapsInputDelay;
}

extern "C" {

int vorn_lobby_create(const char* room_name, const char* game_name, const char* game_version,
                      const char* password, const char* host_bind, const VornMatchCaps* caps, int max_slots) {
  if (!lobby_is_connected()) return -1;
  // Local copies are needed because the fallbacks may point into g_lc, which
  // vorn_lobby_set_game_identity rewrites.
  char game[sizeof g_lc.game_name], version[sizeof g_lc.game_version];
  lobby_copy(game, sizeof game, nonempty(game_name, g_lc.game_name, "Game"));
  lobby_copy(version, sizeof version, nonempty(game_version, g_lc.game_version, "dev"));
  if (game_name && game_name[0]) vorn_lobby_set_game_identity(game_name, version);
  lobby_copy(g_lc.local_bind, sizeof g_lc.local_bind, nonempty(host_bind, nullptr, "0.0.0.0:7777"));
  g_lc.join.last_error[0] = 0;
  if (caps && caps->valid) g_lc.caps = *caps;

  static char caps_member[kCapsArea];
  // With null or invalid caps this leaves an empty string, and the room is created without the
  // member.
  caps_json_build(caps_member, sizeof caps_member, caps, "create");
  // At least 2, then capped by the configured maximum: 0 gives 2, and 6 under a configured 4 gives
  // 4.
  int slots = max_slots < 3 ? (max_slots < 2 ? 2 : max_slots) : max_slots;
  if (slots > g_cfg.max_slots) slots = g_cfg.max_slots;
  static char msg[kCreateArea];
  int n = lobby_msg_create(msg, sizeof msg, nonempty(room_name, nullptr, "Lobby"), game, version, password, slots,
                           g_allow_spectators_pref, g_lc.local_bind, nonempty(g_lc.display_name, nullptr, "Host"),
                           caps_member);
  if (n <= 0) return -1;
  queue_send(msg);
  flush_pending();
  return 0;
}

int vorn_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
  if (!lobby_id || !lobby_id[0] || !lobby_is_connected()) return -1;
  if (endpoint_has_usable_port(guest_bind)) {
    lobby_copy(g_lc.local_bind, sizeof g_lc.local_bind, guest_bind);
  } else {
    // The search starts one above the host's default port 7777, so a guest on the same machine
    // does not compete for it. If none of the 32 tries succeeds, 7778 is used anyway.
    int port = vorn_udp_find_free_port(kGuestPortStart, kGuestPortTries);
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:%d", port > 0 ? port : kGuestPortStart);
  }
  g_lc.join.last_error[0] = 0;
  static char offer[kOfferArrayArea + 20];
  // With a supplier set, 0 can only mean failure, so the join stops here with an error the caller
  // can read instead of going ahead without the mod list.
  if (s_supplier && append_mod_offer(offer, sizeof offer) == 0) {
    lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "mod_offer_too_large");
    return -1;
  }
  // The buffer is static and could still hold the offer of an earlier join, made while a supplier
  // was set.
  if (!s_supplier) offer[0] = 0;
  static char msg[kJoinArea];
  int n = lobby_msg_join(msg, sizeof msg, lobby_id, password, g_lc.local_bind,
                         nonempty(g_lc.display_name, nullptr, "Guest"), nonempty(g_lc.game_name, nullptr, ""),
                         vorn_lobby_game_version(), offer);
  if (n <= 0) {
    lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "join_too_large");
    return -1;
  }
  queue_send(msg);
  flush_pending();
  return 0;
}

// The relay and the pending ICE launches are dropped first, and the leave message is queued before
// the local state is wiped. The reset runs even if no message could be built, so the client always
// ends up outside the room.
void vorn_lobby_leave(void) {
  if (g_host_relay) vorn_host_relay_leave(g_host_relay);
  ice_launch_discard_all();
  char msg[32];
  if (lobby_msg_leave(msg, sizeof msg) > 0) queue_send(msg);
  flush_pending();
  g_am.formed_room = 0;
  lobby_room_reset();
}

int vorn_lobby_kick(int seat) {
  if (!host_in_room() || !vorn_lobby_seat_valid(seat)) return -1;
  char msg[64];
  if (lobby_msg_kick(msg, sizeof msg, seat) <= 0) return -1;
  queue_send(msg);
  flush_pending();
  return 0;
}

int vorn_lobby_move(int from_seat, int to_seat) {
  // A move onto the same seat is refused before anything is built. Player and spectator seats may
  // be mixed, such as 1 to 64 with the default base.
  if (!host_in_room() || from_seat == to_seat) return -1;
  if (!vorn_lobby_seat_valid(from_seat) || !vorn_lobby_seat_valid(to_seat)) return -1;
  char msg[80];
  if (lobby_msg_move(msg, sizeof msg, from_seat, to_seat) <= 0) return -1;
  queue_send(msg);
  flush_pending();
  return 0;
}

// Takes the server's base only if it is positive and within the limit. After a reset the stored
// value is 0, so the answer is 64.
int vorn_lobby_spectator_slot_base(void) {
  const int base = g_lc.join.spectator_slot_base;
  return base > 0 && base <= kLobbyMaxSpectatorBase ? base : kDefaultSpectatorBase;
}

// Valid seats are 0..11 and four from the spectator base. With base 64, seats 12..63 and 68 are
// refused. Testing seat >= base first keeps the difference from going negative and passing.
int vorn_lobby_seat_valid(int seat) {
  if (seat < 0) return 0;
  if (seat < kPlayerSeats) return 1;
  const int base = vorn_lobby_spectator_slot_base();
  return seat >= base && seat - base < kSpectatorSlots;
}

// The context is handed back on each offer, so it must stay valid until the supplier is replaced.
// A null fn turns offers off.
void vorn_lobby_set_mod_offer_supplier(VornModOfferSupplierFn fn, void* context) {
  s_supplier = fn;
  s_supplier_context = context;
}

}  // extern "C"
