// Scripted ICE engine: see ice_backend_fake.h for the rules of its world.
#include "tests/net/transport/support/ice_backend_fake.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Simulates ICE agents inside one process, without sockets or a clock: time moves only when
// vorn_ice_fake_step is called. Backend calls record what an agent was told and queue its outgoing
// datagrams; the step function then follows each live agent's plan to move candidates, states and
// datagrams along, and reports through the config's callbacks. Agents sit in the shared s_world
// and find each other by index, which travels inside the ice-ufrag of the local description. For a
// planned connection, both sides must gather and be given the other's description before the steps
// that connect them.
struct VornIceFake {
  int index = 0;
  bool live = true;
  VornIceFakePlan plan{};
  // The string pointers in this copy lead into the strings below, so the object must stay at one
  // address.
  VornIceBackendConfig config{};
  std::string stun_host, turn_host, turn_user, turn_pass, bind_address;
  int state = 0;
  int gather_calls = 0;
  bool gathered = false;
  int steps_since_gather = 0;
  bool trickled = false;
  int remote_description_calls = 0;
  std::string remote_description;
  std::vector<std::string> remote_candidates;
  int remote_gathering_done = 0;
  // Index taken from the remote ufrag. At -1 no agent matches, so a CONNECT plan keeps waiting and
  // due datagrams are dropped.
  int peer = -1;
  // Counts only the steps in state 2 where the plan could make progress, not the time since that
  // state began.
  int connect_count = 0;
  int connected_steps = 0;
  struct Datagram {
    std::string data;
    uint64_t due_step;
  };
  std::deque<Datagram> outbox;
  int sent = 0, dropped = 0, send_seq = 0;
  bool cut = false;
  bool selected_override = false;
  std::string selected_local, selected_remote;
};

namespace {

// Destroyed agents keep their slot, so indexes stay stable until a reset clears the list.
struct World {
  std::vector<std::unique_ptr<VornIceFake>> agents;
  uint64_t step = 0;
  VornIceFakePlan plan{};
  bool plan_set = false;
};
World s_world;

VornIceFake* as_fake(VornIceBackendAgent* a) { return reinterpret_cast<VornIceFake*>(a); }

std::string host_line(int index, int k) {
  char b[160];
  snprintf(b, sizeof b, "a=candidate:H%d 1 UDP 2130706431 10.%d.0.%d %d typ host", k, index & 255, k + 1,
           5000 + index);
  return b;
}

std::string relay_line(int index, int k) {
  char b[160];
  snprintf(b, sizeof b, "a=candidate:R%d 1 UDP 16777215 203.0.113.%d %d typ relay raddr 0.0.0.0 rport 0",
           k, index & 255, 6000 + k);
  return b;
}

// The range check also covers a peer of -1, and a destroyed agent counts as absent.
VornIceFake* live_agent(int index) {
  if (index < 0 || index >= int(s_world.agents.size())) return nullptr;
  VornIceFake* f = s_world.agents[size_t(index)].get();
  return f && f->live ? f : nullptr;
}

// Events are gathered first and fired afterwards, so a callback that calls back into
// the engine (the agent asks for the selected pair) never meets a half-done step.
struct Event {
  // An index rather than a pointer, so fire can look the agent up again and skip it if an earlier
  // callback destroyed it.
  int agent;
  int kind;  // 0 state, 1 candidate, 2 gathering done, 3 datagram
  int state;
  std::string text;
};

void fire(const Event& e) {
  VornIceFake* f = live_agent(e.agent);
  if (!f) return;
  const VornIceBackendCallbacks& cb = f->config.callbacks;
  switch (e.kind) {
    case 0:
      if (cb.state_changed) cb.state_changed(e.state, cb.user);
      break;
    case 1:
      if (cb.candidate) cb.candidate(e.text.c_str(), cb.user);
      break;
    case 2:
      if (cb.gathering_done) cb.gathering_done(cb.user);
      break;
    case 3:
      if (cb.recv) cb.recv(e.text.data(), e.text.size(), cb.user);
      break;
  }
}

// The new state is visible at once, but the callback runs only when the caller fires the collected
// events. Setting the same state again still records an event.
void set_state(VornIceFake* f, int state, std::vector<Event>* events) {
  f->state = state;
  events->push_back({f->index, 0, state, {}});
}

bool has_relay(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.find(" typ relay") != std::string::npos) return true;
  return false;
}

// --- backend calls -----------------------------------------------------------

VornIceBackendAgent* fake_create(const VornIceBackendConfig* c) {
  if (!c) return nullptr;
  // Without a reset or set_plan beforehand, the zeroed plan would offer no host candidates, so the
  // defaults are filled in on first use.
  if (!s_world.plan_set) {
    vorn_ice_fake_default_plan(&s_world.plan);
    s_world.plan_set = true;
  }
  if (s_world.plan.fail_create) return nullptr;
  auto f = std::make_unique<VornIceFake>();
  f->index = int(s_world.agents.size());
  // The agent gets its own copy, so a later vorn_ice_fake_set_plan affects only agents created
  // after it.
  f->plan = s_world.plan;
  f->config = *c;
  // Copies a string into the agent and returns a pointer to that copy, while null stays null.
  // Moving the unique_ptr later does not move the agent, so these pointers stay valid.
  auto keep = [](std::string& dst, const char* src) -> const char* {
    if (!src) return nullptr;
    dst = src;
    return dst.c_str();
  };
  f->config.stun_host = keep(f->stun_host, c->stun_host);
  f->config.turn_host = keep(f->turn_host, c->turn_host);
  f->config.turn_user = keep(f->turn_user, c->turn_user);
  f->config.turn_pass = keep(f->turn_pass, c->turn_pass);
  f->config.bind_address = keep(f->bind_address, c->bind_address);
  VornIceFake* raw = f.get();
  s_world.agents.push_back(std::move(f));
  return reinterpret_cast<VornIceBackendAgent*>(raw);
}

void fake_destroy(VornIceBackendAgent* h) {
  VornIceFake* f = as_fake(h);
  if (!f) return;
  // The object is not freed here: its slot must remain for the index lookup, and events already
  // collected for it are then discarded by fire.
  f->live = false;
  f->outbox.clear();
}

int fake_gather(VornIceBackendAgent* h) {
  VornIceFake* f = as_fake(h);
  f->gather_calls++;
  if (f->plan.fail_gather) return -1;
  // A repeated call succeeds without restarting the candidate delay or reporting state 1 again.
  if (f->gathered) return 0;
  f->gathered = true;
  f->steps_since_gather = 0;
  std::vector<Event> ev;
  set_state(f, 1, &ev);
  for (const auto& e : ev) fire(e);
  return 0;
}

// Works before gathering too. Relay candidates are left out and arrive only through the candidate
// callback. If the text and its terminator do not fit, the result is -1 and the buffer is
// untouched.
int fake_get_local_description(VornIceBackendAgent* h, char* out, size_t size) {
  VornIceFake* f = as_fake(h);
  if (!out || !size) return -1;
  std::string d = "a=ice-ufrag:fake" + std::to_string(f->index) + "\na=ice-pwd:pw" + std::to_string(f->index) + "\n";
  for (int k = 0; k < f->plan.host_candidates; ++k) d += host_line(f->index, k) + "\n";
  if (d.size() >= size) return -1;
  memcpy(out, d.c_str(), d.size() + 1);
  return 0;
}

// Splits at either CR or LF. A CRLF pair yields an empty piece between the two, which matches
// neither prefix and is skipped.
void add_remote_lines(VornIceFake* f, const std::string& text) {
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    if (line.rfind("a=candidate:", 0) == 0 || line.rfind("candidate:", 0) == 0) f->remote_candidates.push_back(line);
    p = e + 1;
  }
}

int fake_set_remote_description(VornIceBackendAgent* h, const char* sdp) {
  VornIceFake* f = as_fake(h);
  f->remote_description_calls++;
  if (f->plan.fail_remote || !sdp) return -1;
  f->remote_description = sdp;
  const char* u = strstr(sdp, "a=ice-ufrag:fake");
  if (!u) return -1;
  // This is how two agents are paired: "a=ice-ufrag:fake3" makes agent 3 the peer, with no other
  // lookup.
  f->peer = atoi(u + strlen("a=ice-ufrag:fake"));
  add_remote_lines(f, f->remote_description);
  return 0;
}

int fake_add_remote_candidate(VornIceBackendAgent* h, const char* line) {
  VornIceFake* f = as_fake(h);
  if (!line || !line[0]) return -1;
  f->remote_candidates.push_back(line);
  return 0;
}

int fake_set_remote_gathering_done(VornIceBackendAgent* h) {
  as_fake(h)->remote_gathering_done++;
  return 0;
}

int fake_send(VornIceBackendAgent* h, const char* data, size_t size) {
  VornIceFake* f = as_fake(h);
  if (f->state != 3 && f->state != 4) return -1;
  // With no delay, a datagram sent during step 10 is due at step 11; with delay_steps 2 it is due
  // at step 13. The bytes are copied, so the caller may reuse its buffer.
  f->outbox.push_back({std::string(data, size), s_world.step + 1 + uint64_t(f->plan.delay_steps > 0 ? f->plan.delay_steps : 0)});
  f->sent++;
  return int(size);
}

// An override set by the test wins in any state. Otherwise the pair exists only in states 3 and 4:
// a relay line is chosen locally when the config is relay_only and the plan has relays, and the
// remote side prefers a relay line only in that case.
int fake_get_selected_candidates(VornIceBackendAgent* h, char* local, size_t ls, char* remote, size_t rs) {
  VornIceFake* f = as_fake(h);
  std::string l, r;
  if (f->selected_override) {
    l = f->selected_local;
    r = f->selected_remote;
  } else {
    if (f->state != 3 && f->state != 4) return -1;
    bool relay = f->config.relay_only && f->plan.relay_candidates > 0;
    l = relay ? relay_line(f->index, 0) : host_line(f->index, 0);
    if (relay && has_relay(f->remote_candidates)) {
      for (const auto& c : f->remote_candidates)
        if (c.find(" typ relay") != std::string::npos) {
          r = c;
          break;
        }
    } else if (!f->remote_candidates.empty()) {
      r = f->remote_candidates.front();
    } else {
      // With no remote candidate known, the line is built from the peer's index, matching its
      // first host candidate.
      r = host_line(f->peer, 0);
    }
  }
  if (l.empty() && r.empty()) return -1;
  if (local && ls) snprintf(local, ls, "%s", l.c_str());
  if (remote && rs) snprintf(remote, rs, "%s", r.c_str());
  return 0;
}

// The address of a candidate line (fifth and sixth fields) as "a.b.c.d:port".
std::string address_of(const std::string& line) {
  char addr[64] = {0}, port[16] = {0};
  const char* p = strchr(line.c_str(), ':');
  if (!p) return {};
  char f1[32], f2[32], f3[32], f4[32];
  if (sscanf(p + 1, "%31s %31s %31s %31s %63s %15s", f1, f2, f3, f4, addr, port) != 6) return {};
  return std::string(addr) + ":" + port;
}

int fake_get_selected_addresses(VornIceBackendAgent* h, char* local, size_t ls, char* remote, size_t rs) {
  char l[512], r[512];
  if (fake_get_selected_candidates(h, l, sizeof l, r, sizeof r) < 0) return -1;
  if (local && ls) snprintf(local, ls, "%s", address_of(l).c_str());
  if (remote && rs) snprintf(remote, rs, "%s", address_of(r).c_str());
  return 0;
}

// The entries are positional, so their order must match the fields of VornIceBackend.
const VornIceBackend kFakeBackend = {
    "fake",
    fake_create,
    fake_destroy,
    fake_gather,
    fake_get_local_description,
    fake_set_remote_description,
    fake_add_remote_candidate,
    fake_set_remote_gathering_done,
    fake_send,
    fake_get_selected_candidates,
    fake_get_selected_addresses,
};

}  // namespace

const VornIceBackend* vorn_ice_backend_fake(void) { return &kFakeBackend; }

void vorn_ice_fake_default_plan(VornIceFakePlan* plan) {
  if (!plan) return;
  // Zero switches the optional behaviour off: no relays, no delays, no periodic drops and no loss
  // after connecting.
  memset(plan, 0, sizeof *plan);
  plan->outcome = VORN_FAKE_CONNECT;
  plan->connect_steps = 1;
  plan->host_candidates = 1;
}

// Frees every agent, so handles and VornIceFake pointers obtained earlier must not be used
// afterwards.
void vorn_ice_fake_reset(void) {
  s_world.agents.clear();
  s_world.step = 0;
  vorn_ice_fake_default_plan(&s_world.plan);
  s_world.plan_set = true;
}

void vorn_ice_fake_set_plan(const VornIceFakePlan* plan) {
  if (plan) {
    s_world.plan = *plan;
  } else {
    vorn_ice_fake_default_plan(&s_world.plan);
  }
  s_world.plan_set = true;
}

int vorn_ice_fake_count(void) { return int(s_world.agents.size()); }
VornIceFake* vorn_ice_fake_agent(int index) { return live_agent(index); }
// Returns the agent's own plan for editing, so a change takes effect on an agent that already
// exists.
VornIceFakePlan* vorn_ice_fake_plan_of(VornIceFake* f) { return f ? &f->plan : nullptr; }

// Agents advance in index order, and a later one sees the state an earlier one reached in this
// same step. With connect_steps 1 and both sides ready, the first step brings both to state 2, the
// second to 3 and the third to 4.
void vorn_ice_fake_step(void) {
  s_world.step++;
  std::vector<Event> ev;
  for (size_t i = 0; i < s_world.agents.size(); ++i) {
    VornIceFake* f = live_agent(int(i));
    if (!f) continue;
    VornIceFake* peer = live_agent(f->peer);
    // The counter is raised after this test, so a delay of 0 trickles on the first step after
    // gathering and a delay of 2 on the third.
    if (f->gathered && !f->trickled && f->steps_since_gather >= f->plan.candidate_delay) {
      for (int k = 0; k < f->plan.host_candidates; ++k) ev.push_back({f->index, 1, 0, host_line(f->index, k)});
      for (int k = 0; k < f->plan.relay_candidates; ++k) ev.push_back({f->index, 1, 0, relay_line(f->index, k)});
      ev.push_back({f->index, 2, 0, {}});
      f->trickled = true;
    }
    if (f->gathered) f->steps_since_gather++;

    if ((f->state == 0 || f->state == 1) && f->gathered && !f->remote_description.empty()) {
      set_state(f, 2, &ev);
    } else if (f->state == 2) {
      // A peer whose plan is HANG holds this side in state 2 as well. A FAIL plan needs no peer at
      // all.
      bool peer_ready = peer && peer->state >= 2 && peer->state <= 4 && peer->plan.outcome != VORN_FAKE_HANG;
      if (f->plan.outcome == VORN_FAKE_FAIL || (f->plan.outcome == VORN_FAKE_CONNECT && peer_ready)) {
        if (++f->connect_count >= (f->plan.connect_steps > 0 ? f->plan.connect_steps : 1))
          set_state(f, f->plan.outcome == VORN_FAKE_FAIL ? 5 : 3, &ev);
      }
    } else if (f->state == 3) {
      set_state(f, 4, &ev);
    }
    // The step that enters state 3 already counts, so lose_after 1 reports 3 and then 5 within one
    // step.
    if (f->state == 3 || f->state == 4) {
      f->connected_steps++;
      if (f->plan.lose_after && f->connected_steps >= f->plan.lose_after) set_state(f, 5, &ev);
    }

    // Only the front is checked, which keeps sending order even if the plan's delay is shortened
    // while datagrams wait.
    while (!f->outbox.empty() && f->outbox.front().due_step <= s_world.step) {
      std::string d = std::move(f->outbox.front().data);
      f->outbox.pop_front();
      f->send_seq++;
      // A cut on either end stops both directions. The sequence number counts datagrams leaving
      // the queue, including those lost to a cut, so drop_every 3 loses the 3rd, 6th and so on.
      bool drop = !peer || f->cut || peer->cut || (f->plan.drop_every > 0 && f->send_seq % f->plan.drop_every == 0);
      if (drop) {
        f->dropped++;
        continue;
      }
      ev.push_back({peer->index, 3, 0, std::move(d)});
    }
  }
  for (const auto& e : ev) fire(e);
}

const VornIceBackendConfig* vorn_ice_fake_config(VornIceFake* f) { return f ? &f->config : nullptr; }
int vorn_ice_fake_state(VornIceFake* f) { return f ? f->state : 0; }
int vorn_ice_fake_gather_calls(VornIceFake* f) { return f ? f->gather_calls : 0; }
int vorn_ice_fake_remote_description_calls(VornIceFake* f) { return f ? f->remote_description_calls : 0; }
const char* vorn_ice_fake_remote_description(VornIceFake* f) { return f ? f->remote_description.c_str() : ""; }
int vorn_ice_fake_remote_candidate_count(VornIceFake* f) { return f ? int(f->remote_candidates.size()) : 0; }
const char* vorn_ice_fake_remote_candidate(VornIceFake* f, int i) {
  if (!f || i < 0 || i >= int(f->remote_candidates.size())) return nullptr;
  return f->remote_candidates[size_t(i)].c_str();
}
int vorn_ice_fake_remote_gathering_done(VornIceFake* f) { return f ? f->remote_gathering_done : 0; }
int vorn_ice_fake_sent_count(VornIceFake* f) { return f ? f->sent : 0; }
int vorn_ice_fake_dropped_count(VornIceFake* f) { return f ? f->dropped : 0; }

// Fires the callback before returning. Later steps carry on from the forced state, so a forced 3
// becomes 4 on the next step.
void vorn_ice_fake_set_state(VornIceFake* f, int state) {
  if (!f) return;
  std::vector<Event> ev;
  set_state(f, state, &ev);
  for (const auto& e : ev) fire(e);
}

void vorn_ice_fake_emit_candidate(VornIceFake* f, const char* line) {
  if (f) fire({f->index, 1, 0, line ? line : ""});
}

void vorn_ice_fake_emit_gathering_done(VornIceFake* f) {
  if (f) fire({f->index, 2, 0, {}});
}

// Goes straight to the receive callback, bypassing the queue, the cut, the state check and the
// counters.
void vorn_ice_fake_deliver(VornIceFake* f, const void* data, size_t size) {
  if (f && data) fire({f->index, 3, 0, std::string(static_cast<const char*>(data), size)});
}

void vorn_ice_fake_cut_link(VornIceFake* f, int cut) {
  if (f) f->cut = cut != 0;
}

// Null becomes an empty string. If both lines end up empty, asking for the selected pair fails,
// even while connected.
void vorn_ice_fake_set_selected(VornIceFake* f, const char* local_line, const char* remote_line) {
  if (!f) return;
  f->selected_override = true;
  f->selected_local = local_line ? local_line : "";
  f->selected_remote = remote_line ? remote_line : "";
}
