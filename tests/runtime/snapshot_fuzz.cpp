// Feeds damaged snapshots, "RSGUARD" envelopes, rollback blobs and execution
// records to the loaders of a live session: a test ROM played by the beam
// driver (interpreter, NMI, V-IRQ, general DMA, HDMA in the drawing, APU ports).
// The input is a recipe applied to real, freshly made buffers (so small inputs
// reach every part of the formats):
//   byte 0     mode (see kModes)
//   bytes 1-4  new length (0 keeps it), taken modulo length + 64
//   then       5-byte edits: u32 offset (modulo length), u8 value xored in
// A refused load must leave the running state exactly as it was; after an
// accepted one three whole frames run and are drawn, so a loaded state that
// stalls the beam, the interpreter, a DMA or the sound unit shows up as a
// timeout of the run (the test passes libFuzzer a low -timeout).
// Built twice: fuzz_runtime_snapshot (snapshots, envelopes, execution-state
// streams) and fuzz_runtime_rollback (rollback and netplay blobs).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/digest.h"
#include "runtime/frame_driver.h"
#include "tests/runtime/snapshot_fixture.h"
#include "tests/support/fuzz_reader.h"
#include "tests/tools/romrun_session.h"

namespace {

enum Mode { kBare, kEnvelope, kResealed, kRollback, kNetplay, kRawSnapshot, kRawRollback, kExecStream };
#ifdef VANTARIS_FUZZ_ROLLBACK
const Mode kModes[] = {kRollback, kNetplay, kRawRollback};
#else
const Mode kModes[] = {kBare, kEnvelope, kResealed, kRawSnapshot, kExecStream};
#endif

const char* identity() { return "vantaris fuzz 0123456789abcdef"; }
bool s_with_identity = false;
const char* identity_hook() { return s_with_identity ? identity() : nullptr; }

romrun::Session* session() {
  static romrun::Session* s = [] {
    auto* s = new romrun::Session();
    std::string error;
    if (!s->open(vtest::fuzz_required_file(VANTARIS_FUZZ_ROM), romrun::Driver::kBeam, &error)) {
      fprintf(stderr, "fuzz session: %s\n", error.c_str());
      abort();
    }
    // The driver's hooks, with a snapshot identity for the envelope modes.
    static RtlGameInfo info = *g_rtl_game_info;
    info.snapshot_identity = identity_hook;
    RtlRegisterGame(&info);
    for (int i = 0; i < 3; i++) s->frame(0);
    return s;
  }();
  return s;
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
  romrun::Session* s = session();
  const Mode mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
  s_with_identity = mode == kEnvelope || mode == kResealed;
  std::vector<uint8_t> buf;
  switch (mode) {
    case kBare: case kEnvelope: case kResealed: buf = snaptest::snapshot(); break;
    case kRollback: buf = snaptest::rollback_blob(); break;
    case kNetplay: buf = snaptest::netplay_blob(); break;
    case kRawSnapshot: case kRawRollback: buf.assign(data + 1, data + size); break;
    case kExecStream: {
      buf.resize(4 + sizeof(RtlExecutionState));
      MemorySaveLoadInfo m;
      memory_sli_init(&m, buf.data(), buf.size(), true);
      RtlSaveExecutionState(&m.sli);
    }
  }
  if (mode != kRawSnapshot && mode != kRawRollback && !buf.empty()) {
    if (size >= 5) {
      const uint32_t len = rd32(data + 1);
      if (len) buf.resize(len % (buf.size() + 64));
    }
    for (size_t at = 5; at + 5 <= size && !buf.empty(); at += 5) buf[rd32(data + at) % buf.size()] ^= data[at + 4];
    if (mode == kResealed) reseal(buf);
  }
  const snaptest::LiveState before = snaptest::LiveState::take();
  bool ok;
  if (mode == kRollback || mode == kNetplay || mode == kRawRollback) {
    ok = RtlRollbackLoadFromMemory(buf.data(), buf.size());
  } else if (mode == kExecStream) {
    MemorySaveLoadInfo m;
    memory_sli_init(&m, buf.data(), buf.size(), false);
    ok = RtlLoadExecutionState(&m.sli);
    if (ok) RtlApplyExecutionState();
  } else {
    ok = RtlLoadSnapshotFromMemory(buf.data(), buf.size());
  }
  if (!ok && mode != kExecStream && !(snaptest::LiveState::take() == before)) {
    fprintf(stderr, "refused load (mode %d) changed the running state\n", (int)mode);
    abort();
  }
  // Whatever was taken in, the machine keeps running: a loaded state gets
  // three whole frames, each run through the beam driver and drawn.
  for (int i = 0; i < (ok ? 3 : 1); i++) s->frame(0);
  return 0;
}
