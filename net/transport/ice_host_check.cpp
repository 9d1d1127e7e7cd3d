// The host's ICE path checker: one agent per seated peer, ping round trips, the
// guest's path reports and its fail-and-rebuild cycle, and the hand-over of
// connected agents to the match.
#include "net/transport/ice_host_check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/ice_probe.h"
#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_os.h"

namespace {

// Keeps a fixed table of peer records in step with the room passed to each update. An update drops
// records whose peer is gone, seats new peers and replays what was held for them, then polls the
// agents, trades pings and, on a guest, runs the report and rebuild step. Signals come in between
// updates through the push call, which applies them to a record or holds them. The generation ties
// the two ends together: a signal under another one is dropped, except that a host adopts the
// nonzero generation of a new description. A record owns its agent until the take call detaches
// it.
constexpr uint64_t kPingIntervalMs = 1000;
// Counted from built_ms, which each build resets, so a rebuilt agent gets the full time again.
constexpr uint64_t kConnectBudgetMs = 25000;
constexpr uint64_t kRebuildDelayMs = 20000;
// Spacing of repeated "direct" reports while the path holds; the first one after a build does not
// wait for it.
constexpr uint64_t kDirectReportMs = 45000;
constexpr uint64_t kHoldMaxAgeMs = 30000;
constexpr uint16_t kStunPort = 3478;
constexpr size_t kPingRead = 63;
// Must stay seven characters long, since the ping format and parse functions refuse any other
// length, and both ends must use the same text.
constexpr char kPing[] = "VORNHP1";

uint64_t now_ms() { return vorn_os_monotonic_ms(); }

// Player ids are kept cut to their field; lookups compare the cut form.
void cut_id(char (&out)[64], const char* id) { snprintf(out, sizeof out, "%s", id ? id : ""); }

void set_path(char (&out)[8], const char* path) { snprintf(out, sizeof out, "%s", path); }

// Zeroing the record also clears its used flag, which frees the entry for another peer.
void clear_record(VornHostIcePeer* p) {
  vorn_ice_agent_destroy(p->agent);
  memset(p, 0, sizeof *p);
}

// Leaves the role, the counters and the last reported path alone; callers reset what they need.
void discard_all(VornHostIce* h) {
  for (VornHostIcePeer& p : h->peers)
    if (p.used) clear_record(&p);
  vorn_sig_hold_clear(&h->held);
}

// The agent's outgoing signals go to the lobby under the record's generation, but
// only once it is known: the host answers after it learnt the guest's generation.
void forward_signal(const VornIceSignal* s, void* user) {
  // The agent keeps a pointer to the record itself, so records must stay at their place in the
  // table while their agent lives.
  VornHostIcePeer* p = static_cast<VornHostIcePeer*>(user);
  VornHostIce* h = p->owner;
  // A guest's record has its generation before the agent is built, so its offer passes here. A
  // host's record stays silent at 0 until apply_signal adopts the guest's generation.
  if (!h || !h->send_signal || p->generation == 0) return;
  uint32_t type;
  switch (s->type) {
    case VORN_ICE_SIG_LOCAL_DESCRIPTION: type = VORN_HOST_ICE_SIG_DESCRIPTION; break;
    case VORN_ICE_SIG_LOCAL_CANDIDATE: type = VORN_HOST_ICE_SIG_CANDIDATE; break;
    case VORN_ICE_SIG_GATHERING_DONE: type = VORN_HOST_ICE_SIG_GATHERING_DONE; break;
    default: return;
  }
  h->send_signal(p->player_id, type, p->generation, s->text, h->user);
}

// (Re)builds the record's agent: offering on a guest, answering on the host. The
// record's generation must already be the one the new agent signals under.
int build_agent(VornHostIce* h, VornHostIcePeer* p, int offering, uint64_t now) {
  // The old agent goes first and the pointer is nulled, so a failed build leaves a record without
  // an agent. The callers then clear that record.
  vorn_ice_agent_destroy(p->agent);
  p->agent = nullptr;
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  if (!h->stun_host_given) {
    c.stun_host = VORN_DEFAULT_STUN_HOST;  // empty in builds without one
    c.stun_port = VORN_DEFAULT_STUN_PORT;
  } else {
    // An empty host given by the room lands here too and stays empty, instead of falling back to
    // the built-in server.
    c.stun_host = h->stun_host;
    c.stun_port = h->stun_port ? h->stun_port : kStunPort;
  }
  if (h->bind_address[0]) c.bind_address = h->bind_address;
  c.gather_at_start = offering ? 1 : 0;
  // Timers, round trip and last path describe one agent, so a new one starts without them. With
  // last_path empty, its first "direct" or "fail" is reported even if the previous agent reported
  // the same.
  p->built_ms = now;
  p->rtt_ms = -1;
  p->next_ping_ms = 0;
  p->last_path[0] = 0;
  p->next_direct_ms = 0;
  p->rebuild_ms = 0;
  // A guest's offer can leave through forward_signal during this call, before p->agent is set.
  // Owner, player id and generation must therefore be filled in beforehand.
  p->agent = vorn_ice_agent_create_gathering(&c, forward_signal, p);
  return p->agent ? 0 : -1;
}

void apply_signal(VornHostIce* h, VornHostIcePeer* p, const VornIceSignal* s) {
  // A failed rebuild below clears the record while the update may still be replaying held signals
  // into it; the remaining ones end here.
  if (!p->agent) return;
  if (h->role == VORN_HOST_ICE_HOST && s->type == VORN_ICE_SIG_REMOTE_DESCRIPTION) {
    uint32_t generation = s->flag;
    // A repeated description must not restart a running agent. With the record at 2, another
    // description under 2 is ignored, while one under 3 starts afresh. The test is for a different
    // number, not a higher one, so the wrap from 255 to 1 counts as new.
    if (generation == 0 || generation == p->generation) return;
    // A new offer: the guest rebuilt its agent, so this side starts afresh too.
    if (p->generation != 0 && build_agent(h, p, 0, now_ms()) < 0) {
      clear_record(p);  // seated still: the next update builds it again
      return;
    }
    // Set before the push below, so that what the agent sends in answer leaves under the guest's
    // generation. On the first offer the agent built at seating is still unused and is kept.
    p->generation = generation;
  } else if (s->flag != p->generation) {
    // Candidates count only for the current generation: one for 3 is dropped while the record is
    // at 2, so the description has to come first.
    return;
  }
  // The update freezes an agent once it is completed, so late candidates for it are dropped here.
  if (!vorn_ice_agent_is_frozen(p->agent)) vorn_ice_agent_push_signal(p->agent, s);
}

// Expects an id already cut by cut_id. The seat is part of the identity, so a player who moves
// gets a new record; on a guest, a change of its own seat has the same effect.
bool record_matches(const VornHostIce* h, const VornHostIcePeer& p, const char* id, int32_t slot,
                    int32_t own_slot) {
  if (!p.used || p.slot != slot || strcmp(p.player_id, id) != 0) return false;
  return h->role != VORN_HOST_ICE_GUEST || p.own_slot == own_slot;
}

void handle_datagram(VornHostIcePeer* p, const char* data, size_t size, uint64_t arrival, uint64_t now) {
  char kind;
  uint64_t t;
  uint32_t hold;
  if (vorn_ice_ping_parse(kPing, data, size, &kind, &t, &hold) < 0) return;
  if (kind == 'Q') {
    int64_t sample = vorn_ice_rtt_sample(t, hold, arrival);
    if (sample < 0) return;
    // The first sample is taken whole; later ones weigh one quarter, and the 2 rounds to nearest.
    // From 40 ms, a sample of 43 gives (120 + 43 + 2) / 4 = 41.
    p->rtt_ms = p->rtt_ms < 0 ? int32_t(sample) : int32_t((3 * int64_t(p->rtt_ms) + sample + 2) / 4);
  } else if (kind == 'P') {
    vorn_ice_ping_reply(p->agent, kPing, t, arrival, now);
  }
}

// True when the lobby took the report.
bool report_path(VornHostIce* h, VornHostIcePeer* p, const char* path, const char* ice) {
  if (!h->report_path) return false;
  // The words go into the JSON unescaped, so callers may pass only plain ones, as the fixed paths
  // and the three checked pair kinds are.
  char json[96];
  if (ice)
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
  else
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  // Nothing is recorded for an unsent report, so a "direct" that failed to go out is tried again
  // on the next update.
  if (h->report_path(json, h->user) != 0) return false;
  set_path(p->last_path, path);
  // This copy outlives the record and is what the status shows.
  set_path(h->last_path, path);
  h->reports++;
  return true;
}

// The guest's side of one record: "direct" while completed, else the fail cycle.
void guest_step(VornHostIce* h, VornHostIcePeer* p, int state, uint64_t now) {
  // Completion wins over a scheduled rebuild: an agent that connects after "fail" was reported is
  // kept and reported as "direct".
  if (state == VORN_ICE_COMPLETED) {
    if (strcmp(p->last_path, "direct") == 0 && now < p->next_direct_ms) return;
    char kind[16];
    vorn_ice_agent_selected_info(p->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
    // A completed pair of another kind is still reported as "direct", but without the "ice" field.
    bool direct_kind = strcmp(kind, "host") == 0 || strcmp(kind, "srflx") == 0 || strcmp(kind, "prflx") == 0;
    if (report_path(h, p, "direct", direct_kind ? kind : nullptr)) p->next_direct_ms = now + kDirectReportMs;
    return;
  }
  // The first test protects the unsigned subtraction, which would wrap to a huge age if built_ms
  // were ahead of now.
  bool late = now >= p->built_ms && now - p->built_ms > kConnectBudgetMs;
  if (state != VORN_ICE_FAILED && !late) return;
  // The first pass reports and schedules, later passes wait. An agent built at 0 and found late at
  // 25010 is rebuilt by the first update at or after 45010.
  if (p->rebuild_ms == 0) {
    if (strcmp(p->last_path, "fail") != 0) report_path(h, p, "fail", nullptr);
    p->rebuild_ms = now + kRebuildDelayMs;
  } else if (now >= p->rebuild_ms) {
    // The new generation goes out with the new offer, which leaves while building.
    p->generation = p->generation >= 255 ? 1 : p->generation + 1;
    if (build_agent(h, p, 1, now) < 0) clear_record(p);
  }
}

}  // namespace

int vorn_host_ice_available(void) { return 1; }

// Zeroed memory is the valid start state: role off, no records, nothing reported. Returns null
// when memory runs out.
VornHostIce* vorn_host_ice_create(void) { return static_cast<VornHostIce*>(calloc(1, sizeof(VornHostIce))); }

// Agents already taken out are not reached from here; their new owner destroys them.
void vorn_host_ice_destroy(VornHostIce** checker) {
  if (!checker || !*checker) return;
  discard_all(*checker);
  free(*checker);
  *checker = nullptr;
}

void vorn_host_ice_update(VornHostIce* h, const VornHostIceRoom* room) {
  if (!h) return;
  // One reading serves the timers of the whole update.
  const uint64_t now = now_ms();
  if (!room || !room->enabled || !room->peers) {
    discard_all(h);
    h->role = VORN_HOST_ICE_OFF;
    return;
  }
  int32_t role = room->is_host ? VORN_HOST_ICE_HOST : VORN_HOST_ICE_GUEST;
  // Offering and answering agents cannot be reused for the other role, so a role change drops
  // every record and all held signals.
  if (role != h->role) {
    discard_all(h);
    h->last_path[0] = 0;
    h->role = role;
  }

  // Refreshed on every update, because agents reach the callbacks through this object. The STUN
  // and bind settings are read when an agent is built, so a change does not touch running agents.
  h->send_signal = room->send_signal;
  h->report_path = room->report_path;
  h->user = room->user;
  h->stun_host_given = room->stun_host != nullptr;
  snprintf(h->stun_host, sizeof h->stun_host, "%s", room->stun_host ? room->stun_host : "");
  h->stun_port = room->stun_port;
  const char* bind = room->bind_address;
  if (!bind || !bind[0]) bind = getenv("VORN_HOST_ICE_BIND");
  snprintf(h->bind_address, sizeof h->bind_address, "%s", bind ? bind : "");
  const char* no_stun = getenv("VORN_HOST_ICE_NO_STUN");
  // Marking the empty host as given overrides both the room's server and the built-in one.
  if (no_stun && no_stun[0] == '1') {
    h->stun_host_given = 1;
    h->stun_host[0] = 0;
  }
  const int32_t count = room->peer_count > 0 ? room->peer_count : 0;
  if (role == VORN_HOST_ICE_GUEST) {
    // The push call accepts a guest's signals from this id only.
    if (count > 0) cut_id(h->host_id, room->peers[0].player_id);
    else h->host_id[0] = 0;
  }

  // Peers that left or changed seat (or, on a guest, our own seat changed).
  for (VornHostIcePeer& p : h->peers) {
    if (!p.used) continue;
    bool seated = false;
    for (int32_t i = 0; i < count && !seated; ++i) {
      // Both sides of the comparison are cut alike, so an id longer than the field still finds its
      // record.
      char id[64];
      cut_id(id, room->peers[i].player_id);
      seated = record_matches(h, p, id, room->peers[i].slot, room->own_slot);
    }
    if (!seated) clear_record(&p);
  }

  // Newly seated peers get a record and an agent, then what was held for them.
  const int32_t scan = count < VORN_HOST_ICE_PEERS ? count : VORN_HOST_ICE_PEERS;
  for (int32_t i = 0; i < scan; ++i) {
    char id[64];
    cut_id(id, room->peers[i].player_id);
    const int32_t slot = room->peers[i].slot;
    if (!id[0] || slot < 0) continue;
    bool exists = false;
    for (const VornHostIcePeer& p : h->peers) exists = exists || record_matches(h, p, id, slot, room->own_slot);
    if (exists) continue;
    VornHostIcePeer* p = nullptr;
    for (VornHostIcePeer& r : h->peers)
      if (!r.used) {
        p = &r;
        break;
      }
    // The table is full; the remaining peers are looked at again on the next update.
    if (!p) break;
    p->used = 1;
    p->owner = h;
    memcpy(p->player_id, id, sizeof id);
    p->slot = slot;
    p->own_slot = room->own_slot;
    // A guest offers at once under generation 1; a host waits at 0 to learn the guest's.
    p->generation = role == VORN_HOST_ICE_GUEST ? 1 : 0;
    if (build_agent(h, p, role == VORN_HOST_ICE_GUEST, now) < 0) {
      clear_record(p);
      // The peer is still without a record, so the next update tries again, and its held signals
      // have not been dropped yet.
      continue;
    }
    const int held = vorn_sig_hold_count(&h->held, id);
    for (int k = 0; k < held; ++k) {
      const VornSigHeld* r = vorn_sig_hold_get(&h->held, id, k);
      // Signals held from another seat of the same player are skipped here, then discarded with
      // the rest by the drop below.
      if (r && r->value == slot) apply_signal(h, p, &r->signal);
    }
    vorn_sig_hold_drop(&h->held, id);
  }

  for (VornHostIcePeer& p : h->peers) {
    if (!p.used || !p.agent) continue;
    vorn_ice_agent_poll(p.agent);
    const int state = vorn_ice_agent_state(p.agent);
    if (state == VORN_ICE_COMPLETED) {
      vorn_ice_agent_freeze(p.agent);
      char buf[kPingRead + 1];
      size_t len = 0;
      uint64_t arrival = 0;
      // Empties the queue on every update, so replies do not wait behind older datagrams.
      while (vorn_ice_agent_recv_at(p.agent, buf, kPingRead, &len, &arrival) == 0)
        handle_datagram(&p, buf, len, arrival, now);
      if (now >= p.next_ping_ms) {
        char ping[48];
        // Stamped with a fresh clock reading, so time already spent in this update does not count
        // as round trip.
        int n = vorn_ice_ping_format(kPing, ping, sizeof ping, 'P', now_ms(), 0);
        if (n > 0) vorn_ice_agent_send(p.agent, ping, size_t(n));
        p.next_ping_ms = now + kPingIntervalMs;
      }
    }
    // This may clear the record, so nothing may use it afterwards in this pass.
    if (h->role == VORN_HOST_ICE_GUEST) guest_step(h, &p, state, now);
  }

  // Runs last, so a peer seated in this update still gets signals that have just reached the age
  // limit.
  vorn_sig_hold_expire(&h->held, now, kHoldMaxAgeMs);
}

// Claims more than the push call accepts: 132 is ours, yet pushing it is rejected and counted.
int vorn_host_ice_sig_is_ours(uint32_t lobby_type) { return lobby_type >= 131 && lobby_type <= 136; }

int vorn_host_ice_push_signal(VornHostIce* h, const char* sender_id, int32_t sender_slot, uint32_t lobby_type,
                              uint32_t generation, const char* text) {
  if (!h) return -1;
  char id[64];
  cut_id(id, sender_id);
  bool known_type = lobby_type == VORN_HOST_ICE_SIG_DESCRIPTION || lobby_type == VORN_HOST_ICE_SIG_CANDIDATE ||
                    lobby_type == VORN_HOST_ICE_SIG_GATHERING_DONE;
  bool from_host = h->role != VORN_HOST_ICE_GUEST || strcmp(id, h->host_id) == 0;
  // Generations from 256 up are refused because the flag below is one byte: 256 would be stored as
  // 0.
  if ((h->role != VORN_HOST_ICE_HOST && h->role != VORN_HOST_ICE_GUEST) || !id[0] || sender_slot < 0 ||
      !known_type || generation >= 256 || !from_host) {
    h->rejected++;
    return -1;
  }
  VornIceSignal* s = static_cast<VornIceSignal*>(calloc(1, sizeof(VornIceSignal)));
  if (!s) return -1;
  switch (lobby_type) {
    case VORN_HOST_ICE_SIG_DESCRIPTION: s->type = VORN_ICE_SIG_REMOTE_DESCRIPTION; break;
    case VORN_HOST_ICE_SIG_CANDIDATE: s->type = VORN_ICE_SIG_REMOTE_CANDIDATE; break;
    default: s->type = VORN_ICE_SIG_GATHERING_DONE; break;
  }
  s->flag = uint8_t(generation);
  s->slot = 255;
  snprintf(s->text, sizeof s->text, "%s", text ? text : "");
  int rc = 0;
  VornHostIcePeer* target = nullptr;
  for (VornHostIcePeer& p : h->peers)
    if (p.used && p.agent && p.slot == sender_slot && strcmp(p.player_id, id) == 0) {
      target = &p;
      break;
    }
  // A signal that apply_signal drops for its generation still returns 0 and does not count as
  // rejected.
  if (target) apply_signal(h, target, s);
  else rc = vorn_sig_hold_push(&h->held, id, sender_slot, s, now_ms());
  free(s);
  return rc;
}

VornIceAgent* vorn_host_ice_take_completed(VornHostIce* h, const char* player_id) {
  if (!h) return nullptr;
  char id[64];
  cut_id(id, player_id);
  for (VornHostIcePeer& p : h->peers) {
    if (!p.used || !p.agent || strcmp(p.player_id, id) != 0) continue;
    if (vorn_ice_agent_state(p.agent) != VORN_ICE_COMPLETED) return nullptr;
    VornIceAgent* agent = p.agent;
    // The callback's user pointer is the record about to be zeroed, so it must be detached before
    // that.
    vorn_ice_agent_set_emit(agent, nullptr, nullptr);
    vorn_ice_agent_freeze(agent);
    // Nulled so that clear_record does not destroy the agent being handed over. A later update
    // that still lists this player seats it again with a new agent.
    p.agent = nullptr;
    clear_record(&p);
    return agent;
  }
  return nullptr;
}

void vorn_host_ice_destroy_agent(VornIceAgent* agent) { vorn_ice_agent_destroy(agent); }

// Returns -1 both without a record and before the first reply; 0 is a real measurement.
int vorn_host_ice_peer_rtt_ms(VornHostIce* h, int32_t slot) {
  if (!h) return -1;
  for (const VornHostIcePeer& p : h->peers)
    if (p.used && p.agent && p.slot == slot) return p.rtt_ms;
  return -1;
}

int vorn_host_ice_peer_completed(VornHostIce* h, const char* player_id) {
  if (!h) return 0;
  char id[64];
  cut_id(id, player_id);
  for (const VornHostIcePeer& p : h->peers)
    if (p.used && p.agent && strcmp(p.player_id, id) == 0)
      return vorn_ice_agent_state(p.agent) == VORN_ICE_COMPLETED ? 1 : 0;
  return 0;
}

int vorn_host_ice_held_count(VornHostIce* h, const char* player_id) {
  return h ? vorn_sig_hold_count(&h->held, player_id) : 0;
}

void vorn_host_ice_status(VornHostIce* h, VornHostIceStatus* out) {
  if (!out) return;
  // Zeroed first, so a null checker reads as role off with no rows.
  memset(out, 0, sizeof *out);
  if (!h) return;
  out->role = h->role;
  for (const VornHostIcePeer& p : h->peers) {
    if (!p.used) continue;
    // Rows are packed without gaps, so a row's index is not the record's index in the table.
    VornHostIceStatusRow& row = out->row[out->rows++];
    memcpy(row.player_id, p.player_id, sizeof row.player_id);
    row.slot = p.slot;
    row.ice_state = p.agent ? vorn_ice_agent_state(p.agent) : 0;
    row.rtt_ms = p.rtt_ms;
    if (row.ice_state == VORN_ICE_COMPLETED) {
      vorn_ice_agent_selected_info(p.agent, row.pair_kind, sizeof row.pair_kind, nullptr, 0, nullptr, 0);
      out->completed++;
    }
  }
  out->held_overflow = h->held.overflow;
  out->rejected = h->rejected;
  out->reports = h->reports;
  memcpy(out->last_path, h->last_path, sizeof out->last_path);
}
