// Program-counter dispatch: width variants, bank mirrors, misses, work-RAM
// guards, calls, reasons, the empty build and the program-module registry.
#include <gtest/gtest.h>

#include <string>

#include "platform/digest.h"
#include "runtime/dispatch.h"
#include "runtime/tier_dispatch.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/test_support.h"

namespace {

int g_ran = 0;         // which body ran (1-based), 0 none
uint8_t g_seen_pb = 0;  // PB and frame size the body saw
uint8_t g_seen_hrv = 0;

// Stands in for a generated routine and notes what it was entered with. The result 0x17 differs
// from the 0 of a jump that finds no row, so a test can tell from it that a body ran.
int32_t body(CpuState* cpu, int id) {
  g_ran = id;
  g_seen_pb = cpu->PB;
  g_seen_hrv = cpu->host_return_valid;
  return 0x17;
}
int32_t body1(CpuState* c) { return body(c, 1); }
int32_t body2(CpuState* c) { return body(c, 2); }
int32_t body3(CpuState* c) { return body(c, 3); }

// Rows sorted by pc.
const CpuDispatchEntry kRows[] = {
    {0x009000, {nullptr, nullptr, nullptr, body1}, 0},  // only M=1, X=1
    {0x7E2000, {body2, body2, body2, body2}, 0},        // work-RAM routine with a guard
    {0x7E3000, {body2, body2, body2, body2}, 0},        // work-RAM routine without one
    {0x808123, {body3, body3, body3, body3}, 2},        // $00:8123 has no row of its own
};
const uint8_t kRamRoutine[4] = {0xA9, 0x5A, 0x6B, 0xEA};
RamRoutineGuard g_guards[1];

class DispatchTest : public ::testing::Test {
 protected:
  rtltest::Session session;
  // The reset comes first so that nothing carries over from an earlier test. $7E:2000 is g_ram +
  // 0x2000, and the bytes copied there must be the ones hashed into the guard, or the routine
  // would be refused from the start.
  void SetUp() override {
    cpu_dispatch_reset_for_tests();
    g_guards[0] = {0x7E2000, 4, fnv1a32(kRamRoutine, 4)};
    cpu_select_program(kRows, 4, g_guards, 1);
    memcpy(g_ram + 0x2000, kRamRoutine, 4);
    g_ran = 0;
  }
  void TearDown() override { cpu_dispatch_reset_for_tests(); }
  void set_mx(int m, int x) {
    g_cpu->flag_m = (uint8_t)m;
    g_cpu->flag_x = (uint8_t)x;
  }
};

// The $009000 row has a body in its last slot only, the one for M=1, X=1. In the other three
// states cpu_dispatch_pc_from goes to the interpreter tier instead, which shows as one more tier
// hit.
TEST_F(DispatchTest, BodyForOneWidthStateOnly) {
  struct Case {
    int m, x;
    bool runs;
  } cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M=" << c.m << " X=" << c.x);
    set_mx(c.m, c.x);
    g_ran = 0;
    const uint32_t tier_before = interp_tier_hit_count();
    const int32_t r = cpu_dispatch_pc_from(g_cpu, 0x009000, 0x1F00, 0x008000);
    EXPECT_EQ(c.runs, g_ran == 1);
    EXPECT_EQ(c.runs ? 0u : 1u, interp_tier_hit_count() - tier_before);
    if (c.runs) {
      EXPECT_EQ(0x17, r);
    }
    EXPECT_EQ(c.runs ? 1 : 0, cpu_dispatch_has_entry(g_cpu, 0x009000));
  }
  uint64_t found = 0, missed = 0;
  // One found and three missed are the four dispatches of the loop; the four
  // cpu_dispatch_has_entry questions are not counted.
  cpu_dispatch_found_totals(&found, &missed);
  EXPECT_EQ(1u, found);
  EXPECT_EQ(3u, missed);
}

// The row at $80:8123 serves $00:8123. PB starts at 0x55 so that the requested bank $00 can be
// told from a PB left alone as well as from the row's own bank $80.
TEST_F(DispatchTest, MirrorRowKeepsRequestedBank) {
  set_mx(0, 0);
  g_cpu->PB = 0x55;
  ASSERT_EQ(0x17, cpu_dispatch_pc(g_cpu, 0x008123, 0x1F00));
  EXPECT_EQ(3, g_ran);
  EXPECT_EQ(0x00, g_seen_pb);
  EXPECT_EQ(0x00, g_cpu->PB);
  // A jump pushes no return frame, so the body sees size 0, where the call test sees 2 and 3.
  EXPECT_EQ(0, g_seen_hrv);
  EXPECT_EQ(2, cpu_dispatch_inline_arg_bytes(0x008123));
  EXPECT_EQ(1, cpu_dispatch_has_entry(g_cpu, 0x008123));
  // Banks with bit 6 set have no mirror rule.
  EXPECT_EQ(0, cpu_dispatch_has_entry(g_cpu, 0x408123));
}

// The miss returns 0, yet S and PB do change: S goes from 0x1E00 to the fallback 0x1FF0 passed in,
// and PB takes the target's bank $05.
TEST_F(DispatchTest, JumpWithNoRowRestoresFallbackS) {
  g_cpu->S = 0x1E00;
  g_cpu->PB = 0x00;
  const uint32_t tier_before = interp_tier_hit_count();
  EXPECT_EQ(0, cpu_dispatch_pc(g_cpu, 0x05A000, 0x1FF0));
  EXPECT_EQ(0x1FF0, g_cpu->S);
  EXPECT_EQ(0x05, g_cpu->PB);
  EXPECT_EQ(0, g_ran);
  EXPECT_EQ(tier_before, interp_tier_hit_count());  // the caller handles the miss itself
}

TEST_F(DispatchTest, ChangedWorkRamRoutineIsRefusedWithThinnedMessages) {
  set_mx(1, 1);
  // Questions about an entry leave the bus alone.
  g_cpu->open_bus = 0x33;
  EXPECT_EQ(1, cpu_dispatch_has_entry(g_cpu, 0x7E2000));
  EXPECT_EQ(0x33, g_cpu->open_bus);
  ASSERT_EQ(0x17, cpu_dispatch_pc(g_cpu, 0x7E2000, 0x1F00));
  EXPECT_EQ(2, g_ran);
  EXPECT_STREQ("compiled_entry_available_check_policy", cpu_dispatch_entry_reason(0x7E2000, 3));

  g_ram[0x2001] = 0x77;  // the game rewrote the routine
  g_ran = 0;
  testing::internal::CaptureStderr();
  // Nine refusals print at counts 1, 2, 4 and 8 only; 3, 5, 6, 7 and 9 stay silent.
  for (int i = 0; i < 9; i++) cpu_dispatch_pc(g_cpu, 0x7E2000, 0x1F00);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, g_ran);
  char expected_hash[16];
  snprintf(expected_hash, sizeof expected_hash, "%08X", fnv1a32(kRamRoutine, 4));
  size_t lines = 0;
  // at++ steps off the match just found; without it find would return the same place for ever.
  for (size_t at = 0; (at = err.find("[ram-guard] $7E2000 live WRAM bytes", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(4u, lines) << err;
  for (const char* hit : {"[x1]\n", "[x2]\n", "[x4]\n", "[x8]\n"}) EXPECT_NE(std::string::npos, err.find(hit)) << hit;
  EXPECT_EQ(std::string::npos, err.find("[x9]"));
  EXPECT_NE(std::string::npos, err.find(std::string("expected FNV ") + expected_hash)) << err;
  EXPECT_STREQ("ram_guard_mismatch", cpu_dispatch_entry_reason(0x7E2000, 3));
  EXPECT_EQ(0, cpu_dispatch_has_entry(g_cpu, 0x7E2000));

  testing::internal::CaptureStderr();
  // Without a guard record the bytes cannot be checked, so the body is refused too. The message
  // says [x1] after nine refusals of $7E2000, so the two do not share a count.
  cpu_dispatch_pc(g_cpu, 0x7E3000, 0x1F00);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, "
                                   "running interpreter floor [x1]\n"));
  EXPECT_STREQ("ram_guard_missing", cpu_dispatch_entry_reason(0x7E3000, 0));
}

// Like JSR, the call pushes the address of its own last byte, high byte first: $A010 + 2 = $A012,
// so 0xA0 lands at 0x01FF and 0x12 at 0x01FE. S stays at 0x01FD because the test body pops
// nothing.
TEST_F(DispatchTest, CallPushesReturnAddressAndFallsBackToTier) {
  set_mx(1, 1);
  g_cpu->S = 0x01FF;
  g_cpu->PB = 0x00;
  EXPECT_EQ(0x17, cpu_dispatch_call_pc(g_cpu, 0x009000, 0x00A010));
  EXPECT_EQ(1, g_ran);
  EXPECT_EQ(2, g_seen_hrv);
  EXPECT_EQ(0x01FD, g_cpu->S);
  EXPECT_EQ(0xA0, g_ram[0x01FF]);
  EXPECT_EQ(0x12, g_ram[0x01FE]);
  EXPECT_EQ(0x00, g_cpu->PB);  // a call leaves PB alone

  set_mx(0, 0);
  g_cpu->S = 0x01FF;
  const uint32_t tier_before = interp_tier_hit_count();
  cpu_dispatch_call_pc(g_cpu, 0x009000, 0x00A010);
  EXPECT_EQ(tier_before + 1, interp_tier_hit_count());

  // Frame already pushed by generated code: the frame size reaches the body.
  set_mx(1, 1);
  // 0x01FC is where S stands once three bytes are pushed from 0x01FF. The size 3 given to the call
  // arrives as host_return_valid; a paired dispatch uses the mirror too, and returns 0 where there
  // is no row.
  g_cpu->S = 0x01FC;
  EXPECT_EQ(0x17, cpu_dispatch_call_pc_pushed(g_cpu, 0x808123, 0x00A010, 3, nullptr));
  EXPECT_EQ(3, g_seen_hrv);
  EXPECT_EQ(0x17, cpu_dispatch_pc_paired(g_cpu, 0x008123, 3));
  EXPECT_EQ(0, cpu_dispatch_pc_paired(g_cpu, 0x00B000, 3));
}

// The width state is an argument here, 3 meaning M=1, X=1, so no CPU flags are set. An empty slot
// in an existing row has a reason of its own, apart from a missing row.
TEST_F(DispatchTest, EntryReasons) {
  struct Case {
    uint32_t pc;
    int mx;
    const char* reason;
  } cases[] = {
      {0x00B000, 3, "missing_entry"},
      {0x009000, 0, "missing_exact_variant"},
      {0x009000, 3, "compiled_entry_available_check_policy"},
      {0x008123, 1, "compiled_entry_available_check_policy"},  // through the mirror
      {0x7E2000, 3, "compiled_entry_available_check_policy"},
      {0x7E3000, 3, "ram_guard_missing"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.reason, cpu_dispatch_entry_reason(c.pc, c.mx)) << std::hex << c.pc;
}

// Each LoROM bank maps 0x8000 bytes from $8000 up, and bit 7 of the bank does not count: $81:8000
// is offset 1 * 0x8000. Lengths 0 and 5 are refused. In the last case 0xFFFFFFFF + 1 would wrap to
// 0 in 32 bits.
TEST_F(DispatchTest, RomMappingCheck) {
  EXPECT_EQ(1, cpu_aot_rom_mapping_matches(0x008000, 0, 4));
  EXPECT_EQ(1, cpu_aot_rom_mapping_matches(0x818000, 0x8000, 1));
  EXPECT_EQ(0, cpu_aot_rom_mapping_matches(0x008000, 1, 4));
  EXPECT_EQ(0, cpu_aot_rom_mapping_matches(0x008000, 0, 0));
  EXPECT_EQ(0, cpu_aot_rom_mapping_matches(0x008000, 0, 5));
  EXPECT_EQ(0, cpu_aot_rom_mapping_matches(0x008000, 0xFFFFFFFFu, 1));  // past the image, no overflow
}

TEST_F(DispatchTest, InterpretedProgramAndEmptyBuild) {
  set_mx(1, 1);
  cpu_select_interpreted_program();
  for (uint32_t pc : {0x009000u, 0x008123u, 0x7E2000u}) EXPECT_EQ(0, cpu_dispatch_has_entry(g_cpu, pc)) << pc;

  // The default program of a build without generated code reaches nothing.
  EXPECT_EQ(0u, g_dispatch_table_count);
  // The empty table still holds a row, but its pc lies above every 24-bit address, so no lookup
  // matches it, not even one for 0xFFFFFF.
  EXPECT_EQ(0xFFFFFFFFu, g_dispatch_table[0].pc);
  EXPECT_EQ(1u, g_ram_routine_guard_count);
  EXPECT_EQ(0xFFFFFFFFu, g_ram_routine_guards[0].pc);
  cpu_select_program(nullptr, 0, nullptr, 0);
  for (uint32_t pc : {0x009000u, 0x7E2000u}) {
    // Set anew in each pass; otherwise the 0x1FF0 left by the first would let the second succeed
    // without any restore.
    g_cpu->S = 0x1234;
    EXPECT_EQ(0, cpu_dispatch_pc(g_cpu, pc, 0x1FF0));
    EXPECT_EQ(0x1FF0, g_cpu->S);
  }
  EXPECT_STREQ("missing_entry", cpu_dispatch_entry_reason(0xFFFFFF, 3));
}

TEST_F(DispatchTest, DispatchLogIsDisabled) {
  EXPECT_EQ(0, cpu_dispatch_log_count());
  EXPECT_EQ(nullptr, cpu_dispatch_log_at(0));
  vtest::TempDir dir;
  FILE* f = fopen(dir.file("d.json").c_str(), "w");
  ASSERT_NE(nullptr, f);
  CpuDispatchLogDumpJson(f);
  // Closed before reading, so that the buffered text has reached the file. The text is one member
  // of a larger JSON object, hence its indent and trailing comma.
  fclose(f);
  const std::vector<uint8_t> bytes = vtest::read_file(dir.file("d.json"));
  EXPECT_EQ("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n",
            std::string(bytes.begin(), bytes.end()));
}

// The reset has to empty the registry as well: the limits test leaves it full, and a later test in
// the same process could then register nothing.
class ProgramModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_dispatch_reset_for_tests(); }
  void TearDown() override { cpu_dispatch_reset_for_tests(); }
};

TEST_F(ProgramModuleTest, RegistryLimitsAndMessages) {
  static char ids[18][16];
  static SnesProgramModule mods[18];
  for (int i = 0; i < 18; i++) {
    snprintf(ids[i], sizeof ids[i], "m%d", i);
    mods[i] = SnesProgramModule{};
    mods[i].id = ids[i];
  }
  for (int i = 0; i < 16; i++) ASSERT_EQ(1, snes_program_module_register(&mods[i])) << i;
  EXPECT_EQ(16u, snes_program_module_count());

  struct Case {
    const SnesProgramModule* m;
    const char* message;
  } cases[] = {
      {&mods[16], "[program-module] registry full (16); module 'm16' dropped\n"},
      {&mods[3],
       "[program-module] duplicate module id 'm3' -- two generated trees claim the same identity; the second is "
       "ignored\n"},
      {nullptr, "[program-module] refusing a module with no id\n"},
  };
  // The registry is full throughout, yet m3 is reported as a duplicate and not as one too many:
  // the id is checked before the limit.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, snes_program_module_register(c.m));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
  }
  SnesProgramModule empty{};
  empty.id = "";
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, snes_program_module_register(&empty));
  EXPECT_EQ("[program-module] refusing a module with no id\n", testing::internal::GetCapturedStderr());

  EXPECT_EQ(16u, snes_program_module_count());
  EXPECT_EQ(&mods[5], snes_program_module_find("m5"));
  EXPECT_EQ(nullptr, snes_program_module_find("m16"));
  EXPECT_EQ(nullptr, snes_program_module_find(nullptr));
  EXPECT_EQ(&mods[0], snes_program_module_at(0));
  EXPECT_EQ(nullptr, snes_program_module_at(16));
}

TEST_F(ProgramModuleTest, DuplicateBeforeFullAndSelectionByRom) {
  const uint8_t rom_a[] = {1, 2, 3, 4};
  const uint8_t rom_b[] = {9, 9, 9, 9, 9};
  SnesProgramModule a{}, b{}, again{};
  a.id = "game-a";
  a.dispatch = kRows;
  a.dispatch_count = 4;
  a.rom_size = sizeof rom_a;
  vorn_sha256_compute(rom_a, sizeof rom_a, a.rom_sha256);
  b.id = "game-b";
  b.rom_size = 0;  // any size
  vorn_sha256_compute(rom_b, sizeof rom_b, b.rom_sha256);
  // Only the id is set, as a duplicate is known by its id alone, whatever its table, size or
  // digest.
  again.id = "game-a";
  ASSERT_EQ(1, snes_program_module_register(&a));
  ASSERT_EQ(1, snes_program_module_register(&b));
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, snes_program_module_register(&again));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("duplicate module id 'game-a'"));

  EXPECT_EQ(1, snes_program_module_rom_matches(&a, rom_a, sizeof rom_a));
  EXPECT_EQ(0, snes_program_module_rom_matches(&a, rom_a, 3));  // size differs
  EXPECT_EQ(0, snes_program_module_rom_matches(&a, nullptr, 4));
  EXPECT_EQ(0, snes_program_module_rom_matches(nullptr, rom_a, 4));
  EXPECT_EQ(1, snes_program_module_rom_matches(&b, rom_b, sizeof rom_b));

  // b was registered second but is chosen here, so the ROM's content decides and not the order of
  // registration.
  EXPECT_EQ(&b, snes_program_module_select_for_rom(rom_b, sizeof rom_b));
  EXPECT_EQ(&b, snes_program_module_active());
  EXPECT_EQ(&a, snes_program_module_select_for_rom(rom_a, sizeof rom_a));
  g_cpu->flag_m = g_cpu->flag_x = 1;
  EXPECT_STREQ("compiled_entry_available_check_policy", cpu_dispatch_entry_reason(0x009000, 3));
  // Two bytes of rom_a fit neither module: a wants 4 bytes, and b's digest differs. A selection
  // that fails also drops the active module, so kRows is out of use and $009000 has no row.
  EXPECT_EQ(nullptr, snes_program_module_select_for_rom(rom_a, 2));
  EXPECT_EQ(nullptr, snes_program_module_active());
  EXPECT_STREQ("missing_entry", cpu_dispatch_entry_reason(0x009000, 3));  // back to the defaults
}

}  // namespace
