// The netplay host bridge: the layer between the game program and the
// launcher's netplay screens. The game configures it once; from then on the
// launcher acts only through the callback table the bridge hands out, behind
// which the bridge drives the online lobby, the two-seat LAN room of the shared
// lobby file and the same room over Direct IP with its LAN beacons, and keeps
// the account layer in step with the lobby URL.
//
// Main thread only: the launcher frame calls the table, the game glue calls
// the functions below between frames.
#pragma once
#include <stdint.h>

#include "launcher/launcher_config.h"
#include "launcher/launcher_netplay_table.h"
#include "net/lobby/recomp_netplay_mod_ops.h"
#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

// A connection type this build can run (16 bytes).
typedef struct RecompNetplaySessionVariant {
  int32_t id;
  const char* label;
} RecompNetplaySessionVariant;

// The bridge copies this whole; every text and table it points to must
// outlive the bridge.
typedef struct RecompNetplayHostConfig {
  const char* title;              // required; the lobby game name and the LAN room's game
  const char* version;            // "0.0.0" when empty
  const char* disc_fp;            // the ROM fingerprint, when non-empty
  const char* default_room_name;  // null: "Netplay Lobby" online, "LAN Lobby" for LAN
  const char* lan_lobby_file;     // null or empty: "netplay_lan_lobby.txt"
  const char* platform;           // product tag for the lobby
  const char* env_prefix;         // prefix of the lobby's environment variables
  int32_t max_players;
  int32_t slots_are_seats;
  int32_t input_player;
  // Makes a file name absolute; nonzero when out holds the path.
  int (*resolve_path)(void* user, const char* name, char* out, int capacity);
  void (*name_store)(void* user, const char* name);
  int (*name_load)(void* user, char* buffer, int capacity);  // nonzero: found
  const VornCapsCodec* caps_codec;
  void (*fill_caps)(void* user, const RecompLauncherCSettings* settings, VornMatchCaps* caps);
  void (*launch_filled)(void* user, VornMatchCaps* caps, RecompLauncherCNetplayLaunch* launch);
  const RecompNetplayModOps* mods;  // null: a build without mod support
  // Nonzero refuses automatch queueing with the text it wrote (capacity 160).
  int (*automatch_mods_enabled)(void* user, const char* ruleset_id, char* text, int capacity);
  const char* cosmetic_allow;
  // Nonzero when the rollback layer saw a state fork to report.
  int (*last_fork)(void* user, uint32_t* tick, const char** partition, uint32_t* mine, uint32_t* theirs);
  int32_t auto_ready;
  int32_t rematch_ready;
  void* user;
  const RecompNetplaySessionVariant* session_variants;
  int32_t session_variant_count;
  int32_t default_session_variant;
  int32_t max_online_slots;
  int32_t rollback_below_players;
} RecompNetplayHostConfig;

// 0, or -1 for a null configuration, an empty title or a default session
// variant that is not in the list (0 with an empty list).
int vurida_zazplay_host_init(const RecompNetplayHostConfig* config);
// The table once initialised, else null.
RecompLauncherCNetplayCallbacks* vurida_zazplay_host_callbacks(void);
void vurida_zazplay_host_shutdown(void);
void vurida_zazplay_host_disconnect(void);
void vurida_zazplay_host_leave(void);
// Reopens the room after a match: what the online set-ready answered.
int vurida_zazplay_host_prepare_rematch(void);
// The rematch, then (config non-null, enable nonzero) the launcher opens on
// the lobby list pointed at the room to resume.
void vurida_zazplay_host_begin_soft_return(RecompLauncherCConfig* config, int enable);
const char* vurida_zazplay_host_resume_endpoint(void);
int vurida_zazplay_host_in_lan(void);
// 63 characters; null stores an empty text.
void vurida_zazplay_host_set_runtime_error(const char* code);
// The self-test: role "host" or "guest" meet in the named online room and
// reach a launch without a user. 0 launched, else a negative stage code.
int vurida_zazplay_host_auto_launch(const char* role, const char* player_name, const char* room_name,
                                    int timeout_ms, RecompLauncherCNetplayLaunch* out);

#ifdef __cplusplus
}
static_assert(sizeof(RecompNetplaySessionVariant) == 16, "a session variant entry is 16 bytes");
#endif
