// PLACEHOLDER declarations until the lobby's game identity and rooms, its relay
// preferences and mod transfer hooks, its room state and its readiness land:
// the calls the netplay bridge makes into them, with the names and signatures
// those parts give them. placeholder_lobby_calls.cpp does the least for each.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the embedding program tells the client once.
typedef struct VornLobbyConfig {
  const char* game_name;     // may be null
  const char* game_version;  // may be null
  const char* product;       // the product tag sent with chat reports
  int32_t max_slots;         // 0 or less: 4; 1..2: 2; 8 and more: 8
  int32_t automatch_slots;   // below 3: 2
  const char* env_prefix;    // e.g. "SNES_NET_"; may be empty
} VornLobbyConfig;

// The game's own match-caps members.
typedef struct VornCapsCodec {
  int (*write)(void* user, const VornMatchCaps* caps, char* out, size_t capacity);
  void (*parse)(void* user, const char* object_text, VornMatchCaps* caps);
  void* user;
} VornCapsCodec;

void vorn_lobby_configure(const VornLobbyConfig* config);
void vorn_lobby_set_game_identity(const char* game_name, const char* game_version);
void vorn_lobby_set_caps_codec(const VornCapsCodec* codec);
// The ROM fingerprint (the game program's stand-ins keep it until the room
// list lands).
void vorn_lobby_set_disc_fp(const char* text);
const char* vorn_lobby_disc_fp(void);

// Fills up to capacity (16) rows with the installed mods.
typedef int (*VornModOfferSupplierFn)(VornModRow* rows, int capacity, void* context);
void vorn_lobby_set_mod_offer_supplier(VornModOfferSupplierFn fn, void* context);
void vorn_lobby_leave(void);

int vorn_lobby_set_relay_host_pref(int flag);
int vorn_lobby_set_relay_via_ice(int flag);
int vorn_lobby_relay_host_pref(void);
int vorn_lobby_relay_via_ice(void);

typedef int (*VornLobbyModExportFn)(const char* mod_id, const char* version, void** blob, uint32_t* length,
                                    char* sha256_hex, char* error, void* context);
typedef void (*VornLobbyModFreeFn)(void* blob);
typedef int (*VornLobbyModInstallFn)(const void* blob, uint32_t length, const char* sha256_hex, char* mod_id,
                                     char* version, char* error, void* context);
void vorn_lobby_set_mod_transfer_hooks(VornLobbyModExportFn export_fn, VornLobbyModFreeFn free_fn,
                                       VornLobbyModInstallFn install_fn, void* context);

// A state fork the rollback layer saw, as the server records it.
typedef struct VornDesyncReport {
  uint32_t tick;
  const char* partition;  // null: "?"
  uint32_t mine;
  uint32_t theirs;
  int32_t is_host;
  const char* mod_exempt;  // ';'-separated; null: empty
} VornDesyncReport;
int vorn_lobby_report_desync(const VornDesyncReport* report);
void vorn_lobby_clear_last_error(void);
void vorn_lobby_clear_launch_pending(void);
int vorn_lobby_launch_pending(void);
int vorn_lobby_local_ready(void);
int vorn_lobby_all_ready(void);
int vorn_lobby_local_is_spectator(void);
int vorn_lobby_member_count(void);
int vorn_lobby_set_ready(int ready);

#ifdef __cplusplus
}
#endif
