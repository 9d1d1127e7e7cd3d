// The widescreen display policy on the real picture processor: frame widths,
// the arena and Bounded screens with their layer policies, the HUD bands and
// their fallback, the environment switches, the viewport and the window width.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/game/kesh/game_fixture.h"

namespace {

using gametest::GameSession;

// Checks the widescreen policy from outside: the tests set margins, switches or registers, let
// KeshDisplay work, and compare g_ppu, the frame's pixels and the captured stderr with fixed
// answers. show_arena and show_bounded choose the screen by register writes alone, and a prepared
// or drawn frame turns that choice into layer settings. KeshDisplay's state is global, so the
// tests without a session reset it first and last. A ScopedEnv is declared ahead of the
// GameSession, so its variables are set when the session opens and unset after it closes.
struct ScopedEnv {
  std::vector<std::string> names;
  void set(const char* name, const char* value) {
    setenv(name, value, 1);
    names.push_back(name);
  }
  ~ScopedEnv() {
    for (const auto& n : names) unsetenv(n.c_str());
  }
};

// BG2SC is left alone, so a test that wants the arena's BG2 writes register 0x08 itself. Both
// writes matter: tilemap 0x6B with character base 1 resolves as Bounded.
void show_arena(Ppu* ppu) {
  ppu_write(ppu, 0x07, 0x6B);  // BG1SC
  ppu_write(ppu, 0x0B, 0x00);  // BG1/BG2 character bases
}
// Leaves the character base as it was, so after show_arena the tilemap alone makes the screen
// Bounded.
void show_bounded(Ppu* ppu) { ppu_write(ppu, 0x07, 0x6C); }

// The display session is begun a second time with each row's settings. The rows show the
// precedence: a disabled plugin beats both margins, the override beats the pin (50 against 100
// gives 256 + 2 * 50 = 356), and the pin beats the default of 43 a side. A pin of 5000 is held to
// 272 a side, which gives 800.
TEST(WidescreenPolicy, FrameWidthOfASession) {
  struct {
    bool plugin;
    int override_margin;  // -1: CORVANE_WS_EXTRA unset
    int pin;              // -1: no netplay pin
    // 716800 is 800 * 224 * 4, room for the widest frame in the table.
    size_t buffer_bytes;
    int width;
  } rows[] = {
      {true, -1, -1, 716800, 342},  {true, 272, -1, 716800, 800}, {true, 0, -1, 716800, 256},
      {true, -1, 100, 716800, 456}, {true, 50, 100, 716800, 356}, {false, 100, 100, 716800, 256},
      {true, -1, 0, 716800, 256},   {true, -1, 5000, 716800, 800},
      {true, -1, -1, 342 * 224 * 4 - 1, 256},  // buffer too small
      {true, -1, -1, 342 * 224 * 4, 342},      // exactly enough
      {true, -1, -1, 0, 342},                  // length not stated
  };
  for (const auto& r : rows) {
    GameSession s("drv_nmi");
    ASSERT_TRUE(s.open);
    KeshDisplay_SetExtraOverrideForTests(r.override_margin);
    KeshDisplay_SetNetplayWsExtra(r.pin);
    KeshDisplay_SetWidescreenEnabled(r.plugin);
    testing::internal::CaptureStderr();
    // A stated length below width * 224 * 4 forces 256; for width 342 the limit is 306432 bytes. A
    // length of 0 skips the check.
    KeshDisplay_BeginSession(s.frame_buffer.data(), r.buffer_bytes, kPpuRenderLineRenderer);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = std::to_string(r.override_margin) + "/" + std::to_string(r.pin) + "/" +
                             std::to_string(r.buffer_bytes);
    EXPECT_EQ(KeshDisplay_GetCurrentFrameWidth(), r.width) << what;
    EXPECT_EQ(g_ws_extra, (r.width - 256) / 2) << what;
    // Active follows the resulting width while enabled repeats the plugin's setting: in the row
    // that is one byte short the first is false and the second stays true.
    EXPECT_EQ(KeshDisplay_IsWidescreenActive(), r.width != 256) << what;
    EXPECT_EQ(KeshDisplay_IsWidescreenEnabled(), r.plugin) << what;
    EXPECT_EQ(KeshDisplay_ComputeFrameWidth(false), 256);
    // The fixed 342 is enough because the one undersized row uses the default margin; an
    // undersized row of another width would need its own limit and message.
    const bool small = r.buffer_bytes && r.buffer_bytes < (size_t)342 * 224 * 4;
    EXPECT_EQ(err.find("[ws] frame buffer too small for width 342 — falling back to 256\n") != std::string::npos,
              small)
        << err;
    char line[128];
    snprintf(line, sizeof line, "[ws] widescreen %s — frame %dx224 (margin %d/side)\n", r.width != 256 ? "on" : "off",
             r.width, (r.width - 256) / 2);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The picture processor renders rows of the session's width.
    EXPECT_EQ(g_ppu->renderPitch, (uint32_t)r.width * 4) << what;
  }
}

TEST(WidescreenPolicy, NetplayPinIsLogged) {
  KeshDisplay_ResetForTests();
  testing::internal::CaptureStderr();
  KeshDisplay_SetNetplayWsExtra(100);
  // A negative value clears the pin without logging, so the capture holds one line for two calls.
  KeshDisplay_SetNetplayWsExtra(-5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws] netplay pinned the margin at ws_extra=100 (the window's own aspect is not used this session)\n");
  // With no override the default margin decides, so 342 proves the point; a pin still at 100 would
  // give 456.
  KeshDisplay_SetExtraOverrideForTests(-1);
  EXPECT_EQ(KeshDisplay_ComputeFrameWidth(true), 342);  // the pin was cleared
  KeshDisplay_ResetForTests();
}

TEST(WidescreenPolicy, WindowBaseWidthAndViewport) {
  KeshDisplay_ResetForTests();
  struct {
    // Aspect 0 widens pixels by 7/6: 342 * 672 / 224 = 1026, and 1026 * 7/6 = 1197, while aspect 1
    // keeps 1026. Zero frame and height give 299, which is 256 * 7/6 rounded, and aspect 9 gives
    // the same as 0.
    int aspect, frame, height, width;
  } windows[] = {{0, 342, 672, 1197}, {0, 256, 672, 896}, {1, 342, 672, 1026}, {2, 256, 672, 672},
                 {0, 0, 0, 299},      {9, 342, 672, 1197}};
  for (const auto& w : windows) {
    KeshDisplay_SetPresentation(w.aspect, false, false);
    EXPECT_EQ(KeshDisplay_GetWindowBaseWidth(w.frame, w.height), w.width) << w.aspect << " " << w.frame;
  }
  KeshDisplay_SetPresentation(7, true, true);
  EXPECT_EQ(KeshDisplay_GetAspect(), 0);
  EXPECT_TRUE(KeshDisplay_GetIgnoreAspect());
  EXPECT_TRUE(KeshDisplay_GetIntegerScale());

  struct {
    int aspect;
    bool ignore, integer;
    int fw, fh, ow, oh;
    // In the first row the 256x224 frame is shown at 4:3, so a height of 700 allows a width of
    // 933, and half of the 67 columns left puts x at 33. Integer scaling fits 3 whole steps,
    // 896x672, centred at 52,14. An output of 0 by -3 is raised to 1x1.
    KeshRect want;
  } views[] = {
      {0, false, false, 256, 224, 1000, 700, {33, 0, 933, 700}},
      {0, false, true, 256, 224, 1000, 700, {52, 14, 896, 672}},
      {0, true, false, 256, 224, 1000, 700, {0, 0, 1000, 700}},
      {1, false, false, 256, 224, 515, 450, {0, 0, 515, 450}},  // short by under a pixel: filled
      {1, false, true, 256, 224, 515, 450, {1, 1, 512, 448}},
      {0, false, true, 256, 224, 200, 150, {0, 0, 200, 150}},   // below 1x: stays fractional
      {0, false, false, 0, 224, 1000, 700, {0, 0, 1000, 700}},  // no frame: the whole output
      {0, false, false, 256, 224, 0, -3, {0, 0, 1, 1}},
  };
  for (const auto& v : views) {
    KeshDisplay_SetPresentation(v.aspect, v.ignore, v.integer);
    // No expected field is negative, so a field the call leaves unwritten shows up as -1.
    KeshRect r{-1, -1, -1, -1};
    KeshDisplay_ComputeViewport(v.fw, v.fh, v.ow, v.oh, &r);
    EXPECT_EQ(r.x, v.want.x) << v.ow << "x" << v.oh;
    EXPECT_EQ(r.y, v.want.y) << v.ow << "x" << v.oh;
    EXPECT_EQ(r.w, v.want.w) << v.ow << "x" << v.oh;
    EXPECT_EQ(r.h, v.want.h) << v.ow << "x" << v.oh;
  }
  KeshDisplay_ResetForTests();
}

// A BG1 of one white tile everywhere, in mode 0 with the arena's tilemap.
void paint_white_bg1(Ppu* ppu) {
  // No tilemap entry is written, so the picture relies on the map already naming tile 0 in palette
  // 0. BG1SC is left to the caller.
  ppu_write(ppu, 0x00, 0x0F);  // display on
  ppu_write(ppu, 0x05, 0x00);  // mode 0
  ppu_write(ppu, 0x2C, 0x01);  // BG1 on the main screen
  // The address moves on after the write to 0x19, so each low and high pair below fills one word,
  // from word 0 on.
  ppu_write(ppu, 0x15, 0x80);  // VRAM increment after the high byte
  ppu_write(ppu, 0x16, 0x00);
  ppu_write(ppu, 0x17, 0x00);
  for (int row = 0; row < 8; row++) {  // tile 0, colour 1 in every pixel
    ppu_write(ppu, 0x18, 0xFF);
    ppu_write(ppu, 0x19, 0x00);
  }
  // Selects palette entry 1, whose colour goes in as low byte, then high byte: 0x7FFF, white at
  // five bits a channel.
  ppu_write(ppu, 0x21, 0x01);
  ppu_write(ppu, 0x22, 0xFF);
  ppu_write(ppu, 0x22, 0x7F);
}

// The arena frame comes first so that the margins hold lit pixels. The Bounded frame then has to
// blank them, which a frame drawn into an empty buffer could not show.
TEST(WidescreenPolicy, BoundedFrameAfterAnArenaFrameHasBlackMargins) {
  GameSession s("drv_nmi", true);
  ASSERT_TRUE(s.open);
  ASSERT_EQ(s.width(), 342);
  paint_white_bg1(g_ppu);
  show_arena(g_ppu);
  s.draw();
  ASSERT_EQ(KeshDisplay_ResolveScreen(), 1);
  int lit_margin = 0;
  // With 43 columns a side the margins are columns 0 to 42 and 299 to 341; the samples take both
  // edges and one inner column of each.
  for (int y = 0; y < 224; y++)
    for (int x : {0, 20, 42, 299, 320, 341}) lit_margin += s.pixel(x, y) != 0;
  EXPECT_GT(lit_margin, 0) << "the arena's world reaches into the margins";
  // Column 43 + 128 is the middle of the native 256 columns, so it must be white on both screens.
  EXPECT_EQ(s.pixel(43 + 128, 100), 0x00FFFFFFu);

  show_bounded(g_ppu);
  s.draw();
  EXPECT_EQ(KeshDisplay_ResolveScreen(), 0);
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 43; x++) ASSERT_EQ(s.pixel(x, y), 0u) << x << "," << y;
    for (int x = 299; x < 342; x++) ASSERT_EQ(s.pixel(x, y), 0u) << x << "," << y;
    ASSERT_EQ(s.frame_buffer[(size_t)y * 342 + 5], 0u);  // the bound buffer too
  }
  EXPECT_EQ(s.pixel(43 + 128, 100), 0x00FFFFFFu);
  // One bit per background layer, from bit 0 for BG1 to bit 3 for BG4: all four are clamped.
  EXPECT_EQ(g_ppu->ws.bands.clampBits, 0x0F);
  EXPECT_EQ(g_ppu->ws.extraLeft, 0);
}

// Refers to the live g_ppu, so each call sees the newest policy; it needs an open session.
const PpuWsBands& bands() { return g_ppu->ws.bands; }

TEST(WidescreenPolicy, ArenaPolicyOfEveryLayer) {
  GameSession s("drv_nmi", true);
  ASSERT_TRUE(s.open);
  show_arena(g_ppu);
  testing::internal::CaptureStderr();
  // Called directly, so the policy can be read without drawing a frame.
  KeshDisplay_PreparePpuFrame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws] screen=World frame=0 mode=0000 sub=0000 bg1sc=6b bg1chr=0\n"), std::string::npos) << err;
  EXPECT_EQ(g_ppu->ws.extraSpace, 43);
  EXPECT_EQ(g_ppu->ws.extraLeft, 43);
  EXPECT_EQ(bands().worldMirrorTop[0][0], 0);
  EXPECT_EQ(bands().worldMirrorBottom[0][0], 225);
  EXPECT_EQ(bands().worldMirrorLo[0][0], 64);
  EXPECT_EQ(bands().worldMirrorHi[0][0], 448);
  EXPECT_EQ(bands().clampTop[0], 22);
  EXPECT_EQ(bands().clampBottom[0], 24);
  // Walks the policy's own table, so a band added to it is checked here too.
  for (const KeshHudBand& b : kBands) {
    EXPECT_EQ(bands().elasticTop[b.slot][0], b.first_line) << b.name;
    EXPECT_EQ(bands().elasticBottom[b.slot][0], b.end_line) << b.name;
    EXPECT_GT(bands().elasticCount[b.slot][0], 0) << b.name;
  }
  EXPECT_EQ(bands().clampBits, 0x06);  // BG2SC is not the arena's: BG2 clamped, and BG3
  // The same screen again logs nothing.
  testing::internal::CaptureStderr();
  KeshDisplay_PreparePpuFrame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The arena's tilemap with another character base is Bounded, and says so.
  ppu_write(g_ppu, 0x0B, 0x01);
  testing::internal::CaptureStderr();
  // Resolving the screen is enough to log the change; no frame has to be prepared.
  EXPECT_EQ(KeshDisplay_ResolveScreen(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "screen=Bounded frame=0 mode=0000 sub=0000 bg1sc=6b bg1chr=1"
                "  <-- arena map, but BG1 char base is not 0"),
            std::string::npos);
}

bool refuse_band_3(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t x1, uint16_t x2, uint16_t x3,
                   uint16_t x4) {
  // Four zero splits pass even for slot 3, so the slot can still be emptied after the refusal.
  if (slot == 3 && (x1 | x2 | x3 | x4)) return false;
  return PpuSetWidescreenLayerElasticSplitBandSlot(ppu, slot, layer, top, bottom, x1, x2, x3, x4);
}

// One refused band sends the whole HUD to the clamp. If another slot kept its split, part of the
// HUD would be anchored while the rest was centred. Three frames show that the refusal is logged
// once but the fallback holds each time.
TEST(WidescreenPolicy, RefusedHudBandFallsBackToTheCentredClamp) {
  GameSession s("drv_nmi", true);
  ASSERT_TRUE(s.open);
  KeshDisplay_SetElasticSplitForTests(refuse_band_3);
  show_arena(g_ppu);
  for (int frame = 0; frame < 3; frame++) {
    testing::internal::CaptureStderr();
    KeshDisplay_PreparePpuFrame();
    const std::string err = testing::internal::GetCapturedStderr();
    const char* line =
        "[ws] HUD elastic band 3 (rows61-63 counters + win markers) refused by the PPU - falling back to the centred "
        "clamp\n";
    EXPECT_EQ(err.find(line) != std::string::npos, frame == 0) << err;
    for (int slot = 0; slot < kPpuElasticSlots; slot++) {
      EXPECT_EQ(bands().elasticCount[slot][0], 0) << "slot " << slot;
      // Equal top and bottom make an empty range of lines.
      EXPECT_EQ(bands().elasticTop[slot][0], bands().elasticBottom[slot][0]) << "slot " << slot;
    }
    EXPECT_EQ(bands().clampTop[0], 22);
    EXPECT_EQ(bands().clampBottom[0], 73);  // lines 22 to 72
  }
}

TEST(WidescreenPolicy, EnvironmentSwitches) {
  struct {
    const char* name;
    // For CORVANE_WS_BG3 "yes" acts as "0", while "2" leaves the policy on. An unrecognised BG2
    // mode falls back to wrap and says so.
    const char* value;
    // With 0x7A the BG2 mode decides whether BG2 is clamped (bits 0x06) or not (0x04). With 0x7B
    // BG2 stays clamped and the mode is not even logged.
    uint8_t bg2sc;
    const char* log;  // null: nothing logged about switches
    uint8_t clamp_bits;
    bool bg1_mirror, hud_elastic;
    bool bg2_mirror;
  } rows[] = {
      {nullptr, nullptr, 0x00, nullptr, 0x06, true, true, false},
      {"CORVANE_WS_BG1_MIRROR", "0", 0x00, "[ws] CORVANE_WS_BG1_MIRROR=0 - BG1 world-mirror margins disabled\n", 0x06,
       false, true, false},
      {"CORVANE_WS_HUD", "0", 0x00,
       "[ws] CORVANE_WS_HUD=0 - HUD anchoring (falls back to a centred clamp) disabled\n", 0x06, true, false, false},
      {"CORVANE_WS_BG3", "0", 0x00, "[ws] CORVANE_WS_BG3=0 - BG3 clamp policy disabled\n", 0x02, true, true, false},
      {"CORVANE_WS_BG3", "yes", 0x00, "[ws] CORVANE_WS_BG3=0 - BG3 clamp policy disabled\n", 0x02, true, true, false},
      {"CORVANE_WS_BG3", "2", 0x00, nullptr, 0x06, true, true, false},
      {"CORVANE_WS_BG2_MODE", "", 0x7A, nullptr, 0x04, true, true, false},
      {"CORVANE_WS_BG2_MODE", "wrap", 0x7A, nullptr, 0x04, true, true, false},
      {"CORVANE_WS_BG2_MODE", "mirror", 0x7A, "[ws] BG2 margin mode = mirror\n", 0x04, true, true, true},
      {"CORVANE_WS_BG2_MODE", "clamp", 0x7A, "[ws] BG2 margin mode = clamp\n", 0x06, true, true, false},
      {"CORVANE_WS_BG2_MODE", "zigzag", 0x7A, "[ws] CORVANE_WS_BG2_MODE=zigzag not recognised - using wrap\n", 0x04,
       true, true, false},
      {"CORVANE_WS_BG2_MODE", "mirror", 0x7B, nullptr, 0x06, true, true, false},  // not the arena's BG2
  };
  for (const auto& r : rows) {
    // Lives inside the loop, so one row's variable is gone before the next row starts.
    ScopedEnv env;
    if (r.name) env.set(r.name, r.value);
    GameSession s("drv_nmi", true);
    ASSERT_TRUE(s.open);
    show_arena(g_ppu);
    ppu_write(g_ppu, 0x08, r.bg2sc);
    testing::internal::CaptureStderr();
    KeshDisplay_PreparePpuFrame();
    KeshDisplay_PreparePpuFrame();
    std::string err = testing::internal::GetCapturedStderr();
    const size_t screen = err.find("[ws] screen=");
    // Cuts out the screen line with its line end, leaving the switches' messages to compare.
    if (screen != std::string::npos) err.erase(screen, err.find('\n', screen) + 1 - screen);
    const std::string what = std::string(r.name ? r.name : "-") + "=" + (r.value ? r.value : "");
    EXPECT_EQ(err, r.log ? r.log : "") << what;  // once, though read for two frames
    EXPECT_EQ(bands().clampBits, r.clamp_bits) << what;
    // Mirroring is recognised by its upper bound, 448 for BG1 and 256 for BG2.
    EXPECT_EQ(bands().worldMirrorHi[0][0] == 448, r.bg1_mirror) << what;
    EXPECT_EQ(bands().elasticCount[0][0] > 0, r.hud_elastic) << what;
    EXPECT_EQ(bands().clampBottom[0], r.hud_elastic ? 24 : 73) << what;
    EXPECT_EQ(bands().worldMirrorHi[0][1] == 256, r.bg2_mirror) << what;
  }
}

TEST(WidescreenPolicy, BackgroundPolicySwitchedOffKeepsThePictureProcessorsDefaults) {
  ScopedEnv env;
  env.set("CORVANE_WS_BG", "0");
  // Capture starts before the session opens, so a message logged during opening is caught as well.
  testing::internal::CaptureStderr();
  GameSession s("drv_nmi", true);
  ASSERT_TRUE(s.open);
  show_arena(g_ppu);
  KeshDisplay_PreparePpuFrame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws] CORVANE_WS_BG=0 — background/layer policy disabled\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[ws] screen="), std::string::npos) << err;
  EXPECT_EQ(bands().clampBits, 0);
  EXPECT_EQ(bands().worldMirrorHi[0][0], 0);
  EXPECT_EQ(bands().elasticCount[0][0], 0);
  // The margins are open, with the picture processor's own drawing in them.
  EXPECT_EQ(g_ppu->ws.extraSpace, 43);
  EXPECT_EQ(g_ppu->ws.extraLeft, 43);
  EXPECT_EQ(g_ppu->ws.extraRight, 43);
  EXPECT_EQ(g_ppu->renderPitch, 342u * 4);
  // Set up once, not rebuilt every frame.
  PpuSetWidescreenLayerClamp(g_ppu, 0x08);
  // The BG4 bit set by hand is the marker: a policy rebuilt here would wipe it.
  KeshDisplay_PreparePpuFrame();
  EXPECT_EQ(bands().clampBits, 0x08);
}

// The 256-wide session must bring the leftover space back to 0 and still bind its buffer, with
// rows of 256 * 4 = 1024 bytes.
TEST(WidescreenPolicy, NarrowSessionOnAMachineLeftWideStillBinds) {
  GameSession s("drv_nmi", false);
  ASSERT_TRUE(s.open);
  PpuSetExtraSpace(g_ppu, 100);  // left by an earlier, wider session
  KeshDisplay_PreparePpuFrame();
  EXPECT_EQ(g_ppu->ws.extraSpace, 0);
  EXPECT_NE(g_ppu->renderBuffer, nullptr);
  EXPECT_EQ(g_ppu->renderPitch, 256u * 4);
}

}  // namespace
