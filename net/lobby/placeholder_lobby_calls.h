// PLACEHOLDER declarations until the lobby's game identity and rooms, its room
// state and its readiness land:
// the calls the netplay bridge makes into them, with the names and signatures
// those parts give them. placeholder_lobby_calls.cpp does the least for each.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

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
const VornMatchCaps* vorn_lobby_match_caps(void);
int vorn_lobby_set_match_caps(const VornMatchCaps* caps);
int vorn_lobby_request_start(const VornMatchCaps* caps);

#ifdef __cplusplus
}
#endif
