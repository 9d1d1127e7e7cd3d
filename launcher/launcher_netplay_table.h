// The launcher's netplay callback table, the rows its slots fill and the
// accepted-match record: the one definition shared by the launcher's netplay
// screens (which call the table), the netplay bridge (which implements it as
// `g_callbacks`) and the game program (which hands it over in
// RecompLauncherCConfig.netplay).
//
// Conventions of every slot:
// - Slot 0 is the user pointer; every function slot receives it first.
// - Any slot may be NULL; the launcher tests each before calling it and falls
//   back to the feature's default.
// - Texts returned stay valid until the next call into the table.
// - Rows are zero-filled by the caller (and again by the bridge); texts are cut
//   to their field widths and always terminated.
// - Main thread only: the launcher calls every slot from its frame loop.
#pragma once
#include "launcher/launcher_c_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompLauncherCSettings RecompLauncherCSettings;

// The accepted match, 248 bytes, little-endian, copied byte for byte between
// the bridge, the launcher (into RecompLauncherCSettings.launch_block) and the
// game. The launcher reads only valid, local_slot and session_id; the other
// fields are what the game needs to open the session.
typedef struct RecompLauncherCNetplayLaunch {
  int32_t valid;              // +0: non-zero (1) = a filled, pending launch
  int32_t local_slot;         // +4: this peer's session slot
  int32_t input_player;       // +8
  char local_bind[64];        // +12
  char peer_endpoint[64];     // +76: empty for a LAN host
  uint32_t session_id;        // +140
  int32_t input_delay;        // +144: 2..20 frames
  int32_t input_prediction;   // +148: 0, or 2..16
  int32_t slot_count;         // +152
  int32_t player_count;       // +156
  uint32_t slot_mask;         // +160: bit n = session slot n in use
  int32_t server_input_relay; // +164: the inputs pass through the lobby server
  int32_t force_turn;         // +168
  int32_t rollback;           // +172
  int32_t reserved_176;       // +176: 0
  int32_t spectator;          // +180: this peer watches
  int32_t spectator_relay_slot;  // +184: wire slot on the server relay
  int32_t reserved_188;       // +188: 0
  int32_t host_spectates;     // +192
  int32_t slot_plan_valid;    // +196: 1
  int32_t slot_seat[8];       // +200: session slot -> lobby seat, -1 none
  int32_t slot_seat_end;      // +232: always -1
  int32_t session_variant;    // +236
  int32_t transport_host;     // +240: the launch named transport "host"
  int32_t ice_launch;         // +244: the match takes over the lobby's ICE agents
} RecompLauncherCNetplayLaunch;

// Lobby-list row (slot 10).
typedef struct RecompLauncherCNetplayRoom {
  char id[40];            // passed back to cb_join; "lan:" + host:port for a local room
  char name[64];          // local rooms "LAN - %s"
  char game_name[64];
  char game_version[32];
  int32_t players;
  int32_t max_slots;
  int32_t locked;         // a password is needed
  int32_t latency_ms;     // negative: unknown
  int32_t link_cable;     // a two-console link room (0 from this bridge)
  char country[4];
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectators;
  int32_t latency_estimated;  // the latency is approximate
} RecompLauncherCNetplayRoom;

// Room member row (slot 19).
typedef struct RecompLauncherCNetplayMember {
  int32_t slot;          // wire slot (seat)
  char name[64];
  char account[40];      // left empty by this bridge
  int32_t ready;
  int32_t host;          // this member hosts the room
  int32_t latency_ms;    // -1 unknown
  int32_t local;         // this member is this peer
  int32_t bios_known;    // the next three are left 0 by this bridge
  int32_t has_scph_dump;
  int32_t uses_openbios;
  int32_t spectator;
  int32_t memcard_capable;  // the next three are left 0 by this bridge
  int32_t memcard_present;
  int32_t memcard_offered;
  char country[4];
  int32_t mods_known;     // the next two were computed
  int32_t mods_missing;   // plan mods this member did not offer
  int32_t files_missing;  // plan files this member lacks
  char files[256];        // notes naming the missing files
} RecompLauncherCNetplayMember;

// Local interface address (slot 28).
typedef struct RecompLauncherCNetplayLocalAddress {
  char address[64];
  char label[64];  // interface name
} RecompLauncherCNetplayLocalAddress;

// A package the joined room needs that this build lacks (slot 47). The row is
// 200 bytes; its named fields fill 192 and the rest stays zero.
typedef struct RecompLauncherCNetplayNeedMod {
  char id[96];
  char version[32];
  char name[64];  // display name
  uint8_t reserved[8];
} RecompLauncherCNetplayNeedMod;

// One mod of the room's plan (slot 58), 684 bytes.
typedef struct RecompLauncherCNetplayLobbyMod {
  char id[96];
  char version[32];      // the version the host runs
  char name[64];
  int32_t installed;     // this peer has the package
  char note[96];         // "not installed", "host runs %s; you have another version", ...
  int32_t built_in;      // left 0 by this bridge
  uint8_t reserved[4];   // zero; keeps host_files at +300 where the bridge writes it
  char host_files[192];  // newline-separated file notes of the host's plan
  char detail[192];
} RecompLauncherCNetplayLobbyMod;

// Room or server chat line (slots 82, 88).
typedef struct RecompLauncherCNetplayChatLine {
  char name[64];
  char message_id[40];  // empty for system and LAN lines
  char player_id[40];   // sender's account id, empty when not signed in
  char text[256];
  int32_t own;
  int32_t system;
  int32_t sequence;     // number of the line in its ring (1 = first ever)
} RecompLauncherCNetplayChatLine;

// Player online for this game (slot 85).
typedef struct RecompLauncherCNetplayOnlinePlayer {
  char display_name[64];
  char player_id[40];
  char country[4];
  char lobby_name[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t is_self;
} RecompLauncherCNetplayOnlinePlayer;

// Automatch ruleset (slot 103).
typedef struct RecompLauncherCNetplayRuleset {
  char id[48];
  char label[64];
  char description[128];
  char release[48];  // game version
  int32_t players;   // room size (2)
} RecompLauncherCNetplayRuleset;

// Automatch offer (slot 109).
typedef struct RecompLauncherCNetplayAutomatchFound {
  char opponent[64];
  char opponent_handle[64];  // left empty by this bridge
  char country[4];
  char ruleset_label[64];
  int32_t est_rtt_ms;   // -1 unknown
  int32_t answer_secs;  // seconds left to answer
} RecompLauncherCNetplayAutomatchFound;

// Capacity of the bind endpoint buffer the launcher passes to cb_create; the
// bridge writes at most 64 bytes of it.
enum { RECOMP_NETPLAY_CREATE_BIND_CAP = 96, RECOMP_NETPLAY_LAUNCH_RECORD_ERROR_CAP = 512 };

// The callback table: 125 pointer-sized slots in this order. Results are 0/1
// flags, or 0 = done and negative = refused, unless a slot says otherwise.
typedef struct RecompLauncherCNetplayCallbacks {
  void* user;                                                        // 0
  const char* (*cb_default_url)(void* user);                         // 1
  void (*cb_set_url)(void* user, const char* url);                   // 2
  int (*cb_connect)(void* user);                                     // 3: 0 started, -1 failed
  int (*cb_connected)(void* user);                                   // 4
  int (*cb_pump)(void* user);                                        // 5: once per frame; result ignored
  void (*cb_set_player_name)(void* user, const char* name);          // 6
  const char* (*cb_player_name)(void* user);                         // 7
  void (*cb_request_list)(void* user);                               // 8
  int (*cb_list_count)(void* user);                                  // 9
  int (*cb_list_get)(void* user, int index, RecompLauncherCNetplayRoom* out);  // 10
  int (*cb_local_ip)(void* user, char* buffer, size_t size);         // 11
  int (*cb_external_ip)(void* user, char* buffer, size_t size);      // 12
  // 13: bind is in/out, RECOMP_NETPLAY_CREATE_BIND_CAP bytes.
  int (*cb_create)(void* user, const char* name, char* bind, const char* password, RecompLauncherCSettings* settings,
                   int lan, int max_slots);
  // 14: 0 joined; -2 password refused, -3 no LAN room answered, -1 other failures.
  int (*cb_join)(void* user, const char* room_id, const char* password, char* bind);
  void (*cb_leave)(void* user);                                      // 15
  int (*cb_in_lobby)(void* user);                                    // 16
  int (*cb_is_host)(void* user);                                     // 17
  int (*cb_member_count)(void* user);                                // 18
  int (*cb_member_get)(void* user, int index, RecompLauncherCNetplayMember* out);  // 19
  int (*cb_move_member)(void* user, int from_slot, int to_slot);     // 20
  int (*cb_local_ready)(void* user);                                 // 21
  int (*cb_all_ready)(void* user);                                   // 22
  int (*cb_set_ready)(void* user, int ready);                        // 23
  int (*cb_request_start)(void* user, RecompLauncherCSettings* settings);  // 24
  int (*cb_launch_pending)(void* user);                              // 25
  void (*cb_clear_launch_pending)(void* user);                       // 26
  // 27: non-zero with out->valid set when a launch was settled into the zeroed block.
  int (*cb_fill_launch)(void* user, RecompLauncherCNetplayLaunch* out);
  int (*cb_local_address_get)(void* user, int index, RecompLauncherCNetplayLocalAddress* out);  // 28
  int (*cb_kick_member)(void* user, int slot);                       // 29
  const char* (*cb_last_error)(void* user);                          // 30
  void (*cb_clear_last_error)(void* user);                           // 31
  int (*cb_input_delay_get)(void* user);                             // 32: 2..20 frames
  int (*cb_input_delay_set)(void* user, int frames);                 // 33
  int (*cb_force_input_relay_get)(void* user);                       // 34
  int (*cb_force_input_relay_set)(void* user, int on);               // 35
  int (*cb_lobby_max_slots)(void* user);                             // 36
  int (*cb_force_turn_get)(void* user);                              // 37
  int (*cb_force_turn_set)(void* user, int on);                      // 38
  int (*cb_rollback_get)(void* user);                                // 39
  int (*cb_rollback_set)(void* user, int on);                        // 40
  int (*cb_input_prediction_get)(void* user);                        // 41: 0 or 2..16
  int (*cb_input_prediction_set)(void* user, int frames);            // 42
  int (*cb_multitap_analog_get)(void* user);                         // 43
  void (*cb_multitap_analog_set)(void* user, int on);                // 44
  int (*cb_connecting)(void* user);                                  // 45
  int (*cb_need_mods_count)(void* user);                             // 46
  int (*cb_need_mods_get)(void* user, int index, RecompLauncherCNetplayNeedMod* out);  // 47
  int (*cb_need_mods_can_transfer)(void* user);                      // 48
  void* reserved_49;                                                 // 49: never called
  void (*cb_mod_xfer_cancel)(void* user);                            // 50
  int (*cb_mod_xfer_progress)(void* user);                           // 51: percent; >99 or <0 none running
  int (*cb_mod_xfer_failed)(void* user, char* buffer, size_t size);  // 52
  int (*cb_link_room_available)(void* user);                         // 53
  int (*cb_link_room_kind)(void* user);                              // 54: 1 link room, 0 standard
  void (*cb_link_room_kind_set)(void* user, int kind);               // 55
  int (*cb_push_match_caps)(void* user);                             // 56
  int (*cb_lobby_mods_count)(void* user);                            // 57
  int (*cb_lobby_mods_get)(void* user, int index, RecompLauncherCNetplayLobbyMod* out);  // 58
  int (*cb_lobby_mods_missing)(void* user);                          // 59
  int (*cb_lobby_mods_download)(void* user);                         // 60
  int (*cb_lobby_mods_can_download)(void* user);                     // 61
  int (*cb_lobby_mods_download_one)(void* user, int index);          // 62
  int (*cb_lobby_mods_progress_one)(void* user, int index);          // 63
  int (*cb_seat_move_self)(void* user, int to_slot);                 // 64
  int (*cb_seat_swap_request)(void* user, int target_slot);          // 65
  int (*cb_seat_swap_incoming)(void* user, char* name, size_t size, int* slot);  // 66
  int (*cb_seat_swap_respond)(void* user, int accept);               // 67
  int (*cb_seat_swap_outgoing)(void* user);                          // 68: 1 waiting, 2 accepted, -1 refused, 0 none
  void (*cb_seat_swap_clear)(void* user);                            // 69
  int (*cb_allow_spectators_get)(void* user);                        // 70
  int (*cb_allow_spectators_set)(void* user, int allow);             // 71
  int (*cb_lobby_allow_spectators)(void* user);                      // 72
  int (*cb_lobby_max_spectators)(void* user);                        // 73
  int (*cb_lobby_spectator_count)(void* user);                       // 74
  int (*cb_local_is_spectator)(void* user);                          // 75
  int (*cb_spectator_slot)(void* user, int index);                   // 76
  void (*cb_memcard_offer_set)(void* user, int have_card, int offer);  // 77: offer -1 keep, 0 withdraw, 1 offer
  int (*cb_memcard_guests_allowed)(void* user);                      // 78
  void (*cb_memcard_guests_allow_set)(void* user, int allow);        // 79
  int (*cb_chat_send)(void* user, const char* text);                 // 80
  int (*cb_chat_count)(void* user);                                  // 81
  int (*cb_chat_get)(void* user, int index, RecompLauncherCNetplayChatLine* out);  // 82
  int (*cb_host_spectate_allowed)(void* user, int member_index);     // 83
  int (*cb_online_count)(void* user);                                // 84
  int (*cb_online_get)(void* user, int index, RecompLauncherCNetplayOnlinePlayer* out);  // 85
  int (*cb_server_chat_send)(void* user, const char* text);          // 86
  int (*cb_server_chat_count)(void* user);                           // 87
  int (*cb_server_chat_get)(void* user, int index, RecompLauncherCNetplayChatLine* out);  // 88
  int (*cb_name_rejected)(void* user, const char* name);             // 89
  int (*cb_account_available)(void* user);                           // 90
  int (*cb_account_login_begin)(void* user);                         // 91: 0 started
  int (*cb_account_state)(void* user);                               // 92: 0 none, 1 working, 2 signed in, 3 error
  const char* (*cb_account_handle)(void* user);                      // 93
  const char* (*cb_account_username)(void* user);                    // 94
  const char* (*cb_account_error)(void* user);                       // 95
  int (*cb_account_sign_out)(void* user);                            // 96
  int (*cb_account_set_handle)(void* user, const char* handle);      // 97
  int (*cb_chat_report)(void* user, const char* const* message_ids, int count, const char* reason,
                        const char* note);                           // 98
  int (*cb_set_blocks)(void* user, const char* ids);                 // 99: ';'-separated account ids
  int (*cb_list_scope_set)(void* user, int scope);                   // 100: 0 all, 1 local, 2 online
  int (*cb_automatch_available)(void* user);                         // 101
  int (*cb_automatch_ruleset_count)(void* user);                     // 102
  int (*cb_automatch_ruleset_get)(void* user, int index, RecompLauncherCNetplayRuleset* out);  // 103
  int (*cb_automatch_queue)(void* user, const char* ruleset_id);     // 104
  int (*cb_automatch_cancel)(void* user);                            // 105
  int (*cb_automatch_state)(void* user);                             // 106: 0 none, 1 queued, 2 offered, 3 accepted
  int (*cb_automatch_queued_secs)(void* user);                       // 107
  int (*cb_automatch_pool)(void* user);                              // 108
  int (*cb_automatch_found_get)(void* user, RecompLauncherCNetplayAutomatchFound* out);  // 109
  int (*cb_automatch_accept)(void* user, int accept);                // 110
  const char* (*cb_automatch_error)(void* user);                     // 111
  int (*cb_session_variant_count)(void* user);                       // 112
  const char* (*cb_session_variant_label)(void* user, int index, int* id);  // 113
  int (*cb_session_variant_get)(void* user);                         // 114
  int (*cb_session_variant_set)(void* user, int id);                 // 115
  int (*cb_create_max_slots)(void* user, int lan);                   // 116
  int (*cb_create_default_rollback)(void* user, int players);        // 117: -1 none configured
  // 118: the launcher's launch-record hand-off treats a non-zero result as
  // accepted; error receives the reason (RECOMP_NETPLAY_LAUNCH_RECORD_ERROR_CAP).
  int (*cb_accept_launch_record)(void* user, const char* record, char* error, int error_cap);
  int (*cb_relay_host_get)(void* user);                              // 119
  int (*cb_relay_host_set)(void* user, int on);                      // 120
  int (*cb_relay_status)(void* user, char* buffer, size_t size);     // 121
  void (*cb_local_launch_gate_set)(void* user, int open);            // 122
  int (*cb_relay_via_ice_get)(void* user);                           // 123
  int (*cb_relay_via_ice_set)(void* user, int on);                   // 124
} RecompLauncherCNetplayCallbacks;

enum { RECOMP_NETPLAY_CALLBACK_SLOTS = 125 };

#define RECOMP_NETPLAY_SLOT(field) (offsetof(RecompLauncherCNetplayCallbacks, field) / sizeof(void*))

RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayLaunch) == 248, "launch record is 248 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_LAUNCHER_ALIGNOF(RecompLauncherCNetplayLaunch) == 4, "launch record is 4-byte aligned");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, local_slot) == 4, "local slot at +4");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, session_id) == 140, "session id at +140");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, input_player) == 8, "input player at +8");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, local_bind) == 12, "local bind at +12");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, peer_endpoint) == 76, "peer endpoint at +76");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, input_delay) == 144, "input delay at +144");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, input_prediction) == 148, "input prediction at +148");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, slot_count) == 152, "slot count at +152");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, player_count) == 156, "player count at +156");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, slot_mask) == 160, "slot mask at +160");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, server_input_relay) == 164, "server input relay at +164");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, force_turn) == 168, "force turn at +168");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, rollback) == 172, "rollback at +172");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, reserved_176) == 176, "reserved 176 at +176");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, spectator) == 180, "spectator at +180");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, spectator_relay_slot) == 184, "spectator relay slot at +184");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, reserved_188) == 188, "reserved 188 at +188");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, host_spectates) == 192, "host spectates at +192");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, slot_plan_valid) == 196, "slot plan valid at +196");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, slot_seat) == 200, "slot seat at +200");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, slot_seat_end) == 232, "slot seat end at +232");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, session_variant) == 236, "session variant at +236");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, transport_host) == 240, "transport host at +240");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLaunch, ice_launch) == 244, "ice launch at +244");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayRoom) == 240, "list row is 240 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayRoom, players) == 200, "list row players at +200");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayRoom, country) == 220, "list row country at +220");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayMember) == 424, "member row is 424 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayMember, ready) == 108, "member ready at +108");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayMember, spectator) == 136, "member spectator at +136");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayMember, files) == 168, "member files at +168");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayLocalAddress) == 128, "local address is 128 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayNeedMod) == 200, "need-mod row is 200 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayLobbyMod) == 684, "lobby mod row is 684 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLobbyMod, note) == 196, "lobby mod note at +196");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLobbyMod, host_files) == 300, "host files at +300");
RECOMP_LAUNCHER_STATIC_ASSERT(offsetof(RecompLauncherCNetplayLobbyMod, detail) == 492, "detail at +492");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayChatLine) == 412, "chat line is 412 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayOnlinePlayer) == 184, "online row is 184 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayRuleset) == 292, "ruleset row is 292 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayAutomatchFound) == 204, "offer row is 204 bytes");
RECOMP_LAUNCHER_STATIC_ASSERT(sizeof(RecompLauncherCNetplayCallbacks) == RECOMP_NETPLAY_CALLBACK_SLOTS * sizeof(void*),
                              "callback table is 125 pointer slots");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_pump) == 5, "cb_pump is slot 5");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_fill_launch) == 27, "cb_fill_launch is slot 27");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_last_error) == 30, "cb_last_error is slot 30");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(reserved_49) == 49, "slot 49 is reserved");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_mod_xfer_cancel) == 50, "cb_mod_xfer_cancel is slot 50");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_spectator_slot) == 76, "cb_spectator_slot is slot 76");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_chat_send) == 80, "cb_chat_send is slot 80");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_list_scope_set) == 100, "cb_list_scope_set is slot 100");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_accept_launch_record) == 118, "launch record slot is 118");
RECOMP_LAUNCHER_STATIC_ASSERT(RECOMP_NETPLAY_SLOT(cb_relay_via_ice_set) == 124, "last slot is 124");

#ifdef __cplusplus
}
#endif
