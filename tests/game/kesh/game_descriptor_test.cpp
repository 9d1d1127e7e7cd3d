// The game's hook table on small ROMs through RtlRunFrame: cold boot, NMI and
// IRQ through the vectors of the CPU's mode, park steps against the IRQ and the
// deadline, the scan-out latch, resume recovery and the save-state chunk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "snes/saveload.h"
#include "tests/game/kesh/game_fixture.h"

namespace {

using gametest::GameSession;

std::vector<uint32_t> g_runs;
void note_run(uint32_t pc) { g_runs.push_back(pc); }

struct RunObserver {
  RunObserver() {
    g_runs.clear();
    game_frame_driver_set_run_observer(note_run);
  }
  ~RunObserver() { game_frame_driver_set_run_observer(nullptr); }
};

uint32_t reset_vector(const GameSession& s) { return s.rom[0x7FFC] | s.rom[0x7FFD] << 8; }

TEST(GameDescriptor, HookTableSlots) {
  EXPECT_STREQ(kGameInfo.title, "vantaris");
  EXPECT_STREQ(kGameInfo.save_prefix, "save");
  EXPECT_EQ(kGameInfo.initialize, &GameInitialize);
  EXPECT_EQ(kGameInfo.run_frame, &GameRunOneFrame);
  EXPECT_EQ(kGameInfo.draw_ppu_frame, &GameDrawPpuFrame);
  EXPECT_EQ(kGameInfo.reserved, nullptr);
  EXPECT_EQ(kGameInfo.save_extra, &GameStateSaveExtra);
  EXPECT_EQ(kGameInfo.load_extra, &GameStateLoadExtra);
  EXPECT_EQ(kGameInfo.on_state_loaded, &GameOnStateLoaded);
  EXPECT_EQ(kGameInfo.session_reset, &GameSessionReset);
  EXPECT_EQ(kGameInfo.post_reset, nullptr);
  EXPECT_EQ(kGameInfo.data.capture_default, 0);
  EXPECT_EQ(kGameInfo.data.min_snapshot_version, 0u);
  EXPECT_EQ(kGameInfo.rollback_extra_save, nullptr);
  EXPECT_EQ(kGameInfo.snapshot_identity, &GameSnapshotIdentity);
  EXPECT_EQ(kGameInfo.snapshot_validator, nullptr);
  EXPECT_EQ(kGameInfo.input_filter, nullptr);
  EXPECT_EQ(kGameInfo.after_frame, nullptr);
  EXPECT_EQ(strlen(GameSnapshotIdentity()), 24u);
}

TEST(GameDescriptor, ColdBootThenOneNmiPerFrame) {
  GameSession s("drv_nmi");
  ASSERT_TRUE(s.open);
  RunObserver runs;
  s.run();
  // Frame 1 starts the program at the reset vector and delivers no NMI.
  ASSERT_FALSE(g_runs.empty());
  EXPECT_EQ(g_runs.front(), reset_vector(s));
  EXPECT_EQ(g_booted, 1);
  EXPECT_EQ(s.ram(0x10), 0);
  s.run(9);
  EXPECT_EQ(s.ram(0x10), 9);
  EXPECT_TRUE(snes_frame_driver_resume_plausible(g_resume_pc));
  // After a session reset the next frame cold-boots again: the program clears
  // its counter and no NMI is delivered on that frame.
  GameSessionReset();
  EXPECT_EQ(g_booted, 0);
  g_runs.clear();
  s.run();
  EXPECT_EQ(g_runs.front(), reset_vector(s));
  EXPECT_EQ(s.ram(0x10), 0);
  s.run(3);
  EXPECT_EQ(s.ram(0x10), 3);
}

TEST(GameDescriptor, InterruptVectorsFollowTheCpuMode) {
  struct {
    const char* rom;
    uint32_t counting_nmi, counting_irq, idle_nmi, idle_irq;
  } rows[] = {
      {"game_vec_native", 0x10, 0x12, 0x11, 0x13},      // $FFEA, $FFEE
      {"game_vec_emulation", 0x11, 0x13, 0x10, 0x12},  // $FFFA, $FFFE
  };
  for (const auto& row : rows) {
    GameSession s(row.rom);
    ASSERT_TRUE(s.open) << row.rom;
    s.run(10);
    EXPECT_EQ(s.ram(row.counting_nmi), 9) << row.rom;
    // The V-IRQ of every frame; the cold-boot frame runs from line 0 to the
    // next frame's line 225 and so passes line 100 twice.
    EXPECT_EQ(s.ram(row.counting_irq), 11) << row.rom;
    EXPECT_EQ(s.ram(row.idle_nmi), 0) << row.rom;
    EXPECT_EQ(s.ram(row.idle_irq), 0) << row.rom;
  }
}

TEST(GameDescriptor, ParkStepStopsOneClockAfterTheIrqAndAtTheDeadline) {
  struct {
    uint64_t clock, deadline;
    uint32_t until_irq;
    uint64_t want;
  } rows[] = {
      {1000, 100000, 0, 1000 + 1364},     // no IRQ: a scanline
      {1000, 100000, 1, 1002},            // due next clock: one past it
      {1000, 100000, 700, 1701},          // due within the line
      {1000, 100000, 1363, 1000 + 1364},  // the last clock of the line
      {1000, 100000, 1364, 1000 + 1364},  // beyond the line: a scanline
      {1000, 100000, 0xFFFFFFFFu, 1000 + 1364},
      {1000, 1500, 0, 1500},    // a scanline would pass the deadline
      {1000, 1500, 700, 1500},  // so would the IRQ
      {1000, 1701, 700, 1701},
      {2000, 1500, 0, 2000},  // already past: never backwards
  };
  for (const auto& r : rows)
    EXPECT_EQ(game_park_step_target(r.clock, r.deadline, r.until_irq), r.want) << r.clock << " " << r.until_irq;
}

struct IrqEntry {
  uint64_t cpu_clock, machine_clock;
  uint16_t line, dot;
  int count;
};
IrqEntry g_irq_entry;
void on_irq_handler(CpuState* cpu, uint32_t) {
  if (g_irq_entry.count++ == 0)
    g_irq_entry = {cpu->master_clock, g_snes->masterClock, g_snes->timing.line, g_snes->timing.dot, 1};
}

TEST(GameDescriptor, ParkedProgramMeetsTheIrqOneClockAfterItsMatch) {
  GameSession s("drv_virq");
  ASSERT_TRUE(s.open);
  const uint32_t handler = s.rom[0x7FEE] | s.rom[0x7FEF] << 8;
  s.run(2);
  g_irq_entry = {};
  interp_bridge_set_pre_opcode_hook(handler, on_irq_handler);
  s.run();
  interp_bridge_set_pre_opcode_hook(handler, nullptr);
  ASSERT_GE(g_irq_entry.count, 1);
  // A V-IRQ on line 100 matches at dot 0: the parked clock lands on dot 1, and
  // the CPU's clock is the beam's.
  EXPECT_EQ(g_irq_entry.line, 100);
  EXPECT_EQ(g_irq_entry.dot, 1);
  EXPECT_EQ(g_irq_entry.cpu_clock, g_irq_entry.machine_clock);
}

TEST(GameDescriptor, IdleFramesEndExactlyAtTheirDeadlineOnLine225) {
  // Parking never passes the deadline, and the frame ends with the beam at the
  // start of line 225, also when an IRQ comes on the way there (the cold-boot
  // frame runs from line 0 and meets the V-IRQ after its deadline).
  for (const char* rom : {"drv_nmi", "game_vec_native"}) {
    GameSession s(rom);
    ASSERT_TRUE(s.open) << rom;
    for (int i = 0; i < 6; i++) {
      const uint64_t start = g_cpu->master_clock;
      s.run();
      if (i > 0) {
        EXPECT_EQ(g_cpu->master_clock - start, 357368u) << rom << " frame " << i;
      }
      EXPECT_EQ(g_snes->timing.line, 225) << rom << " frame " << i;
      EXPECT_EQ(g_snes->timing.dot, 0) << rom << " frame " << i;
      EXPECT_EQ(g_snes->masterClock, g_cpu->master_clock) << rom << " frame " << i;
    }
  }
}

struct Memories {
  std::vector<uint8_t> oam, high_oam, cgram;
  explicit Memories(const Ppu* p)
      : oam((const uint8_t*)p->oam, (const uint8_t*)p->oam + 512),
        high_oam(p->highOam, p->highOam + 32),
        cgram((const uint8_t*)p->cgram, (const uint8_t*)p->cgram + 512) {}
  bool operator==(const Memories& o) const { return oam == o.oam && high_oam == o.high_oam && cgram == o.cgram; }
};

constexpr uint32_t kRed = 0x00FF0000, kBlue = 0x000000FF;

TEST(GameDescriptor, DrawShowsTheMemoriesLatchedAfterTheNmi) {
  GameSession s("game_latch");
  ASSERT_TRUE(s.open);
  for (int frame = 0; frame < 4; frame++) {
    s.run();
    if (frame == 0) continue;
    ASSERT_TRUE(game_scanout_latch_valid());
    EXPECT_EQ(g_ppu->cgram[0], 0x7C00);  // the program's blue, written after the NMI
    const Memories before(g_ppu);
    s.draw();
    EXPECT_TRUE(Memories(g_ppu) == before) << "frame " << frame;
    EXPECT_EQ(s.pixel(128, 100), kRed) << "frame " << frame;
    EXPECT_EQ(s.pixel(0, 0), kRed);
    EXPECT_EQ(s.pixel(255, 223), kRed);
  }
  g_ppu_scanout_latch_bypass = 1;
  const Memories before(g_ppu);
  s.draw();
  g_ppu_scanout_latch_bypass = 0;
  EXPECT_TRUE(Memories(g_ppu) == before);
  EXPECT_EQ(s.pixel(128, 100), kBlue);
}

// ---- Resume recovery.

struct ScopedEnv {
  std::vector<std::string> names;
  void set(const char* name, const char* value) {
    setenv(name, value, 1);
    names.push_back(name);
  }
  ~ScopedEnv() {
    for (const auto& n : names) unsetenv(n.c_str());
    game_frame_driver_reread_env_for_tests();
  }
};

TEST(GameDescriptor, ForcedBadResumeRecoversToTheLastGoodAddress) {
  ScopedEnv env;
  env.set("GAME_FORCE_BAD_RESUME_PC", "5");
  game_frame_driver_reread_env_for_tests();
  GameSession s("drv_nmi");
  ASSERT_TRUE(s.open);
  testing::internal::CaptureStderr();
  s.run(10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("game: FORCING a bad resume pc every 5 frames (validation only)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("game: forced bad resume pc at frame 5\n"), std::string::npos) << err;
  EXPECT_NE(err.find("game: resume pc $002100 implausible — recovering to last good $00"), std::string::npos) << err;
  EXPECT_EQ(err.find("cold booting"), std::string::npos) << err;
  EXPECT_EQ(s.ram(0x10), 9);  // the program went on counting
}

TEST(GameDescriptor, StickyForcedBadResumeColdBoots) {
  ScopedEnv env;
  env.set("GAME_FORCE_BAD_RESUME_PC", "5");
  env.set("GAME_FORCE_BAD_RESUME_STICKY", "1");
  game_frame_driver_reread_env_for_tests();
  GameSession s("drv_nmi");
  ASSERT_TRUE(s.open);
  testing::internal::CaptureStderr();
  s.run(10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("game: resume pc $002100 implausible and no good cursor to fall back to — cold booting. "
                     "Expect a reset, not a resume.\n"),
            std::string::npos)
      << err;
  // The 6th frame (5th booted one) cold-booted: four NMIs since.
  EXPECT_EQ(s.ram(0x10), 4);
}

TEST(GameDescriptor, ParkStatisticsPerFrame) {
  for (const char* value : {"1", "0", ""}) {
    ScopedEnv env;
    env.set("CORVANE_PARK_STATS", value);
    game_frame_driver_reread_env_for_tests();
    GameSession s("drv_nmi");
    ASSERT_TRUE(s.open);
    testing::internal::CaptureStderr();
    s.run(4);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool on = value[0] == '1';
    // Frame 0 is never reported; each later one is, when the next one parks.
    EXPECT_EQ(err.find("[park] f=0 "), std::string::npos) << err;
    EXPECT_EQ(err.find("[park] f=2 events=") != std::string::npos, on) << value << ": " << err;
    if (!on) continue;
    unsigned events = 0;
    unsigned long long skipped = 0;
    unsigned pc = 0;
    const size_t at = err.find("[park] f=2 ");
    ASSERT_EQ(sscanf(err.c_str() + at, "[park] f=2 events=%u skipped_master=%llu last_resume_pc=$%06X", &events,
                     &skipped, &pc),
              3)
        << err;
    // A program that only waits parks through nearly the whole frame, a line at a time.
    EXPECT_GT(events, 200u);
    EXPECT_LE(skipped, 357368ull);
    EXPECT_GT(skipped, 300000ull);
    EXPECT_EQ(pc, g_resume_pc);
  }
}

TEST(GameDescriptor, PlausibilityRule) {
  struct {
    uint32_t pc;
    bool ok;
  } rows[] = {{0x7E1234, true},  {0x001234, true},  {0xC02100, true},  {0x002100, false},
              {0x802100, false}, {0x00FFE4, false}, {0x80FFFF, false}, {0, false}};
  for (auto r : rows) EXPECT_EQ(snes_frame_driver_resume_plausible(r.pc), r.ok) << std::hex << r.pc;
}

// ---- The save-state chunk.

std::vector<uint8_t> save_chunk() {
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  GameStateSaveExtra(&count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo w;
  memory_sli_init(&w, out.data(), out.size(), true);
  GameStateSaveExtra(&w.sli);
  EXPECT_FALSE(w.failed);
  return out;
}

// Loads a chunk as the snapshot loader does; true when the stream stayed whole.
bool load_chunk(std::vector<uint8_t> bytes) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, bytes.data(), bytes.size(), false);
  GameStateLoadExtra(&m.sli, kRtlSnapshotVersion);
  const bool ok = !m.failed;
  if (ok) GameOnStateLoaded(kRtlSnapshotVersion);
  return ok;
}

std::vector<uint8_t> header(const char* magic, uint32_t pc, uint32_t booted, uint32_t version) {
  std::vector<uint8_t> h(16);
  memcpy(h.data(), magic, 4);
  for (int i = 0; i < 4; i++) {
    h[4 + i] = (uint8_t)(pc >> (8 * i));
    h[8 + i] = (uint8_t)(booted >> (8 * i));
    h[12 + i] = (uint8_t)(version >> (8 * i));
  }
  return h;
}

TEST(GameDescriptor, ChunkSavesLoadsAndSavesTheSameBytes) {
  GameSession s("game_latch");
  ASSERT_TRUE(s.open);
  s.run(5);
  const std::vector<uint8_t> first = save_chunk();
  ASSERT_GE(first.size(), 1076u + 4 + kRtlExecRecordSize);
  const uint32_t pc = g_resume_pc;
  s.run(3);
  ASSERT_TRUE(load_chunk(first));
  EXPECT_EQ(g_resume_pc, pc);
  EXPECT_EQ(g_last_good_resume_pc, pc);
  EXPECT_EQ(save_chunk(), first);
}

std::map<std::string, std::string> python_reading(const std::vector<uint8_t>& chunk) {
  vtest::TempDir dir;
  const std::string path = dir.file("chunk.bin");
  EXPECT_TRUE(vtest::write_file(path, chunk.data(), chunk.size()));
  std::ifstream script(std::string(VANTARIS_SOURCE_DIR) + "/tests/game/kesh/xsck_reader.py");
  std::stringstream text;
  text << script.rdbuf();
  std::string out;
  EXPECT_EQ(vtest::run_python(text.str(), {path}, &out), 0) << out;
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string hex(const void* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", ((const uint8_t*)p)[i]);
    s += b;
  }
  return s;
}

TEST(GameDescriptor, DumpedChunkMatchesAnIndependentReader) {
  GameSession s("game_latch");
  ASSERT_TRUE(s.open);
  s.run(4);
  // The latch as the PPU holds it right after the NMI: red, sprite 0 at the
  // previous frame's count.
  const std::vector<uint8_t> chunk = save_chunk();
  auto f = python_reading(chunk);
  EXPECT_EQ(f["magic"], "XSCK");
  EXPECT_EQ(f["resume"], std::to_string(g_resume_pc));
  EXPECT_EQ(f["booted"], "1");
  EXPECT_EQ(f["version"], "2");
  EXPECT_EQ(f["valid"], "1");
  EXPECT_EQ(f["record_length"], std::to_string(kRtlExecRecordSize));
  EXPECT_EQ(f["record_tag"], "RBRS");
  EXPECT_EQ(f["record_version"], std::to_string(kRtlExecRecordVersion));
  EXPECT_EQ(f["record_fits"], "1");
  EXPECT_EQ(f["size"], std::to_string(chunk.size()));
  // Latch fields at their offsets: the live CGRAM is blue, the latch red.
  Memories live(g_ppu);
  std::vector<uint8_t> latched_cgram = live.cgram;
  latched_cgram[0] = 0x1F;
  latched_cgram[1] = 0x00;
  EXPECT_EQ(f["cgram"], hex(latched_cgram.data(), 512));
  EXPECT_EQ(f["high_oam"], hex(live.high_oam.data(), 32));
  EXPECT_EQ(f["oam"].substr(4), hex(live.oam.data() + 2, 510));
}

TEST(GameDescriptor, OlderChunkVersions) {
  GameSession s("game_latch");
  ASSERT_TRUE(s.open);
  s.run(3);
  const std::vector<uint8_t> v2 = save_chunk();
  const uint32_t pc = g_resume_pc;
  const uint64_t clock_at_save = g_cpu->master_clock;
  s.run(3);
  const uint64_t clock_later = g_cpu->master_clock;

  // Version 1: header and a latch whose colour 0 is green; no execution record.
  std::vector<uint8_t> v1 = header("XSCK", pc, 1, 1);
  v1.insert(v1.end(), v2.begin() + 16, v2.begin() + 1076);
  v1[16 + 544] = 0xE0;
  v1[16 + 545] = 0x03;
  ASSERT_TRUE(load_chunk(v1));
  EXPECT_TRUE(game_scanout_latch_valid());
  EXPECT_EQ(g_cpu->master_clock, clock_later);  // no record applied
  s.draw();
  EXPECT_EQ(s.pixel(10, 10), 0x0000FF00u);

  // Version 0: header only; the latch is invalid and the draw shows the live blue.
  ASSERT_TRUE(load_chunk(header("XSCK", pc, 1, 0)));
  EXPECT_FALSE(game_scanout_latch_valid());
  s.draw();
  EXPECT_EQ(s.pixel(10, 10), kBlue);

  // Version 2 puts the execution record back.
  ASSERT_TRUE(load_chunk(v2));
  EXPECT_EQ(g_cpu->master_clock, clock_at_save);
  EXPECT_TRUE(game_scanout_latch_valid());
}

TEST(GameDescriptor, RefusedChunksChangeNothing) {
  GameSession s("drv_nmi");
  ASSERT_TRUE(s.open);
  s.run(3);
  const uint32_t pc = g_resume_pc, good = g_last_good_resume_pc;
  const std::vector<uint8_t> whole = save_chunk();
  std::vector<uint8_t> short_latch(whole.begin(), whole.begin() + 16 + 500);
  std::vector<uint8_t> short_record(whole.begin(), whole.begin() + 1076 + 100);
  struct {
    std::vector<uint8_t> bytes;
    const char* message;  // null: refused without a line of its own
    bool stream_ok;
  } rows[] = {
      {header("XSCQ", 0x008123, 1, 2), "game: state extra chunk bad magic $51435358 — ignored\n", true},
      {header("XSCK", 0x002100, 1, 2), "game: state extra carries an implausible resume pc $002100 — ignoring it\n",
       true},
      {header("XSCK", 0x00FFEA, 5, 0), "game: state extra carries an implausible resume pc $00FFEA — ignoring it\n",
       true},
      // Bits above the 24-bit address do not hide the I/O area.
      {header("XSCK", 0x01002100, 1, 0), "implausible resume pc $002100", true},
      {std::vector<uint8_t>(whole.begin(), whole.begin() + 10), nullptr, false},
      {short_latch, nullptr, false},
      {short_record, nullptr, false},
  };
  for (auto& row : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_chunk(row.bytes), row.stream_ok);
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.message) {
      EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    EXPECT_EQ(g_resume_pc, pc);
    EXPECT_EQ(g_last_good_resume_pc, good);
    EXPECT_EQ(g_booted, 1);
    EXPECT_TRUE(game_scanout_latch_valid());
  }
  // A flag word other than 1 still means booted, an address with high bits set
  // is taken as its 24 bits.
  ASSERT_TRUE(load_chunk(header("XSCK", 0xFF008123, 7, 0)));
  EXPECT_EQ(g_resume_pc, 0x008123u);
  EXPECT_EQ(g_booted, 1);
}

TEST(GameDescriptor, ChunkSavedBeforeTheFirstFrameLoadsSilentlyAndColdBoots) {
  GameSession s("drv_nmi");
  ASSERT_TRUE(s.open);
  const std::vector<uint8_t> unbooted = save_chunk();
  s.run(5);
  ASSERT_EQ(s.ram(0x10), 4);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_chunk(unbooted));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_booted, 0);
  RunObserver runs;
  s.run();
  ASSERT_FALSE(g_runs.empty());
  EXPECT_EQ(g_runs.front(), reset_vector(s));
  EXPECT_EQ(s.ram(0x10), 0);
}

TEST(GameDescriptor, SaveStateMidRunGivesTheUninterruptedRunsWorkRam) {
  std::vector<uint8_t> snapshot, straight;
  {
    GameSession s("game_vec_native");
    ASSERT_TRUE(s.open);
    s.run(10);
    snapshot.resize(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_FALSE(snapshot.empty());
    ASSERT_EQ(RtlSaveSnapshotToMemory(snapshot.data(), snapshot.size()), snapshot.size());
    s.run(30);
    straight.assign(g_ram, g_ram + kRtlWramSize);
    ASSERT_EQ(straight[0x10], 39);
  }
  GameSession s("game_vec_native");
  ASSERT_TRUE(s.open);
  s.run(2);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  s.run(30);
  EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + kRtlWramSize), straight);
}

TEST(GameDescriptor, DrawCopiesThroughTheRuntimeEntry) {
  GameSession s("game_latch");
  ASSERT_TRUE(s.open);
  s.run(2);
  // Without a bound frame buffer nothing is drawn or copied.
  std::vector<uint32_t> dest(256 * 224, 0x12345678);
  KeshDisplay_BeginSession(nullptr, 0, 1);
  PpuBeginDrawing(g_ppu, nullptr, 0, 0, 0);
  RtlDrawPpuFrame(dest.data(), 256 * 4);
  EXPECT_EQ(dest[0], 0x12345678u);
  KeshDisplay_BeginSession(s.frame_buffer.data(), s.frame_buffer.size() * 4, 1);
  RtlDrawPpuFrame(dest.data(), 256 * 4);
  EXPECT_EQ(dest[0], kRed);
  EXPECT_EQ(dest[256 * 224 - 1], kRed);
}

}  // namespace
