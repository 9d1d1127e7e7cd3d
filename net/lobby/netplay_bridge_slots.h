// The bridge's launch, mods, chat, player, account and automatch slots of the
// launcher's netplay table, and the steps and helpers behind them that the
// pump and the launch share.
//
// Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/netplay_room_slots.h"
#include "net/lobby/vorn_lobby.h"

// ---- Match values --------------------------------------------------------------


// ---- Start and launch block ----------------------------------------------------

// A slot plan: local slot (-1 not seated), slot count, slot mask, slot -> seat
// for slots 0..7 (-1 none), and a closing -1.
struct SessionSlotPlan {
  int32_t local_slot;
  int32_t slot_count;
  uint32_t slot_mask;
  int32_t slot_seat[8];
  int32_t end;
};
static_assert(sizeof(SessionSlotPlan) == 12 * 4, "a slot plan is twelve words");

// Lobby seats to session slots: seats as slots when the game asks for it,
// else packed with the host in slot 0.
void plan_session_slots(const int32_t* seats, int count, int host_seat, int local_seat, int local_is_host,
                        SessionSlotPlan* plan);
// Arms the LAN launch from the room record.
void arm_lan_launch(void);
// Logs once per session id, stores the code for slot 30, clears the lobby's launch.
void refuse_launch(uint32_t session_id, const char* code, const char* text);
// The session id a LAN room's first start draws from the wall clock and the
// tick count (never 0).
uint32_t lan_session_seed_id(uint32_t wall, uint32_t tick);
// The next LAN session id (seeded on the first start of a room, then + 1, never 0).
uint32_t next_lan_session_id(void);
// Forgets the last refused session id: for tests that start over.
void launch_reset_for_tests(void);

int cb_request_start(void* user, RecompLauncherCSettings* settings);
int cb_launch_pending(void* user);
void cb_clear_launch_pending(void* user);
int cb_fill_launch(void* user, RecompLauncherCNetplayLaunch* out);

// ---- Mods ----------------------------------------------------------------------

// A ';'-separated plan as the mod table reads it: one entry a line, ending
// with a line break (cap at least 2; 1,022 characters at most).
void mod_plan_lines(const char* plan, char* out, size_t cap);
// The download-all queue's capacity.
constexpr int kDownloadQueue = 16;
// Forgets the queue: for tests that start over.
void mods_reset_for_tests(void);
int mods_queue_length(void);

int cb_need_mods_count(void* user);
int cb_need_mods_get(void* user, int index, RecompLauncherCNetplayNeedMod* out);
int cb_need_mods_can_transfer(void* user);
void cb_mod_xfer_cancel(void* user);
int cb_mod_xfer_progress(void* user);
int cb_mod_xfer_failed(void* user, char* buffer, size_t size);
int cb_push_match_caps(void* user);
int cb_lobby_mods_count(void* user);
int cb_lobby_mods_get(void* user, int index, RecompLauncherCNetplayLobbyMod* out);
int cb_lobby_mods_missing(void* user);
int cb_lobby_mods_download(void* user);
int cb_lobby_mods_can_download(void* user);
int cb_lobby_mods_download_one(void* user, int index);
int cb_lobby_mods_progress_one(void* user, int index);

// ---- Chat, players, accounts and automatch -------------------------------------

int cb_chat_send(void* user, const char* text);
int cb_chat_count(void* user);
int cb_chat_get(void* user, int index, RecompLauncherCNetplayChatLine* out);
int cb_online_count(void* user);
int cb_online_get(void* user, int index, RecompLauncherCNetplayOnlinePlayer* out);
int cb_server_chat_send(void* user, const char* text);
int cb_server_chat_count(void* user);
int cb_server_chat_get(void* user, int index, RecompLauncherCNetplayChatLine* out);
int cb_name_rejected(void* user, const char* name);
int cb_account_available(void* user);
int cb_account_login_begin(void* user);
int cb_account_state(void* user);
const char* cb_account_handle(void* user);
const char* cb_account_username(void* user);
const char* cb_account_error(void* user);
int cb_account_sign_out(void* user);
int cb_account_set_handle(void* user, const char* handle);
int cb_chat_report(void* user, const char* const* message_ids, int count, const char* reason, const char* note);
int cb_set_blocks(void* user, const char* ids);
int cb_automatch_available(void* user);
int cb_automatch_ruleset_count(void* user);
int cb_automatch_ruleset_get(void* user, int index, RecompLauncherCNetplayRuleset* out);
int cb_automatch_queue(void* user, const char* ruleset_id);
int cb_automatch_cancel(void* user);
int cb_automatch_state(void* user);
int cb_automatch_queued_secs(void* user);
int cb_automatch_pool(void* user);
int cb_automatch_found_get(void* user, RecompLauncherCNetplayAutomatchFound* out);
int cb_automatch_accept(void* user, int accept);
const char* cb_automatch_error(void* user);
