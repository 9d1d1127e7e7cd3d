// Inside the netplay host bridge: its state (the configuration copy, the LAN
// role and transports, the local preferences and error text), the steps the
// pump and the table share, and the clock they run on.
//
// Main thread only; nothing here takes a lock.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vorn_lan_beacon.h"
#include "net/lobby/vorn_lan_direct.h"
#include "net/lobby/vorn_lan_lobby.h"
#include "net/lobby/vurida_zazplay_host.h"

constexpr int kLanChatLines = 64;
constexpr uint32_t kRejoinTimeoutMs = 30000;
constexpr uint64_t kReopenRetryMs = 500;

extern RecompNetplayHostConfig g_h;
extern uint8_t g_inited;
extern int32_t g_session_variant;
extern const RecompNetplayModOps* g_mods;
extern uint8_t g_hosting_lan, g_joined_lan, g_joined_direct;
extern VornLanRoom g_lan_room;
extern RecompLauncherCNetplayLaunch g_lan_launch;
extern char g_direct_peer_endpoint[64];
extern char g_direct_password[64];
extern char g_direct_bind[64];
extern uint8_t g_direct_rejoin;
extern uint64_t g_direct_rejoin_deadline_ms;
extern uint8_t g_direct_reopen;
extern uint64_t g_direct_reopen_next_ms;
extern int32_t g_lan_session_last;
extern char g_lobby_url[256];
extern char g_resume_endpoint[64];
extern char g_runtime_error[64];
extern char g_external_ip[16];
extern int32_t g_local_address_count;
extern int32_t g_lobby_input_delay, g_lobby_rollback, g_lobby_input_prediction, g_lobby_force_turn,
    g_lobby_force_input_relay, g_lobby_max_slots;
extern VornLanDirectHost* g_direct_host;
extern VornLanDirectGuest* g_direct_guest;
extern VornLanBeacon* g_beacon_pub;
extern VornLanBeacon* g_beacon_listen;
extern VornLanBeaconRoom g_beacon_last;
extern uint8_t g_lan_start_seen;
extern int32_t g_lan_guest_rtt_ms;
extern int32_t g_lan_swap_incoming, g_lan_swap_outgoing;
extern VornLobbyChatLine g_lan_chat[kLanChatLines];
extern int32_t g_lan_chat_head, g_lan_chat_count, g_lan_chat_seq;
extern int32_t g_list_scope;
extern char g_published_set[1024];
extern char g_adopted_set[512];

extern const RecompLauncherCNetplayCallbacks g_callbacks;

// The tick count every bridge timer runs on: the netplay monotonic clock.
uint64_t bridge_now_ms(void);

// The shared LAN lobby file's path, resolved once.
const char* lan_path(void);
// Forgets the resolved path (it is kept for the process): for tests that start over.
void bridge_lan_path_reset_for_tests(void);
// The title, or "Game" where one is needed and it is empty; the version, or "0.0.0".
const char* bridge_title(void);
const char* bridge_version(void);
// The online slot cap: 2..8.
int bridge_online_cap(void);
// Closes the Direct IP host and guest and the beacon publisher and forgets
// what they said.
void reset_lan_transports(void);
void clear_lan_chat(void);
// Leaves the LAN room without touching the online one.
void drop_lan_room(void);
int publish_lan_room(void);
void direct_reopen_step(void);
void direct_rejoin_step(void);
// The lobby client's mod-offer supplier.
int mod_offer_rows(VornModRow* rows, int n, void* context);
// Adds one line to the LAN chat ring (the oldest goes when it is full),
// through the word filter; own when the sender is the local display name.
void lan_chat_push(const char* from_id, const char* from_name, const char* text);

// Steps the pump runs that the room, mods and seats of the table own.
void dl_queue_step(void);
void mod_set_sync_step(void);
void sync_lan_joiner(void);

// The pump's own steps, in its order of work.
void vurida_zazplay_account_sync(void);
void desync_report_step(void);
void beacon_listen_step(void);
void beacon_publish_step(void);
void reannounce_offer_on_change(void);
// Forgets the once-per-process marks of the pump (the listener tried, the
// logged failures, the account URL): for tests that start over.
void bridge_pump_reset_for_tests(void);

int cb_pump(void* user);
