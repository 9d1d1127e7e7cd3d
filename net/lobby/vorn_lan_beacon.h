// LAN beacons: a program hosting a LAN room announces it once a second by UDP
// broadcast ("VORNBC1" on port 48777), and every program showing the LAN room
// list listens there and keeps the 32 rooms it heard most recently. Only rooms
// whose endpoint is a private IPv4 address are announced or kept; joining
// then goes through the direct room protocol. Sockets are non-blocking and
// times come from the netplay monotonic clock.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_LAN_BEACON_PORT 48777
#define VORN_LAN_BEACON_INTERVAL_MS 1000
#define VORN_LAN_BEACON_FRESH_MS 5000
#define VORN_LAN_BEACON_TABLE 32
#define VORN_LAN_BEACON_DATAGRAM_MAX 511

typedef struct VornLanBeaconRoom {
  char room_id[40];  // the bridge uses "lan:" and the host endpoint
  char endpoint[64];
  char game_name[64];
  char game_version[32];
  char room_name[64];
  int32_t password;  // 1: the room has a password
  int32_t players;
  int32_t max_players;
  int32_t started;
} VornLanBeaconRoom;

typedef struct VornLanBeacon VornLanBeacon;

// A publisher: broadcast enabled, bound to any address and port; announces to
// the port (0: 48777). 0 or -1.
int vorn_lan_beacon_publish_open(VornLanBeacon** out, uint16_t port);
// A listener on the port (0: 48777), with address reuse. 0 or -1.
int vorn_lan_beacon_listen_open(VornLanBeacon** out, uint16_t port);
void vorn_lan_beacon_close(VornLanBeacon** beacon);

// The room to announce (announced on the next tick); a null room, an empty id
// or an endpoint that is not private clears it and gives -1. Publishers only.
int vorn_lan_beacon_publish_set_room(VornLanBeacon* publisher, const VornLanBeaconRoom* room);
// The same from an id, an endpoint and a game name (the other fields 0).
int vorn_lan_beacon_publish_set(VornLanBeacon* publisher, const char* room_id, const char* endpoint,
                                const char* game_name);
// Announces when due (every 1,000 ms) to the broadcast address of each link
// holding the room's address (255.255.255.255 when none is known): 0, or -1
// without a valid publisher or when formatting or every send failed (the next
// tick tries again).
int vorn_lan_beacon_publish_tick(VornLanBeacon* publisher);
// The announcement's length, or -1 (buffer null or under 32 bytes, empty id,
// endpoint not private, or the text does not fit).
int vorn_lan_beacon_format_announce(const VornLanBeaconRoom* room, char* buf, size_t size);

// Reads every queued datagram; the number of rooms accepted (0 for a publisher).
// A datagram counts only when its endpoint names the address it came from.
// The table is keyed by that endpoint: a row's id is "lan:" and its endpoint,
// whatever id was announced; an address holds at most 4 rows and never takes
// the row of another address while that row is fresh (a full table of fresh
// rooms refuses a new address).
int vorn_lan_beacon_listen_pump(VornLanBeacon* listener);
// One announcement whose sender the caller vouches for: 1 accepted, else 0.
int vorn_lan_beacon_listen_inject(VornLanBeacon* listener, const void* bytes, size_t length);
// One announcement from `from`: refused unless its endpoint's address is from's.
int vorn_lan_beacon_listen_inject_from(VornLanBeacon* listener, const void* bytes, size_t length,
                                       const struct sockaddr_in* from);
// Rooms heard within the last 5,000 ms.
int vorn_lan_beacon_count(const VornLanBeacon* listener);
// The n-th of those (0-based, in table order).
bool vorn_lan_beacon_get(const VornLanBeacon* listener, int n, VornLanBeaconRoom* out);
// The endpoint of a fresh room with that id (cut to capacity - 1); true when
// it is not empty.
bool vorn_lan_beacon_lookup(const VornLanBeacon* listener, const char* room_id, char* out, size_t capacity);

#ifdef __cplusplus
}

namespace vorn_lan {
// True for "a.b.c.d:port" with nothing after it, each number at most 255, port
// 1..65535 and the address in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16;
// *addr and *port (optional) get the address in host order and the port.
bool endpoint_looks_ok(const char* endpoint, uint32_t* addr = nullptr, uint16_t* port = nullptr);
}  // namespace vorn_lan
#endif
