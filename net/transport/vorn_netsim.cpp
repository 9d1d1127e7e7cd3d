/*
 * Imitates a poor link on the receiving side by parking arrived datagrams in a fixed table of
 * slots until their due time. vorn_netsim_create takes its settings from the environment and
 * returns null when the simulation is off, which the other calls accept. A receiver offers each
 * datagram to vorn_netsim_hold, delivers it itself on 0, and collects parked ones through
 * vorn_netsim_due. Loss, jitter, reordering and duplication all draw from one random state, so
 * adding or moving a draw changes what a given seed produces. Nothing here locks, so calls on one
 * simulator must not overlap.
 */
#include "net/transport/vorn_netsim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"

namespace {

// An unsigned decimal from the environment: its leading digits (none counts as
// 0), saturating at the largest 32-bit value; *present is 0 when unset or empty.
uint32_t env_u32(const char* name, int* present = nullptr) {
  const char* v = getenv(name);
  if (present) *present = (v && *v) ? 1 : 0;
  if (!v) return 0;
  uint64_t x = 0;
  for (; *v >= '0' && *v <= '9'; v++) {
    // x is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow however many
    // digits follow. "12ms" reads as 12 and "-5" as 0.
    x = x * 10u + (uint64_t)(*v - '0');
    if (x > 0xFFFFFFFFull) x = 0xFFFFFFFFull;
  }
  return (uint32_t)x;
}

// A state of 0 would stay 0 for good, while a non-zero state never reaches 0. vorn_netsim_create
// therefore has to store a non-zero seed.
uint32_t xorshift32(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// The caller chooses the queue figure: 0 at creation, and the peak so far, not the current fill,
// from the heartbeat.
void print_engaged(const VornNetsim* s, uint32_t queue_shown) {
  // Duplication and reordering are named only when they are on, so that the
  // line reads as it always has without them.
  char extra[96] = "";
  if (s->dup_pct || s->reorder_pct)
    snprintf(extra, sizeof extra, ", %u%% duplicated, %u%% reordered", s->dup_pct, s->reorder_pct);
  fprintf(stderr,
          "vorn: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss%s (this side only; peer "
          "adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
          s->latency_ms, s->jitter_ms, s->loss_pct, extra, (unsigned long long)s->held_count,
          (unsigned long long)s->dropped_count, (unsigned long long)s->overflow_count, queue_shown,
          (unsigned)VORN_NETSIM_SLOTS);
  fflush(stderr);
}

// A percentage above 100 means nothing more than 100.
uint32_t clamp_pct(const char* name, uint32_t v) {
  if (v <= VORN_NETSIM_PCT_CAP) return v;
  fprintf(stderr, "vorn: %s=%u clamped to %u\n", name, v, (unsigned)VORN_NETSIM_PCT_CAP);
  fflush(stderr);
  return VORN_NETSIM_PCT_CAP;
}

// One random step against a percentage; no step is drawn when it is 0, so
// that a switch left off changes no other draw.
bool draw_pct(VornNetsim* sim, uint32_t pct) { return pct != 0 && xorshift32(&sim->rng) % 100u < pct; }

// The delay of one held copy: the latency, spread by the jitter.
uint64_t draw_delay(VornNetsim* sim) {
  uint64_t delay = sim->latency_ms;
  if (sim->jitter_ms != 0) {
    uint32_t v = xorshift32(&sim->rng);
    // With latency 100 and jitter 30 the span is 61, the remainder 0..60 and the delay 70..130 ms.
    // Creation limits jitter to the latency, so the delay never drops below 0.
    uint64_t span = 2ull * sim->jitter_ms + 1;
    delay = delay + v % span - sim->jitter_ms;
  }
  return delay;
}

// The lowest free slot, or -1.
int free_slot(const VornNetsim* sim) {
  for (int i = 0; i < VORN_NETSIM_SLOTS; i++)
    if (!sim->slots[i].used) return i;
  return -1;
}

// Fills a slot the caller has found free. length must already be within VORN_NETSIM_MAX_DATAGRAM,
// which vorn_netsim_hold checks before it gets here.
void store(VornNetsim* sim, int slot, const void* data, size_t length, uint64_t delay,
           const struct sockaddr_in* sender) {
  VornNetsimSlot* h = &sim->slots[slot];
  memcpy(h->data, data, length);
  h->length = length;
  h->due_ms = vorn_os_monotonic_ms() + delay;
  if (sender) h->sender = *sender;
  else memset(&h->sender, 0, sizeof h->sender);
  h->used = 1;
  sim->held_count++;
  sim->queued_count++;
  if (sim->queued_count > sim->peak_queued) sim->peak_queued = sim->queued_count;
}

}  // namespace

extern "C" {

VornNetsim* vorn_netsim_create(void) {
  uint32_t latency = env_u32("VORN_SIM_LATENCY_MS");
  uint32_t loss = env_u32("VORN_SIM_LOSS_PCT");
  uint32_t dup = env_u32("VORN_SIM_DUP_PCT");
  uint32_t reorder = env_u32("VORN_SIM_REORDER_PCT");
  // Jitter and seed alone do not switch the simulator on; they shape one that another setting has
  // engaged.
  if (latency == 0 && loss == 0 && dup == 0 && reorder == 0) return nullptr;
  dup = clamp_pct("VORN_SIM_DUP_PCT", dup);
  reorder = clamp_pct("VORN_SIM_REORDER_PCT", reorder);
  if (loss > VORN_NETSIM_LOSS_CAP) {
    fprintf(stderr,
            "vorn: VORN_SIM_LOSS_PCT=%u clamped to 90 \xE2\x80\x94 above that the handshakes never complete and the "
            "run measures nothing\n",
            loss);
    fflush(stderr);
    loss = VORN_NETSIM_LOSS_CAP;
  }
  // Too long a latency turns the whole simulator off, including any loss, duplication or
  // reordering that was also set.
  if (latency > VORN_NETSIM_LATENCY_CEILING_MS) {
    fprintf(stderr,
            "vorn: VORN_SIM_LATENCY_MS=%u exceeds the %u ms ceiling \xE2\x80\x94 refusing to engage (a hold that long "
            "is indistinguishable from a hung link)\n",
            latency, (unsigned)VORN_NETSIM_LATENCY_CEILING_MS);
    fflush(stderr);
    return nullptr;
  }
  uint32_t jitter = env_u32("VORN_SIM_JITTER_MS");
  if (jitter > latency) {
    fprintf(stderr,
            "vorn: VORN_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative delay)\n",
            jitter, latency);
    fflush(stderr);
    jitter = latency;
  }
  // Zeroed memory is the starting state: all slots unused and all counters 0.
  VornNetsim* s = (VornNetsim*)calloc(1, sizeof(VornNetsim));
  if (!s) return nullptr;
  s->latency_ms = latency;
  s->jitter_ms = jitter;
  s->loss_pct = loss;
  s->dup_pct = dup;
  s->reorder_pct = reorder;
  uint32_t seed = env_u32("VORN_SIM_SEED");
  s->rng = seed ? seed : VORN_NETSIM_DEFAULT_SEED;
  print_engaged(s, 0);
  s->next_heartbeat_ms = vorn_os_monotonic_ms() + VORN_NETSIM_HEARTBEAT_MS;
  return s;
}

// Datagrams still parked are discarded with the table, not delivered.
void vorn_netsim_destroy(VornNetsim* sim) {
  if (!sim) return;
  char extra[96] = "";
  if (sim->dup_pct || sim->reorder_pct)
    snprintf(extra, sizeof extra, " duplicated=%llu reordered=%llu", (unsigned long long)sim->duplicated_count,
             (unsigned long long)sim->reordered_count);
  fprintf(stderr, "vorn: link simulator released \xE2\x80\x94 held=%llu dropped=%llu overflow=%llu peak queue=%u%s\n",
          (unsigned long long)sim->held_count, (unsigned long long)sim->dropped_count,
          (unsigned long long)sim->overflow_count, sim->peak_queued, extra);
  fflush(stderr);
  free(sim);
}

// After 1 the caller must not deliver the datagram; after 0 it still has to. Draws happen in a
// fixed order: loss, jitter, reordering and its extra hold, duplication, then the copy's own
// jitter. Empty or oversized input returns 0 before any draw.
int vorn_netsim_hold(VornNetsim* sim, const void* data, size_t length, const struct sockaddr_in* sender) {
  if (!sim || !data || length == 0 || length > VORN_NETSIM_MAX_DATAGRAM) return 0;
  // The remainder is 0..99, so a loss of 5 drops on 0..4. Loss is decided before a slot is looked
  // for, so it applies with a full queue too.
  if (sim->loss_pct != 0 && xorshift32(&sim->rng) % 100u < sim->loss_pct) {
    sim->dropped_count++;
    return 1;
  }
  const int slot = free_slot(sim);
  if (slot < 0) {
    sim->overflow_count++;
    fprintf(stderr,
            "vorn: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at %u, delivering undelayed (total %llu). "
            "Timings in this run are NOT the configured ones.\n",
            (unsigned)VORN_NETSIM_SLOTS, (unsigned long long)sim->overflow_count);
    fflush(stderr);
    return 0;
  }
  uint64_t delay = draw_delay(sim);
  if (draw_pct(sim, sim->reorder_pct)) {
    // With latency 5 the extra hold is 1..20 ms; with latency 150 it is 1..150 ms.
    const uint32_t window = sim->latency_ms > VORN_NETSIM_REORDER_MIN_MS ? sim->latency_ms : VORN_NETSIM_REORDER_MIN_MS;
    delay += 1u + xorshift32(&sim->rng) % window;
    sim->reordered_count++;
  }
  store(sim, slot, data, length, delay, sender);
  // The copy is made only while the queue has room for it; a full queue
  // never delivers a duplicate undelayed.
  if (draw_pct(sim, sim->dup_pct)) {
    const int again = free_slot(sim);
    if (again >= 0) {
      // The copy gets a fresh delay without the reordering extra, so it can come due before the
      // original.
      store(sim, again, data, length, draw_delay(sim), sender);
      sim->duplicated_count++;
    }
  }
  return 1;
}

// Hands out at most one datagram per call, so several due at once need several calls. The result
// is also 0 when the due datagram did not fit the buffer.
int vorn_netsim_due(VornNetsim* sim, void* buf, size_t capacity, struct sockaddr_in* sender_out) {
  if (!sim || !buf || !sender_out || capacity == 0) return 0;
  uint64_t now = vorn_os_monotonic_ms();
  int best = -1;
  for (int i = 0; i < VORN_NETSIM_SLOTS; i++) {
    const VornNetsimSlot* h = &sim->slots[i];
    // On equal due times the lower slot wins, which need not be the earlier arrival.
    if (h->used && h->due_ms <= now && (best < 0 || h->due_ms < sim->slots[best].due_ms)) best = i;
  }
  if (best < 0) return 0;
  VornNetsimSlot* h = &sim->slots[best];
  int result = 0;
  if (h->length > capacity) {
    fprintf(stderr,
            "vorn: link simulator dropping a %u-byte datagram into a %u-byte buffer \xE2\x80\x94 this is a caller bug, "
            "not simulated loss\n",
            (unsigned)h->length, (unsigned)(capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : capacity));
    fflush(stderr);
  } else {
    memcpy(buf, h->data, h->length);
    *sender_out = h->sender;
    result = (int)h->length;
  }
  // The slot is freed on both branches; otherwise a datagram too large for the buffer would be
  // picked again on each call.
  h->used = 0;
  sim->queued_count--;
  return result;
}

void vorn_netsim_heartbeat(VornNetsim* sim) {
  if (!sim) return;
  uint64_t now = vorn_os_monotonic_ms();
  if (now < sim->next_heartbeat_ms) return;
  print_engaged(sim, sim->peak_queued);
  // Counted from now and not from the missed time, so a late call prints one line instead of
  // catching up with several.
  sim->next_heartbeat_ms = now + VORN_NETSIM_HEARTBEAT_MS;
}

}  // extern "C"
