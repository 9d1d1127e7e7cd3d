// Peer-chosen wire records through the rollback host's input callbacks: each
// record has any length field (0..65535), any 32 data bytes and a slot 0..8
// (8 being an observer's), and goes through decode, sanitize and the
// admission hook, then a publish that hands the host's sync bytes to the
// game. Decoded and sanitized pads must stay within twelve bits, the sync
// bytes may only come from slot 0's records of four bytes or more, and the
// game's apply hook only ever sees the bytes of such a record.
#include <stdint.h>
#include <string.h>

#include "net/game/np_state.h"
#include "net/game/snes_rb_host.h"

namespace {

uint8_t s_expected[2];
int s_expected_valid = 0;

void check_apply(const uint8_t* bytes) {
  if (!s_expected_valid || bytes[0] != s_expected[0] || bytes[1] != s_expected[1]) __builtin_trap();
}
void check_publish(uint32_t, const uint16_t* pads, int count) {
  if (count < 0 || count > 8) __builtin_trap();
  for (int i = 0; i < count; i++)
    if (pads[i] > 0x0FFF) __builtin_trap();
}

VornSession* s_session = nullptr;
int32_t s_slot = 0, s_slots = 2, s_delay = 2, s_prediction = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SnesRbBinding b{&s_session, &s_slot, &s_slots, &s_delay, &s_prediction, 0, check_publish, check_apply};
  snes_netplay_rb_bind(&b);
  snes_netplay_set_sync_byte_hooks(nullptr, check_apply);
  g_rb.sync_valid = 0;
  s_expected_valid = 0;
  memset(&g_np, 0, sizeof g_np);

  VornInputFrame rows[9];
  uint32_t row_count = 0;
  size_t at = 0;
  while (at < size && row_count < 64) {
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    const int slot = data[at++] % 9;
    r.length = (uint16_t)(at + 1 < size ? data[at] | data[at + 1] << 8 : 0);
    at += 2;
    const size_t left = at < size ? size - at : 0;
    const size_t n = left < sizeof r.data ? left : sizeof r.data;
    if (n) memcpy(r.data, data + at, n);
    at += sizeof r.data;
    r.valid = 1;
    r.tick = (uint32_t)row_count;

    VornInputFrame f;
    memset(&f, 0xA5, sizeof f);
    rb_host_decode(nullptr, slot, &r, &f);
    if (f.buttons > 0x0FFF || f.stick_x || f.stick_y || f.aux[0]) __builtin_trap();
    f.buttons = (uint16_t)(r.data[0] | r.data[1] << 8);  // a peer's raw word, unchecked
    rb_host_sanitize(nullptr, slot, &f);
    if (f.buttons > 0x0FFF) __builtin_trap();

    const uint8_t before[2] = {g_rb.sync_bytes[0], g_rb.sync_bytes[1]};
    const int was_valid = g_rb.sync_valid;
    rb_host_admit_sample(nullptr, slot, r.tick, &r);
    if (slot == 0 && r.length >= 4) {
      if (!g_rb.sync_valid || g_rb.sync_bytes[0] != r.data[2] || g_rb.sync_bytes[1] != r.data[3]) __builtin_trap();
      s_expected[0] = r.data[2];
      s_expected[1] = r.data[3];
      s_expected_valid = 1;
    } else if (g_rb.sync_valid != was_valid || g_rb.sync_bytes[0] != before[0] || g_rb.sync_bytes[1] != before[1]) {
      __builtin_trap();
    }

    rows[row_count % 9] = f;
    row_count++;
    rb_host_publish(nullptr, r.tick, rows, row_count < 9 ? row_count : 9, slot & 1);

    // The glue's own copy of the host's bytes reaches the same hook.
    g_np.host_sync_valid = g_rb.sync_valid;
    memcpy(g_np.host_sync_bytes, g_rb.sync_bytes, 2);
    g_np.active = 1;
    g_np.session = reinterpret_cast<VornSession*>(&s_session);  // any non-null handle: no session call is made
    snes_netplay_apply_host_sync();
    memset(&g_np, 0, sizeof g_np);
  }
  snes_netplay_rb_bind(nullptr);
  snes_netplay_set_sync_byte_hooks(nullptr, nullptr);
  return 0;
}
