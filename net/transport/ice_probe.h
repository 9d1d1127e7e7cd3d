// Round-trip probe over a short-lived ICE connection. The offering side (the
// configuration gathers at start) pings "VORNIR2" every 250 ms once ICE is
// connected; the other side answers each ping at once. The pinger keeps the
// smallest round-trip time and the number of samples; with TURN configured and no
// connection after 3.5 s the agent is restarted once in force-relay mode.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"

struct VornIceRtt {
  VornIceAgent* agent;  // owned
  VornIceEmitFn signal;
  void* signal_user;
  int32_t pinger;
  int32_t best_ms;  // -1: none yet
  int32_t samples;
  uint64_t next_ping_ms;
  uint64_t started_ms;
  int32_t relay_fallback_tried;
  char path[16];
};

int vorn_ice_rtt_open(VornIceRtt** probe, const VornIceConfig* config, VornIceEmitFn signal, void* user);
void vorn_ice_rtt_close(VornIceRtt** probe);
void vorn_ice_rtt_push_signal(VornIceRtt** probe, const VornIceSignal* signal);
void vorn_ice_rtt_pump(VornIceRtt* probe);
int vorn_ice_rtt_state(VornIceRtt* probe);
int vorn_ice_rtt_ms(VornIceRtt* probe);
int vorn_ice_rtt_samples(VornIceRtt* probe);
void vorn_ice_rtt_selected_path(VornIceRtt* probe, char* out, size_t size);

// Ping datagrams of the ICE tools: a 7-character magic ("VORNIR2" here, "VORNHP1"
// for the host's path checker), the kind ('P' ping, 'Q' reply), then "t h": the
// pinger's send time and, in a reply, how long the ping waited before it was
// answered. The writer gives the length (at most 47), or -1; the reader (the data
// need not be NUL-terminated) gives 0 with kind, t and h (0 when absent or
// unreadable), or -1 for another magic, fewer than 8 bytes or no time.
int vorn_ice_ping_format(const char* magic, char* out, size_t capacity, char kind, uint64_t t, uint32_t h);
int vorn_ice_ping_parse(const char* magic, const char* data, size_t size, char* kind, uint64_t* t, uint32_t* h);
// Answers a ping of time t that arrived at `arrival` with a reply whose hold is the
// time it waited until now (0 when it arrived after now).
void vorn_ice_ping_reply(VornIceAgent* agent, const char* magic, uint64_t t, uint64_t arrival, uint64_t now);
// The reply rule: the sample in ms for a reply of time t and hold h arriving at
// arrival, or -1 when the reply is from the future or older than a minute.
int64_t vorn_ice_rtt_sample(uint64_t t, uint32_t h, uint64_t arrival);

// The probe's own datagrams ("VORNIR2").
int vorn_ice_rtt_format(char* out, size_t capacity, char kind, uint64_t t, uint32_t h);
int vorn_ice_rtt_parse(const char* data, size_t size, char* kind, uint64_t* t, uint32_t* h);
