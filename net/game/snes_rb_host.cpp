// The rollback host binding: start and shutdown of the driver with its
// snapshot ring, and every callback the driver makes into the console
// (snapshots, running a tick with the rollback input word, audio rewind around
// re-simulation, state digests, input rows).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"
#include "net/game/snes_rb_host.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"
#include "snes/snes.h"

SnesRbHost g_rb;

namespace {

constexpr uint32_t kNetplayMarker = 0xC0000000u;

void (*s_replay_frame)(uint32_t) = nullptr;
int s_rb_default = 0;
int s_quiesce_signalled = 0;
SnesModSetCheckFn s_modset_check = nullptr;
SnesModSetCheckFn s_modset_adopt = nullptr;
// The report that the peers' machines differ for good, with its first tick;
// every start of the driver clears it.
int s_diverged = 0;
uint32_t s_diverged_tick = 0;

int rb_snap_serialize(void*, uint32_t, void** out_blob, uint64_t* out_size) {
  const uint64_t bound = RtlRollbackSnapshotBound();
  if (g_rb.scratch_size < bound) {
    uint8_t* grown = static_cast<uint8_t*>(realloc(g_rb.scratch, bound));
    if (!grown) return 0;
    g_rb.scratch = grown;
    g_rb.scratch_size = bound;
  }
  const uint64_t size = RtlRollbackSaveToMemory(g_rb.scratch, g_rb.scratch_size);
  if (size == 0) return 0;
  void* blob = malloc(size);
  if (!blob) return 0;
  memcpy(blob, g_rb.scratch, size);
  *out_blob = blob;
  *out_size = size;
  return 1;
}

int rb_snap_deserialize(void*, uint32_t, const void* blob, uint64_t size) {
  return RtlRollbackLoadFromMemory(static_cast<const uint8_t*>(blob), size) ? 1 : 0;
}

// Clears everything after the driver handle: what one run of the driver owns.
void release_run_state() {
  rbe_snap_ring_destroy(g_rb.ring);
  free(g_rb.scratch);
  VornRbDriver* driver = g_rb.driver;
  const SnesRbBinding bind = g_rb.bind;
  memset(&g_rb, 0, sizeof g_rb);
  g_rb.bind = bind;
  g_rb.driver = driver;
}

bool whole_decimal(const char* text, long* out) {
  if (!text || !*text) return false;
  long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    if (v > 100000) return false;  // far beyond any depth
    v = v * 10 + (*p - '0');
  }
  *out = v;
  return true;
}

VornRbHostOps host_ops() {
  VornRbHostOps o;
  memset(&o, 0, sizeof o);
  o.snap_save = rb_host_snap_save;
  o.snap_load = rb_host_snap_load;
  o.snap_has = rb_host_snap_has;
  o.snap_oldest = rb_host_snap_oldest;
  o.snap_drop_after = rb_host_snap_drop_after;
  o.publish = rb_host_publish;
  o.run_tick = rb_host_run_tick;
  o.resim_begin = rb_host_resim_begin;
  o.resim_end = rb_host_resim_end;
  o.digest_master = rb_host_digest_master;
  o.digest_parts = rb_host_digest_parts;
  o.decode_sample = rb_host_decode;
  o.sanitize = rb_host_sanitize;
  o.neutral_row = rb_host_neutral;
  o.admit_sample = rb_host_admit_sample;
  o.boot_digest_noted = rb_host_boot_digest_noted;
  o.request_return_to_lobby = rb_host_return_to_lobby;
  o.now_ms = rb_host_now_ms;
  return o;
}

VornRbDriver* driver() {
  if (!g_rb.driver) {
    g_rb.driver = vorn_rb_driver_create();
    const VornRbCatchupOps catchup = {nullptr, rb_host_catchup_export, rb_host_catchup_import};
    if (g_rb.driver) vorn_rb_driver_set_catchup_ops(g_rb.driver, &catchup);
  }
  return g_rb.driver;
}

}  // namespace

const RbeSnapVtable g_snap_vt = {nullptr, rb_snap_serialize, rb_snap_deserialize};

extern "C" {

// ---- Lifecycle ----

void snes_netplay_rb_set_default(int on) { s_rb_default = on ? 1 : 0; }
int snes_netplay_rb_enabled(void) { return s_rb_default; }

void snes_netplay_rb_bind(const SnesRbBinding* binding) {
  if (binding) g_rb.bind = *binding;
  else memset(&g_rb.bind, 0, sizeof g_rb.bind);
}

void snes_netplay_rb_signal_quiesce(void) { s_quiesce_signalled = 1; }
int snes_netplay_rb_quiesce_signalled(void) { return s_quiesce_signalled; }

uint32_t snes_rb_snap_depth_setting(void) {
  // A set but empty game variable still decides: it means "the default".
  const char* v = getenv("SNES_RB_SNAP_DEPTH");
  if (!v) v = getenv("VORN_RB_SNAP_DEPTH");
  long depth = 0;
  if (!whole_decimal(v, &depth) || depth < SNES_RB_SNAP_DEPTH_MIN || depth > SNES_RB_SNAP_DEPTH_MAX)
    return SNES_RB_SNAP_DEPTH;
  return (uint32_t)depth;
}

int snes_netplay_rb_start(void) {
  // A start ends any previous run first.
  VornRbDriver* d = driver();
  vorn_rb_driver_shutdown(d);
  release_run_state();
  if (!d) {
    fprintf(stderr, "snes_netplay: RB start refused \xE2\x80\x94 could not allocate the rollback driver\n");
    return 0;
  }
  if (!g_rb.bind.session) {
    fprintf(stderr,
            "snes_netplay: RB start with no session binding \xE2\x80\x94 call snes_netplay_rb_bind() before "
            "snes_netplay_rb_start().\n");
    return 0;
  }
  g_rb.depth = snes_rb_snap_depth_setting();
  g_rb.ring = rbe_snap_ring_create(g_rb.depth);
  if (!g_rb.ring) return 0;

  VornRbDriverConfig cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.session = g_rb.bind.session;
  // The glue keeps the seat as a signed word; an observer's is the seat count.
  cfg.local_slot = reinterpret_cast<const uint32_t*>(g_rb.bind.local_slot);
  cfg.slot_count = g_rb.bind.slot_count;
  cfg.input_delay = g_rb.bind.input_delay;
  cfg.prediction = g_rb.bind.prediction;
  cfg.strict_delay_floor = g_rb.bind.strict_delay_floor;
  cfg.incremental_replay = 0;  // the driver re-runs a span itself through run_tick
  cfg.part_names[0] = snes_state_digest_part_name(2);
  cfg.part_names[1] = snes_state_digest_part_name(3);
  cfg.part_names[2] = snes_state_digest_part_name(4);
  cfg.snap_depth = g_rb.depth;
  cfg.log_tag = "snes_netplay";
  cfg.env_prefix = "SNES_RB";
  const VornRbHostOps ops = host_ops();
  if (!vorn_rb_driver_start(d, &cfg, &ops)) {
    rbe_snap_ring_destroy(g_rb.ring);
    g_rb.ring = nullptr;
    return 0;
  }
  s_quiesce_signalled = 0;
  s_diverged = 0;
  return 1;
}

void snes_netplay_rb_note_diverged(uint32_t tick) {
  if (s_diverged) return;  // the first tick stays the one reported
  s_diverged = 1;
  s_diverged_tick = tick;
}

int snes_netplay_rb_peers_diverged(uint32_t* tick) {
  if (!s_diverged && g_rb.driver && vorn_rb_driver_peers_diverged(g_rb.driver, &s_diverged_tick, nullptr))
    s_diverged = 1;
  if (!s_diverged) return 0;
  if (tick) *tick = s_diverged_tick;
  return 1;
}

void snes_netplay_rb_shutdown(void) {
  s_diverged = 0;
  vorn_rb_driver_shutdown(g_rb.driver);
  rbe_snap_ring_destroy(g_rb.ring);
  g_rb.ring = nullptr;
  g_rb.depth = 0;
  free(g_rb.scratch);
  g_rb.scratch = nullptr;
  g_rb.scratch_size = 0;
  g_rb.sync_valid = 0;
}

void snes_netplay_rb_set_replay_frame(void (*run_frame)(uint32_t input_word)) { s_replay_frame = run_frame; }

int rb_host_modset_adopt(const char* host_set, char* message, unsigned capacity) {
  // Adopting rewrites and saves the player's mod selection: only the host
  // decides that. A set from anyone else is answered as the check answers it.
  VornSession* s = g_rb.bind.session ? *g_rb.bind.session : nullptr;
  if (s_modset_adopt && vorn_session_rb_last_take_from(s) == 0) return s_modset_adopt(host_set, message, capacity);
  return s_modset_check ? s_modset_check(host_set, message, capacity) : 1;
}

void snes_netplay_rb_set_modset(const char* modset, SnesModSetCheckFn check, SnesModSetCheckFn adopt) {
  s_modset_check = check;
  s_modset_adopt = adopt;
  vorn_rb_driver_set_modset(driver(), modset, check, adopt ? rb_host_modset_adopt : nullptr);
}

void snes_netplay_rb_set_identity(uint32_t build_fingerprint, uint32_t modset_fingerprint) {
  vorn_rb_driver_set_identity(driver(), build_fingerprint, modset_fingerprint);
}

// ---- Per frame ----

// The local pad reaches the driver through the session's sample hook, which
// reads the glue's staged pad; nothing more to hand over here.
void snes_netplay_rb_stage_local(uint16_t) {}

int snes_netplay_rb_poll_admit(void) {
  if (s_quiesce_signalled && vorn_rb_driver_quiesce_state(g_rb.driver) == VORN_RB_QUIESCE_NONE) {
    fprintf(stderr, "snes_netplay: SIGUSR1 \xE2\x80\x94 draining rollback, then exiting\n");
    vorn_rb_driver_request_quiesce(g_rb.driver);
  }
  return vorn_rb_driver_poll_admit(g_rb.driver) == 1 ? 1 : 0;
}

void snes_netplay_rb_finish_frame(void) { vorn_rb_driver_finish_frame(g_rb.driver); }

void snes_netplay_rb_poll_diverged(void) {
  // A driver that found the divergence admits nothing more; polled, it keeps
  // telling its peers, so a lost notice cannot leave the host unaware.
  if (g_rb.driver && vorn_rb_driver_peers_diverged(g_rb.driver, nullptr, nullptr))
    (void)vorn_rb_driver_poll_admit(g_rb.driver);
}

// ---- Snapshots ----

int rb_host_snap_save(void*, uint32_t tick) {
  return g_rb.ring && rbe_snap_ring_save(g_rb.ring, tick, &g_snap_vt) ? 1 : 0;
}

int rb_host_snap_load(void*, uint32_t tick) { return g_rb.ring ? rbe_snap_ring_load(g_rb.ring, tick, &g_snap_vt) : 0; }

int rb_host_snap_has(void*, uint32_t tick) { return rbe_snap_ring_has(g_rb.ring, tick) ? 1 : 0; }

int rb_host_snap_oldest(void*, uint32_t* out_tick) {
  if (rbe_snap_ring_count(g_rb.ring) == 0) return 0;
  if (out_tick) *out_tick = rbe_snap_ring_oldest_tick(g_rb.ring);
  return 1;
}

void rb_host_snap_drop_after(void*, uint32_t tick) { rbe_snap_ring_drop_after(g_rb.ring, tick); }

// ---- An observer's catch-up ----

// An observer that fell out of reach resumes from the host's snapshot of a
// tick both seats agree on: the host hands out the ring's bytes as they are,
// the observer loads them into its live machine.
size_t rb_host_catchup_export(void*, uint32_t tick, void* out, size_t cap) {
  uint64_t size = 0;
  const void* blob = g_rb.ring ? rbe_snap_ring_peek(g_rb.ring, tick, &size) : nullptr;
  if (!blob || size == 0 || size > SIZE_MAX) return 0;
  if (out && cap >= size) memcpy(out, blob, (size_t)size);
  return (size_t)size;
}

int rb_host_catchup_import(void*, const void* data, size_t size) {
  return data && RtlRollbackLoadFromMemory(static_cast<const uint8_t*>(data), size) ? 1 : 0;
}

// ---- Publishing and running a tick ----

void rb_host_publish(void*, uint32_t tick, const VornInputFrame* rows, uint32_t count, int) {
  const uint32_t n = rows ? (count < 8 ? count : 8) : 0;
  for (uint32_t i = 0; i < n; i++) g_rb.pads[i] = (uint16_t)(rows[i].buttons & 0x0FFF);
  if (g_rb.bind.publish) g_rb.bind.publish(tick, g_rb.pads, (int)n);
  // The host's bytes go to the game on every tick, replayed ones too.
  if (g_rb.sync_valid && g_rb.bind.apply_sync) g_rb.bind.apply_sync(g_rb.sync_bytes);
}

int rb_host_run_tick(void*, uint32_t) {
  uint32_t word = g_rb.pads[0] & 0x0FFFu;
  if (!g_rb.bind.slot_count || *g_rb.bind.slot_count >= 2) word |= (uint32_t)(g_rb.pads[1] & 0x0FFFu) << 12;
  word |= kNetplayMarker;
  if (s_replay_frame) s_replay_frame(word);
  else RtlRunFrame(word);
  return 1;
}

void rb_host_resim_begin(void*) {
  g_rb.resim_audio_cursor = RtlAudioProducerCursor();
  g_rb.resim_saved_flag = g_snes ? g_snes->pictureNotNeeded : 0;
  // Re-simulated frames are never shown.
  if (g_snes) g_snes->pictureNotNeeded = 1;
}

void rb_host_resim_end(void*) {
  // Sound the re-simulated frames made was heard already, once, live.
  RtlAudioRewindProducer(g_rb.resim_audio_cursor);
  if (g_snes) g_snes->pictureNotNeeded = g_rb.resim_saved_flag ? 1 : 0;
}

// ---- Digests ----

uint32_t rb_host_digest_master(void*) { return snes_state_digest(0); }

void rb_host_digest_parts(void*, uint32_t out[4]) {
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  out[0] = d.master;
  out[1] = d.wram;
  out[2] = d.apu;
  out[3] = d.ppu;
}

// ---- Input rows ----

void rb_host_decode(void*, int, const VornInputRecord* record, VornInputFrame* out) {
  if (!out) return;
  out->buttons = record ? (uint16_t)(record->data[0] | (record->data[1] & 0x0F) << 8) : 0;
  out->stick_x = 0;
  out->stick_y = 0;
  out->aux[0] = 0;
}

void rb_host_sanitize(void*, int, VornInputFrame* frame) {
  if (!frame) return;
  // 0xFFFF is the driver's "neutral": every button released on this console.
  frame->buttons = frame->buttons == 0xFFFF ? 0 : (uint16_t)(frame->buttons & 0x0FFF);
  frame->stick_x = 0;
  frame->stick_y = 0;
  frame->aux[0] = 0;
}

void rb_host_neutral(void*, int, VornInputFrame* out) {
  if (out) out->buttons = 0;
}

void rb_host_admit_sample(void*, int slot, uint32_t, const VornInputRecord* record) {
  // Only the host's record carries the game's two bytes, after the pad word.
  if (slot != 0 || !record || record->length < 4) return;
  g_rb.sync_bytes[0] = record->data[2];
  g_rb.sync_bytes[1] = record->data[3];
  g_rb.sync_valid = 1;
}

void rb_host_boot_digest_noted(void*, uint32_t, const uint32_t*) {
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  fprintf(stderr,
          "snes_netplay: RB boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x\n",
          d.master, d.cpu, d.wram, d.apu, d.ppu, d.dma, d.cart);
  uint64_t phase = 0;
  snes_refresh_state_get(&phase, nullptr);
  const Snes* snes = g_snes;
  fprintf(stderr, "snes_netplay: RB boot taken at frame=%llu apu_catchup=%.3f vpos=%u hpos=%u refresh_phase=%llu\n",
          (unsigned long long)snes_frame_counter, snes ? snes->timing.apuCyclesOwed : 0.0,
          snes ? (unsigned)snes->timing.line : 0u, snes ? (unsigned)snes->timing.dot : 0u,
          (unsigned long long)phase);
}

void rb_host_return_to_lobby(void*) { snes_netplay_request_return_to_lobby(); }

uint32_t rb_host_now_ms(void*) { return np_driver_ms(); }

}  // extern "C"
