// PLACEHOLDER declarations until the lobby's room state, chat and start land:
// the calls the bridge's launch, mods and chat slots make into them, with the
// names and signatures those parts give them. placeholder_room_calls.cpp does
// the least for each from what the client record already holds.
#pragma once
#include <stddef.h>

#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

const char* vorn_lobby_host_player_id(void);
const VornMatchCaps* vorn_lobby_match_caps(void);
int vorn_lobby_need_mods_count(void);
const VornModRow* vorn_lobby_need_mods_get(int index);
int vorn_lobby_member_get(int index, VornLobbyMember* out);
int vorn_lobby_local_wire_slot(void);
int vorn_lobby_set_match_caps(const VornMatchCaps* caps);
int vorn_lobby_request_start(const VornMatchCaps* caps);
int vorn_lobby_send_chat(const char* text);
int vorn_lobby_send_server_chat(const char* text);
int vorn_lobby_chat_count(void);
int vorn_lobby_chat_get(int index, VornLobbyChatLine* out);
int vorn_lobby_server_chat_count(void);
int vorn_lobby_server_chat_get(int index, VornLobbyChatLine* out);
int vorn_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);
int vorn_chat_filter_apply(char* text, size_t capacity);
int vorn_chat_filter_copy(const char* source, char* destination, size_t capacity);

#ifdef __cplusplus
}
#endif
