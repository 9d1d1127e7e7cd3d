// The host's saves and loads outside the shared menu. A save is written on the
// host and its snapshot sent to every guest, who keeps it in the same slot; a
// load first asks every guest whether it holds the same slot file, sends the
// file to any that does not, and once every peer applied it the peers wait for
// each other ("LOAD") and restart input exchange together.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_sync.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

namespace {

constexpr uint32_t kLoadCooldownMs = 1500;
constexpr uint64_t kSaveSlack = 1u << 20;  // room past the measured snapshot
constexpr int kOpSave = 0, kOpLoad = 1;

VornSession* session() { return g_np.session; }
bool running() { return g_np.active && g_np.session && vorn_session_is_running(g_np.session); }

int clamp_slot(int slot) { return slot < 0 ? 0 : slot >= SNES_NP_SLOTS ? SNES_NP_SLOTS - 1 : slot; }

// A load sync, the menu, a transfer or one nobody took yet stands in the way.
bool busy() { return g_np.load_state != 0 || g_np.menu_state != 0 || np_transfer_in_the_way(); }

void send_ready_probe() {
  if (vorn_session_state_probe(session(), kOpLoad, (uint8_t)g_np.load_slot, 0, SNES_NP_READY_CODE) != 0) {
    fprintf(stderr, "snes_netplay: load ready probe failed — forcing resync\n");
    np_commit_load_sync();
    return;
  }
  fprintf(stderr, "snes_netplay: load slot=%d — waiting mutual ready\n", g_np.load_slot);
}

void hash_probe_answered(int all_have) {
  const int slot = g_np.load_slot;
  vorn_session_state_probe_finish(session());
  if (all_have) {
    if (!np_apply_slot_file(slot)) {
      g_np.load_state = 0;
      return;
    }
    fprintf(stderr, "snes_netplay: host load slot=%d — hashes match, skip transfer\n", slot);
    g_np.load_state = 3;
    g_np.load_applied = 1;
    send_ready_probe();
    return;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  if (np_read_slot_file(slot, &data, &size) != 0) {
    g_np.load_state = 0;
    return;
  }
  if (vorn_session_state_begin(session(), kOpLoad, (uint8_t)slot, data, size) == 0) {
    g_np.load_state = 2;
    fprintf(stderr, "snes_netplay: host load slot=%d — transferring %zu bytes\n", slot, size);
  } else {
    fprintf(stderr, "snes_netplay: state_begin(load) failed\n");
    g_np.load_state = 0;
  }
  free(data);
}

}  // namespace

extern "C" {

void np_host_load_steps(void) {
  if (g_np.local_slot != 0 || (g_np.load_state != 1 && g_np.load_state != 3)) return;
  int all_have = 0;
  if (!vorn_session_state_probe_take_reply(session(), &all_have)) return;
  if (g_np.load_state == 1) {
    hash_probe_answered(all_have);
    return;
  }
  vorn_session_state_probe_finish(session());
  np_commit_load_sync();
}

void np_enter_load_ready(int slot) {
  g_np.load_state = 3;
  g_np.load_slot = slot;
  g_np.load_applied = 1;
  if (g_np.local_slot == 0) send_ready_probe();
}

// After a state every peer took at once: the delay buffer starts from
// released pads and the sound from silence.
void np_prime_neutral_inputs(void) {
  uint8_t neutral[4] = {0, 0, 0, 0};
  if (g_capture_sync_bytes) g_capture_sync_bytes(neutral + 2);
  vorn_session_prime_delay_inputs(session(), neutral, sizeof neutral);
  RtlNetplayAudioReset();
}

void np_commit_load_sync(void) {
  vorn_session_hard_resync(session());
  np_prime_neutral_inputs();
  g_np.admitted = 0;
  g_np.staged_tick_valid = 0;
  g_np.staged = 0;
  g_np.load_applied = 0;
  g_np.load_state = 0;
  const uint32_t until = np_ticks_ms() + kLoadCooldownMs;
  g_np.load_cooldown_until = until ? until : 1;
  fprintf(stderr, "snes_netplay: load sync committed (hard_resync)\n");
}

int snes_netplay_request_load(int slot) {
  if (!running()) return 0;
  slot = clamp_slot(slot);
  if (g_np.local_slot != 0) {
    fprintf(stderr, "snes_netplay: ignore load (guest; host-only)\n");
    return 1;
  }
  if (busy()) {
    fprintf(stderr, "snes_netplay: load busy\n");
    return 1;
  }
  if (g_np.load_cooldown_until) {
    if ((int32_t)(np_ticks_ms() - g_np.load_cooldown_until) < 0) {
      fprintf(stderr, "snes_netplay: load cooldown\n");
      return 1;
    }
    g_np.load_cooldown_until = 0;
  }
  uint32_t size = 0, crc = 0;
  if (!np_slot_crc(slot, &size, &crc)) {
    fprintf(stderr, "snes_netplay: no save in slot %d\n", slot);
    return 1;
  }
  if (vorn_session_state_probe(session(), kOpLoad, (uint8_t)slot, size, crc) != 0) {
    fprintf(stderr, "snes_netplay: load probe failed\n");
    return 1;
  }
  g_np.load_state = 1;
  g_np.load_slot = slot;
  g_np.load_applied = 0;
  fprintf(stderr, "snes_netplay: host load slot=%d — hash probe (%u bytes)\n", slot, size);
  return 1;
}

int snes_netplay_request_save(int slot) {
  if (!running()) return 0;
  slot = clamp_slot(slot);
  if (g_np.local_slot != 0) {
    fprintf(stderr, "snes_netplay: ignore save (guest; host-only)\n");
    return 1;
  }
  if (busy()) {
    fprintf(stderr, "snes_netplay: save busy\n");
    return 1;
  }
  RtlSaveLoad(1, slot);
  RtlWriteSram();
  // Measured, with room for what the measure leaves out: a large coprocessor
  // state must fit as well as the game's own.
  const uint64_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  uint8_t* buffer = measured ? (uint8_t*)malloc(measured + kSaveSlack) : nullptr;
  const uint64_t size = buffer ? RtlSaveSnapshotToMemory(buffer, measured + kSaveSlack) : 0;
  if (size == 0) {
    fprintf(stderr, "snes_netplay: snapshot serialize failed\n");
  } else if (vorn_session_state_begin(session(), kOpSave, (uint8_t)slot, buffer, size) == 0) {
    fprintf(stderr, "snes_netplay: host saved; async sync slot=%d (%zu bytes)\n", slot, (size_t)size);
  } else {
    fprintf(stderr, "snes_netplay: state_begin(save) failed\n");
  }
  free(buffer);
  return 1;
}

}  // extern "C"
