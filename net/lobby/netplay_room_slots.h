// The bridge's match settings and room slots of the launcher's callback table,
// and the helpers they share with the other slots: the caps this peer
// publishes, the caps of the LAN room, the LAN plan reader and the value rules.
//
// Main thread only.
#pragma once
#include <stddef.h>

#include "net/lobby/netplay_bridge_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_os.h"

constexpr int kLocalAddressRows = 16;
extern VornIpv4Interface g_local_addresses[kLocalAddressRows];

// An input delay is 2..20 frames; a prediction 0 or 2..16.
int clamp_input_delay(int frames);
int map_input_prediction(int frames);
// Hosting or joined a LAN room.
bool bridge_in_lan(void);

// The caps this peer publishes, built from the preferences, the game's hook and
// the mods table (each build logs the plan it carries).
void default_caps(VornMatchCaps* out, const RecompLauncherCSettings* settings);
// The caps of the current room: the online room's, or the LAN room's record.
const VornMatchCaps* room_caps(void);
// The mod rows of a LAN plan text ("id@version/files;..."): at most max rows.
// Only the first plan_cap bytes of plan are read, whether or not they end.
int lan_plan_rows(const char* plan, size_t plan_cap, VornModRow* rows, int max);
// The LAN room's plan from the mods table's effective set, one line.
void lan_plan_from_mods(char* out, size_t cap);
// The host-ICE part of the relay status: 1 with text written, else 0.
int relay_status_ice_text(const VornHostIceStatus& st, char* buffer, size_t size);

// Match settings.
int cb_input_delay_get(void*);
int cb_input_delay_set(void*, int frames);
int cb_force_input_relay_get(void*);
int cb_force_input_relay_set(void*, int on);
int cb_lobby_max_slots(void*);
int cb_force_turn_get(void*);
int cb_force_turn_set(void*, int on);
int cb_rollback_get(void*);
int cb_rollback_set(void*, int on);
int cb_input_prediction_get(void*);
int cb_input_prediction_set(void*, int frames);
int cb_allow_spectators_get(void*);
int cb_allow_spectators_set(void*, int allow);
int cb_lobby_allow_spectators(void*);
int cb_lobby_max_spectators(void*);
int cb_lobby_spectator_count(void*);
int cb_local_is_spectator(void*);
int cb_spectator_slot(void*, int index);
int cb_session_variant_count(void*);
const char* cb_session_variant_label(void*, int index, int* id);
int cb_session_variant_get(void*);
int cb_session_variant_set(void*, int id);
int cb_create_max_slots(void*, int lan);
int cb_create_default_rollback(void*, int players);
int cb_relay_host_get(void*);
int cb_relay_host_set(void*, int on);
int cb_relay_status(void*, char* buffer, size_t size);
void cb_local_launch_gate_set(void*, int open);
int cb_relay_via_ice_get(void*);
int cb_relay_via_ice_set(void*, int on);

// Rooms, seats and the room list.
void cb_request_list(void*);
int cb_list_count(void*);
int cb_list_get(void*, int index, RecompLauncherCNetplayRoom* out);
int cb_local_ip(void*, char* buffer, size_t size);
int cb_external_ip(void*, char* buffer, size_t size);
int cb_create(void*, const char* name, char* bind, const char* password, RecompLauncherCSettings* settings, int lan,
              int max_slots);
int cb_join(void*, const char* room_id, const char* password, char* bind);
void cb_leave(void*);
int cb_in_lobby(void*);
int cb_is_host(void*);
int cb_member_count(void*);
int cb_member_get(void*, int index, RecompLauncherCNetplayMember* out);
int cb_move_member(void*, int from, int to);
int cb_local_ready(void*);
int cb_all_ready(void*);
int cb_set_ready(void*, int ready);
int cb_local_address_get(void*, int index, RecompLauncherCNetplayLocalAddress* out);
int cb_kick_member(void*, int slot);
int cb_seat_move_self(void*, int to);
int cb_seat_swap_request(void*, int target);
int cb_seat_swap_incoming(void*, char* name, size_t size, int* slot);
int cb_seat_swap_respond(void*, int accept);
int cb_seat_swap_outgoing(void*);
void cb_seat_swap_clear(void*);
int cb_list_scope_set(void*, int scope);
// Forgets the list debug switch and its last counts: for tests that start over.
void bridge_list_debug_reset_for_tests(void);
