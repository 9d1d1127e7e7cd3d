// Feeds damaged snapshots, "RSGUARD" envelopes, rollback blobs and execution
// records to the loaders. The input is a recipe applied to real, freshly made
// buffers (so small inputs reach every part of the formats):
//   byte 0     mode: 0 bare snapshot, 1 envelope, 2 envelope re-sealed with a
//              correct CRC, 3 rollback blob, 4 netplay blob, 5 raw bytes as a
//              snapshot, 6 raw bytes as a rollback blob, 7 execution-state stream
//   bytes 1-4  new length (0 keeps it), taken modulo length + 64
//   then       5-byte edits: u32 offset (modulo length), u8 value xored in
// A refused load must leave the running state exactly as it was.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/digest.h"
#include "tests/runtime/snapshot_fixture.h"

namespace {

const char* identity() { return "vantaris fuzz 0123456789abcdef"; }
bool s_with_identity = false;
const char* identity_hook() { return s_with_identity ? identity() : nullptr; }

snaptest::Game* game() {
  static snaptest::Game* g = [] {
    auto* g = new snaptest::Game();
    g->info.snapshot_identity = identity_hook;
    g->frames(2);
    return g;
  }();
  return g;
}

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void reseal(std::vector<uint8_t>& b) {
  if (b.size() < 52) return;
  const uint64_t n = b.size() - 52;
  for (int i = 0; i < 8; i++) b[8 + i] = (uint8_t)(n >> (8 * i));
  const uint32_t crc = crc32_compute(b.data(), b.size() - 4);
  for (int i = 0; i < 4; i++) b[b.size() - 4 + i] = (uint8_t)(crc >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  snaptest::Game* g = game();
  const int mode = data[0] % 8;
  s_with_identity = mode == 1 || mode == 2;
  std::vector<uint8_t> buf;
  switch (mode) {
    case 0: case 1: case 2: buf = snaptest::snapshot(); break;
    case 3: buf = snaptest::rollback_blob(); break;
    case 4: buf = snaptest::netplay_blob(); break;
    case 5: case 6: buf.assign(data + 1, data + size); break;
    default: {
      buf.resize(4 + sizeof(RtlExecutionState));
      MemorySaveLoadInfo m;
      memory_sli_init(&m, buf.data(), buf.size(), true);
      RtlSaveExecutionState(&m.sli);
    }
  }
  if (mode < 5 && !buf.empty()) {
    if (size >= 5) {
      const uint32_t len = rd32(data + 1);
      if (len) buf.resize(len % (buf.size() + 64));
    }
    for (size_t at = 5; at + 5 <= size && !buf.empty(); at += 5) buf[rd32(data + at) % buf.size()] ^= data[at + 4];
    if (mode == 2) reseal(buf);
  }
  const snaptest::LiveState before = snaptest::LiveState::take();
  bool ok;
  if (mode == 3 || mode == 4 || mode == 6) {
    ok = RtlRollbackLoadFromMemory(buf.data(), buf.size());
  } else if (mode == 7) {
    MemorySaveLoadInfo m;
    memory_sli_init(&m, buf.data(), buf.size(), false);
    ok = RtlLoadExecutionState(&m.sli);
    if (ok) RtlApplyExecutionState();
  } else {
    ok = RtlLoadSnapshotFromMemory(buf.data(), buf.size());
  }
  if (!ok && mode != 7 && !(snaptest::LiveState::take() == before)) {
    fprintf(stderr, "refused load (mode %d) changed the running state\n", mode);
    abort();
  }
  // Whatever was taken in, the machine keeps running.
  g->frames(1);
  return 0;
}
