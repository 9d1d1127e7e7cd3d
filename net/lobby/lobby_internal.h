// Inside the lobby client: the client state g_lc and its companion statics, the
// send and receive paths, the JSON readers and writers, the message builders,
// and the steps of the pump that other parts of the client carry out.
//
// Main thread only; nothing here takes a lock.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json_fwd.hpp>

#include "net/lobby/vorn_lobby.h"
#include "net/transport/ice_agent.h"
#include "platform/utf8.h"
#include "net/transport/ice_xfer.h"
#include "net/transport/vorn_os.h"
#include "net/transport/vorn_stream.h"
#include "net/transport/vorn_ws.h"

typedef struct VornTls VornTls;
struct VornHostRelay;
struct VornHostIce;

// ---- Limits ---------------------------------------------------------------------

constexpr size_t kLobbyMaxMessage = 12287;   // the longest text ever queued
constexpr size_t kLobbyRxSize = 4096;        // receive buffer: one server frame must fit
constexpr size_t kLobbyMaxServerText = 4094; // the longest server message handed on
constexpr int kLobbyPreQueueSlots = 8;       // messages held until the upgrade
constexpr int kLobbyMaxRooms = 32;
constexpr int kLobbyMaxOnline = 64;
constexpr int kLobbyChatLines = 64;
constexpr int kLobbySignalSlots = 32;
// Of the queue of signals outside the match's own, the most one sender may hold.
constexpr int kLobbySignalShare = 8;
// The guest's latency pings still waiting for their echo (one a second, and a
// round trip counts up to 60 s).
constexpr int kLobbyPingsKept = 64;
constexpr int kLobbyConnectTimeoutMs = 5000;  // TCP connect, and the TLS handshake
constexpr uint64_t kLobbyPingForgetMs = 10000;

// ---- The client state -------------------------------------------------------------

struct LobbyChatRing {
  VornLobbyChatLine line[kLobbyChatLines];
  int32_t start;  // oldest line
  int32_t count;  // 0..64
  int32_t seq;    // running line number
};

// The mod package transfer between two members (one at a time).
struct LobbyModTransfer {
  VornIceXfer* link;
  int32_t in_flight;
  int32_t sender;    // 1 on the host that sends
  int32_t progress;  // -2 failed, -1 idle or done, 0..100
  char peer[40];
  char mod_id[96];
  char mod_ver[32];
  char expected_sha256[68];
  int32_t expected_len;
  char failure[256];
  void* out_blob;  // the packed package (host), owned until queued
  uint64_t out_len;
  char header[512];
  int32_t queued;
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_credential[128];
  VornSigHold held;  // transfer signals that came before the link
  int32_t last_link_state;
  uint64_t opened_ms;
  uint64_t connected_ms;
};

struct LobbySignal {
  int32_t type;
  int32_t flag;
  char text[2048];
  char from[40];  // the sender's player id
  uint64_t seq;   // arrival order across both queues; 0: a free entry
};

// Queued signals for the game, taken oldest first; a full queue (or a sender
// over its share) drops the sender's own oldest entry.
struct LobbySignalQueue {
  LobbySignal entries[kLobbySignalSlots];
  int32_t count;
};

struct VornLobbyClient {
  VornSocket socket;      // VORN_INVALID_SOCKET when none
  VornTls* tls;           // wss:// only
  VornByteStream stream;  // what every read and write goes through
  int32_t connected;      // from the upgrade request until disconnect
  int32_t upgraded;       // the server accepted the upgrade
  char player_id[40];
  char display_name[64];  // kept over disconnect
  char host[128];
  int32_t port;
  char path[128];
  char url[256];
  char ws_key[32];  // the Sec-WebSocket-Key this connection sent
  char upgrade[4096];
  uint64_t upgrade_len;
  uint8_t rx[kLobbyRxSize];
  uint64_t rx_fill;
  VornLobbyRoom rooms[kLobbyMaxRooms];
  int32_t room_count;
  VornLobbyOnlinePlayer online[kLobbyMaxOnline];
  int32_t online_count;
  int32_t in_room;
  int32_t is_host;
  char host_player_id[40];
  char local_bind[64];
  char game_name[64];     // kept over disconnect
  char game_version[32];  // kept over disconnect; "dev" when empty
  VornLobbyJoinInfo join;
  VornLobbyMember members[VORN_LOBBY_MAX_MEMBERS];
  int32_t member_count;
  LobbyChatRing room_chat;
  LobbyChatRing server_chat;
  int32_t swap_incoming;
  char swap_asker_id[40];
  char swap_asker_name[64];
  int32_t swap_asker_seat;
  int32_t swap_outgoing;  // 0 none, 1 requested, 2 accepted, -1 declined
  int32_t local_ready;
  int32_t all_ready;
  int32_t launch_pending;
  VornMatchCaps caps;
  VornModRow member_mods[VORN_LOBBY_MAX_MEMBERS][VORN_LOBBY_MAX_MODS];
  int32_t member_mod_count[VORN_LOBBY_MAX_MEMBERS];
  LobbyModTransfer xfer;
  VornModRow need_mods[VORN_LOBBY_MAX_MODS];
  int32_t need_mods_count;
  int32_t need_mods_can_transfer;
  char need_mods_lobby_id[40];
  char need_mods_host_id[40];
  char pre[kLobbyPreQueueSlots][kLobbyMaxMessage + 1];
  int32_t pre_count;
  VornWsTxQueue tx;
  int32_t lost;  // a send failed; the next pump disconnects
  char lost_reason[96];
  // The match's ICE signals (types 1..6), from its peers only, and every other
  // type, of which each member has a share; the game takes match signals first.
  LobbySignalQueue match_signals;
  LobbySignalQueue other_signals;
  uint64_t sig_seq;
  VornLobbyTurnCredentials turn;
  int32_t latency[VORN_LOBBY_MAX_MEMBERS];  // 8 player seats, then 4 spectator slots; -1 unmeasured
  uint64_t next_heartbeat_ms;               // guest heartbeat deadline
  // The latency pings still unanswered: the member they went to and each ping's
  // text (its monotonic ms; 0 a free entry). Only that member's echo of one of
  // them is a round trip.
  char ping_to[40];
  uint64_t pings[kLobbyPingsKept];
  int32_t ping_next;
  // The room's host endpoint as the server named it: what the host relay
  // driver probes, also after a launch put the relay's endpoint in the join
  // record; and the relay endpoint the last launch named.
  char host_direct_endpoint[64];
  char relay_endpoint[64];
  // Why the host's accepted launch ended before it began: a guest refused it.
  char launch_refusal[200];
  // The deadlines of a silent server: the connect (for the upgrade answer) and
  // the upgrade (for the welcome), monotonic ms.
  uint64_t connect_ms;
  uint64_t upgraded_ms;
  // Counts the ways into and out of rooms: a room message held while a batch of
  // server messages is handled goes out only into the room it was written for.
  uint32_t room_generation;
};

extern VornLobbyClient g_lc;

// What the embedding program configured.
struct LobbyConfig {
  char product[16];     // "unknown"
  int32_t max_slots;    // 4
  int32_t automatch_slots;  // 2
  char env_prefix[24];  // "" or, for this game, "SNES_NET_"
};
extern LobbyConfig g_cfg;

extern uint64_t g_srv_ping_sent_ms;  // 0: no ping outstanding
extern uint8_t g_srv_ping_wanted;    // a ping went out; cleared by each list request
extern int32_t g_srv_rtt_ms;         // smoothed; -1 until measured
extern int32_t g_srv_rtt_reported;   // the value last sent to the server; -1 none

// Created by the pump on first use, destroyed with the client (the checker also
// on disconnect).
extern VornHostRelay* g_host_relay;
extern VornHostIce* g_host_ice;

// ---- Connection internals ---------------------------------------------------------

// The VORN_ variable, else the configured prefix + suffix (when both are set
// and differ, the disagreement is logged once per process); null when neither
// is set.
const char* lobby_env(const char* name, const char* suffix);
// Sends one message, or holds it (8 at most) until the upgrade: 0, or -1 when
// refused or dropped.
int queue_send(const char* text);
// After the upgrade: the held messages in order, then the send queue.
int flush_pending(void);
// Frames one message into the send queue and flushes: 0, or -1 (lost, or the
// message could not be framed).
int ws_send(const char* text);
// Delivers every complete frame of the receive buffer.
void drain_ws_pending(void);
// Sends the hello with the display name, the game and the account's session.
void queue_hello(void);
// "connected" as every sender means it: the flag and a socket.
int lobby_is_connected(void);
// Empties the reason the client gave for closing its last connection.
void lobby_close_reason_clear(void);
// While a batch of server messages is handled, room messages the handlers
// write are held; released, each goes out only when the client is still in
// the room it was written for (a "lobby_closed" later in the batch drops it).
void lobby_hold_room_messages(void);
void lobby_release_room_messages(void);
// The time the bytes of the message being handled arrived (monotonic ms): when
// the kernel stamped them, else when they were read; 0 outside the pump.
uint64_t lobby_rx_arrival_ms(void);

// ---- The wire -----------------------------------------------------------------------

// One server frame at the front of the receive buffer.
struct LobbyWsFrame {
  int opcode;
  int fin;
  size_t header;   // bytes before the payload
  size_t payload;  // payload bytes
};
enum LobbyWsParse {
  kLobbyWsNeedMore = 0,
  kLobbyWsFrame = 1,
  kLobbyWsMasked = -1,    // a server must not mask
  kLobbyWsLength64 = -2,  // never fits the buffer
  kLobbyWsTooLarge = -3,  // header and payload exceed the receive buffer
};
// Reads the header at buf (fill bytes present); kLobbyWsFrame once the whole
// frame is there.
int lobby_ws_parse_frame(const uint8_t* buf, size_t fill, LobbyWsFrame* out);
// The upgrade answer up to its blank line: 1 when it is "HTTP/1.1 101" with the
// Sec-WebSocket-Accept the key asks for; 0 otherwise, with why in reason.
int lobby_upgrade_accepted(const char* response, size_t len, const char* key, char* reason, size_t reason_size);

// ---- JSON (server messages in, client messages out) -----------------------------

inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Copies src (null: "") into dst, cut to size - 1 characters.
void lobby_copy(char* dst, size_t size, const char* src);

class JsonArr;

// One object of a parsed JSON text. A key is found only among this object's
// own keys, so no text inside a value (a player's name, a room's name) can be
// read as a key; a key written twice keeps its first value. A value of another
// type than the one asked for reads as missing: the reader's default, one log
// line per message kind and connection. Strings are valid UTF-8 (bytes that
// are not were dropped before parsing) and are cut on a character boundary.
// An invalid view (no such object) reads every key as missing, silently.
class JsonObj {
 public:
  JsonObj() = default;
  JsonObj(const nlohmann::json* node, const char* kind) : node_(node), kind_(kind ? kind : "") {}
  bool valid() const { return node_ != nullptr; }
  // The key is present, whatever its value.
  bool has(const char* key) const;
  // The string cut to cap - 1 bytes into dst, which is written on every path
  // ("" when the key is missing or holds no string): dst, or null then.
  const char* str(const char* key, char* dst, size_t cap) const;
  // An integer (saturated to the int range), else def.
  int num(const char* key, int def) const;
  // true 1, false 0, else def.
  int flag(const char* key, int def) const;
  // The object or array under key; invalid when missing or of another type.
  JsonObj obj(const char* key) const;
  JsonArr arr(const char* key) const;
  // The object written compactly into out (cap bytes): its length, or 0 when
  // it does not fit (out then holds "").
  size_t text(char* out, size_t cap) const;
  const char* kind() const { return kind_; }
  const nlohmann::json* node() const { return node_; }

 private:
  const nlohmann::json* find(const char* key) const;
  const nlohmann::json* node_ = nullptr;
  const char* kind_ = "";
};

// An array of a parsed text; its elements are read as objects.
class JsonArr {
 public:
  JsonArr() = default;
  JsonArr(const nlohmann::json* node, const char* kind) : node_(node), kind_(kind ? kind : "") {}
  bool valid() const { return node_ != nullptr; }
  int size() const;
  // Element i as an object; invalid (and logged) when it is something else.
  JsonObj obj(int i) const;

 private:
  const nlohmann::json* node_ = nullptr;
  const char* kind_ = "";
};

// One JSON text parsed once, as the readers above see it: ok() only for a
// sound text whose top level is an object (at most 32 levels deep).
class JsonDoc {
 public:
  explicit JsonDoc(const char* text);
  ~JsonDoc();
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
  bool ok() const;
  // The top-level object, its wrong types logged under kind (null: not logged).
  JsonObj root(const char* kind) const;

 private:
  nlohmann::json* tree_;
};

// The log line of a value of the wrong type, once per kind until the next
// connection; a null or empty kind logs nothing.
void json_note_wrong_type(const char* kind, const char* key, const char* wanted);
// The log line of a server text that is no JSON object, once per connection.
void json_note_unreadable(const char* text);
// Forgets which kinds were logged (a new connection).
void json_notes_reset(void);

// Builds one JSON text in a fixed buffer; once a piece does not fit, ok() stays
// false and the text is left terminated where it was.
class JsonWriter {
 public:
  JsonWriter(char* out, size_t cap);
  void raw(const char* text);
  void raw(const char* text, size_t len);
  // A quoted string, escaped into esc_cap bytes (so at most esc_cap - 2 bytes).
  void str(const char* text, size_t esc_cap);
  // ,"key":"value" (no comma when first).
  void key_str(const char* key, const char* value, size_t esc_cap, bool first = false);
  void key_int(const char* key, long long value);
  void key_bool(const char* key, bool value);
  bool ok() const { return ok_; }
  size_t size() const { return n_; }
  // The length, or -1 when something did not fit or the text passes limit.
  int result(size_t limit = kLobbyMaxMessage) const;

 private:
  char* out_;
  size_t cap_;
  size_t n_ = 0;
  bool ok_;
};

// Readers of the top-level keys of one object text (parsed for each call),
// with the rules of JsonObj; json_get_str writes dst on every path.
const char* json_get_str(const char* json, const char* key, char* dst, size_t cap);
int json_get_int(const char* json, const char* key, int def);
int json_get_bool(const char* json, const char* key, int def);

// Mod package rows: the rows read from the array under key (0..16 valid rows),
// and the array member written under key (its length, 0 when it does not fit).
int parse_mod_pkg_array(const JsonObj& obj, const char* key, VornModRow* rows);
uint32_t append_mod_pkg_array(char* buf, size_t cap, const char* key, const VornModRow* rows, int count);

// ---- Client messages ------------------------------------------------------------
// Each writes one message into out (cap bytes) and returns its length, or -1
// when it does not fit out or passes the operation's own limit. Texts are
// escaped with the capacities of the catalogue; members built elsewhere (match
// caps, mod offer) are given ready with their leading comma, or null.

int lobby_msg_hello(char* out, size_t cap, const char* display_name, const char* game_name, const char* session);
int lobby_msg_list(char* out, size_t cap, const char* game_name, const char* game_version, int strict);
int lobby_msg_create(char* out, size_t cap, const char* name, const char* game_name, const char* game_version,
                     const char* password, int max_slots, int allow_spectators, const char* host_bind,
                     const char* display_name, const char* caps_member);
int lobby_msg_join(char* out, size_t cap, const char* lobby_id, const char* password, const char* guest_bind,
                   const char* display_name, const char* game_name, const char* game_version,
                   const char* offer_member);
int lobby_msg_leave(char* out, size_t cap);
int lobby_msg_kick(char* out, size_t cap, int slot);
int lobby_msg_move(char* out, size_t cap, int from_slot, int to_slot);
int lobby_msg_set_match_caps(char* out, size_t cap, const char* caps_member);
int lobby_msg_seat_move(char* out, size_t cap, int to_slot);
int lobby_msg_seat_swap_request(char* out, size_t cap, int target_slot);
int lobby_msg_seat_swap_answer(char* out, size_t cap, int accept, const char* asker_player_id);
int lobby_msg_set_ready(char* out, size_t cap, int ready, const char* offer_member);
int lobby_msg_start(char* out, size_t cap, const char* caps_member);
int lobby_msg_chat(char* out, size_t cap, const char* text);
int lobby_msg_server_chat(char* out, size_t cap, const char* game_name, const char* text);
struct LobbyDesyncFields {
  const char* lobby_id;
  const char* game_version;
  uint32_t tick;
  const char* partition;
  uint32_t mine;
  uint32_t theirs;
  int is_host;
  const char* disc_fp;
  const char* mod_exempt;
};
int lobby_msg_desync_report(char* out, size_t cap, const LobbyDesyncFields* f);
int lobby_msg_signal(char* out, size_t cap, const char* op, const char* lobby_id, const char* to_player_id,
                     int type, int flag, const char* text);
int lobby_msg_get_turn_credentials(char* out, size_t cap);
int lobby_msg_set_blocks(char* out, size_t cap, const char* accounts);
int lobby_msg_automatch_rulesets(char* out, size_t cap, const char* game_name);
struct LobbyAutomatchQueueFields {
  const char* game_name;
  const char* game_version;
  const char* disc_fp;
  const char* ruleset_id;
  int max_slots;
  int mods_enabled;
  const char* mod_exempt;  // entries separated by ';' or line feeds
  int ice_relay;
  int rtt_ms;  // negative: none known
};
// -2 (besides -1) when the exemptions would take the array past 767 characters.
int lobby_msg_automatch_queue(char* out, size_t cap, const LobbyAutomatchQueueFields* f);
int lobby_msg_automatch_cancel(char* out, size_t cap);
int lobby_msg_automatch_accept(char* out, size_t cap, const char* ticket_id, int accept);
int lobby_msg_automatch_rtt(char* out, size_t cap, int rtt_ms);
int lobby_msg_ping(char* out, size_t cap);
int lobby_msg_set_host_endpoint(char* out, size_t cap, const char* endpoint);
int lobby_msg_path_report(char* out, size_t cap, const char* path, const char* ice);

// ---- Game identity, the room list and its probes ----------------------------------

// Each room host's round trip to the server ("host_rtt_ms"), -1 when not sent.
extern int32_t g_list_host_rtt[kLobbyMaxRooms];
extern uint8_t g_list_probe_armed;        // set by each list request, used by the next list
extern uint8_t g_list_probe_unsupported;  // the server refused "probe_signal" on this connection
extern VornCapsCodec g_caps_codec;        // all null when the game has none

// Rebuilds the online rows and the room rows from a "lobby_list" message,
// keeping only this game's rooms (and, under a strict filter, this version's),
// then refreshes the list probes.
void lobby_list_ingest(const JsonObj& msg);
// After each room list: drops probes of rooms no longer listed and wants new ones.
void list_probe_on_list(void);
// One "probe_signal" the server relayed (type 1, 3 or 5; flag the generation).
void list_probe_on_signal(const char* lobby_id, const char* from_player_id, int type, int flag, const char* text);
// The server does not know "probe_signal": probing stops until the next connection.
void list_probe_unsupported(void);
// The ICE configuration of a list probe: STUN from the TURN credentials, else
// the built-in STUN server; never TURN.
void list_probe_ice_config(VornIceConfig* config, int gather_at_start);
// Probe records in that state (-1: every active one), and active answer slots.
int list_probe_record_count(int state);
int list_probe_answer_count(void);

// ---- Rooms and match caps ---------------------------------------------------------

extern int32_t g_allow_spectators_pref;  // used when creating a room; 0 at start

// The ,"match_caps":{...} member of caps into out (cap bytes): its length, or 0
// with out empty when there are no valid caps or they do not serialise (op names
// the message in the log line).
int caps_json_build(char* out, size_t cap, const VornMatchCaps* caps, const char* op);
// The ,"mod_offer":{"pkgs":[...]} member of the installed mods: its length, or 0
// with out empty when there is no supplier or the offer is too large.
int append_mod_offer(char* out, size_t cap);
// Fills caps from one match caps object (nothing for an invalid view).
void parse_match_caps_object(const JsonObj& obj, VornMatchCaps* caps);
// The room's caps cleared, with the input delay of no caps (6).
void lobby_caps_reset(void);
// 1 when the game installed a mod offer supplier.
int lobby_has_mod_offer_supplier(void);

// ---- Room state -----------------------------------------------------------------------

// A seat's index in the latency array: seats 0..7 their own, the four spectator
// seats 8..11; -1 for any other seat.
int lobby_latency_index(int seat);
// The seat of the local player's member row; -1 when none or no local id.
int local_member_slot(void);
// Everything bound to the room cleared, as every way out of it does: join
// record, members, swaps, readiness, launch, caps (input delay 6), latencies.
void lobby_room_reset(void);

// ---- Room snapshots, endpoints and the launch ------------------------------------------

// The last "launch" named plain ICE (no relay endpoint, transport "ice" or "ice_p2p").
extern int32_t g_launch_named_ice;
// 1 when the text after the last ':' is all digits with a value of 1..65535.
int endpoint_has_usable_port(const char* text);
// An endpoint the server named that this client may aim at: a usable port and a
// dotted-quad address.
int server_endpoint_usable(const char* text);
// The message's "match_caps" object, when there is one, into the room's caps.
void ingest_match_caps_from_json(const JsonObj& msg);
// The seat objects of one array of the message into member rows from first_row
// on (12 rows at most): the next free row. A seat outside the room's seats
// (player seats 0..11, spectator seats base..base+3) takes no row.
int parse_seat_array(const JsonObj& msg, const char* key, int spectator, int first_row, bool* refusal_logged = nullptr);
// The member rows rebuilt from "slots" and "spectators", with the spectator
// fields: the member count.
int parse_slots_array(const JsonObj& msg);
// The largest spectator seat base taken from a server, so that every seat of
// the gallery and every sum with it stays far inside the int range.
constexpr int kLobbyMaxSpectatorBase = 65532;
// 1 when the match's inputs go through the server's UDP input relay.
int using_server_input_relay(void);
// The join record's local bind and peer endpoint from its endpoints.
void fill_peer_bind_from_join(void);
enum LobbySnapshotKind { kLobbySnapshotCreated, kLobbySnapshotJoined, kLobbySnapshotUpdate };
// The room picture shared by "created", "joined" and "lobby_update", with the
// defaults of each: endpoints, host, counts, caps, local bind and peer, members.
// The operation's own steps (entering the room, chat, automatch) stay with its
// handler.
void lobby_snapshot_ingest(const JsonObj& msg, LobbySnapshotKind kind);
// A "launch" from the server: the endpoints, caps and members read, the ICE
// agents captured when the launch takes them; 0 accepted (launch pending), -1
// refused with the code in last_error, 1 held while this guest's agent toward
// the host is still connecting (lobby_ice_wait_step decides later).
int lobby_launch_ingest(const JsonObj& msg);

// ---- Readiness ---------------------------------------------------------------------------

extern int32_t g_launch_blocked;  // this build has no bootable game image
// Queues "set_ready" (false while the launch is blocked) with the mod offer; no flush.
int send_set_ready(int ready);
// The automatic announcement: after entering a room (entered 1) and after each
// update while not ready; sent only when it differs from the last one in this room.
void lobby_auto_ready(int entered);
// Forgets the last announcement (the room was left).
void lobby_ready_forget(void);
// Member i's plan files not selected yet, "id/file" entries joined by ';' in text.
int member_files_missing_count(int i, char* text, size_t cap);

// ---- Chat and the word filter ---------------------------------------------------

// One code point in the form the filter compares: lower-case base letters,
// look-alike digits and signs as the letters they stand for.
uint32_t fold(uint32_t c);
// The filter's words from this list (the built-in one when null), with
// VORN_CHAT_FILTER read again: for tests, which must not hold the real list.
void chat_filter_use_words(const char* words_text);
// A line the server delivered into the room chat ring (system lines are kept
// unfiltered and without a message id) or the server chat ring; an empty text
// is ignored.
void chat_push(const char* from_id, const char* from_account, const char* from, const char* text, const char* mid,
               int system);
void schat_push(const char* from_id, const char* from_account, const char* from, const char* text, const char* mid);
// Empties a ring; its running line number goes on.
void chat_ring_clear(LobbyChatRing* ring);

// ---- Automatch ----------------------------------------------------------------------

struct LobbyAutomatch {
  int32_t available;
  int32_t rulesets_requested;
  int32_t ruleset_count;
  VornAutomatchRuleset rulesets[8];
  int32_t state;
  char ticket[40];
  int32_t queued_secs;
  int32_t pool;
  char error[160];
  VornAutomatchFound found;
  uint64_t answer_deadline_ms;
  char probe_host[128];
  int32_t probe_port;
  uint32_t probe_magic;
  int32_t probe_type;
  int32_t probe_rtt_ms;  // -1 until measured; then kept for the life of the process
  uint32_t probe_nonce;
  uint64_t probe_sent_ms;  // 0: no probe outstanding
  VornSocket probe_socket;
  int32_t rtt_sent;
  int32_t queue_requested;
  int32_t formed_room;
  // Where the probe went: a reply counts only from there.
  uint32_t probe_addr;  // IPv4, network order
  uint16_t probe_addr_port;  // network order
};
extern LobbyAutomatch g_am;

// The server's automatch messages, once dispatched: each takes the whole message.
void automatch_on_rulesets_ok(const JsonObj& msg);
void automatch_on_queued(const JsonObj& msg);
void automatch_on_status(const JsonObj& msg);
void automatch_on_found(const JsonObj& msg);
void automatch_on_accept_ok(const JsonObj& msg);
void automatch_on_requeue(const JsonObj& msg);
void automatch_on_cancelled(void);
// "joined": marks the room as formed by automatch when an offer was open or
// accepted, then resets automatch.
void automatch_on_joined(void);
// "lobby_closed", "left", "kicked".
void automatch_on_room_gone(void);
// "error" while a queue request is outstanding or automatch runs: 1 when the
// code was automatch's (automatch failed with its text), 0 when it is a room error.
int automatch_on_error(const char* code, int retry_secs);
// The fixed text of an automatch error code into out; 0 for codes that are not automatch's.
int automatch_error_text(const char* code, int retry_secs, char* out, size_t cap);
// Ends automatch with the text (state 4, logged).
void automatch_fail(const char* text);
// The readers of the automatch messages: the "pool" of the first object of the
// message's "titles" array (the current pool without that array), and the
// probe settings of a "probe" object.
int automatch_first_pool(const JsonObj& msg);
void automatch_ingest_probe(const JsonObj& probe);
// Sends the 14-byte latency probe to the endpoint the server named, unless one
// is outstanding; the pump collects the reply (automatch_probe_poll).
void automatch_probe_send(void);

// The relay-via-ICE preference (1 unless the player turned it off).
extern "C" int vorn_lobby_relay_via_ice(void);

// ---- Steps other parts of the client carry out -------------------------------------

// The pump, in its order: the host relay driver and the host ICE checker updated
// from the room (an old ICE hand-over discarded first), the mod transfer, the
// automatch latency probe; without a connection the list probes are closed,
// with one they are served.
void lobby_host_relay_update(void);
void lobby_host_ice_update(void);
void vorn_lobby_mod_xfer_pump(void);
void automatch_probe_poll(void);
void list_probe_close_all(void);
void list_probe_pump(void);
// On disconnect: the agents held for a match hand-over are destroyed and the
// hand-over cleared with its error text; the mod transfer link is closed and
// its held signals (and any package waiting to go out) released.
void ice_launch_discard_all(void);
void mod_xfer_close_for_disconnect(void);

// ---- ICE hand-over, signals and TURN credentials ------------------------------------

// The agents the host ICE checker connected during the room, held for the match.
struct LobbyIceHandover {
  int32_t pending;
  int32_t is_host;
  int32_t seat_count;  // 0..8
  VornIceHubSeat seats[8];
  VornIceAgent* guest_agent;
  uint64_t capture_ms;
  // A guest whose agent toward the host was still connecting at the launch
  // waits for it until the deadline before it refuses.
  int32_t waiting;
  uint64_t wait_deadline_ms;
  char error[200];
};
extern LobbyIceHandover g_il;
constexpr uint64_t kLobbyIceHandoverMs = 60000;
// A guest refusing an ICE launch tells the host with this signal (text: why),
// so that the host's match ends at once instead of waiting for it.
constexpr int kLobbySigLaunchRefused = 112;

// On a launch that takes the lobby's agents: the connected agents of g_host_ice
// into g_il (pending), or only an error text in it.
void ice_launch_capture(void);
// Destroys held agents and clears the record; the error text stays.
void ice_launch_discard(void);
// A launch that takes the agents is refused with the record's error text: the
// code "ice_not_connected", the log line, and a guest tells its host.
void ice_launch_refuse(void);
// Pump step of a guest holding an ICE launch: takes the agent once it connected
// (the launch is then accepted), or refuses at the deadline and tells the host.
void lobby_ice_wait_step(void);
// A seated guest's signal kLobbySigLaunchRefused on the host.
void lobby_on_launch_refused(const char* from_player_id, const char* text);
// 0 when a signal for the game must be dropped: any type from a sender without
// a member row or from this client itself; a match signal (types 1..6) also
// from a spectator or to one, and from anyone who is neither this guest's host
// nor, on the host, a seated guest.
int ice_signal_is_for_us(int type, const char* sender_id);
// Queues a signal for the game, a match signal in the match's queue, any other
// in the shared one (at most kLobbySignalShare entries a sender): the number of
// signals now queued in that queue.
int enqueue_signal(int type, int flag, const char* text, const char* sender_id);
// Every signal queued for the game, in both queues; and emptying them.
int lobby_signal_count(void);
void lobby_signals_clear(void);
// A guest's latency ping went to that member with that text.
void lobby_ping_sent(const char* to_player_id, uint64_t stamp);
// The seat of the member with that player id, or -1; 1 when that member sits in
// a spectator seat.
int member_slot_for_player(const char* player_id);
int member_is_spectator(const char* player_id);
// "turn_credentials" from the server: fills or clears the record.
void lobby_turn_on_answer(const JsonObj& msg);
// Clears credentials whose lifetime is over (or whose stamp lies ahead of the
// wall clock); every reader calls it first.
void lobby_turn_clear_expired(void);
// Sends "get_turn_credentials" and marks the record requested.
void lobby_turn_send_request(void);

// ---- Mod package transfer -----------------------------------------------------------

constexpr uint64_t kLobbyModRelayCap = 5242880;
constexpr size_t kLobbyModHeaderMax = 511;

// Where one side of a transfer sends and whom it tells that it is ready again:
// the client's own side sends through the lobby; tests pair two sides in one
// process.
struct LobbyModXferSide {
  LobbyModTransfer* t;
  // A signal to one member: 0 sent, -1 not.
  int (*send_signal)(void* user, const char* to_player_id, int type, int flag, const char* text);
  void (*announce_ready)(void* user);
  void* user;
  int32_t force_relay;  // the link pairs relay candidates only (tests)
};
LobbyModXferSide* lobby_mod_side(void);  // the client's own, over g_lc.xfer

// The guest asks host_id for the package: 0, -1 refused, -2 one in flight.
int mod_xfer_request_on(LobbyModXferSide* s, const char* host_id, const char* mod_id, const char* version);
// Signal 110 on the host: a guest's "id@version" against the published plan.
void mod_xfer_on_request_on(LobbyModXferSide* s, const char* requester, const char* text, const VornMatchCaps* plan);
void mod_xfer_on_request(const char* requester, const char* text);
// Signals 111 and 121..126 of the transfer from a member.
void mod_xfer_on_signal_on(LobbyModXferSide* s, const char* sender, int type, int flag, const char* text);
void mod_xfer_on_signal(const char* sender, int type, int flag, const char* text);
void mod_xfer_fail_on(LobbyModXferSide* s, const char* text);
void mod_xfer_fail(const char* text);
void mod_xfer_reset_on(LobbyModXferSide* s);
void mod_xfer_pump_on(LobbyModXferSide* s);
// One blob the link delivered: on the guest the header, then the package.
void mod_xfer_receive_blob_on(LobbyModXferSide* s, const uint8_t* data, uint64_t size);
void mod_xfer_cancel_on(LobbyModXferSide* s);
int mod_xfer_progress_of(const LobbyModTransfer* t);
// The room-list request of the welcome and of vorn_lobby_request_list.
void queue_list_request(void);
// One complete server message (at most 4,094 bytes).
void handle_server_json(const char* text);
// A room picture held back while a launch waited to be taken, read once the
// launch was taken or dropped (each pump).
void lobby_apply_deferred_update(void);
// "signal" and "probe_signal" from the server.
void lobby_on_signal(const JsonObj& msg);
void lobby_on_probe_signal(const JsonObj& msg);

