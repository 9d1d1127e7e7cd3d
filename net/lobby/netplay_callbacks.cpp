// The launcher's netplay callback table g_callbacks and its connection,
// identity and error slots. Slots of features this game does not offer stay
// null, and the launcher hides those features; the slots of the launch, match
// settings, mods, chat and rooms are filled where those are built.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/netplay_bridge_slots.h"
#include "net/lobby/netplay_room_slots.h"

namespace {

// Builds the launcher's table of function pointers at compile time and answers its questions about
// the connection, the player's name and the last error. The address in g_lobby_url feeds both the
// connect and the address shown; while it is empty, both fall back to the client's default. A new
// name goes to the lobby client first and then to the optional store hook in g_h, and errors are
// read from g_runtime_error before the client's own record. The slots written here ignore the user
// pointer, since their state lives in globals and in the client.
const char* cb_default_url(void*) { return g_lobby_url[0] ? g_lobby_url : vorn_lobby_default_url(); }

// An empty URL stores the default as it is now, so the choice survives a
// later change of the environment.
void cb_set_url(void*, const char* url) {
  // Null and empty both select the default. If the default itself is null, g_lobby_url ends up
  // empty, which the readers take as "none chosen". An address longer than the buffer is cut.
  const char* text = url && url[0] ? url : vorn_lobby_default_url();
  snprintf(g_lobby_url, sizeof g_lobby_url, "%s", text ? text : "");
}

// Returns the client's own result unchanged. It is held in rc because the identity has to be set
// once more after the connect and before the return.
int cb_connect(void*) {
  vorn_lobby_set_game_identity(bridge_title(), bridge_version());
  int rc = vorn_lobby_connect(g_lobby_url[0] ? g_lobby_url : vorn_lobby_default_url());
  // Connecting may have reset what the client holds; the identity goes in again.
  vorn_lobby_set_game_identity(bridge_title(), bridge_version());
  return rc;
}

int cb_connected(void*) { return vorn_lobby_connected(); }

// Null and empty both show "Player", but neither reaches the name store, so the placeholder never
// overwrites a name the player saved earlier.
void cb_set_player_name(void*, const char* name) {
  if (!name) {
    vorn_lobby_set_display_name("Player");
    return;
  }
  vorn_lobby_set_display_name(name[0] ? name : "Player");
  // The hook gets the name as typed, not what the client may have made of it. Without a hook the
  // name lasts only as long as the client keeps it.
  if (name[0] && g_h.name_store) g_h.name_store(g_h.user, name);
}

// The client's name wins; the stored one is loaded only while the client has none, and an empty
// string is the last resort, so the launcher never gets null. A loaded name sits in the static
// buffer, so the pointer holds its text only until the next call that reaches the load.
const char* cb_player_name(void*) {
  static char loaded[64];
  const char* shown = vorn_lobby_display_name();
  if (shown && shown[0]) return shown;
  loaded[0] = 0;
  if (g_h.name_load && g_h.name_load(g_h.user, loaded, (int)sizeof loaded) != 0) {
    // The hook fills a raw buffer, so the last byte is forced to zero before the text is read,
    // whatever the hook wrote.
    loaded[sizeof loaded - 1] = 0;
    if (loaded[0]) return loaded;
  }
  return shown ? shown : "";
}

// The first source with text wins: the bridge's runtime error, then the join error, then the close
// reason. The close reason counts only while disconnected, so an old one does not show during a
// live connection.
const char* cb_last_error(void*) {
  if (g_runtime_error[0]) return g_runtime_error;
  const VornLobbyJoinInfo* j = vorn_lobby_join_info();
  if (j && j->last_error[0]) return j->last_error;
  // The client closed a connection whose server never answered.
  if (!vorn_lobby_connected()) return vorn_lobby_close_reason();
  return "";
}

// Both records are cleared together. Clearing only the bridge's error would let cb_last_error
// uncover an older one from the client.
void cb_clear_last_error(void*) {
  g_runtime_error[0] = 0;
  vorn_lobby_clear_last_error();
}

// Covers the gap between an open connection and a ready one: 1 only when connected but not yet
// ready, 0 both before and after.
int cb_connecting(void*) { return vorn_lobby_connected() && !vorn_lobby_ready() ? 1 : 0; }

// Every slot not named here stays null.
constexpr RecompLauncherCNetplayCallbacks make_table() {
  RecompLauncherCNetplayCallbacks t{};
  // Each slot takes the function of the same name. Keep it so: many share a signature, such as
  // cb_chat_count and cb_online_count, and the compiler would accept them swapped.
  t.cb_default_url = cb_default_url;
  t.cb_set_url = cb_set_url;
  t.cb_connect = cb_connect;
  t.cb_connected = cb_connected;
  t.cb_pump = cb_pump;
  t.cb_set_player_name = cb_set_player_name;
  t.cb_player_name = cb_player_name;
  t.cb_last_error = cb_last_error;
  t.cb_clear_last_error = cb_clear_last_error;
  t.cb_connecting = cb_connecting;
  // A launch runs through these in turn: the request starts it, the pending slot notices and arms
  // it, and the fill slot copies it out. A successful fill leaves a LAN launch armed, so the clear
  // slot has to end it.
  t.cb_request_start = cb_request_start;
  t.cb_launch_pending = cb_launch_pending;
  t.cb_clear_launch_pending = cb_clear_launch_pending;
  t.cb_fill_launch = cb_fill_launch;
  t.cb_need_mods_count = cb_need_mods_count;
  t.cb_need_mods_get = cb_need_mods_get;
  t.cb_need_mods_can_transfer = cb_need_mods_can_transfer;
  t.cb_mod_xfer_cancel = cb_mod_xfer_cancel;
  t.cb_mod_xfer_progress = cb_mod_xfer_progress;
  t.cb_mod_xfer_failed = cb_mod_xfer_failed;
  t.cb_push_match_caps = cb_push_match_caps;
  t.cb_lobby_mods_count = cb_lobby_mods_count;
  t.cb_lobby_mods_get = cb_lobby_mods_get;
  t.cb_lobby_mods_missing = cb_lobby_mods_missing;
  t.cb_lobby_mods_download = cb_lobby_mods_download;
  t.cb_lobby_mods_can_download = cb_lobby_mods_can_download;
  t.cb_lobby_mods_download_one = cb_lobby_mods_download_one;
  t.cb_lobby_mods_progress_one = cb_lobby_mods_progress_one;
  t.cb_chat_send = cb_chat_send;
  t.cb_chat_count = cb_chat_count;
  t.cb_chat_get = cb_chat_get;
  t.cb_online_count = cb_online_count;
  t.cb_online_get = cb_online_get;
  t.cb_server_chat_send = cb_server_chat_send;
  t.cb_server_chat_count = cb_server_chat_count;
  t.cb_server_chat_get = cb_server_chat_get;
  t.cb_name_rejected = cb_name_rejected;
  t.cb_account_available = cb_account_available;
  t.cb_account_login_begin = cb_account_login_begin;
  t.cb_account_state = cb_account_state;
  t.cb_account_handle = cb_account_handle;
  t.cb_account_username = cb_account_username;
  t.cb_account_error = cb_account_error;
  t.cb_account_sign_out = cb_account_sign_out;
  t.cb_account_set_handle = cb_account_set_handle;
  t.cb_chat_report = cb_chat_report;
  t.cb_set_blocks = cb_set_blocks;
  t.cb_automatch_available = cb_automatch_available;
  t.cb_automatch_ruleset_count = cb_automatch_ruleset_count;
  t.cb_automatch_ruleset_get = cb_automatch_ruleset_get;
  t.cb_automatch_queue = cb_automatch_queue;
  t.cb_automatch_cancel = cb_automatch_cancel;
  t.cb_automatch_state = cb_automatch_state;
  t.cb_automatch_queued_secs = cb_automatch_queued_secs;
  t.cb_automatch_pool = cb_automatch_pool;
  t.cb_automatch_found_get = cb_automatch_found_get;
  t.cb_automatch_accept = cb_automatch_accept;
  t.cb_automatch_error = cb_automatch_error;
  t.cb_request_list = cb_request_list;
  t.cb_list_count = cb_list_count;
  t.cb_list_get = cb_list_get;
  t.cb_local_ip = cb_local_ip;
  t.cb_external_ip = cb_external_ip;
  t.cb_create = cb_create;
  t.cb_join = cb_join;
  t.cb_leave = cb_leave;
  t.cb_in_lobby = cb_in_lobby;
  t.cb_is_host = cb_is_host;
  t.cb_member_count = cb_member_count;
  t.cb_member_get = cb_member_get;
  t.cb_move_member = cb_move_member;
  t.cb_local_ready = cb_local_ready;
  t.cb_all_ready = cb_all_ready;
  t.cb_set_ready = cb_set_ready;
  t.cb_local_address_get = cb_local_address_get;
  t.cb_kick_member = cb_kick_member;
  t.cb_input_delay_get = cb_input_delay_get;
  t.cb_input_delay_set = cb_input_delay_set;
  t.cb_force_input_relay_get = cb_force_input_relay_get;
  t.cb_force_input_relay_set = cb_force_input_relay_set;
  t.cb_lobby_max_slots = cb_lobby_max_slots;
  t.cb_force_turn_get = cb_force_turn_get;
  t.cb_force_turn_set = cb_force_turn_set;
  t.cb_rollback_get = cb_rollback_get;
  t.cb_rollback_set = cb_rollback_set;
  t.cb_input_prediction_get = cb_input_prediction_get;
  t.cb_input_prediction_set = cb_input_prediction_set;
  t.cb_seat_move_self = cb_seat_move_self;
  t.cb_seat_swap_request = cb_seat_swap_request;
  t.cb_seat_swap_incoming = cb_seat_swap_incoming;
  t.cb_seat_swap_respond = cb_seat_swap_respond;
  t.cb_seat_swap_outgoing = cb_seat_swap_outgoing;
  t.cb_seat_swap_clear = cb_seat_swap_clear;
  t.cb_allow_spectators_get = cb_allow_spectators_get;
  t.cb_allow_spectators_set = cb_allow_spectators_set;
  t.cb_lobby_allow_spectators = cb_lobby_allow_spectators;
  t.cb_lobby_max_spectators = cb_lobby_max_spectators;
  t.cb_lobby_spectator_count = cb_lobby_spectator_count;
  t.cb_local_is_spectator = cb_local_is_spectator;
  t.cb_spectator_slot = cb_spectator_slot;
  t.cb_list_scope_set = cb_list_scope_set;
  t.cb_session_variant_count = cb_session_variant_count;
  t.cb_session_variant_label = cb_session_variant_label;
  t.cb_session_variant_get = cb_session_variant_get;
  t.cb_session_variant_set = cb_session_variant_set;
  t.cb_create_max_slots = cb_create_max_slots;
  t.cb_create_default_rollback = cb_create_default_rollback;
  t.cb_relay_host_get = cb_relay_host_get;
  t.cb_relay_host_set = cb_relay_host_set;
  t.cb_relay_status = cb_relay_status;
  t.cb_local_launch_gate_set = cb_local_launch_gate_set;
  t.cb_relay_via_ice_get = cb_relay_via_ice_get;
  t.cb_relay_via_ice_set = cb_relay_via_ice_set;
  return t;
}

}  // namespace

// constinit makes the build fail if the table ever needs code at startup, so other static
// initialisers can read it in any order.
constinit const RecompLauncherCNetplayCallbacks g_callbacks = make_table();
