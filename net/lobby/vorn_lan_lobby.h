// The shared LAN lobby file: a LAN room published as a 16-line text file, so
// that two copies of the program on one machine (or sharing a folder) can
// meet. The host writes the room, a guest reads it and takes the free seat by
// rewriting the file, and the host reads the change back. Paths are taken as
// given; there is no locking (the last writer wins), but every write replaces
// the file whole, so a reader never sees a half-written one.
//
// Results: 0; -1 path, file or input/output failure; -2 seat taken; -3 wrong
// password; -4 not a lobby file of a known version, no endpoint, or another
// game or version.
#pragma once
#include "net/lobby/vorn_lan_direct.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_LAN_LOBBY_FILE_NAME "netplay_lan_lobby.txt"

// Writes a normalised copy of the room (version 3). -4 for a null room or an
// empty game name, game version or host endpoint.
int vorn_lan_lobby_publish(const char* path, const VornLanRoom* room);
// Reads a version 1, 2 or 3 file. A non-empty filter must equal the file's
// game name (or version) exactly.
int vorn_lan_lobby_read(const char* path, const char* game_filter, const char* version_filter, VornLanRoom* out);
// Takes the guest seat: the password must match (null counts as empty) and
// the seat be free; the guest name becomes the player name ("Player" when
// empty), started is cleared and the file rewritten. out may be null.
int vorn_lan_lobby_join(const char* path, const char* game_filter, const char* version_filter, const char* password,
                        const char* player_name, VornLanRoom* out);
// Frees the guest seat and clears started; with remove set, deletes the file.
int vorn_lan_lobby_leave(const char* path, int remove);
int vorn_lan_lobby_kick(const char* path);
int vorn_lan_lobby_set_started(const char* path, int started);
// Host seat 1 when the slot is 1, else 0; started is cleared.
int vorn_lan_lobby_set_host_slot(const char* path, int host_slot);

#ifdef __cplusplus
}
#endif
