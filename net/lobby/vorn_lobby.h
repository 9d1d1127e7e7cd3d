// The online lobby client: one process-wide connection to the lobby server (a
// WebSocket over TCP, "ws://", or over verified TLS, "wss://") carrying one JSON
// object per text frame each way, and the records through which the launcher's
// bridge and a match see the lobby: rooms, members, mod rows, the join record,
// TURN credentials and the ICE agents the lobby negotiated.
//
// Everything here runs on the main thread: the launcher's bridge pumps the
// client once per frame, the game while a match starts and runs.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct VornIceAgent;

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_LOBBY_DEFAULT_PORT 8765
#define VORN_LOBBY_MAX_MODS 16
#define VORN_LOBBY_MAX_MEMBERS 12
// How long a lobby match waits for its peers to connect; a guest whose ICE
// agent toward the host is still connecting at the launch waits as long.
#define VORN_LOBBY_ICE_CONNECT_BUDGET_MS 30000
// How long the server has to answer the upgrade, and then to send its welcome.
#define VORN_LOBBY_ANSWER_DEADLINE_MS 10000

// ---- Records ------------------------------------------------------------------

// One mod package as a room's plan, a member's offer or a refused join names it
// (576 bytes). Valid only with a non-empty id and version.
typedef struct VornModRow {
  char id[96];
  char ver[32];
  char n[64];    // display name
  char f[192];   // every file the package needs each player to select, comma-separated
  char nf[192];  // on an offer: the files the member has not selected yet
} VornModRow;

// One listed room.
typedef struct VornLobbyRoom {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[32];  // "dev" when the server sent none
  int32_t player_count;
  int32_t max_slots;
  int32_t has_password;
  char host_country[4];
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
} VornLobbyRoom;

// One player online on the server (292 bytes).
typedef struct VornLobbyOnlinePlayer {
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int32_t hosting;
  char tag[12];
  char account[40];
  char game_name[64];
} VornLobbyOnlinePlayer;

// The current room and its launch parameters (all zero outside a room).
typedef struct VornLobbyJoinInfo {
  int32_t valid;
  char lobby_id[40];
  int32_t session_id;
  int32_t local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char local_bind[64];
  char peer_endpoint[64];
  int32_t player_count;
  int32_t max_slots;
  int32_t local_spectator;
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t spectator_slot_base;
  int32_t spectator_relay_base;
  int32_t input_relay;
  int32_t transport_host;
  int32_t ice_launch;
  int32_t host_spectates;
  char last_error[64];
} VornLobbyJoinInfo;

// One member of the current room, in its seat.
typedef struct VornLobbyMember {
  int32_t slot;  // player seats 0..11, spectator seats base..base+3
  char player_id[40];
  char display_name[64];
  int32_t ready;
  int32_t spectator;
  char country[4];
  char path[8];  // the network path the server last learned for this member
  int32_t path_fresh;
} VornLobbyMember;

// One line of a chat ring (452 bytes).
typedef struct VornLobbyChatLine {
  char from_player_id[40];
  char from_account[40];
  char from[64];
  char text[256];
  char mid[40];  // the server's message id; empty for system lines
  int32_t is_self;
  int32_t system;
  int32_t seq;
} VornLobbyChatLine;

// A room's match capabilities.
typedef struct VornMatchCaps {
  int32_t valid;
  int32_t input_delay;
  int32_t input_prediction;
  int32_t force_turn;
  int32_t force_input_relay;
  int32_t relay_host;
  int32_t relay_via_ice;
  int32_t rollback;
  int32_t mod_count;
  VornModRow mod_plan[VORN_LOBBY_MAX_MODS];
  char mod_set[512];
  char cosmetic_allow[512];
  uint8_t reserved[4];
  int32_t game_ext[4];  // the game's caps codec keeps its own values here
  uint32_t session_variant;
} VornMatchCaps;

// Short-lived TURN credentials from the server; the user name and the
// credential are secrets passed only to ICE agents, never printed.
typedef struct VornLobbyTurnCredentials {
  int32_t valid;
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char user[192];
  char credential[128];
  uint32_t lifetime_s;
  int64_t received_s;
  int32_t requested;
} VornLobbyTurnCredentials;

// One seat of the host's ICE hub hand-over; the agent belongs to whoever took it.
typedef struct VornIceHubSeat {
  int32_t slot;
  char player_id[40];
  struct VornIceAgent* agent;
} VornIceHubSeat;

// ---- Connection -----------------------------------------------------------------

// Opens the connection: the URL (null or empty: vorn_lobby_default_url) is
// "ws://host[:port][/path]", "wss://host[:port][/path]" or "host[:port][/path]"
// (the port defaults to 8765, the path to "/"). Whatever was open is closed
// first. 0 when the upgrade request went out (the pump completes the
// handshake); -2 the host did not resolve (or no lobby server is set), -3 no
// address accepted a connection within 5 s, -4 the upgrade request could not
// be sent, -5 the TLS handshake or the server's certificate was refused.
int vorn_lobby_connect(const char* url);
// Closes and resets; the display name and the game identity stay.
void vorn_lobby_disconnect(void);
// Why the client itself closed the last connection, as a code the launcher
// shows: "lobby_no_answer" when the server never answered the upgrade or never
// sent its welcome (within VORN_LOBBY_ANSWER_DEADLINE_MS each); "" otherwise.
// Emptied by the next connect and by vorn_lobby_clear_last_error.
const char* vorn_lobby_close_reason(void);
// One step of all lobby work; call at least once per frame. Never waits.
void vorn_lobby_pump(void);
// 1 while a connection is open (the upgrade may still be pending).
int vorn_lobby_connected(void);
// 1 once the server accepted the upgrade and named this player.
int vorn_lobby_ready(void);
// The URL of the open connection, "" when there is none.
const char* vorn_lobby_url(void);
// The URL an empty argument of vorn_lobby_connect stands for: VORN_LOBBY_URL
// (or the configured prefix's LOBBY_URL), else the built-in lobby server; ""
// when this build has none.
const char* vorn_lobby_default_url(void);
// 63 characters; when connected and the name changed, the hello goes out again.
void vorn_lobby_set_display_name(const char* name);
const char* vorn_lobby_display_name(void);
// The id the server's welcome gave this player, "" before.
const char* vorn_lobby_player_id(void);
// The smoothed round trip to the server in ms while connected, else -1.
int vorn_lobby_server_rtt_ms(void);
// Empties the room chat ring.
void vorn_lobby_chat_clear(void);
// Tells the server whose lines not to deliver: account names separated by ';'
// (each of 1..39 characters). 0 sent, -1 without a connection.
int vorn_lobby_set_blocks(const char* accounts);

// ---- Chat, chat reports and the word filter ----------------------------------------

// Room chat (needs a room) and server chat (the players of this game on the
// server): 0 sent, -1 no text, not connected, not in a room, or too long. A
// sent line comes back from the server like everyone's.
int vorn_lobby_send_chat(const char* text);
int vorn_lobby_send_server_chat(const char* text);
// The last 64 lines of each chat, 0 the oldest: 1 and a copy, or 0.
int vorn_lobby_chat_count(void);
int vorn_lobby_chat_get(int index, VornLobbyChatLine* out);
int vorn_lobby_server_chat_count(void);
int vorn_lobby_server_chat_get(int index, VornLobbyChatLine* out);

// Where a report comes from; a null pointer stands for "".
typedef struct VornChatReportContext {
  const char* game;
  const char* game_version;
  const char* platform;
  const char* server;
  const char* lobby;
  const char* scope;
} VornChatReportContext;
// Reports up to 16 lines by their message ids: 0 sent, -1 not connected or
// no id to report.
int vorn_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);
// The "chat_report" message into buffer: its length, or 0 when there is no id
// or it does not fit.
int vorn_chat_report_build(char* buffer, size_t capacity, const char* const* mids, int count, const char* reason,
                           const char* note, const VornChatReportContext* context);

// Masks listed words in place (one '*' per character): the words masked. Text
// that is no valid UTF-8 or longer than 1,023 characters is left as it is.
// VORN_CHAT_FILTER starting with 0, n or f turns masking off.
int vorn_chat_filter_apply(char* text, size_t capacity);
int vorn_chat_filter_copy(const char* source, char* destination, size_t capacity);
int vorn_chat_filter_enabled(void);
int vorn_chat_filter_word_count(void);

// ---- JSON texts -----------------------------------------------------------------

// Escapes a text for a JSON string into dst of cap bytes (at most cap - 2
// characters; an escape pair or a UTF-8 character that does not fit ends the
// text): the characters written.
int vorn_lobby_json_escape(const char* src, char* dst, size_t cap);
// The first occurrence of a key anywhere in a server message. The string reader
// empties dst first and returns it, or null when the key has no string value;
// the others answer def when the key is missing.
const char* vorn_lobby_json_get_str(const char* json, const char* key, char* dst, size_t cap);
int vorn_lobby_json_get_int(const char* json, const char* key, int def);
int vorn_lobby_json_get_bool(const char* json, const char* key, int def);

// ---- What a match sees of the lobby ---------------------------------------------

// 1 while in a room, 1 while hosting it.
int vorn_lobby_in_lobby(void);
int vorn_lobby_is_host(void);
const VornLobbyJoinInfo* vorn_lobby_join_info(void);

// -1 when not connected; 0 otherwise (asks unless valid ones have more than 60 s left).
int vorn_lobby_request_turn_credentials(void);
// The record, expired credentials cleared first.
const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void);

// The host's seats (count, or -1); the guest's agent toward the host (or null).
int vorn_lobby_ice_take_hub(VornIceHubSeat* out, int capacity);
struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void);
const char* vorn_lobby_ice_launch_error(void);
// On a host whose accepted ICE launch a guest refused (it could not connect):
// why, naming the guest; "" otherwise. The match then ends at once, and both
// sides show the code "ice_not_connected". Cleared by the next launch, by
// leaving the room and by a disconnect.
const char* vorn_lobby_launch_refusal(void);
// Destroys the agents held for a match and clears the hand-over (its error
// text stays).
void vorn_lobby_ice_discard(void);
// 1 and a copy of the join info when a launch is ready for the launcher, else 0.
int vorn_lobby_try_fill_launch(VornLobbyJoinInfo* out);

// Relay preferences (both 1 at start): store 0 or 1 and return it.
int vorn_lobby_set_relay_host_pref(int flag);
int vorn_lobby_set_relay_via_ice(int flag);
int vorn_lobby_relay_host_pref(void);
int vorn_lobby_relay_via_ice(void);
// The host relay driver's and the host ICE checker's status: 1 when they are
// active (their role is set), 0 otherwise or for a null destination.
struct VornHostRelayStatus;
struct VornHostIceStatus;
int vorn_lobby_host_relay_status(struct VornHostRelayStatus* out);
void vorn_lobby_host_relay_release_port(void);
int vorn_lobby_host_ice_status(struct VornHostIceStatus* out);

// A signal to one member (empty target: the whole room): -1 unless connected
// and in a room.
int vorn_lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text);
// A session's ICE signal to the whole room.
int vorn_lobby_send_signal(int type, int flag, const char* text);
// 1 and the oldest queued signal for the game (text cut to capacity - 1), or 0.
int vorn_lobby_poll_signal(int* type, int* flag, char* text, int capacity);

// ---- Mod package transfer between members ----------------------------------------

// Packs an installed package: 1 and a blob (released with the free hook), its
// length and its SHA-256 in hex (65 bytes), else 0 and why (192 bytes).
typedef int (*VornLobbyModExportFn)(const char* mod_id, const char* version, void** blob, uint32_t* length,
                                    char* sha256_hex, char* error, void* context);
typedef void (*VornLobbyModFreeFn)(void* blob);
// Checks the blob against the SHA-256 and installs it, but only when it is the
// package asked for (want_id and want_version; any other is refused before an
// installed package is touched): 1 with its id (96) and version (32), else 0
// and why (192).
typedef int (*VornLobbyModInstallFn)(const void* blob, uint32_t length, const char* sha256_hex,
                                     const char* want_id, const char* want_version, char* mod_id, char* version,
                                     char* error, void* context);
void vorn_lobby_set_mod_transfer_hooks(VornLobbyModExportFn export_fn, VornLobbyModFreeFn free_fn,
                                       VornLobbyModInstallFn install_fn, void* context);
// Asks the room's host for a package: 0 asked, -1 refused, -2 one is in flight.
int vorn_lobby_mod_request(const char* mod_id, const char* version);
void vorn_lobby_mod_cancel(void);
// In flight: 0..100; otherwise -2 after a failure, else -1.
int vorn_lobby_mod_progress(void);
// 1 and the last failure text, or 0.
int vorn_lobby_mod_failed(char* out, int capacity);
// The package in transfer, "" when none.
const char* vorn_lobby_mod_in_flight(void);
// 0 with the refusal text when a package of that length may not go over the
// path ("relay" and above 5 MiB), else 1.
int vorn_lobby_mod_relay_size_allows(const char* path, uint64_t length, const char* mod_name, char* out,
                                     int capacity);

// ---- The room: members, seats, latency, readiness and start ---------------------

// What the match found when two machines' digests first differed.
typedef struct VornDesyncReport {
  uint32_t tick;
  const char* partition;  // the part of the machine state that differed; null: "?"
  uint32_t mine;
  uint32_t theirs;
  int32_t is_host;
  const char* mod_exempt;  // mods left out of the comparison, ';'-separated; null: none
} VornDesyncReport;

// The room host's player id ("" outside a room) and the room's caps.
const char* vorn_lobby_host_player_id(void);
const VornMatchCaps* vorn_lobby_match_caps(void);
// The mods a refused join named ("need_mods"): rows, and whether the host may send them.
int vorn_lobby_need_mods_count(void);
const VornModRow* vorn_lobby_need_mods_get(int index);
int vorn_lobby_need_mods_can_transfer(void);
// 1 and a copy of member row i, or 0.
int vorn_lobby_member_count(void);
int vorn_lobby_member_get(int index, VornLobbyMember* out);
// The round trip shown for a seat, -1 when none was measured (the own seat
// never has one; a guest shows its own round trip in the host's seat).
int vorn_lobby_member_latency_ms(int seat);
int vorn_lobby_member_is_host(const VornLobbyMember* member);
int vorn_lobby_local_ready(void);
// 1 only with more than one player and the server saying all are ready.
int vorn_lobby_all_ready(void);
int vorn_lobby_allow_spectators_pref(void);
int vorn_lobby_set_allow_spectators(int allow);
int vorn_lobby_allow_spectators(void);
int vorn_lobby_max_spectators(void);
int vorn_lobby_spectator_count(void);
int vorn_lobby_local_is_spectator(void);
// Spectator seat i (0..3), else -1; a local spectator's slot on the server
// relay, else -1.
int vorn_lobby_spectator_slot(int index);
int vorn_lobby_local_wire_slot(void);
// 1 with the asker's name (cut to capacity) and seat while a swap is asked of
// this player; either output may be null.
int vorn_lobby_seat_swap_incoming(char* name, int capacity, int* seat);
// 0 none, 1 requested, 2 accepted, -1 declined.
int vorn_lobby_seat_swap_outgoing(void);
int vorn_lobby_launch_pending(void);
// Host: replaces and publishes the room's caps. 0 sent, -1 refused.
int vorn_lobby_set_match_caps(const VornMatchCaps* caps);
// 0 sent, -1 refused (no room, bad seat, a swap request still unanswered).
int vorn_lobby_seat_move_self(int seat);
int vorn_lobby_seat_swap_request(int seat);
int vorn_lobby_seat_swap_respond(int accept);
// An answered outgoing swap back to 0 (a waiting one stays).
void vorn_lobby_seat_swap_clear(void);
void vorn_lobby_clear_launch_pending(void);
void vorn_lobby_clear_last_error(void);
// 0 sent, -1 without a report or a connection.
int vorn_lobby_report_desync(const VornDesyncReport* report);

// Who blocks a start: the count, with the first member's name (and the first
// lacking mod as "id@version", or the first unselected file as "id/file").
int vorn_lobby_match_blocked_by_unready(char* name, int capacity);
int vorn_lobby_match_blocked_by_mods(char* name, int name_capacity, char* mod, int mod_capacity);
int vorn_lobby_match_blocked_by_files(char* name, int name_capacity, char* file, int file_capacity);
// The plan mods this player's own offer lacks.
int vorn_lobby_local_missing_mods(void);
// Member row i's lacking mods and unselected files ("id/file;..." in text): 1
// when filled, 0 outside a room, for a bad row or without a plan.
int vorn_lobby_member_mod_readiness(int index, int* mods, int* files, char* text, int capacity);
// Announces readiness with the mod offer: 0, or -1 outside a room.
int vorn_lobby_set_ready(int ready);
// Without a bootable game image this player announces not ready, whatever it asks.
void vorn_lobby_set_launch_blocked(int blocked);
int vorn_lobby_launch_blocked(void);
// Host: 0 when start was sent; -1 refused, with the code in the join info's
// last_error when a member blocks it.
int vorn_lobby_request_start(const VornMatchCaps* caps);

// ---- Game identity, configuration and the room list -------------------------------

// What the embedding program tells the client once: its game, limits on room
// size and the prefix of its own environment variables.
typedef struct VornLobbyConfig {
  const char* game_name;     // may be null
  const char* game_version;  // may be null
  const char* product;       // the product tag sent with chat reports
  int32_t max_slots;         // 0 or less: 4; 1..2: 2; 8 and more: 8
  int32_t automatch_slots;   // below 3: 2
  const char* env_prefix;    // e.g. "SNES_NET_"; may be empty
} VornLobbyConfig;

// The game's own match-caps members: write appends members each starting with
// ',' and answers the characters written; parse reads them back from a caps
// object.
typedef struct VornCapsCodec {
  int (*write)(void* user, const VornMatchCaps* caps, char* out, size_t capacity);
  void (*parse)(void* user, const char* object_text, VornMatchCaps* caps);
  void* user;
} VornCapsCodec;

// Null does nothing.
void vorn_lobby_configure(const VornLobbyConfig* config);
// The name (63 characters) and version (31; "dev" when none); VORN_LOBBY_GAME_VERSION
// (or the prefix's GAME_VERSION) replaces the version, with a warning line.
void vorn_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* vorn_lobby_game_version(void);
// 1 when rooms of another version are hidden: no override is set and the
// version holds no '+'.
int vorn_lobby_version_filter_strict(void);
// Copies the codec; null clears it.
void vorn_lobby_set_caps_codec(const VornCapsCodec* codec);

// Asks the server for the room list (the next pump also pings it again) and
// arms the list probes for the answer.
void vorn_lobby_request_list(void);
int vorn_lobby_list_count(void);
// 1 and a copy of the row, or 0 for a bad index or a null destination.
int vorn_lobby_list_get(int index, VornLobbyRoom* out);
int vorn_lobby_online_count(void);
int vorn_lobby_online_get(int index, VornLobbyOnlinePlayer* out);
// The room host's round trip to the server plus ours, or -1 when either is unknown.
int vorn_lobby_list_latency_estimate_ms(int index);
// The probed round trip when one finished (*probed = 1), else the estimate.
int vorn_lobby_list_latency_ms(int index, int* probed);

// ---- Rooms ------------------------------------------------------------------------

// Fills up to capacity (16) rows with the installed mods; a negative answer counts as 0.
typedef int (*VornModOfferSupplierFn)(VornModRow* rows, int capacity, void* context);

// 0 sent; -1 not connected or the message would be too long.
int vorn_lobby_create(const char* room_name, const char* game_name, const char* game_version,
                      const char* password, const char* host_bind, const VornMatchCaps* caps, int max_slots);
// 0 sent; -1 no lobby id, not connected, the mod offer too large ("mod_offer_too_large")
// or the message too long ("join_too_large"), with the code in the join info's last_error.
int vorn_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
void vorn_lobby_leave(void);
// Host only: 0 sent, -1 refused.
int vorn_lobby_kick(int seat);
int vorn_lobby_move(int from_seat, int to_seat);
// Player seats 0..11 and the four spectator slots from the base.
int vorn_lobby_seat_valid(int seat);
int vorn_lobby_spectator_slot_base(void);
void vorn_lobby_set_mod_offer_supplier(VornModOfferSupplierFn fn, void* context);

// ---- Automatch ----------------------------------------------------------------------

typedef struct VornAutomatchRuleset {
  char id[48];
  char label[64];
  char caps_summary[96];
  VornMatchCaps caps;
  char game_version[32];
} VornAutomatchRuleset;

typedef struct VornAutomatchFound {
  char opponent[64];
  char opponent_country[8];
  char ruleset_id[48];
  char label[64];
  int32_t est_rtt_ms;
  int32_t answer_secs;  // as sent; the getter gives the seconds left
} VornAutomatchFound;

enum {
  VORN_AUTOMATCH_IDLE = 0,
  VORN_AUTOMATCH_QUEUED = 1,
  VORN_AUTOMATCH_FOUND = 2,
  VORN_AUTOMATCH_ACCEPTED = 3,
  VORN_AUTOMATCH_FAILED = 4,
};

// The ROM's SHA-256: exactly 64 hex digits (stored lower case); anything else
// empties it.
void vorn_lobby_set_disc_fp(const char* text);
const char* vorn_lobby_disc_fp(void);
// -1 without a game name; 0 otherwise (nothing sent while a request is outstanding).
int vorn_lobby_automatch_request_rulesets(void);
int vorn_lobby_automatch_available(void);
int vorn_lobby_automatch_ruleset_count(void);
int vorn_lobby_automatch_ruleset_get(int index, VornAutomatchRuleset* out);
// ruleset_id empty: the first ruleset. exempt: mod ids separated by ';' or line
// feeds. 0 sent, -1 refused or failed.
int vorn_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exempt);
int vorn_lobby_automatch_cancel(void);
int vorn_lobby_automatch_accept(int accept);
int vorn_lobby_automatch_state(void);
int vorn_lobby_automatch_queued_secs(void);
int vorn_lobby_automatch_pool(void);
const char* vorn_lobby_automatch_error(void);
// 1 when the current room was formed by automatch.
int vorn_lobby_automatch_room(void);
// In state 2: 1 and the offer, its answer_secs the whole seconds left (0 when passed).
int vorn_lobby_automatch_found_get(VornAutomatchFound* out);
// Ends automatch here with the text (null or empty: "automatch failed").
void vorn_lobby_automatch_refuse_local(const char* text);

#ifdef __cplusplus
}
#endif
