// A scripted ICE engine for deterministic tests of the layers above the ICE agent.
//
// Nothing touches the network and nothing runs on another thread: the engine's
// callbacks run from vorn_ice_fake_step (and the explicit drive calls below) on the
// caller's thread. Fake agents find each other through the descriptions they are
// given (each description names its agent as "a=ice-ufrag:fake<index>"), so two
// VornIceAgents whose signals are relayed to each other pair up by themselves.
//
// Each step, a live fake agent:
// - delivers its trickled candidates and gathering-done once candidate_delay steps
//   have passed since it gathered;
// - goes to connecting (2) once it has gathered and holds a remote description;
// - while connecting with a connecting peer (one whose plan is not to hang), counts connect_steps and then goes to
//   connected (3), or to failed (5) when the plan says so (stays at 2 with
//   VORN_FAKE_HANG); a step later connected becomes completed (4);
// - after lose_after steps in states 3/4 (when nonzero) goes to failed: the link died;
// - hands the datagrams it sent to its peer at the first step after sending plus
//   delay_steps, in sending order, dropping every drop_every-th one (0: none) and
//   all while the link is cut.
//
// Use from one thread. Destroy every agent before vorn_ice_fake_reset.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_backend.h"

enum VornIceFakeOutcome { VORN_FAKE_CONNECT = 0, VORN_FAKE_FAIL = 1, VORN_FAKE_HANG = 2 };

struct VornIceFakePlan {
  int outcome;           // VornIceFakeOutcome
  int connect_steps;     // steps spent connecting before the outcome (at least 1)
  int candidate_delay;   // steps from gathering to the trickled candidates and gathering-done
  int host_candidates;   // host candidates in the description and trickle (default 1)
  int relay_candidates;  // relay candidates, trickled only (the TURN allocation is slower)
  int drop_every;        // drop every n-th sent datagram (0: none)
  int delay_steps;       // extra steps a datagram spends on the way (0: the next step)
  int lose_after;        // steps connected before the link fails (0: never)
  int fail_create;       // creating fails
  int fail_gather;       // gather_candidates fails
  int fail_remote;       // set_remote_description fails
};

struct VornIceFake;

const VornIceBackend* vorn_ice_backend_fake(void);

// Forgets every fake agent and restores the default plan.
void vorn_ice_fake_reset(void);
// The plan given to agents created from now on.
void vorn_ice_fake_set_plan(const VornIceFakePlan* plan);
void vorn_ice_fake_default_plan(VornIceFakePlan* plan);

#ifdef __cplusplus
// The default plan with the caller's changes, for agents created from now on.
template <class Change>
void vorn_ice_fake_set_plan_with(Change&& change) {
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  change(plan);
  vorn_ice_fake_set_plan(&plan);
}
#endif

// Agents by creation order since the last reset; null when out of range or destroyed.
int vorn_ice_fake_count(void);
VornIceFake* vorn_ice_fake_agent(int index);
VornIceFakePlan* vorn_ice_fake_plan_of(VornIceFake* fake);  // change one agent's plan

// One step of the scripted world (see above).
void vorn_ice_fake_step(void);

// What the engine was asked.
const VornIceBackendConfig* vorn_ice_fake_config(VornIceFake* fake);  // strings stay valid
int vorn_ice_fake_state(VornIceFake* fake);
int vorn_ice_fake_gather_calls(VornIceFake* fake);
int vorn_ice_fake_remote_description_calls(VornIceFake* fake);
const char* vorn_ice_fake_remote_description(VornIceFake* fake);  // the last one
int vorn_ice_fake_remote_candidate_count(VornIceFake* fake);
const char* vorn_ice_fake_remote_candidate(VornIceFake* fake, int index);
int vorn_ice_fake_remote_gathering_done(VornIceFake* fake);
int vorn_ice_fake_sent_count(VornIceFake* fake);
int vorn_ice_fake_dropped_count(VornIceFake* fake);

// Driving by hand (callbacks fire at once).
void vorn_ice_fake_set_state(VornIceFake* fake, int state);
void vorn_ice_fake_emit_candidate(VornIceFake* fake, const char* line);
void vorn_ice_fake_emit_gathering_done(VornIceFake* fake);
void vorn_ice_fake_deliver(VornIceFake* fake, const void* data, size_t size);
// Cuts or restores the link: while cut, every datagram sent either way is lost.
void vorn_ice_fake_cut_link(VornIceFake* fake, int cut);
// Overrides the selected pair the engine reports (empty lines: none selected).
void vorn_ice_fake_set_selected(VornIceFake* fake, const char* local_line, const char* remote_line);
