// PLACEHOLDER declarations until the lobby's chat lands:
// the calls the bridge's launch, mods and chat slots make into them, with the
// names and signatures those parts give them. placeholder_room_calls.cpp does
// the least for each from what the client record already holds.
#pragma once
#include <stddef.h>

#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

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
