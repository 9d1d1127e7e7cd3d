// The frame contract: input filter and pads, multitap, the watchdog, DRAM
// refresh, observers, reset, registration, and the widescreen present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/host_services.h"
#include "runtime/call_stack.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/test_support.h"

using rtltest::Session;

namespace {

// Drives whole frames through RtlRunFrame and checks what they leave behind: pad words, the frame
// counter, watchdog state, the master clock, trace and bitmap files. Most tests build a Session,
// hang a small callback on s.info and run a frame; run_frame callbacks take no arguments, so they
// report through file-level counters and flags. The runtime caches settings from the environment,
// so a test sets a variable, calls the matching reread function and unsets the variable before it
// ends. The watchdog tests swap in a hand-advanced clock, which makes their timing exact.
int s_frames_run = 0;
void count_frame() { s_frames_run++; }
// Answering false drops the frame before any of its work is done.
bool refuse(uint32_t*) { return false; }

TEST(FrameInput, OppositeDirectionsCancelAndPadsReachTheMachine) {
  Session s;
  s.info.run_frame = count_frame;
  // The input word packs two 12-bit pads: bits 0-11 are pad 1, bits 12-23 pad 2, and the top eight
  // bits are dropped. Bits 4 and 5 cancel each other, as do bits 6 and 7. So 0xFF000F31 loses 0xFF
  // and then the 0x30 pair, leaving 0x0F01, while 0x123456 holds one bit of a pair at a time and
  // passes whole as 0x456 and 0x123.
  struct Case {
    uint32_t input;
    uint16_t pad1, pad2;
  } cases[] = {{0x000030, 0, 0},      {0x0000C0, 0, 0},      {0x000040, 0x40, 0},     {0x030000, 0, 0},
               {0x0C0000, 0, 0},      {0x010000, 0, 0x010},  {0xFF000F31, 0x0F01, 0}, {0x123456, 0x456, 0x123}};
  for (const Case& c : cases) {
    RtlRunFrame(c.input);
    EXPECT_EQ(s.snes->input1, c.pad1) << std::hex << c.input;
    EXPECT_EQ(s.snes->input2, c.pad2) << std::hex << c.input;
    EXPECT_EQ(RtlGetPadState(0), c.pad1);
    EXPECT_EQ(RtlGetPadState(1), c.pad2);
  }
}

TEST(FrameInput, RefusingFilterLeavesTheFrameUntouched) {
  Session s;
  s_frames_run = 0;
  s.info.run_frame = count_frame;
  // An accepted frame sets the baseline of counter 1 and pad 0x0001, so any trace of the refused
  // 0x0080 would show in the checks below.
  RtlRunFrame(0x000001);
  s.info.input_filter = refuse;
  RtlRunFrame(0x000080);
  EXPECT_EQ(s_frames_run, 1);
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_EQ(s.snes->input1, 0x0001);
  EXPECT_EQ(RtlGetPadState(0), 0x0001);
}

TEST(FrameInput, FilterMayRewriteTheWord) {
  Session s;
  // The filter gets the address of the input word and runs before the pads are set, so its value
  // replaces the caller's 0x000001 rather than being merged with it.
  s.info.input_filter = [](uint32_t* w) {
    *w = 0x000800;  // R
    return true;
  };
  RtlRunFrame(0x000001);
  EXPECT_EQ(s.snes->input1, 0x0800);
}

TEST(FrameInput, MultitapFromTheEnvironment) {
  Session s;
  setenv("SNES_MULTITAP", "8", 1);
  // Without the reread, a value picked up earlier in the process would stay in force and the
  // message would not be printed again.
  rtl_multitap_env_reread_for_tests();
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  RtlRunFrame(0);  // once per process
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvane: multitap port1=1 port2=1 (8 seats)\n");
  EXPECT_EQ(RtlPlayerCount(), 8);

  // A value that is not understood changes nothing: both ports keep the multitap that "8" gave
  // them.
  setenv("SNES_MULTITAP", "3", 1);
  rtl_multitap_env_reread_for_tests();
  testing::internal::CaptureStderr();
  RtlApplyMultitapEnv();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SNES_MULTITAP=3 not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n");
  EXPECT_EQ(RtlGetMultitap(0), 1);
  EXPECT_EQ(RtlGetMultitap(1), 1);

  setenv("SNES_MULTITAP", "port2", 1);
  rtl_multitap_env_reread_for_tests();
  testing::internal::CaptureStderr();
  RtlApplyMultitapEnv();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(RtlGetMultitap(0), 0);
  EXPECT_EQ(RtlGetMultitap(1), 1);
  // One multitap gives four seats and the plain port one, hence five.
  EXPECT_EQ(RtlPlayerCount(), 5);
  unsetenv("SNES_MULTITAP");
  rtl_multitap_env_reread_for_tests();
}

TEST(Pads, SetPadStateKeepsTwelveBitsAndCancelsOpposites) {
  Session s;
  // The mask comes first, 0xFF30 to 0x0F30, then bits 4 and 5 cancel to leave 0x0F00.
  RtlSetPadState(0, 0xFF30);
  EXPECT_EQ(RtlGetPadState(0), 0x0F00);
  EXPECT_EQ(s.snes->input1, 0x0F00);
  RtlSetPadState(1, 0x00C1);
  EXPECT_EQ(s.snes->input2, 0x0001);
  // Seats from the third on are held by the runtime alone; input1 and input2 must keep the values
  // of the first two.
  RtlSetPadState(2, 0x0123);
  EXPECT_EQ(RtlGetPadState(2), 0x0123);
  EXPECT_EQ(s.snes->input1, 0x0F00);
  EXPECT_EQ(s.snes->input2, 0x0001);
}

// --- Watchdog ------------------------------------------------------------------

uint64_t s_fake_ms = 0;
// Time moves solely when a test adds to s_fake_ms, so a run does not depend on the speed of the
// host.
uint64_t fake_clock() { return s_fake_ms; }
bool s_started_clean = false;

// The loop has no exit of its own; control leaves by the jump out of WatchdogCheck. The two pushed
// names and the driving flag are left behind on purpose, so the test can see that the runtime
// clears them.
void spin_forever() {
  RecompStackPush("outer_routine");
  RecompStackPush("stuck_loop");
  g_interp_apu_driving = 1;  // as a nested interpreter run would leave it
  for (;;) {
    s_fake_ms += 1;
    WatchdogCheck();
  }
}

// Runs inside the frame after the trip, because the armed state exists while a frame is running
// and would be gone by the time the test could look.
void check_clean_start() {
  s_started_clean = g_watchdog_tripped == 0 && g_watchdog_enabled == 1 && g_recomp_stack_top == 0 &&
                    g_interp_apu_driving == 0;
}

TEST(Watchdog, AbandonsARunawayFrameAndTheNextStartsClean) {
  Session s;
  rtl_watchdog_set_clock(fake_clock);
  rtl_watchdog_set_limit_seconds(2.0);
  RtlRunFrame(0);  // the watchdog is armed from the second frame on
  s.info.run_frame = spin_forever;
  // Starting from zero makes the fake time equal the number of checks. The limit is 2 s, but the
  // clock is first read at call 10,000, so the report gives 10.0 s.
  s_fake_ms = 0;
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_watchdog_tripped, 1);
  EXPECT_EQ(g_watchdog_enabled, 0);
  EXPECT_EQ(s_fake_ms, 10000u) << "the clock is read every 10,000th call";
  EXPECT_EQ(snes_frame_counter, 2u) << "the frame goes on after the jump";
  // The report names the frame by the counter before it is advanced: the second frame is Frame 1,
  // though the counter reads 2 afterwards. The stack is listed from the top, so the last name
  // pushed is entry 0.
  EXPECT_NE(report.find("=== WATCHDOG: Frame 1 exceeded 10.0s ==="), std::string::npos) << report;
  EXPECT_NE(report.find("  [0] stuck_loop\n  [1] outer_routine\n"), std::string::npos) << report;
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_interp_apu_driving, 0);

  s.info.run_frame = check_clean_start;
  RtlRunFrame(0);
  EXPECT_TRUE(s_started_clean);
  EXPECT_EQ(g_watchdog_tripped, 0);
}

TEST(Watchdog, QuietInTheFirstFrameAndBetweenFrames) {
  Session s;
  rtl_watchdog_set_clock(fake_clock);
  rtl_watchdog_set_limit_seconds(1.0);
  // 30,000 checks at 1 ms apiece cross three clock reads and go far past the 1 s limit, so a
  // watchdog armed here would certainly trip.
  s.info.run_frame = [] {
    for (int i = 0; i < 30000; i++) {
      s_fake_ms += 1;
      WatchdogCheck();
    }
  };
  RtlRunFrame(0);  // frame counter 0: never trips
  EXPECT_EQ(g_watchdog_tripped, 0);
  // After a frame returns nothing may jump to its stale jump point.
  for (int i = 0; i < 30000; i++) {
    s_fake_ms += 1;
    WatchdogCheck();
  }
  EXPECT_EQ(g_watchdog_tripped, 0);
}

TEST(Refresh, ChargesFortyClocksPerLineAndForgivesLongBacklogs) {
  Session s;
  g_cpu->master_clock = 1000;
  // Sets the phase to 0 and marks the clock as charged up to 1000. The next charge then sees 3 x
  // 1364 + 10 clocks: three whole lines cost 3 x 40 = 120, and the 10 left over stay as the phase.
  snes_refresh_state_set(0, 1000);
  g_cpu->master_clock += 1364 * 3 + 10;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu->master_clock, 1000u + 1364 * 3 + 10 + 120);
  uint64_t phase, upto;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 10u);
  EXPECT_EQ(upto, g_cpu->master_clock);

  // The gap is 4,097 lines of 1,364 clocks. It is dropped whole instead of being charged at 40 a
  // line, and the phase starts again from 0.
  const uint64_t before = g_cpu->master_clock + 5588308;
  g_cpu->master_clock = before;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu->master_clock, before);
  snes_refresh_state_get(&phase, nullptr);
  EXPECT_EQ(phase, 0u);

  g_cpu->master_clock += 5000;
  // The exemption writes off the 5,000 clocks just added. Charged normally they would make three
  // lines and leave a phase of 908, so a phase of 0 shows that they were skipped.
  snes_refresh_exempt();
  snes_refresh_charge();
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 0u);
}

// Every value of N yields a function with its own address, which gives the test distinct observers
// with the same body.
template <int N>
bool observer(uint32_t, uint32_t) {
  return false;
}

TEST(Observers, ListsHoldEightAndIgnoreDuplicates) {
  RtlApuPortWriteObserver fns[] = {observer<0>, observer<1>, observer<2>, observer<3>, observer<4>,
                                   observer<5>, observer<6>, observer<7>, observer<8>};
  EXPECT_EQ(RtlAddApuPortObserver(nullptr), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(RtlAddApuPortObserver(fns[i]), 1);
  EXPECT_EQ(RtlAddApuPortObserver(fns[8]), 0);
  // The list is full, yet adding a member again reports success because it is already there. One
  // removal then frees its place for the ninth.
  EXPECT_EQ(RtlAddApuPortObserver(fns[3]), 1);
  RtlRemoveApuPortObserver(fns[3]);
  EXPECT_EQ(RtlAddApuPortObserver(fns[8]), 1);
  // The list belongs to no object in this test, so it must be emptied by hand or these observers
  // would see later port writes. Removing fns[3] a second time does no harm.
  for (RtlApuPortWriteObserver fn : fns) RtlRemoveApuPortObserver(fn);
  EXPECT_EQ(rtl_apu_port_observers_filter(0x2140, 0), 0);
}

// --- Registration and reset ------------------------------------------------------

int s_post_reset_calls = 0;

TEST(Registration, TitleAndReset) {
  Session s;
  EXPECT_STREQ(rtl_game_title(), "rtltest");
  // The change shows without registering again: the runtime keeps a pointer to the caller's
  // struct, which must therefore outlive its registration.
  s.info.title = nullptr;
  EXPECT_STREQ(rtl_game_title(), "unknown");
  RtlRegisterGame(nullptr);
  EXPECT_STREQ(rtl_game_title(), "unknown");
  RtlRegisterGame(&s.info);

  s_post_reset_calls = 0;
  s.info.post_reset = [] { s_post_reset_calls++; };
  RtlRunFrame(0);
  RtlRunFrame(0);
  // The master clock is the one value here that a reset carries over. The APU frame start and the
  // machine's own clock are set to it, while the frame counter returns to 0 and the APU timeline
  // becomes invalid until a frame runs.
  g_cpu->master_clock = 123456;
  memset(g_sram, 0x5A, g_sram_size);
  g_ram[0x100] = 1;
  RtlReset(1);
  EXPECT_EQ(g_sram[0], 0x5A) << "bit 0 keeps the battery RAM";
  EXPECT_EQ(g_ram[0x100], 0);
  EXPECT_EQ(snes_frame_counter, 0u);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  EXPECT_EQ(g_apu_frame_start_master, 123456u);
  EXPECT_EQ(s.snes->masterClock, 123456u);
  EXPECT_EQ(s.snes->cpu->e, 0);
  RtlReset(0);
  EXPECT_EQ(g_sram[0], 0);
  EXPECT_EQ(g_sram[g_sram_size - 1], 0);
  EXPECT_EQ(s_post_reset_calls, 2);
}

// The runtime finds the reset function by position, as the third pointer, and passes it the player
// itself. Moving or adding a field before reset would make it call the wrong slot.
struct FakePlayer {
  void* slot0;
  void* slot1;
  void (*reset)(void*);
  int calls;
};

TEST(Registration, ResetCallsThePlayersThirdSlot) {
  Session s;
  FakePlayer player{nullptr, nullptr, [](void* p) { static_cast<FakePlayer*>(p)->calls++; }, 0};
  g_spc_player = &player;
  RtlReset(1);
  // The player is a local, so the global pointer must be cleared before it goes out of scope.
  g_spc_player = nullptr;
  EXPECT_EQ(player.calls, 1);
}

TEST(Captures, WramTraceWritesChangedBytes) {
  Session s;
  vtest::TempDir dir;
  const std::string path = dir.path() + "/wram.jsonl";
  setenv("CORVANE_WRAM_TRACE_FILE", path.c_str(), 1);
  rtl_frame_captures_reread_for_tests();
  g_ram[0x10] = 0x42;
  RtlRunFrame(0);  // primes: every traced byte
  s.info.run_frame = [] {
    g_ram[0x1FFF] = 0x99;
    g_ram[0x2000] = 0x77;  // beyond the traced 8 KiB
  };
  RtlRunFrame(0);
  rtl_frame_captures_reread_for_tests();  // closes the file
  unsetenv("CORVANE_WRAM_TRACE_FILE");
  std::vector<uint8_t> bytes = vtest::read_file(path);
  std::string text(bytes.begin(), bytes.end());
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The first traced frame writes a line for all 8,192 bytes with an old value of 0x00, changed or
  // not. The second adds one line, for $1FFF, since $2000 lies outside the range.
  EXPECT_EQ(lines, 8192u + 1u);
  EXPECT_NE(text.find("{\"f\":1,\"adr\":\"0x00010\",\"old\":\"0x00\",\"val\":\"0x42\"}\n"), std::string::npos);
  EXPECT_NE(text.find("{\"f\":2,\"adr\":\"0x01fff\",\"old\":\"0x00\",\"val\":\"0x99\"}\n"), std::string::npos);
}

TEST(Registration, SetupBuildStartStopsWithItsMessage) {
  unsetenv("DISPLAY");  // no message box to wait on here
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_EQ(SnesInit(nullptr, 0), 0) << "a refusal, not a crash";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
"VantarisCorvane: This is a setup build with no recompiled game code.\nPlaying needs a project tree that "
            "holds the code generator (corvane/corvane_cli.py beside recomp/bank00.cfg). It is looked for in "
            "CORVANE_PROJECT_ROOT, then in the working folder and the executable's folder and up to seven folders "
            "above each; when one is found, the launcher (--launcher) offers \"Generate & rebuild\" with your own "
            "ROM, and the rebuilt executable in the tree's build/ folder is the playable one.\nWithout such a tree "
            "this build cannot play.\n");
  EXPECT_EQ(host_no_game_code(), 1);
}

// --- Present and BMP dumps ---------------------------------------------------------

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift because a promoted int would be shifted into its sign
  // bit. There is no bounds check, so callers confirm the size first.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

TEST(Present, BmpHeaderAndPixels) {
  vtest::TempDir dir;
  const uint32_t px[6] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00DDEEFF, 0x00010203};
  const std::string path = dir.path() + "/f.bmp";
  ASSERT_TRUE(rtl_write_bmp(path.c_str(), px, 3, 2));
  std::vector<uint8_t> b = vtest::read_file(path);
  // 14 bytes of file header, 40 of info header and 3 x 2 pixels of 4 bytes; 32-bit rows need no
  // padding.
  ASSERT_EQ(b.size(), 54u + 24u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32_at(b, 2), 78u);
  EXPECT_EQ(u32_at(b, 6), 0u);
  EXPECT_EQ(u32_at(b, 10), 54u);
  EXPECT_EQ(u32_at(b, 14), 40u);
  EXPECT_EQ((int32_t)u32_at(b, 18), 3);
  // A negative height marks the rows as stored top first, so pixels follow in source order and
  // px[5] is the last word of the file.
  EXPECT_EQ((int32_t)u32_at(b, 22), -2);
  EXPECT_EQ(b[26] | b[27] << 8, 1);
  EXPECT_EQ(b[28] | b[29] << 8, 32);
  EXPECT_EQ(u32_at(b, 30), 0u);
  EXPECT_EQ(u32_at(b, 34), 24u);
  for (int i = 38; i < 54; i++) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[54], 0x33);  // B, G, R, 0
  EXPECT_EQ(b[55], 0x22);
  EXPECT_EQ(b[56], 0x11);
  EXPECT_EQ(b[57], 0x00);
  EXPECT_EQ(u32_at(b, 54 + 20), 0x00010203u);
}

TEST(Present, CopiesRowsAndDumpsEachPassedFrame) {
  vtest::TempDir dir;
  setenv("CORVANE_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("CORVANE_FRAME_BMP_START", "0", 1);
  setenv("CORVANE_FRAME_BMP_STEP", "60", 1);
  rtl_frame_dump_reread_for_tests();
  uint32_t src[2 * 4];
  for (int i = 0; i < 8; i++) src[i] = 0x00010101u * (uint32_t)i;
  uint32_t dest[2 * 6];
  // The destination row is 6 pixels wide against 4 in the source, so the filler shows whether a
  // copy runs past the picture into the rest of the row.
  memset(dest, 0xEE, sizeof dest);
  // The counter jumps straight to 130, so one present has to catch up on the marks at 0, 60 and
  // 120; 180 is still ahead.
  snes_frame_counter = 130;
  RtlWidescreenPresent(dest, 6 * 4, src, 4, 2);
  EXPECT_EQ(dest[3], src[3]);
  EXPECT_EQ(dest[4], 0xEEEEEEEEu) << "only width x 4 bytes a row";
  EXPECT_EQ(dest[6 + 3], src[7]);
  for (const char* name : {"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"})
    EXPECT_EQ(vtest::read_file(dir.path() + "/" + name).size(), 54u + 32u) << name;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/frame_000180.bmp"));
  RtlWidescreenPresent(nullptr, 0, src, 4, 0);  // zero rows: nothing
  unsetenv("CORVANE_FRAME_BMP_DIR");
  unsetenv("CORVANE_FRAME_BMP_START");
  unsetenv("CORVANE_FRAME_BMP_STEP");

  setenv("CORVANE_FRAME_BMP", (dir.path() + "/one.bmp").c_str(), 1);
  setenv("CORVANE_FRAME_BMP_FRAME", "100", 1);
  rtl_frame_dump_reread_for_tests();
  snes_frame_counter = 99;
  RtlWidescreenPresent(dest, 24, src, 4, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/one.bmp"));
  // Frame 100 itself is not presented. The dump is made at the first present at or past the chosen
  // frame, so a skipped number does not lose it.
  snes_frame_counter = 101;
  RtlWidescreenPresent(dest, 24, src, 4, 2);
  EXPECT_EQ(vtest::read_file(dir.path() + "/one.bmp").size(), 86u);
  unsetenv("CORVANE_FRAME_BMP");
  unsetenv("CORVANE_FRAME_BMP_FRAME");
  // Turns dumping off again for later tests. With no Session here, the frame counter has to be put
  // back by hand as well.
  rtl_frame_dump_reread_for_tests();
  snes_frame_counter = 0;
}

}  // namespace
