// LAN direct rooms: a two-seat room hosted by one program and joined by another
// over plain UDP, without the online lobby. The host opens a socket on the
// room's port; a guest that knows the host's endpoint sends a join request,
// and the host answers with the room's description and keeps the guest told
// of seats, match settings, chat and the match start.
//
// The datagrams are text ("VORNDJ1" on the first line, the command on the
// second, then one field a line). Sockets are non-blocking; only the blocking
// join waits, on its socket, for at most 400 ms at a time. Timers run on the
// netplay monotonic clock. Everything runs on the caller's thread.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the LAN functions.
enum {
  VORN_LAN_OK = 0,
  VORN_LAN_ERR = -1,        // socket, resolution, allocation, file or send failure
  VORN_LAN_FULL = -2,       // the guest seat is taken
  VORN_LAN_PASSWORD = -3,   // wrong password
  VORN_LAN_IDENTITY = -4,   // another game or version (or not a lobby file)
  VORN_LAN_STARTED = -5,    // the match has started
  VORN_LAN_TIMEOUT = -6,    // no answer in time
  VORN_LAN_BAD_ARG = -7,    // bad argument, or a message that does not fit
};

#define VORN_LAN_DATAGRAM_MAX 2048
#define VORN_LAN_CHAT_QUEUE 16
#define VORN_LAN_CHAT_TEXT_MAX 255
#define VORN_LAN_JOIN_RESEND_MS 400
#define VORN_LAN_JOIN_DEFAULT_TIMEOUT_MS 2000

// A LAN room: what the host announces and the guest learns, and what the
// shared lobby file carries. Texts are NUL-terminated and cut to fit.
typedef struct VornLanRoom {
  char room_name[96];
  char game_name[64];
  char game_version[32];
  char host_endpoint[64];  // dotted IPv4 address, a colon and the port
  char host_player_name[64];
  char guest_player_name[64];  // empty: the guest seat is free
  char password[64];           // empty: none
  int32_t started;
  int32_t host_seat;    // 1: the host sits in seat 1 and the guest in seat 0
  int32_t input_delay;  // 2..20
  int32_t rollback;
  int32_t prediction;  // 0 (unset) or 2..16
  uint32_t session_id;
  int32_t session_variant;
  char mod_plan[512];  // one line
} VornLanRoom;

typedef struct VornLanChatLine {
  char from[64];
  char name[64];
  char text[256];
} VornLanChatLine;

typedef struct VornLanDirectHost VornLanDirectHost;
typedef struct VornLanDirectGuest VornLanDirectGuest;

// ---- host ----

// Opens the room's socket on "host:port" (an empty host: 0.0.0.0) with address
// reuse, non-blocking. -7 for a null handle pointer, an empty or unparsable
// text or port 0; -1 when resolving, the socket or the bind fails; else 0.
// The room is not used yet (the pump is given it every time).
int vorn_lan_direct_host_open(VornLanDirectHost** out, const char* bind, const VornLanRoom* room);
void vorn_lan_direct_host_close(VornLanDirectHost** host);
// Handles the queued datagrams against the room: join requests, chat, swap
// requests, leaving, pings. 1 when the room record changed (a guest joined or
// left), else 0; -1 for a null host, -7 for a null room. *rtt_ms (optional) is
// set when a PONG came back.
int vorn_lan_direct_host_pump(VornLanDirectHost* host, VornLanRoom* room, uint32_t* rtt_ms);
// 1 while a guest is connected.
int vorn_lan_direct_host_has_guest(const VornLanDirectHost* host);
// The bind text the host was opened with ("" for a null host).
const char* vorn_lan_direct_host_bind_text(const VornLanDirectHost* host);
int vorn_lan_direct_host_ping(VornLanDirectHost* host);
// ROOM: 0 without a guest (nothing sent), -7 for a null argument, -1 on a send error.
int vorn_lan_direct_host_notify_room(VornLanDirectHost* host, const VornLanRoom* room);
// CAPS and START (room may be null: defaults 2, 0, 4, 0 and no plan); -1 without a guest.
int vorn_lan_direct_host_notify_caps(VornLanDirectHost* host, const VornLanRoom* room);
int vorn_lan_direct_host_notify_start(VornLanDirectHost* host, const VornLanRoom* room);
// KICK and forget the guest; -1 without a guest.
int vorn_lan_direct_host_notify_kick(VornLanDirectHost* host);
// CLOSE to a connected guest, then forget it; 0, or -7 for a null host.
int vorn_lan_direct_host_notify_close(VornLanDirectHost* host);
// Queues the cleaned line locally and sends it to a connected guest as CHAT.
// -7 when the cleaned text is empty; -1 on a send error; else 0.
int vorn_lan_direct_host_send_chat(VornLanDirectHost* host, const char* from, const char* name, const char* text);
// Pops the oldest queued chat line.
bool vorn_lan_direct_host_take_chat(VornLanDirectHost* host, VornLanChatLine* out);
// True once per SWAPREQ received.
bool vorn_lan_direct_host_take_swap_request(VornLanDirectHost* host);
// SWAPRES "1" or "0"; 0 without a guest (nothing sent), -1 on a send error.
int vorn_lan_direct_host_send_swap_result(VornLanDirectHost* host, int accepted);

// ---- guest ----

// Starts joining: resolves the endpoint, binds a socket (to local_bind, or any
// address and port when it is null, empty or unparsable), sends JOIN_REQ.
// -7 for a null out pointer, a null or empty endpoint or game name, an endpoint
// that does not parse, with an empty host or port 0, or a request that does not
// fit; -1 when resolving, the socket or the bind fails; else 0.
int vorn_lan_direct_guest_join_begin(const char* endpoint, const char* game_name, const char* game_version,
                                     const char* password, const char* player_name, const char* local_bind,
                                     VornLanDirectGuest** out);
// 1 still waiting (JOIN_REQ resent every 400 ms), 0 joined (room filled), or a
// refusal: -2 full, -3 password, -4 identity, -5 started, -1 other. A refusal
// sticks until the guest is closed. Only answers from the dialled endpoint count.
int vorn_lan_direct_guest_join_poll(VornLanDirectGuest* guest, VornLanRoom* room);
// The blocking join: waits for an answer at most timeout_ms (2,000 when 0 or
// less); -6 on time-out. On any failure the guest is closed and the room zeroed.
int vorn_lan_direct_guest_join(const char* endpoint, const char* game_name, const char* game_version,
                               const char* password, const char* player_name, const char* local_bind,
                               int timeout_ms, VornLanRoom* room, VornLanDirectGuest** out);
void vorn_lan_direct_guest_close(VornLanDirectGuest** guest);
// Handles the queued datagrams (at most 256; those not from the host are
// dropped unread): 0 nothing for the caller, 1 the match starts (START), 2 the
// guest was kicked or the room closed (each ends the call, later datagrams wait
// for the next), 3 an RTT was measured; -1 without a socket or on a receive
// error before anything else. 0 while still joining.
int vorn_lan_direct_guest_pump(VornLanDirectGuest* guest, VornLanRoom* room, uint32_t* rtt_ms);
// 1 once JOIN_OK arrived.
int vorn_lan_direct_guest_joined(const VornLanDirectGuest* guest);
int vorn_lan_direct_guest_ping(VornLanDirectGuest* guest);
// CHATREQ once joined: -1 while joining, -7 for text that cleans to nothing.
int vorn_lan_direct_guest_send_chat(VornLanDirectGuest* guest, const char* from, const char* text);
bool vorn_lan_direct_guest_take_chat(VornLanDirectGuest* guest, VornLanChatLine* out);
int vorn_lan_direct_guest_send_swap_request(VornLanDirectGuest* guest);
// True once per SWAPRES; *accepted (optional) gets its value.
bool vorn_lan_direct_guest_take_swap_result(VornLanDirectGuest* guest, int* accepted);
// LEAVE once joined; 0 without sending while joining; -1 without a socket.
int vorn_lan_direct_guest_leave(VornLanDirectGuest* guest);

#ifdef __cplusplus
}
#endif
