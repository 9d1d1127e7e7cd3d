// The widescreen sprite patch: its bytes against ca65's assembly, the accepted
// X range run on the 65816 interpreter, and every outcome of arming and
// disarming with its "[ws-patch]" lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "snes/interp816.h"
#include "tests/game/kesh/game_fixture.h"

namespace {

using gametest::GameSession;

constexpr uint32_t kSite = 0x209F;
// Written out apart from the patch's own table, which a test compares with it. The 13 bytes end at
// $A0AC, where the game goes on with a sprite it keeps, so a replacement must have the same
// length.
const uint8_t kOriginal[13] = {0xC9, 0x00, 0x01, 0x90, 0x08, 0xC9, 0xE0, 0xFF, 0xB0, 0x03, 0x4C, 0x0E, 0xA1};

// Unsets the variables first and resets the patch second, so no switch is still set when the patch
// state starts afresh.
struct ScopedEnv {
  std::vector<std::string> names;
  void set(const char* name, const char* value) {
    setenv(name, value, 1);
    names.push_back(name);
  }
  ~ScopedEnv() {
    for (const auto& n : names) unsetenv(n.c_str());
    KeshWsPatch_ResetForTests();
  }
};

// Follows cart->rom on each call, so it points into whichever image the cartridge holds at that
// moment.
uint8_t* site() { return g_snes->cart->rom + kSite; }
// Returns a copy, so bytes taken before arming can be compared with the ROM afterwards.
std::vector<uint8_t> site_bytes() { return std::vector<uint8_t>(site(), site() + 13); }
std::vector<uint8_t> original() { return std::vector<uint8_t>(kOriginal, kOriginal + 13); }
// Meant for margins 1 to 112; for any other the expectation fails, as the emitter writes nothing.
std::vector<uint8_t> emitted(int m) {
  std::vector<uint8_t> out(13);
  EXPECT_EQ(emit_oam_x_clip(m, out.data(), out.size()), 13) << m;
  return out;
}

// A widescreen session on the fixture ROM (the game's range check at $A09F).
struct PatchSession : GameSession {
  // Arming needs widescreen on and the game's own bytes at the site; this ROM and the true supply
  // both.
  PatchSession() : GameSession("ws_patch_fixture", true) {}
};

TEST(WsSpritePatch, EmitterBytesAreCa65sAssembly) {
  const std::vector<uint8_t> want = {0xC9, 0x2B, 0x01, 0x90, 0x05, 0xC9, 0xB5, 0xFF, 0x90, 0x65, 0xC9, 0x00, 0x01};
  EXPECT_EQ(emitted(43), want);
  // The fixture holds ca65's assembly of the five instructions for a margin of
  // 43 at ROM offset $4000, and the game's own bytes at the site.
  const auto rom = vtest::read_file(vtest::rom_path("ws_patch_fixture"));
  // Guards both comparisons below, since the site ends well before 0x400D.
  ASSERT_GE(rom.size(), 0x4000u + 13);
  EXPECT_EQ(std::vector<uint8_t>(rom.begin() + 0x4000, rom.begin() + 0x400D), want);
  EXPECT_EQ(std::vector<uint8_t>(rom.begin() + kSite, rom.begin() + kSite + 13), original());
  EXPECT_EQ(memcmp(kSites[0].expected, kOriginal, 13), 0);

  struct {
    int m;
    size_t length;
    // The length must be exactly 13: 12 and 14 are refused just as margins 0 and 113 are.
    int written;
  } rows[] = {{1, 13, 13}, {112, 13, 13}, {113, 13, 0}, {0, 13, 0}, {-5, 13, 0}, {43, 12, 0}, {43, 14, 0}};
  for (const auto& r : rows) {
    // Has room for the longest length passed, 14, and is filled with 0xEE so that a refused call
    // can be seen to leave it alone.
    uint8_t out[16];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(emit_oam_x_clip(r.m, out, r.length), r.written) << r.m << "/" << r.length;
    if (!r.written) {
      EXPECT_EQ(out[0], 0xEE) << "nothing written";
    }
  }
  EXPECT_EQ(emit_oam_x_clip(43, nullptr, 13), 0);
}

// Runs the check at $A09F on the interpreter with X in the 16-bit accumulator;
// answers where it goes ($A0AC emit, $A10E drop) and the carry there.
struct Exit {
  // Stays 0 if neither exit is reached, which matches no expected address and so fails the test.
  uint32_t pc;
  int carry;
};
// Maps $8000-$FFFF of bank 0 onto the first 32 KB of the image, so $A09F reads rom[0x209F]. Other
// addresses read 0.
uint8_t read_rom(void* user, uint32_t addr) {
  const uint8_t* rom = (const uint8_t*)user;
  const uint16_t a = (uint16_t)addr;
  return (addr >> 16) == 0 && a >= 0x8000 ? rom[a - 0x8000] : 0;
}
void ignore_write(void*, uint32_t, uint8_t) {}

Exit run_check(const uint8_t* rom, int x) {
  Interp816* cpu = interp816_init((void*)rom, read_rom, ignore_write);
  // Native mode with 16-bit registers; an 8-bit accumulator would compare just the low half of X.
  cpu->e = 0;
  cpu->m = 0;
  cpu->x = 0;
  cpu->PB = 0;
  cpu->PC = 0xA09F;
  cpu->SP = 0x1FFF;
  // A negative X wraps to 16 bits: -75 becomes 0xFFB5.
  cpu->A = (uint16_t)x;
  Exit out{0, -1};
  // PC is tested before each step, so the instruction at an exit is not run and the carry is the
  // one the check left. Eight steps are more than the patched check's five instructions and stop a
  // runaway.
  for (int step = 0; step < 8; step++) {
    if (cpu->PC == 0xA0AC || cpu->PC == 0xA10E) {
      out = {cpu->PC, cpu->c};
      break;
    }
    interp816_runOpcode(cpu);
  }
  interp816_free(cpu);
  return out;
}

void expect_range(const uint8_t* rom, int m) {
  // Goes one step past each end: margin 43 tries -76 to 299 and expects -75 to 298 to be accepted.
  for (int x = -33 - m; x <= 256 + m; x++) {
    const Exit e = run_check(rom, x);
    const bool accepted = x >= -32 - m && x <= 255 + m;
    ASSERT_EQ(e.pc, accepted ? 0xA0ACu : 0xA10Eu) << "margin " << m << " x " << x;
    // The code after $A0AC reads the carry of CMP #$0100.
    if (accepted) {
      // Negative values are large once unsigned, so -75 and 298 both need the carry set, while 200
      // needs it clear.
      ASSERT_EQ(e.carry, ((uint16_t)x >= 0x100) ? 1 : 0) << "margin " << m << " x " << x;
    }
  }
}

TEST(WsSpritePatch, PatchedCheckEmitsTheMarginsOnBothSides) {
  PatchSession s;
  ASSERT_TRUE(s.open);
  ASSERT_TRUE(KeshDisplay_IsWidescreenActive());
  // Proves the harness on the unpatched bytes first, so a later failure points at the patch.
  expect_range(g_snes->cart->rom, 0);  // the game's own -32..255
  for (int m : {1, 43, 112}) {
    // Arms over the previous margin without a disarm between: Arm has to put the game's bytes back
    // itself before it patches again.
    KeshWsPatch_Arm(m);
    ASSERT_TRUE(KeshWsPatch_IsArmed());
    EXPECT_EQ(site_bytes(), emitted(m));
    expect_range(g_snes->cart->rom, m);
  }
  KeshWsPatch_Disarm();
  EXPECT_FALSE(KeshWsPatch_IsArmed());
  EXPECT_EQ(site_bytes(), original());
}

// Each step starts from what the previous one left armed, so the order of the steps is part of the
// test.
TEST(WsSpritePatch, ArmLogsEachOutcome) {
  PatchSession s;
  ASSERT_TRUE(s.open);
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(43);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-patch] oam_x_clip APPLIED at $00A09F (+13, ws_extra=43) - OAM metasprite emitter X accept range (P8): "
            "expect=c900019008c9e0ffb0034c0ea1 emit=c92b019005c9b5ff9065c90001\n"
            "[ws-patch] arm ws_extra=43: 1 applied, 0 skipped, 0 declined, 0 disabled (of 1 site)\n");
  // The same margin again: nothing happens, nothing is said.
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(43);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Another margin puts the game's bytes back first.
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(100);
  std::string err = testing::internal::GetCapturedStderr();
  // Position 0 shows that restoring is logged ahead of the new patch.
  EXPECT_EQ(err.find("[ws-patch] disarm: 1 restored, 0 stale (ROM image replaced or overwritten elsewhere)\n"), 0u)
      << err;
  EXPECT_NE(err.find("APPLIED at $00A09F (+13, ws_extra=100)"), std::string::npos) << err;
  EXPECT_EQ(site_bytes(), emitted(100));
  // 113 has no encoding of the same length.
  testing::internal::CaptureStderr();
  // The old patch is removed even though the new one is declined, so the site ends with the game's
  // bytes and not those for 100.
  KeshWsPatch_Arm(113);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws-patch] oam_x_clip DECLINED at $00A09F: emitter has no same-length encoding for "
                     "ws_extra=113\n"
                     "[ws-patch] arm ws_extra=113: 0 applied, 0 skipped, 1 declined, 0 disabled (of 1 site)\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(KeshWsPatch_IsArmed());
  EXPECT_EQ(site_bytes(), original());
  // Margin 0 (or widescreen off) leaves nothing armed; disarming again is quiet.
  KeshWsPatch_Arm(43);
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(0);
  // Nothing is armed after Arm(0), so the capture holds one disarm line for two calls.
  KeshWsPatch_Disarm();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-patch] disarm: 1 restored, 0 stale (ROM image replaced or overwritten elsewhere)\n");
  EXPECT_EQ(site_bytes(), original());
}

// Names in the list are split at commas, stripped of spaces and tabs, and matched whole:
// "oam_x_clip2" and "xoam_x_clip" disable nothing. An empty CORVANE_WS_OAM leaves the site
// enabled.
TEST(WsSpritePatch, SwitchesDisableTheSite) {
  const char* kNamed = "[ws-patch] CORVANE_WS_PATCH_DISABLE names oam_x_clip - disabled\n";
  struct {
    const char* name;
    const char* value;
    const char* log;  // null: applied
  } rows[] = {
      {"CORVANE_WS_PATCH_DISABLE", "foo, oam_x_clip ", kNamed},
      {"CORVANE_WS_PATCH_DISABLE", "\toam_x_clip\t,bar", kNamed},
      {"CORVANE_WS_PATCH_DISABLE", "oam_x_clip2", nullptr},
      {"CORVANE_WS_PATCH_DISABLE", "xoam_x_clip,,", nullptr},
      {"CORVANE_WS_OAM", "0", "[ws-patch] CORVANE_WS_OAM=0 - oam_x_clip disabled\n"},
      {"CORVANE_WS_OAM", "1", nullptr},
      {"CORVANE_WS_OAM", "", nullptr},
  };
  for (const auto& r : rows) {
    ScopedEnv env;
    env.set(r.name, r.value);
    PatchSession s;
    ASSERT_TRUE(s.open);
    testing::internal::CaptureStderr();
    KeshWsPatch_Arm(43);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = std::string(r.name) + "=" + r.value;
    EXPECT_EQ(KeshWsPatch_IsArmed(), r.log == nullptr) << what;
    if (r.log) {
      EXPECT_EQ(err, std::string(r.log) +
                         "[ws-patch] arm ws_extra=43: 0 applied, 0 skipped, 0 declined, 1 disabled (of 1 site)\n")
          << what;
      EXPECT_EQ(site_bytes(), original()) << what;
    } else {
      EXPECT_EQ(site_bytes(), emitted(43)) << what;
    }
    // Runs while the session is still open, so the image is there to be restored.
    KeshWsPatch_Disarm();
  }
}

TEST(WsSpritePatch, DisarmLeavesAReplacedImageAlone) {
  PatchSession s;
  ASSERT_TRUE(s.open);
  KeshWsPatch_Arm(43);
  ASSERT_EQ(site_bytes(), emitted(43));
  // The ROM is loaded again: the cartridge holds a fresh copy of the file.
  Cart* cart = g_snes->cart;
  uint8_t* patched_image = cart->rom;
  // A copy of the patched image with the game's bytes put back: what a fresh load would hold, at
  // another address.
  std::vector<uint8_t> reloaded(patched_image, patched_image + cart->romSize);
  memcpy(reloaded.data() + kSite, kOriginal, 13);
  // The vector keeps ownership of this memory, so the cartridge must get its own pointer back
  // before the session closes.
  cart->rom = reloaded.data();
  testing::internal::CaptureStderr();
  // Neither image may be written: the new one already has the game's bytes, and the old one is no
  // longer the cartridge's.
  KeshWsPatch_Disarm();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-patch] disarm: 0 restored, 1 stale (ROM image replaced or overwritten elsewhere)\n");
  EXPECT_EQ(std::vector<uint8_t>(reloaded.begin() + kSite, reloaded.begin() + kSite + 13), original());
  EXPECT_EQ(std::vector<uint8_t>(patched_image + kSite, patched_image + kSite + 13), emitted(43));  // not written
  cart->rom = patched_image;
  EXPECT_FALSE(KeshWsPatch_IsArmed());

  // Bytes overwritten in place by someone else (a translation patch) stay theirs.
  memcpy(site(), kOriginal, 13);
  // Applies only because the copy above put the signature back; the old image still held the
  // patch.
  KeshWsPatch_Arm(43);
  // One changed byte of the 13 is enough for Disarm to count the site as stale and leave that byte
  // in place.
  site()[5] = 0xEA;
  testing::internal::CaptureStderr();
  KeshWsPatch_Disarm();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-patch] disarm: 0 restored, 1 stale (ROM image replaced or overwritten elsewhere)\n");
  EXPECT_EQ(site()[5], 0xEA);
}

// Arming compares our margin with the negotiated one, and a mismatch leaves the site native, so
// both peers run the same sprite code.
TEST(WsSpritePatch, NetplayPeersPatchOnlyWhenTheirMarginsAgree) {
  PatchSession s;
  ASSERT_TRUE(s.open);
  KeshWsPatch_SetNetplaySession(true, 100);
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(43);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-patch] netplay caps disagree (ours ws_extra=43, negotiated=100) - sprite bounds stay native on both "
            "peers; wide backgrounds and HUD are unaffected (presentation-only, digest-safe)\n");
  EXPECT_FALSE(KeshWsPatch_IsArmed());
  EXPECT_EQ(site_bytes(), original());
  KeshWsPatch_SetNetplaySession(true, 43);
  KeshWsPatch_Arm(43);
  EXPECT_TRUE(KeshWsPatch_IsArmed());
  // Disarm forgets the session: a later arm outside netplay applies.
  KeshWsPatch_Disarm();
  // If 43 were still the negotiated margin, 100 would be refused as a disagreement.
  KeshWsPatch_Arm(100);
  EXPECT_TRUE(KeshWsPatch_IsArmed());
}

TEST(WsSpritePatch, SkippedWithoutTheGamesBytesOrImage) {
  {
    GameSession s("drv_nmi", true);  // another program at the site
    ASSERT_TRUE(s.open);
    const std::vector<uint8_t> before = site_bytes();
    testing::internal::CaptureStderr();
    KeshWsPatch_Arm(43);
    const std::string err = testing::internal::GetCapturedStderr();
    char want[160];
    // 26 hex digits are 13 bytes, so this program is expected to hold 0xFF throughout the site.
    snprintf(want, sizeof want, "[ws-patch] oam_x_clip SKIPPED at $00A09F: signature mismatch, got %s want %s\n",
             std::string(26, 'f').c_str(), "c900019008c9e0ffb0034c0ea1");
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_NE(err.find("0 applied, 1 skipped, 0 declined, 0 disabled (of 1 site)"), std::string::npos) << err;
    EXPECT_EQ(site_bytes(), before);
    EXPECT_FALSE(KeshWsPatch_IsArmed());
  }
  // No machine at all.
  KeshWsPatch_ResetForTests();
  // Set by hand because no session is open to turn widescreen on, and with it off Arm would not
  // get as far as looking for an image.
  g_ws_active = true;
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(43);
  const std::string err = testing::internal::GetCapturedStderr();
  g_ws_active = false;
  EXPECT_NE(err.find("[ws-patch] oam_x_clip SKIPPED: no ROM image at file offset 0x209F (+13)\n"), std::string::npos)
      << err;
}

TEST(WsSpritePatch, SessionResetDisarms) {
  PatchSession s;
  ASSERT_TRUE(s.open);
  KeshWsPatch_Arm(43);
  ASSERT_TRUE(KeshWsPatch_IsArmed());
  // The session object is still open, so the image can be read after the reset and must hold the
  // game's bytes again.
  GameSessionReset();
  EXPECT_FALSE(KeshWsPatch_IsArmed());
  EXPECT_EQ(site_bytes(), original());
}

}  // namespace
