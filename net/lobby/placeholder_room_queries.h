// PLACEHOLDER declarations until the lobby's room state and readiness land:
// the room queries, seat operations and caps publishing the bridge's room and
// match settings slots call, with the names and signatures those parts give
// them. placeholder_room_queries.cpp does the least for each.
#pragma once
#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

const VornMatchCaps* vorn_lobby_match_caps(void);
int vorn_lobby_set_match_caps(const VornMatchCaps* caps);
int vorn_lobby_member_get(int index, VornLobbyMember* out);
int vorn_lobby_member_latency_ms(int seat);
int vorn_lobby_member_is_host(const VornLobbyMember* member);
int vorn_lobby_member_mod_readiness(int index, int* mods, int* files, char* text, int capacity);
int vorn_lobby_allow_spectators_pref(void);
int vorn_lobby_set_allow_spectators(int allow);
int vorn_lobby_allow_spectators(void);
int vorn_lobby_max_spectators(void);
int vorn_lobby_spectator_count(void);
int vorn_lobby_spectator_slot(int index);
int vorn_lobby_seat_swap_incoming(char* name, int capacity, int* seat);
int vorn_lobby_seat_swap_outgoing(void);
int vorn_lobby_seat_move_self(int seat);
int vorn_lobby_seat_swap_request(int seat);
int vorn_lobby_seat_swap_respond(int accept);
void vorn_lobby_seat_swap_clear(void);
void vorn_lobby_set_launch_blocked(int blocked);

#ifdef __cplusplus
}
#endif
