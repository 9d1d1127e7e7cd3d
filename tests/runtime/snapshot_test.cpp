// Snapshots: the "SLTR" format and its round trip, the "RSGUARD" envelope, the
// file messages, all-or-nothing loads, and the execution record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/digest.h"
#include "tests/runtime/snapshot_fixture.h"
#include "tests/support/test_support.h"

using snaptest::Game;
using snaptest::LiveState;
using snaptest::snapshot;

namespace {

// The envelope's identity field is 32 bytes and needs a terminating zero, so 31 characters is the
// limit. These 28 leave four zero bytes, which the layout test checks.
const char* const kIdentity = "vantaris v1 0123456789abcdef";  // 28 characters
const char* identity_hook() { return kIdentity; }
// One character too many: the text fills the 32-byte field and leaves no room for the terminating
// zero.
const char* long_identity_hook() { return "0123456789abcdef0123456789abcdef"; }  // 32
// Same length and same first words as kIdentity, so only a comparison of the whole text tells the
// two apart.
const char* other_identity_hook() { return "vantaris v1 fedcba9876543210"; }

// Reads byte by byte, so neither alignment nor the host's byte order matters: 88 48 00 00 gives
// 0x4888 = 18568. The top byte is widened before its shift because a set high bit would overflow a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

// Saves at frame 3, runs on to frame 7, loads and saves again. State that is saved but not
// restored, or altered while being restored, shows up as a difference between the two buffers.
TEST(SnapshotFormat, SaveLoadSaveIsByteIdentical) {
  // exec_hooks decides whether the execution record is in the snapshot, identity whether it is
  // wrapped in an envelope. sram goes into the header's RAM size byte, and 0 gives a cartridge
  // without SRAM.
  struct Case {
    const char* name;
    bool exec_hooks, hirom, identity;
    uint8_t sram;
  } cases[] = {
      {"bare LoROM with SRAM", false, false, false, 3},
      {"execution record", true, false, false, 3},
      {"HiROM, envelope", true, true, true, 1},
      {"no SRAM", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g(c.exec_hooks, c.hirom, c.sram);
    // The session registered the address of info, so a hook set here counts from the next save or
    // load on.
    if (c.identity) g.info.snapshot_identity = identity_hook;
    g.frames(3);
    const std::vector<uint8_t> a = snapshot();
    ASSERT_FALSE(a.empty());
    const CpuState cpu_then = *g_cpu;
    const uint64_t gen = RtlStateGeneration();
    g.frames(4);
    // Without this a load that did nothing would pass the comparison below.
    ASSERT_NE(snapshot(), a);
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
    // An accepted load raises the generation by exactly one; the refused loads in the tests below
    // leave it alone.
    EXPECT_EQ(RtlStateGeneration(), gen + 1);
    EXPECT_EQ(snapshot(), a);
    // CPU registers and the frame counter travel in the execution record, so the row without the
    // hooks makes no claim about them. With it the counter goes from 7 back to 3.
    if (c.exec_hooks) {
      EXPECT_EQ(g_cpu->A, cpu_then.A);
      EXPECT_EQ(g_cpu->master_clock, cpu_then.master_clock);
      EXPECT_EQ(snes_frame_counter, 3u);
    }
    EXPECT_EQ(g_cpu->ram, g_ram);  // the live WRAM pointer, never one from the stream
  }
}

// With no hooks and no SRAM just the fixed part remains: a head of 8 bytes (the tag and a
// little-endian version, 10) and 297403 bytes of machine stream. The later tests build their
// offsets on this number.
TEST(SnapshotFormat, HeadAndStreamSizeOfLoRomWithoutSram) {
  Game g(false, false, 0);
  ASSERT_EQ(g_sram_size, 0u);
  const std::vector<uint8_t> s = snapshot();
  ASSERT_EQ(s.size(), 8u + 297403u);
  EXPECT_EQ(memcmp(s.data(), "SLTR", 4), 0);
  EXPECT_EQ(le32(s.data() + 4), 10u);
  EXPECT_EQ(RtlSnapshotGuestSize(nullptr), s.size());
}

// Layout: 8 bytes of tag, the payload length in 8 bytes, the identity in 32, the payload from
// offset 48, then a CRC-32 in 4. That is 52 bytes around the payload.
TEST(SnapshotEnvelope, LayoutIdentityAndCrc) {
  Game g;
  g.info.snapshot_identity = identity_hook;
  const std::vector<uint8_t> s = snapshot();
  ASSERT_GT(s.size(), 52u);
  EXPECT_EQ(memcmp(s.data(), "RSGUARD\x01", 8), 0);
  const uint64_t n = le64(s.data() + 8);
  EXPECT_EQ(n + 52, s.size());
  // One byte longer than the field, so the text is terminated whatever the field holds.
  char id[33] = {};
  memcpy(id, s.data() + 16, 32);
  EXPECT_STREQ(id, kIdentity);
  for (size_t i = 16 + strlen(kIdentity); i < 48; i++) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(memcmp(s.data() + 48, "SLTR", 4), 0);
  // The CRC covers the header as well as the payload, so a changed length or identity byte breaks
  // it too.
  EXPECT_EQ(le32(s.data() + 48 + n), crc32_compute(s.data(), 48 + n));
}

// Makes a guarded and a bare snapshot of the same moment, then runs on, so that a load which took
// effect would be visible in the live state.
TEST(SnapshotEnvelope, RefusedBuffers) {
  Game g;
  g.info.snapshot_identity = identity_hook;
  g.frames(2);
  const std::vector<uint8_t> guarded = snapshot();
  g.info.snapshot_identity = nullptr;
  const std::vector<uint8_t> bare = snapshot();
  g.frames(2);
  // Each row damages a copy of source and loads it under the given identity. Offset 48 + 5000 lies
  // in the payload, byte 20 in the identity field and byte 8 is the low byte of the length; 51
  // bytes is one less than an empty envelope needs.
  struct Case {
    const char* name;
    const std::vector<uint8_t>* source;
    const char* (*identity)();
    std::function<void(std::vector<uint8_t>&)> mutate;
    bool accepted;
  } cases[] = {
      {"intact", &guarded, identity_hook, [](std::vector<uint8_t>&) {}, true},
      {"one payload byte flipped", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b[48 + 5000] ^= 1; }, false},
      {"CRC trailer flipped", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b.back() ^= 0x80; }, false},
      {"identity byte changed", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b[20] ^= 0x20; }, false},
      {"length word too large", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b[8] += 1; }, false},
      {"one byte short", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
      {"one byte long", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
      {"header only", &guarded, identity_hook, [](std::vector<uint8_t>& b) { b.resize(51); }, false},
      {"another game's identity", &guarded, other_identity_hook, [](std::vector<uint8_t>&) {}, false},
      {"guarded, game without identity", &guarded, nullptr, [](std::vector<uint8_t>&) {}, false},
      {"bare buffer, game with identity", &bare, identity_hook, [](std::vector<uint8_t>&) {}, false},
      {"bare buffer, game without identity", &bare, nullptr, [](std::vector<uint8_t>&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = *c.source;
    c.mutate(b);
    // Set before the live state is captured: the capture makes a rollback blob itself, and both
    // captures must be made under the same identity.
    g.info.snapshot_identity = c.identity;
    const LiveState before = LiveState::take();
    const bool ok = RtlLoadSnapshotFromMemory(b.data(), b.size());
    EXPECT_EQ(ok, c.accepted);
    if (!ok) {
      EXPECT_TRUE(LiveState::take() == before);
    }
    // A loaded state must also be able to run, and the extra frame moves the machine away from it
    // before the next row.
    if (ok) g.frames(1);
  }
}

// The size query fails just like the real save, so a caller that asks for the size first gets 0
// and not a size it could never fill.
TEST(SnapshotEnvelope, IdentityOfThirtyTwoCharactersFailsEverySave) {
  Game g;
  g.info.snapshot_identity = long_identity_hook;
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  vtest::TempDir dir;
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), buf.size()), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(buf.data(), buf.size()), 0u);
  EXPECT_EQ(RtlNetplaySnapshotToMemory(buf.data(), buf.size()), 0u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveSnapshot(dir.file("a.sav").c_str()));
  EXPECT_FALSE(RtlSaveSnapshotRingBlanked(dir.file("b.sav").c_str()));
  testing::internal::GetCapturedStdout();
  // The refusal must come without leaving a file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.sav")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("b.sav")));
}

TEST(SnapshotEnvelope, GuardFunctionsAtTheirLimits) {
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(nullptr));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(""));
  EXPECT_TRUE(snes_snapshot_guard_identity_valid("x"));
  EXPECT_TRUE(snes_snapshot_guard_identity_valid(std::string(31, 'a').c_str()));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(std::string(32, 'a').c_str()));
  // A null buffer asks for the size: 10 + 52 = 62.
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 10, "id"), 62u);
  // UINT64_MAX - 51 plus 52 wraps round to 0, so it is refused; one less gives exactly UINT64_MAX,
  // the largest total that fits.
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, UINT64_MAX - 51, "id"), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, UINT64_MAX - 52, "id"), UINT64_MAX);
  uint8_t b[62] = {};
  // A capacity of 61 is one byte short of the 62 needed. The payload has no parameter of its own:
  // it must already lie at b + 48, here ten zero bytes, and the guard is written around it.
  EXPECT_EQ(snes_snapshot_guard_finish(b, 61, 10, "id"), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(b, 62, 10, "id"), 62u);
  const uint8_t* p = nullptr;
  // Starts at a wrong value so that the 10 checked below must have been written by the call.
  uint64_t n = 1;
  EXPECT_TRUE(snes_snapshot_guard_open(b, 62, "id", &p, &n));
  EXPECT_EQ(p, b + 48);
  EXPECT_EQ(n, 10u);
  // A prefix of the stored identity is not enough; the texts must be equal.
  EXPECT_FALSE(snes_snapshot_guard_open(b, 62, "i", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(b, 62, nullptr, &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(nullptr, 62, "id", &p, &n));
}

// A wrong tag, a wrong version and a file too short for the 8-byte head give one and the same
// message, and none of them touches the running state.
TEST(SnapshotFile, BadMagicOrVersionPrintsTheLegacyLine) {
  Game g;
  vtest::TempDir dir;
  const std::vector<uint8_t> good = snapshot();
  struct Case {
    const char* name;
    const char* magic;
    uint32_t version;
    size_t size;  // 0 = whole
  } cases[] = {
      {"version 5", "SLTR", 5, 0},   {"version 11", "SLTR", 11, 0}, {"version 0", "SLTR", 0, 0},
      {"other magic", "SLTX", 10, 0}, {"short header", "SLTR", 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    memcpy(b.data(), c.magic, 4);
    // The version sits at bytes 4 to 7, low byte first, so 11 becomes 0B 00 00 00.
    for (int i = 0; i < 4; i++) b[4 + i] = (uint8_t)(c.version >> (8 * i));
    // Cut after the patching, which needs the first 8 bytes to be there.
    if (c.size) b.resize(c.size);
    const std::string path = dir.file("state.sav");
    ASSERT_TRUE(vtest::write_file(path, b.data(), b.size()));
    const LiveState before = LiveState::take();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Save file " + path + ": bad magic/version (legacy StateRecorder format no longer supported)\n");
    EXPECT_TRUE(LiveState::take() == before);
  }
  // The file is intact and of version 10, but the game now asks for at least 11, so it is refused
  // with the same message.
  g.info.data.min_snapshot_version = 11;
  const std::string path = dir.file("good.sav");
  ASSERT_TRUE(vtest::write_file(path, good.data(), good.size()));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("bad magic/version"), std::string::npos);
  EXPECT_FALSE(RtlLoadSnapshot(dir.file("missing.sav").c_str()));
}

TEST(SnapshotFile, WrittenBesideAndMovedIntoPlace) {
  Game g;
  vtest::TempDir dir;
  const std::string path = dir.file("slot.sav");
  g.frames(2);
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  const std::vector<uint8_t> first = vtest::read_file(path);
  // Also shows that saving does not disturb the machine, since this second snapshot is taken after
  // the file was written.
  EXPECT_EQ(first, snapshot());
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A save that cannot be written leaves the previous state whole.
  // The open failing and the write failing are told apart.
  std::filesystem::create_directory(path + ".tmp");
  // Moves the state on, so a save that did overwrite the file would make it differ from first.
  g.frames(1);
  testing::internal::CaptureStdout();
  // A folder bearing the temporary file's name makes the open fail before the real file is
  // reached.
  EXPECT_FALSE(RtlSaveSnapshot(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed fopen for save: " + path + "\n");
  EXPECT_EQ(vtest::read_file(path), first);
  std::filesystem::remove(path + ".tmp");
  const std::string blocked = dir.file("blocked.sav");  // a folder in the way of the final move
  // The folder is not empty, so it can be neither replaced by the move nor simply removed to make
  // way.
  std::filesystem::create_directories(blocked + "/inside");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveSnapshot(blocked.c_str()));
  // Here the temporary file could be opened and the failure came later, hence the other message;
  // the temporary file must be gone again as well.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save write error: " + blocked + "\n");
  EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
  g.frames(1);
  const std::vector<uint8_t> later = snapshot();
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  EXPECT_EQ(vtest::read_file(path), later);
  g.frames(3);
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  EXPECT_EQ(snapshot(), later);
}

// A snapshot refused anywhere, before or after the machine stream was taken in,
// leaves the machine, generated code's registers, the frame counter and the
// state generation exactly as they were.
TEST(SnapshotLoad, RefusedLoadsChangeNothing) {
  Game g;
  g.frames(2);
  const std::vector<uint8_t> good = snapshot();
  // The head, the machine stream and the SRAM come first. Next is a 4-byte length, 18568, and
  // after it the record with its tag at +4 and its version at +8.
  const size_t stream_end = 8 + 297403 + g_sram_size;  // the execution-state stream follows
  ASSERT_EQ(le32(good.data() + stream_end), 18568u);
  g.frames(3);
  // Each mutation spoils one thing. Writing 0x10 to the low length byte turns 18568 (0x4888) into
  // 18448 (0x4810), and the offset in the last row is that of the PPU block's first byte, 99509.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"cut inside work RAM", [](std::vector<uint8_t>& b) { b.resize(200000); }},
      {"cut inside the execution record", [=](std::vector<uint8_t>& b) { b.resize(stream_end + 100); }},
      // Without its record the load would leave generated code's registers live.
      {"cut exactly at the end of the machine stream", [=](std::vector<uint8_t>& b) { b.resize(stream_end); }},
      {"execution record of the wrong length", [=](std::vector<uint8_t>& b) { b[stream_end] = 0x10; }},
      {"execution record without its tag", [=](std::vector<uint8_t>& b) { b[stream_end + 4] = 'X'; }},
      {"execution record of version 8", [=](std::vector<uint8_t>& b) { b[stream_end + 8] = 8; }},
      {"beam line out of range", [](std::vector<uint8_t>& b) {
         // The timing record follows Cpu, APU, DSP, SPC, DMA, PPU and SRAM.
         const size_t timing = 8 + 24 + 65576 + 33664 + 15 + 222 + 66664 + g_sram_size;
         // Both bytes of the line number are set, so it reads 65535.
         b[timing + 2] = 0xFF;
         b[timing + 3] = 0xFF;
       }},
      {"PPU block tag", [](std::vector<uint8_t>& b) { b[8 + 24 + 65576 + 33664 + 15 + 222] = 'X'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.mutate(b);
    const LiveState before = LiveState::take();
    // The loader may report the reason on stderr; it is captured to keep the test output quiet and
    // its text is not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(b.data(), b.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(LiveState::take() == before);
    EXPECT_EQ(g_cpu->ram, g_ram);
  }
  // The untouched buffer is still accepted after the refusals and takes the frame counter from 5
  // back to 2, so the rows failed through their damage and not through the setup.
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(good.data(), good.size()));
  EXPECT_EQ(snes_frame_counter, 2u);
}

// The snapshot itself is good in these rows; only the game's hooks or its minimum version stand in
// the way.
TEST(SnapshotLoad, GameHooksRefuse) {
  Game g;
  const std::vector<uint8_t> good = snapshot();
  g.frames(2);
  struct Case {
    const char* name;
    std::function<void(RtlGameInfo&)> set;
  } cases[] = {
      {"gate closed", [](RtlGameInfo& i) { i.snapshot_gate = [] { return false; }; }},
      {"validator refuses", [](RtlGameInfo& i) { i.snapshot_validator = [](const uint8_t*, uint64_t) { return false; }; }},
      {"minimum version above 10", [](RtlGameInfo& i) { i.data.min_snapshot_version = 11; }},
      {"extra state malformed", [](RtlGameInfo& i) {
         // Refuses the snapshot's extra state, takes the running state's back.
         static int calls;
         // The hook is a plain function pointer and cannot capture, so the count is static and is
         // reset when the row is set up. Call 0 reads the snapshot and fails the stream; the next
         // call must succeed, or the running state could not be put back.
         calls = 0;
         i.load_extra = [](SaveLoadInfo* sli, uint32_t v) {
           if (calls++ == 0) RtlStateStreamFail(sli);
           else snaptest::load_exec(sli, v);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's hooks are in force for the load alone. Both captures run under the saved hooks, so
    // a closed gate or a failing load_extra cannot influence the comparison.
    const RtlGameInfo saved = g.info;
    const LiveState before = LiveState::take();
    c.set(g.info);
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(good.data(), good.size()));
    g.info = saved;
    EXPECT_TRUE(LiveState::take() == before);
  }
  // The gate stops saving as well as loading; even the size query answers 0.
  g.info.snapshot_gate = [] { return false; };
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
}

// Gives the runtime's globals telling values, saves, overwrites them and loads, so a value found
// again can only have come from the record.
TEST(ExecutionRecord, CarriesTheRuntimeStateAndKeepsTheLiveWramPointer) {
  Game g;
  g.frames(2);
  g_memsel = 1;
  g_corvane_last_hdmaen = 0x5A;
  g_main_cpu_cycles_estimate = 777;
  g_apu_pace_cycles_estimate = 888;
  snes_refresh_state_set(123, 456);
  g_apu_frame_clock[3] = 17090;
  const CpuState cpu = *g_cpu;
  const std::vector<uint8_t> s = snapshot();
  g.frames(2);
  g_memsel = 0;
  g_corvane_last_hdmaen = 0;
  snes_refresh_state_set(1, 2);
  g_apu_frame_clock[3] = 5;
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(s.data(), s.size()));
  // The comparison includes the WRAM pointer, which the record stores as zeros, so the load must
  // have kept the live one.
  EXPECT_EQ(memcmp(g_cpu, &cpu, sizeof cpu), 0);
  EXPECT_EQ(g_memsel, 1);
  EXPECT_EQ(g_corvane_last_hdmaen, 0x5A);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 777u);
  uint64_t phase = 0, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 123u);
  EXPECT_EQ(upto, 456u);
  EXPECT_EQ(g_apu_frame_clock[3], 17090u);
  EXPECT_EQ(snes_frame_counter, 2u);
}

TEST(ExecutionRecord, StreamLayoutVersionSixAndWrongLength) {
  Game g;
  g.frames(1);
  g_apu_frame_clock[1] = 1111;
  // Exactly the length word plus the record, so a position equal to the size means that nothing is
  // missing and nothing ran over.
  std::vector<uint8_t> buf(18568 + 4);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, buf.data(), buf.size(), true);
  RtlSaveExecutionState(&m.sli);
  ASSERT_EQ(m.position, buf.size());
  EXPECT_EQ(le32(buf.data()), 18568u);
  EXPECT_EQ(memcmp(buf.data() + 4, "RBRS", 4), 0);
  EXPECT_EQ(le32(buf.data() + 8), 7u);
  // The pointer is at offset 24 of the CPU registers, which follow the 8 bytes of tag and version,
  // behind the 4-byte length: bytes 36 to 43 of the buffer. An address would mean nothing in
  // another process.
  for (int i = 0; i < 8; i++) EXPECT_EQ(buf[4 + 8 + 24 + i], 0) << "WRAM pointer byte " << i;

  // Version 6: the first 18,536 bytes; the live APU frame clock stays.
  std::vector<uint8_t> v6(buf.begin(), buf.begin() + 4 + 18536);
  v6[0] = 0x68;  // 18,536 = 0x4868
  v6[1] = 0x48;
  // Byte 8 is the low byte of the version: 4 bytes of length, then 4 of tag.
  v6[8] = 6;
  // Differs from the 1111 in the record, so finding 2222 afterwards shows that the shorter record
  // left this clock alone, while the marker in A must be replaced.
  g_apu_frame_clock[1] = 2222;
  g_cpu->A = 0xBEEF;
  memory_sli_init(&m, v6.data(), v6.size(), false);
  ASSERT_TRUE(RtlLoadExecutionState(&m.sli));
  // Loading and applying are two steps, which the fixture's game makes from load_extra and
  // on_state_loaded.
  RtlApplyExecutionState();
  EXPECT_EQ(g_apu_frame_clock[1], 2222u);
  EXPECT_NE(g_cpu->A, 0xBEEF);

  // Any other length: false, the four bytes consumed, the stream failed, nothing applied.
  buf[0] = 0x00;
  // The length now reads 0x4800 = 18432, neither of the two accepted. The marker must survive this
  // time.
  g_cpu->A = 0xBEEF;
  memory_sli_init(&m, buf.data(), buf.size(), false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlLoadExecutionState(&m.sli));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.position, 4u);
  EXPECT_TRUE(m.failed);
  // After a failed load the apply step must find nothing to apply, not even the record loaded
  // earlier.
  RtlApplyExecutionState();
  EXPECT_EQ(g_cpu->A, 0xBEEF);
}

// The record's clocks must agree as the frame loop keeps them; one far off
// would stall the next register write (the beam walked to a clock 2^40 ahead)
// or run every sound sync to its cycle limit, frame after frame. The whole
// load is refused, from a snapshot and from a rollback blob alike.
TEST(ExecutionRecord, ClocksThatDisagreeAreRefused) {
  Game g;
  g.frames(3);
  const std::vector<uint8_t> good = snapshot();
  const std::vector<uint8_t> good_blob = snaptest::rollback_blob();
  // Past the length word, at the record itself.
  const size_t in_snapshot = 8 + 297403 + g_sram_size + 4;
  ASSERT_EQ(memcmp(good.data() + in_snapshot, "RBRS", 4), 0);
  g.frames(2);
  // About three million of the fixture's frames of 357368 clocks, far outside what any frame loop
  // drift could explain.
  constexpr uint64_t kFar = 1ull << 40;
  // extended_timing switches on extended frame timing for the load; the row about the boundary of
  // the APU frame clock is the one that uses it.
  struct Case {
    const char* name;
    std::function<void(RtlExecutionState&)> mutate;
    bool extended_timing;
  } cases[] = {
      {"CPU clock 2^40 ahead of the machine", [](RtlExecutionState& r) { r.cpu.master_clock += kFar; }, false},
      {"machine clock 2^40 ahead of the CPU", [](RtlExecutionState& r) { r.master_clock += kFar; }, false},
      {"frame counter far ahead", [](RtlExecutionState& r) { r.frame_counter += 1000000; }, false},
      {"frame start after the CPU clock", [](RtlExecutionState& r) { r.frame_start_master += kFar; }, false},
      {"APU frame clock at another frame", [](RtlExecutionState& r) { r.apu_frame_clock[0] += kFar; }, false},
      {"sound unit's last write far past the boundary", [](RtlExecutionState& r) { r.apu_sched.lastGuest += kFar; },
       false},
      {"APU frame clock's boundary far ahead", [](RtlExecutionState& r) { r.apu_frame_clock[2] += kFar; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_extended_frame_timing = c.extended_timing ? 1 : 0;
    // Copies the record out and back because its place in the byte buffer need not be aligned for
    // the struct.
    auto edit = [&](std::vector<uint8_t>& b, size_t at) {
      RtlExecutionState r;
      memcpy(&r, b.data() + at, sizeof r);
      c.mutate(r);
      memcpy(b.data() + at, &r, sizeof r);
    };
    std::vector<uint8_t> b = good;
    edit(b, in_snapshot);
    std::vector<uint8_t> blob = good_blob;
    edit(blob, in_snapshot);
    // A rollback blob holds the record twice, inside its snapshot part and again as its last
    // bytes. Both copies get the same change, so they still match each other and the clocks are
    // what is wrong.
    edit(blob, blob.size() - sizeof(RtlExecutionState));
    const LiveState before = LiveState::take();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(b.data(), b.size()));
    EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    // The message ties the refusal to the record's clocks and not to some other check of the
    // stream.
    EXPECT_NE(err.find("execution record refused"), std::string::npos) << err;
    EXPECT_TRUE(LiveState::take() == before);
  }
  // The good buffers were saved with this off, so it is switched back before they are loaded.
  g_extended_frame_timing = 0;
  // The record as saved agrees with itself.
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(good.data(), good.size()));
  ASSERT_TRUE(RtlRollbackLoadFromMemory(good_blob.data(), good_blob.size()));
  EXPECT_EQ(snes_frame_counter, 3u);
}

}  // namespace
