// The save-state menu over a real play session of a ca65 ROM, with a temporary
// save folder: the opening gesture, navigation with wrap and auto-repeat, the
// window of three slots, empty slots, saving (the state and a thumbnail that an
// independent reader checks) and loading, invalid thumbnails, the input guard,
// the shared netplay menu through a scripted session, and the panel against a
// reviewed golden image.
#include <gtest/gtest.h>
#include <SDL3/SDL_keycode.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>
#include <utime.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/mod_audio.h"
#include "game/osd.h"
#include "game/overlay_painter.h"
#include "game/savestate_menu.h"
#include "platform/image_codec.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"
#include "tests/game/kesh/game_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Drives the save-state menu the way a frame loop would: a pad word goes to the open poll, then
// pad words with a time in milliseconds to the navigation poll, with key events in between.
// Results are read back from the selected slot, the files in the save folder and the pixels of the
// 512 x 448 panel. The menu and the on-screen message keep their state outside the fixture, so it
// is reset before and after each test. Netplay tests install a callback table that answers from a
// scripted session and logs requests. Presses count as changes, so polls without buttons separate
// them.
constexpr uint16_t kB = 0x001, kUp = 0x010, kDown = 0x020, kA = 0x100, kX = 0x200, kChord = 0x804;

// A scripted netplay session: the answers the menu gets and the calls it made.
struct FakeSession {
  // The fake never changes these flags itself: a test sets them by hand to move the session from
  // one phase to the next.
  bool active = false, host = true, paused = false, ready = false;
  // An answer of 0 makes the session refuse that request, which the menu reports as busy for a
  // save or a load.
  int accept_open = 1, accept_save = 1, accept_load = 1, accept_close = 1;
  // Requests in the order they arrived, refused ones included. Slots are logged zero-based, so
  // "save 0" belongs to the panel's SLOT 01.
  std::vector<std::string> calls;
};
// The callbacks in the table capture nothing, so they find the current test's session through this
// pointer. It must be set for as long as the table is installed.
FakeSession* g_fake = nullptr;

// The table is filled by position: active, host, open, paused, ready, cursor, save, load, close.
// Several entries share a signature, so two swapped ones would still compile.
const SnesSavestateMenuNetplay kFake = {
    [] { return g_fake->active ? 1 : 0; },
    [] { return g_fake->active && g_fake->host; },
    [] {
      // Logged before the answer is chosen, so that a guest's refused attempt still leaves a
      // trace; the guest test relies on this.
      g_fake->calls.push_back("open");
      return g_fake->host ? g_fake->accept_open : 0;
    },
    [] { return g_fake->paused; },
    [] { return g_fake->ready; },
    [](int slot) { g_fake->calls.push_back("cursor " + std::to_string(slot)); },
    [](int slot) {
      g_fake->calls.push_back("save " + std::to_string(slot));
      return g_fake->accept_save;
    },
    [](int slot) {
      g_fake->calls.push_back("load " + std::to_string(slot));
      return g_fake->accept_load;
    },
    [] {
      g_fake->calls.push_back("close");
      return g_fake->accept_close;
    },
};

// Gives each test a temporary save folder, a running ROM session and a fresh scripted session. The
// netplay table is not installed by default, so a test is offline until it calls use_netplay.
struct SaveStateMenu : ::testing::Test {
  vtest::TempDir dir;
  gametest::GameSession* game = nullptr;
  FakeSession fake;

  // The save root is set before the ROM session starts, so slot paths already lie in the temporary
  // folder. If the ROM does not open, the test body is skipped but TearDown still runs, and
  // deleting a null session does nothing.
  void SetUp() override {
    snes_savestate_menu_reset_for_tests();
    snes_osd_reset_for_tests();
    RtlSetSaveRoot(dir.path().c_str());
    g_fake = &fake;
    game = new gametest::GameSession("game_host_output");
    ASSERT_TRUE(game->open);
    game->run(3);
  }
  void TearDown() override {
    delete game;
    // The table has to go before g_fake becomes null, because its callbacks dereference that
    // pointer without a check.
    snes_savestate_menu_set_netplay_for_tests(nullptr);
    snes_savestate_menu_reset_for_tests();
    snes_osd_reset_for_tests();
    RtlSetSaveRoot(nullptr);
    g_fake = nullptr;
  }
  // The session counts as paused from the start, so ready alone decides whether the host's buttons
  // act or are only recorded.
  void use_netplay(bool host, bool ready) {
    fake.active = true;
    fake.host = host;
    fake.paused = true;
    fake.ready = ready;
    snes_savestate_menu_set_netplay_for_tests(&kFake);
  }
  void open_offline() {
    // The chord opens the menu only when it was not held at the previous poll, so an empty poll
    // comes first. The empty navigation poll at the end releases the chord, and the next press is
    // then seen as new.
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kChord), 1);
    snes_savestate_menu_poll_nav(0, 0);
  }
  // One press and release of pad buttons.
  void press(uint16_t buttons, uint64_t t = 0) {
    // Both polls carry the same time, so no auto-repeat can fall due between them, and the release
    // makes the next press count as a new one.
    snes_savestate_menu_poll_nav(buttons, t);
    snes_savestate_menu_poll_nav(0, t);
  }
  // Takes the zero-based slot, with 12 for the quick slot. The thumbnail lies beside the state
  // under the same path plus ".thumb".
  std::string slot_path(int slot) {
    char p[512];
    RtlSaveSlotPath(slot, p, sizeof p);
    return p;
  }
  // Builds the panel and returns its pixels, 512 to a row without padding. The buffer belongs to
  // the menu and is not freed here.
  const uint32_t* panel() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 448);
    return px;
  }
  // True when the panel shows text at (x, y) in that colour over a plain background.
  bool shows(const char* text, int x, int y, uint32_t colour, uint32_t background) {
    // The expected strip is painted by the overlay's own text routine and compared pixel by pixel,
    // background included, so a wrong row colour fails as well. Only the width of the given text
    // is compared: "QUICK" covers 5 x 8 = 40 pixels, and "NEW" would also match the start of "NEW
    // SLOT".
    const uint32_t* px = panel();
    const int w = 8 * (int)strlen(text);
    std::vector<uint32_t> want((size_t)w * 8, background);
    snes_ovl_draw_text(want.data(), w, 8, 0, 0, text, colour, 1);
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < w; i++)
        if (px[(y + j) * 512 + x + i] != want[(size_t)j * w + i]) return false;
    return true;
  }
  // The status line has a fixed place and colour. As with shows, a longer line that begins with
  // this text also passes.
  bool status_is(const char* text) { return shows(text, 20, 436, 0xFFFFD24Du, 0xFF171B25u); }
  // Returns a copy, because osd_says needs the old image after it has pushed a new message. Empty
  // means that no message is showing.
  std::vector<uint32_t> osd_image() {
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    if (!snes_osd_image(&p, &w, &h)) return {};
    return std::vector<uint32_t>(p, p + (size_t)w * h);
  }
  // The message can only be seen as an image, so the expected text is pushed as well and the two
  // images are compared. The push replaces the message under test: a second call with the same
  // text would compare the helper's own message with itself.
  bool osd_says(const char* text) {
    const std::vector<uint32_t> got = osd_image();
    snes_osd_push(text, 0);
    return !got.empty() && got == osd_image();
  }
};

TEST_F(SaveStateMenu, OpensOncePerPressOfSelectAndR) {
  // Each row is one poll and depends on the rows before it. Half the chord does nothing, the full
  // chord opens once, and holding it or adding A does not open again. After 0x004 alone the chord
  // is new once more, but the menu is already open, so the answer is 0. The last row arms the
  // chord for the check after the close.
  struct Row {
    uint16_t pad;
    int opens;
  } rows[] = {{0x800, 0}, {kChord, 1}, {kChord, 0}, {kChord | kA, 0}, {0x004, 0}, {kChord, 0} /* open */, {0x004, 0}};
  for (const Row& r : rows) EXPECT_EQ(snes_savestate_menu_poll_open(r.pad), r.opens) << std::hex << r.pad;
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_close();
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_poll_open(kChord), 1) << "the last call saw SELECT alone";
  snes_savestate_menu_close();
  // Closing does not forget which buttons the last open poll saw, so a chord that stays held
  // cannot reopen the menu at once.
  EXPECT_EQ(snes_savestate_menu_poll_open(kChord), 0) << "still held since the last call";
  EXPECT_EQ(snes_savestate_menu_poll_open(0), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kChord), 1);
}

TEST_F(SaveStateMenu, DownWrapsThirteenOfflineAndTwelveInNetplay) {
  open_offline();
  snes_savestate_menu_handle_key(SDLK_Q, false);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  // The last three of thirteen slots are shown. Rows start at y 52 and are 112 pixels apart, with
  // the title 14 pixels down, so the quick slot's title on the third row is at 52 + 224 + 14 =
  // 290.
  EXPECT_TRUE(shows("11-13 / 13", 20, 42, 0xFF7F8796u, 0xFF0F1118u));
  EXPECT_TRUE(shows("QUICK", 32, 52 + 224 + 14, 0xFFFFD24Du, 0xFF2B2830u));
  EXPECT_TRUE(shows("SLOT 11", 32, 52 + 14, 0xFFE2E5EBu, 0xFF191D27u));
  press(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0) << "quick -> 0";
  EXPECT_TRUE(shows("01-03 / 13", 20, 42, 0xFF7F8796u, 0xFF0F1118u));
  press(kUp);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  // The number row maps to slots in keyboard order: 1 to 9 give slots 0 to 8, then 0, minus and
  // equals give 9, 10 and 11.
  struct Key {
    SDL_Keycode key;
    int slot;
  } keys[] = {{SDLK_1, 0}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_Q, 12}};
  for (const Key& k : keys) {
    snes_savestate_menu_handle_key(k.key, false);
    EXPECT_EQ(snes_savestate_menu_selected(), k.slot);
  }
  // The selection stands at 12, so a repeat that was wrongly obeyed would show as a move to slot
  // 0.
  snes_savestate_menu_handle_key(SDLK_1, true);
  EXPECT_EQ(snes_savestate_menu_selected(), 12) << "repeats are ignored";
  snes_savestate_menu_close();

  // The menu was closed on slot 12, which is outside the netplay range of 0 to 11, so the next
  // opening has to choose another slot.
  use_netplay(true, true);
  snes_savestate_menu_poll_open(0);
  ASSERT_EQ(snes_savestate_menu_poll_open(kChord), 1);
  EXPECT_EQ(snes_savestate_menu_selected(), 0) << "the quick slot is not offered in netplay";
  EXPECT_TRUE(status_is("PAUSING EVERY PEER ON ONE FRAME..."));
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_handle_key(SDLK_EQUALS, false);
  EXPECT_EQ(snes_savestate_menu_selected(), 11);
  EXPECT_TRUE(shows("10-12 / 12", 20, 42, 0xFF7F8796u, 0xFF0F1118u));
  EXPECT_TRUE(shows("SLOT 12", 32, 52 + 224 + 14, 0xFFFFD24Du, 0xFF2B2830u));
  snes_savestate_menu_handle_key(SDLK_Q, false);
  EXPECT_EQ(snes_savestate_menu_selected(), 11) << "no quick slot in netplay";
  // With twelve slots the wrap comes one step earlier than offline: Down goes from 11 to 0.
  press(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  EXPECT_EQ(fake.calls.back(), "cursor 0") << "every move is announced to the guests";
}

TEST_F(SaveStateMenu, WindowOfThreeSlots) {
  open_offline();
  struct Row {
    int selected;
    // The ranges follow from a first slot of selected - 1, limited to 0 through 10. Slot 2 gives
    // first slot 1, shown as 02-04; slot 12 would give 11, is limited to 10 and shows 11-13.
    const char* range;
  } rows[] = {{0, "01-03 / 13"}, {1, "01-03 / 13"}, {2, "02-04 / 13"}, {11, "11-13 / 13"}, {12, "11-13 / 13"}};
  for (const Row& r : rows) {
    // The netplay cursor call also works offline as a direct way to select a slot. It takes only 0
    // to 11, so slot 12 is reached with the Q key.
    snes_savestate_menu_netplay_cursor(r.selected > 11 ? 0 : r.selected);
    if (r.selected == 12) snes_savestate_menu_handle_key(SDLK_Q, false);
    EXPECT_TRUE(shows(r.range, 20, 42, 0xFF7F8796u, 0xFF0F1118u)) << r.range;
  }
}

TEST_F(SaveStateMenu, LoadingAnEmptySlotKeepsTheMenuOpen) {
  open_offline();
  press(kA);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_TRUE(status_is("SLOT 01 IS EMPTY"));
  // The panel pads slot numbers to two digits and the on-screen message does not: SLOT 01 against
  // Slot 1.
  EXPECT_TRUE(osd_says("Slot 1 empty"));
  EXPECT_TRUE(shows("NEW SLOT", 242, 52 + 42, 0xFFFFFFFFu, 0xFF2B2830u));
  EXPECT_TRUE(shows("NEW", 142, 52 + 46, 0xFF707887u, 0xFF242A35u));
  snes_savestate_menu_handle_key(SDLK_Q, false);
  press(kA);
  EXPECT_TRUE(status_is("QUICK SLOT IS EMPTY"));
  EXPECT_TRUE(osd_says("Quick slot is empty"));
}

TEST_F(SaveStateMenu, SaveWritesStateAndThumbnailAndLoadRestoresIt) {
  game->draw();
  // The menu makes its thumbnail from the last picture it was handed, so one has to be supplied
  // before the save.
  snes_savestate_menu_note_frame(game->picture.data(), game->width(), 224);
  open_offline();
  // Menu polls do not run the machine, so the value read here is also the one that goes into the
  // saved state.
  const uint8_t counter = game->ram(0x10);
  press(kX);
  EXPECT_TRUE(snes_savestate_menu_is_open()) << "the menu stays open";
  EXPECT_TRUE(status_is("SAVED SLOT 01"));
  EXPECT_TRUE(osd_says("Slot 1 saved"));
  EXPECT_GT(plat_file_size(slot_path(0).c_str()), 0);
  EXPECT_TRUE(snes_savestate_menu_has_thumb_for_tests(0));

  // An independent reader of the thumbnail file.
  std::string out;
  // The format string reads little-endian fields without padding: 4 bytes of magic, width and
  // height, so the pixels start at byte 12. The size is 12 + 128 x 112 x 4 = 57356, and a green
  // count of 14336 means every pixel.
  const int rc = vtest::run_python(
      "import struct, sys\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "magic, w, h = struct.unpack_from('<4sII', b, 0)\n"
      "px = struct.unpack_from('<%dI' % (w * h), b, 12)\n"
      "alpha = set(p >> 24 for p in px)\n"
      "green = sum(1 for p in px if (p & 0xFFFFFF) == 0x00FF00)\n"
      "print(magic.decode(), w, h, len(b), sorted(alpha), green)\n",
      {slot_path(0) + ".thumb"}, &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "STHB 128 112 57356 [255] 14336\n") << "the green backdrop, opaque";

  press(kB);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  game->run(5);
  // Without a changed counter, the later comparison with the saved value would pass even if the
  // load did nothing.
  ASSERT_NE(game->ram(0x10), counter);
  const std::vector<int16_t> beep(64, 500);
  const int clip = snes_mod_audio_register_pcm_s16(beep.data(), 64, 32040, 1);
  // A looped voice does not run out by itself, so finding it inactive after the load points to the
  // load.
  const uint32_t voice = snes_mod_audio_play_loop(clip, 100, 0, 0);
  ASSERT_EQ(snes_mod_audio_voice_active(voice), 1);
  open_offline();
  press(kA);
  EXPECT_FALSE(snes_savestate_menu_is_open()) << "a successful load closes the menu";
  EXPECT_EQ(snes_mod_audio_voice_active(voice), 0) << "loading a state silences every mod voice";
  // The clip is unregistered only after the voice was checked, so that the release cannot be what
  // silenced it.
  snes_mod_audio_unregister(clip);
  EXPECT_EQ(game->ram(0x10), counter) << "the saved state is back";
  EXPECT_TRUE(osd_says("Slot 1 loaded"));

  // The quick slot.
  open_offline();
  snes_savestate_menu_handle_key(SDLK_Q, false);
  press(kX);
  EXPECT_TRUE(status_is("QUICK STATE SAVED"));
  EXPECT_TRUE(osd_says("Quick state saved"));
  press(kA);
  EXPECT_TRUE(osd_says("Quick state loaded"));
}

TEST_F(SaveStateMenu, UnloadableSlotAndUnwritableFolderAreReported) {
  // The file exists but holds no valid state, which must be reported as a failed load and not as
  // an empty slot.
  ASSERT_TRUE(vtest::write_file(slot_path(2), "garbage", 7));
  open_offline();
  snes_savestate_menu_netplay_cursor(2);
  press(kA);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_TRUE(status_is("LOAD FAILED: SLOT 03"));
  // With slot 2 selected the window shows 02-04, so slot 03 is on the middle row, 112 pixels below
  // the first.
  EXPECT_TRUE(shows("SAVED", 142, 52 + 112 + 46, 0xFF9AA3B2u, 0xFF242A35u)) << "present, no thumbnail";
  // A save root that is a file cannot hold slots.
  const std::string blocker = dir.file("blocked");
  ASSERT_TRUE(vtest::write_file(blocker, "x", 1));
  // Opening a path below a regular file fails for every user, while a folder without write
  // permission would not stop a test run as root.
  RtlSetSaveRoot(blocker.c_str());
  press(kX);
  EXPECT_TRUE(status_is("SAVE FAILED: SLOT 03"));
  snes_savestate_menu_handle_key(SDLK_Q, false);
  press(kX);
  EXPECT_TRUE(status_is("QUICK SAVE FAILED"));
}

// Writes a header followed by 0xFF bytes up to the wanted size. The copy is limited to the file
// size, so a size below 12 cuts the header instead of writing past the buffer. The words are
// stored in host order; on a little-endian machine 0x42485453 becomes the bytes of "STHB".
void write_thumb_file(const std::string& path, uint32_t magic, uint32_t w, uint32_t h, size_t bytes) {
  std::vector<uint8_t> b(bytes, 0xFF);
  const uint32_t head[3] = {magic, w, h};
  memcpy(b.data(), head, std::min(bytes, sizeof head));
  ASSERT_TRUE(vtest::write_file(path, b.data(), b.size()));
}

TEST_F(SaveStateMenu, OnlyWholeThumbnailsWithTheRightHeaderCount) {
  struct Row {
    const char* what;
    uint32_t magic, w, h;
    size_t bytes;
    bool valid;
  } rows[] = {
      {"valid", 0x42485453u, 128, 112, 57356, true},
      {"longer is fine", 0x42485453u, 128, 112, 60000, true},
      {"height 111", 0x42485453u, 128, 111, 57356, false},
      {"width 127", 0x42485453u, 127, 112, 57356, false},
      {"wrong magic", 0x42485454u, 128, 112, 57356, false},
      {"one byte short", 0x42485453u, 128, 112, 57355, false},
      {"header only", 0x42485453u, 128, 112, 12, false},
      {"a FIFO, which is never waited on", 0, 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    // Starts each row from a fresh menu, so a thumbnail held from the row before cannot decide
    // this one.
    snes_savestate_menu_reset_for_tests();
    ASSERT_TRUE(vtest::write_file(slot_path(0), "state", 5));
    const std::string thumb = slot_path(0) + ".thumb";
    // mkfifo fails when the name exists, so the previous row's file is removed first. On the first
    // row there is nothing to remove and the result is ignored.
    unlink(thumb.c_str());
    if (r.bytes) write_thumb_file(thumb, r.magic, r.w, r.h, r.bytes);
    else ASSERT_EQ(mkfifo(thumb.c_str(), 0600), 0);
    open_offline();
    // Called for its effect and not for its pixels: the panel is built once before the thumbnail's
    // state is asked for.
    panel();
    EXPECT_EQ(snes_savestate_menu_has_thumb_for_tests(0), r.valid) << r.what;
    // The state file is present in each row, so the word SAVED fills the picture box exactly when
    // the thumbnail was rejected.
    EXPECT_EQ(shows("SAVED", 142, 52 + 46, 0xFF9AA3B2u, 0xFF242A35u), !r.valid) << r.what;
    snes_savestate_menu_close();
  }
}

TEST_F(SaveStateMenu, ButtonsThatClosedTheMenuAreMaskedUntilReleased) {
  open_offline();
  snes_savestate_menu_poll_nav(kB | kX, 0);  // B closes; X arrived in the same poll
  EXPECT_FALSE(snes_savestate_menu_is_open());
  // The filter keeps a mask of the closing buttons and drops each one when it is released. It
  // starts as B and X; the second row lacks X and leaves only B masked, so X passes in the third.
  // The empty row clears the mask, and B passes in the last.
  struct Row {
    uint16_t pad, seen;
  } rows[] = {
      {kB | kX | kA, kA},  // both closing buttons still held
      {kB, 0},             // X released: free from now on
      {kB | kX, kX},       // B is still held since the close
      {0, 0},
      {kB, kB},
  };
  for (const Row& r : rows) EXPECT_EQ(snes_savestate_menu_filter_guest_input(r.pad), r.seen) << std::hex << r.pad;
}

TEST_F(SaveStateMenu, DownRepeatsAfter350AndThenEvery90Ms) {
  open_offline();
  // The press at 1000 moves at once, the first repeat is due at 1000 + 350 = 1350, and the next
  // ones follow at 1440 and 1530. The release at 1540 ends the series, so 1550 is a new press.
  // Changing to Up at 1610 also moves at once and starts a new delay, which ends at 1960.
  struct Row {
    uint16_t pad;
    uint64_t t;
    int selected;
  } rows[] = {
      {kDown, 1000, 1}, {kDown, 1200, 1}, {kDown, 1349, 1}, {kDown, 1350, 2}, {kDown, 1439, 2},
      {kDown, 1440, 3}, {kDown, 1529, 3}, {kDown, 1530, 4}, {0, 1540, 4},     {kDown, 1550, 5},
      {kDown, 1600, 5}, {kUp, 1610, 4},   {kUp, 1959, 4},   {kUp, 1960, 3},
  };
  for (const Row& r : rows) {
    snes_savestate_menu_poll_nav(r.pad, r.t);
    EXPECT_EQ(snes_savestate_menu_selected(), r.selected) << "t=" << r.t;
  }
}

TEST_F(SaveStateMenu, ANetplayGuestOnlyMirrorsTheHostsMenu) {
  use_netplay(false, true);
  EXPECT_EQ(snes_savestate_menu_poll_open(kChord), 0) << "a guest cannot open it";
  // On a guest the menu opens through this call, made for the host's session, and not through the
  // local chord.
  snes_savestate_menu_netplay_show();
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_TRUE(shows("NETPLAY: THE HOST CONTROLS THIS MENU", 20, 422, 0xFFB8BDC8u, 0xFF171B25u));
  // From here to the close call every local way to move, load, save or leave is tried, and none
  // may change the mirrored menu.
  snes_savestate_menu_handle_key(SDLK_5, false);
  snes_savestate_menu_handle_key(SDLK_ESCAPE, false);
  press(kDown, 10);
  press(kA, 20);
  press(kX, 30);
  press(kB, 40);
  snes_savestate_menu_close();
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  EXPECT_TRUE(fake.calls.size() == 1 && fake.calls[0] == "open") << "only the refused open reached the session";
  snes_savestate_menu_netplay_cursor(7);
  EXPECT_EQ(snes_savestate_menu_selected(), 7);
  // Slots outside 0 to 11 are ignored and not clamped. That includes 12, the quick slot, which
  // netplay does not have.
  for (int bad : {-1, 12, 13, 1000}) snes_savestate_menu_netplay_cursor(bad);
  EXPECT_EQ(snes_savestate_menu_selected(), 7);
  // The caller passes the zero-based slot and the menu adds one before formatting, so 7 is printed
  // as 08.
  snes_savestate_menu_netplay_status("SLOT %02d: HOST COPY RECEIVED", 7);
  EXPECT_TRUE(status_is("SLOT 08: HOST COPY RECEIVED"));
  snes_savestate_menu_netplay_hide();
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(SaveStateMenu, TheNetplayHostDrivesEveryPeer) {
  use_netplay(true, false);
  ASSERT_EQ(snes_savestate_menu_poll_open(kChord), 1);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"open"});
  press(kDown, 5);  // not ready yet: only recorded
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  EXPECT_TRUE(status_is("PAUSING EVERY PEER ON ONE FRAME..."));
  snes_savestate_menu_netplay_show();
  EXPECT_TRUE(shows("KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 20, 422, 0xFFB8BDC8u, 0xFF171B25u));
  // The pausing line has 34 characters, so 34 spaces cover all of it and prove that nothing of it
  // is left.
  EXPECT_TRUE(status_is(std::string(34, ' ').c_str())) << "every peer is paused: the pausing line goes";
  EXPECT_EQ(fake.calls.back(), "cursor 0");
  fake.ready = true;
  press(kA, 10);
  EXPECT_TRUE(status_is("SLOT 01 IS EMPTY")) << "the host checks the file first";
  press(kX, 20);
  // An accepted request only changes the status; the file is not written until the session orders
  // each peer to do so.
  EXPECT_TRUE(status_is("SAVING SLOT 01 ON EVERY PEER"));
  EXPECT_EQ(fake.calls.back(), "save 0");
  fake.accept_save = 0;
  press(kX, 30);
  EXPECT_TRUE(status_is("BUSY - TRY AGAIN: SLOT 01"));
  // The glue writes the slot on this peer, as it orders every peer to.
  EXPECT_EQ(snes_savestate_menu_netplay_write_slot(0), 1);
  EXPECT_GT(plat_file_size(slot_path(0).c_str()), 0);
  for (int bad : {-1, 12, 99}) EXPECT_EQ(snes_savestate_menu_netplay_write_slot(bad), 0);
  EXPECT_EQ(plat_file_size(slot_path(12).c_str()), -1) << "no path is built for a refused slot";
  // Slot 0 now has a file, so the host's own check passes and the load request reaches the
  // session.
  press(kA, 40);
  EXPECT_TRUE(status_is("LOADING SLOT 01 ON EVERY PEER"));
  EXPECT_EQ(fake.calls.back(), "load 0");
  fake.accept_load = 0;
  press(kA, 50);
  EXPECT_TRUE(status_is("BUSY - TRY AGAIN: SLOT 01"));
  snes_savestate_menu_netplay_status("SAVED SLOT %02d (VERIFIED)", 0);
  EXPECT_TRUE(status_is("SAVED SLOT 01 (VERIFIED)"));
  press(kB, 60);
  EXPECT_EQ(fake.calls.back(), "close");
  EXPECT_TRUE(snes_savestate_menu_is_open()) << "closing only asks every peer to resume";
  // The press before already released B, so it is held again here to have a button down when the
  // menu is hidden.
  snes_savestate_menu_poll_nav(kB, 70);
  snes_savestate_menu_netplay_hide();
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB), 0) << "buttons held at the hide are guarded";
}

TEST_F(SaveStateMenu, ComposeCallbackSuppliesTheThumbnail) {
  snes_savestate_menu_set_compose([](uint32_t* px, int capacity, int* w, int* h) {
    EXPECT_EQ(capacity, 262144);
    *w = 4;
    *h = 2;
    // Two rows of four pixels, red above blue, with zero alpha. The thumbnail must keep the rows
    // in order and come out opaque.
    for (int i = 0; i < 8; i++) px[i] = i < 4 ? 0x00FF0000u : 0x000000FFu;
    return 1;
  });
  open_offline();
  press(kX);
  std::vector<uint8_t> file = vtest::read_file(slot_path(0) + ".thumb");
  ASSERT_EQ(file.size(), 57356u);
  uint32_t top, bottom;
  memcpy(&top, file.data() + 12, 4);
  // The last of the 112 rows starts after 111 full rows: 12 + 4 x 128 x 111 = 56844.
  memcpy(&bottom, file.data() + 12 + 4 * (128 * 111), 4);
  EXPECT_EQ(top, 0xFFFF0000u);
  EXPECT_EQ(bottom, 0xFF0000FFu);
}

TEST_F(SaveStateMenu, ViewportIsTheLargest4By3Rectangle) {
  struct Row {
    // A window of 1000 x 600 is limited by its height: 600 x 4 / 3 = 800 wide, with (1000 - 800) /
    // 2 = 100 on the left. One of 640 x 720 is limited by its width: 480 high, with 120 above. A
    // window without width gives an empty rectangle.
    int ww, wh, x, y, w, h;
  } rows[] = {{800, 600, 0, 0, 800, 600}, {1000, 600, 100, 0, 800, 600}, {640, 720, 0, 120, 640, 480}, {0, 600, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    int x = -1, y = -1, w = -1, h = -1;
    snes_savestate_menu_viewport(r.ww, r.wh, &x, &y, &w, &h);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
  }
}

// The panel with fixed contents: the local time zone is UTC and the file
// times are fixed, so the image is the same on every machine.
TEST_F(SaveStateMenu, PanelEqualsTheReviewedGoldenImage) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::vector<uint32_t> picture(256 * 224);
  // Cells of 32 x 28 pixels give an 8 x 8 checkerboard, whose edges show errors in the thumbnail's
  // scaling.
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) picture[y * 256 + x] = ((x / 32 + y / 28) & 1) ? 0xFF3060C0u : 0xFFE0A030u;
  snes_savestate_menu_note_frame(picture.data(), 256, 224);
  open_offline();
  snes_savestate_menu_netplay_cursor(1);
  press(kX);  // slot 02 saved with the checkerboard thumbnail
  ASSERT_TRUE(vtest::write_file(slot_path(2), "state", 5));  // present, no thumbnail
  const struct utimbuf when = {1700000000, 1700000000};  // 2023-11-14 22:13 UTC
  // Set after both files are written, since writing would stamp them with the current time.
  utime(slot_path(1).c_str(), &when);
  utime(slot_path(2).c_str(), &when);
  snes_savestate_menu_netplay_cursor(1);  // clears the status
  press(kA);  // loads slot 02: the menu closes
  open_offline();
  // The golden image shows slot 02 selected with this status, so both are set again after the menu
  // was reopened.
  snes_savestate_menu_netplay_cursor(1);
  snes_savestate_menu_netplay_status("SAVED SLOT %02d (SENT TO PEERS)", 1);
  const uint32_t* px = panel();
  unsetenv("TZ");
  tzset();

  std::vector<uint8_t> rgba(512 * 448 * 4);
  // The panel packs alpha, red, green and blue from the top byte down, while the PNG functions
  // take the bytes in the order red, green, blue, alpha.
  for (int i = 0; i < 512 * 448; i++) {
    rgba[4 * i + 0] = (uint8_t)(px[i] >> 16);
    rgba[4 * i + 1] = (uint8_t)(px[i] >> 8);
    rgba[4 * i + 2] = (uint8_t)px[i];
    rgba[4 * i + 3] = (uint8_t)(px[i] >> 24);
  }
  // Written before the golden image is read, so the actual panel is there to look at even when the
  // golden one is missing or differs.
  ASSERT_EQ(plat_png_write_file("savestate_panel.png", rgba.data(), 512, 448, 4, 512 * 4), 1);
  std::vector<uint8_t> golden = vtest::read_file(std::string(VANTARIS_SOURCE_DIR) + "/tests/game/data/savestate_panel.png");
  ASSERT_FALSE(golden.empty()) << "compare with build/.../savestate_panel.png";
  int w = 0, h = 0;
  uint8_t* want = plat_image_decode_rgba(golden.data(), golden.size(), 1024, &w, &h);
  ASSERT_NE(want, nullptr);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  int differing = 0;
  // Counts bytes and not pixels, so one wrong pixel can add up to four.
  for (size_t i = 0; i < rgba.size(); i++) differing += rgba[i] != want[i];
  plat_image_free(want);
  EXPECT_EQ(differing, 0) << "the panel differs from the golden image; see savestate_panel.png in the test folder";
}

}  // namespace
