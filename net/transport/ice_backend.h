// The ICE engine under VornIceAgent. The agent talks to one ICE implementation
// through this table of ten calls and four callbacks; the program uses the one over
// libnice (ice_backend_nice.cpp); tests of the layers above swap in a scripted fake of
// their own (tests/net/transport/support).
//
// Contract every backend keeps:
// - The four callbacks may run on a network thread of the backend's own, or on the
//   caller's thread from inside a call (gather, set description, add candidate); they
//   never run after destroy has returned, and never while the backend holds a lock the
//   caller could be waiting for.
// - Descriptions and candidates are text lines: a description holds "a=ice-ufrag:",
//   "a=ice-pwd:" and zero or more "a=candidate:" lines, each ended by LF; a candidate
//   is one "a=candidate:" line (the "a=" may be missing on input). A candidate's kind
//   shows as " typ host|srflx|prflx|relay".
// - State numbers are those of VornIceState: 0 idle, 1 gathering, 2 connecting,
//   3 connected, 4 completed, 5 failed.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct VornIceBackendAgent;  // opaque, one per ICE session of the backend

struct VornIceBackendCallbacks {
  void (*state_changed)(int state, void* user);
  void (*candidate)(const char* sdp_line, void* user);
  void (*gathering_done)(void* user);
  void (*recv)(const char* data, size_t size, void* user);
  void* user;
};

struct VornIceBackendConfig {
  const char* stun_host;   // null: no STUN server
  uint16_t stun_port;
  const char* turn_host;   // null: no TURN server
  uint16_t turn_port;
  const char* turn_user;
  const char* turn_pass;
  const char* bind_address;  // null: every local IPv4 address
  uint16_t local_port_begin;  // 0: any
  uint16_t local_port_end;
  int controlling;   // 1 on the side that gathers first (the offering side)
  int relay_only;    // 1: gather and pair relay candidates only, where the backend can
  VornIceBackendCallbacks callbacks;
};

struct VornIceBackend {
  const char* name;
  VornIceBackendAgent* (*create)(const VornIceBackendConfig* config);
  void (*destroy)(VornIceBackendAgent* agent);
  int (*gather_candidates)(VornIceBackendAgent* agent);
  // 0 and a NUL-terminated description of at most size-1 bytes, or -1.
  int (*get_local_description)(VornIceBackendAgent* agent, char* out, size_t size);
  int (*set_remote_description)(VornIceBackendAgent* agent, const char* sdp);
  int (*add_remote_candidate)(VornIceBackendAgent* agent, const char* sdp_line);
  int (*set_remote_gathering_done)(VornIceBackendAgent* agent);
  // The size sent, or -1.
  int (*send)(VornIceBackendAgent* agent, const char* data, size_t size);
  // 0 with both selected candidate lines, or -1 when no pair is selected.
  int (*get_selected_candidates)(VornIceBackendAgent* agent, char* local, size_t local_size,
                                 char* remote, size_t remote_size);
  // 0 with both selected addresses as "a.b.c.d:port", or -1.
  int (*get_selected_addresses)(VornIceBackendAgent* agent, char* local, size_t local_size,
                                char* remote, size_t remote_size);
};

// The backend over libnice: every agent shares one network thread running one
// GMainContext, started with the first agent and stopped after the last.
const VornIceBackend* vorn_ice_backend_nice(void);

// The backend vorn_ice_agent_create uses (libnice unless replaced). Setting null
// restores libnice. Returns the previous one. Set it before agents are created;
// agents keep the backend they were created with.
const VornIceBackend* vorn_ice_backend_set_default(const VornIceBackend* backend);
const VornIceBackend* vorn_ice_backend_default(void);
