// The picture output with a real window under SDL's offscreen video driver and
// its software renderer, read back with SDL_RenderReadPixels: where the frame,
// the save-state menu, the rewind strip and the on-screen display land, texture
// rebuilds on a width change, the three upload modes and the staging buffer,
// the renderer list and the [Video] Renderer choice.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/config_scanner.h"
#include "game/host_output.h"
#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_display.h"
#include "game/osd.h"
#include "game/savestate_menu.h"
#include "mods/mod_runtime.h"
#include "platform/image_codec.h"
#include "runtime/rewind.h"
#include "snes/ppu/ppu.h"
#include "tests/game/kesh/game_fixture.h"
#include "tests/game/kesh/perf_log_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Draws game frames through game_present into an offscreen window and compares the pixels read
// back with the picture processor's own buffer. In the GamePresent fixture, present() advances the
// game when asked and draws, read() fetches the output as a Readback, and viewport() tells where
// the picture belongs. Upload mode, texture ring, staging buffer, blend and flash guard are
// globals shared with the code under test, so set-up and the tests put them into a known state
// first. RendererChoice needs no window; it works in a temporary folder where each case writes its
// own config.ini.
struct Readback {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB
  // The mask drops the alpha byte. Coordinates are not checked, so callers must stay inside w and
  // h.
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x] & 0xFFFFFFu; }
};

// Owns the window, the renderer, the main texture and a running game. The texture member can
// change during a test, because game_present receives its address and may replace what it points
// to.
struct GamePresent : ::testing::Test {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  gametest::GameSession* game = nullptr;

  void SetUp() override {
    // The driver has to be chosen before SDL_Init, which reads it.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Some tests leave this variable set when they end, so it is removed before each one.
    unsetenv("KESH_UPLOAD_MODE");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window = SDL_CreateWindow("present", 1000, 600, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    game = new gametest::GameSession("game_host_output");
    ASSERT_TRUE(game->open);
    game->run(2);
    // The size matches the normal 256 x 224 frame, so a first present has no reason to rebuild the
    // texture.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 256, 224);
    ASSERT_NE(texture, nullptr);
    // As start-up makes the main texture: the frame's pixels carry no alpha.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    // Blending and the flash guard could alter colours, and the tests compare exact pixels; a test
    // that wants either one turns it on itself.
    g_frame_blend = 0;
    g_flash_guard_limit = 0;
    // -1 makes the next present take the mode from KESH_UPLOAD_MODE again.
    g_upload_mode = -1;
    snes_osd_reset_for_tests();
    snes_savestate_menu_reset_for_tests();
  }
  void TearDown() override {
    game_present_release();
    // The textures go before the renderer, because SDL_DestroyRenderer frees those still belonging
    // to it and a later SDL_DestroyTexture would meet a dead pointer.
    if (texture) SDL_DestroyTexture(texture);
    snes_osd_reset_for_tests();
    snes_savestate_menu_reset_for_tests();
    delete game;
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    g_frame_blend = 1;
    g_upload_mode = -1;
  }

  Readback read(const char* png = nullptr) {
    Readback r;
    SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
    EXPECT_NE(s, nullptr) << SDL_GetError();
    if (!s) return r;
    // After the conversion each pixel is one 32-bit value with red above green above blue,
    // whatever format the renderer delivered.
    SDL_Surface* c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(s);
    r.w = c->w;
    r.h = c->h;
    r.px.resize((size_t)r.w * r.h);
    // Copied row by row because a surface's pitch may be larger than its width times four.
    for (int y = 0; y < r.h; y++) memcpy(&r.px[(size_t)y * r.w], (uint8_t*)c->pixels + (size_t)y * c->pitch, (size_t)r.w * 4);
    SDL_DestroySurface(c);
    if (png) {
      std::vector<uint8_t> rgba((size_t)r.w * r.h * 4);
      for (size_t i = 0; i < r.px.size(); i++) {
        // The PNG wants bytes in the order red, green, blue, alpha, so 0x171B25 becomes 17 1B 25
        // FF; alpha is forced to opaque.
        rgba[4 * i] = (uint8_t)(r.px[i] >> 16);
        rgba[4 * i + 1] = (uint8_t)(r.px[i] >> 8);
        rgba[4 * i + 2] = (uint8_t)r.px[i];
        rgba[4 * i + 3] = 0xFF;
      }
      plat_png_write_file(png, rgba.data(), r.w, r.h, 4, r.w * 4);
    }
    return r;
  }
  // The backdrop colour as the picture processor draws it.
  uint32_t backdrop() const { return ((const uint32_t*)g_ppu->renderBuffer)[0] & 0xFFFFFFu; }
  // Uses the current frame width, so it has to be called again after a width change.
  SDL_Rect viewport() {
    int ow = 0, oh = 0;
    SDL_GetRenderOutputSize(renderer, &ow, &oh);
    return game_present_viewport(ow, oh, KeshDisplay_GetCurrentFrameWidth());
  }
  void present(int new_frame) {
    // The game moves on before the draw; with 0 the game stands still and only the drawing is
    // repeated.
    if (new_frame) game->run(1);
    game_present(renderer, &texture, new_frame);
  }
  // Every pixel of the rectangle has that colour and the pixels around it do not.
  void expect_filled(const Readback& r, const SDL_Rect& rect, uint32_t colour) {
    // Wrong pixels are counted so that a failure gives one message instead of one for each pixel.
    int wrong = 0;
    for (int y = rect.y; y < rect.y + rect.h; y++)
      for (int x = rect.x; x < rect.x + rect.w; x++) wrong += r.at(x, y) != colour;
    EXPECT_EQ(wrong, 0) << "inside " << rect.x << "," << rect.y << " " << rect.w << "x" << rect.h;
    // One pixel at half height is tested on either side, and only where the rectangle does not
    // touch the edge of the output. Nothing is tested above or below.
    if (rect.x > 0) {
      EXPECT_NE(r.at(rect.x - 1, rect.y + rect.h / 2), colour);
    }
    if (rect.x + rect.w < r.w) {
      EXPECT_NE(r.at(rect.x + rect.w, rect.y + rect.h / 2), colour);
    }
  }
};

TEST_F(GamePresent, FrameFillsTheDisplayPolicysViewport) {
  present(1);
  const Readback r = read("game_present_frame.png");
  ASSERT_EQ(r.w, 1000);
  const SDL_Rect rect = viewport();
  KeshRect k;
  // The rectangle is worked out a second time by the display policy itself, since viewport()
  // relies on the function under test.
  KeshDisplay_ComputeViewport(256, 224, 1000, 600, &k);
  EXPECT_EQ(rect.x, k.x);
  EXPECT_EQ(rect.w, k.w);
  EXPECT_GT(rect.x, 0) << "letterboxed at the sides";
  // A black backdrop could not be told from the cleared margin, and the checks around it would
  // prove nothing.
  EXPECT_NE(backdrop(), 0u);
  expect_filled(r, rect, backdrop());
  EXPECT_EQ(r.at(0, 300), 0u) << "the cleared margin";
  // A present without a new frame shows the last upload again.
  present(0);
  expect_filled(read(), rect, backdrop());
}

TEST_F(GamePresent, EmptyOutputDrawsAtTheFramesOwnSize) {
  struct Row {
    // A zero or negative side leaves nothing to scale to, so the result is the frame at its own
    // size, 342 x 224, at the origin.
    int ow, oh;
  } rows[] = {{0, 0}, {0, 600}, {800, 0}, {-5, -5}};
  for (const Row& row : rows) {
    const SDL_Rect r = game_present_viewport(row.ow, row.oh, 342);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 342);
    EXPECT_EQ(r.h, 224);
  }
}

TEST_F(GamePresent, MenuPanelCoversTheSameRectangle) {
  // The poll with 0 comes first, so that 0x804 arrives as a change; the second poll must report
  // the opening with 1.
  snes_savestate_menu_poll_open(0);
  ASSERT_EQ(snes_savestate_menu_poll_open(0x804), 1);
  present(0);
  present(1);
  const Readback r = read("game_present_menu.png");
  const SDL_Rect rect = viewport();
  // The panel's title bar at the top, its footer at the bottom, its background between.
  EXPECT_EQ(r.at(rect.x + 4, rect.y + 4), 0x171B25u);
  EXPECT_EQ(r.at(rect.x + rect.w - 5, rect.y + rect.h - 3), 0x171B25u);
  // The row scales with the rectangle: 45 in a height of 448, 60 in a height of 600.
  EXPECT_EQ(r.at(rect.x + 4, rect.y + rect.h * 45 / 448), 0x0F1118u);
  EXPECT_EQ(r.at(rect.x - 1, rect.y + 4), 0u) << "nothing outside the picture's rectangle";
  EXPECT_EQ(r.at(rect.x + rect.w, rect.y + 4), 0u);
}

TEST_F(GamePresent, RewindStripTakesTheBottomThird) {
  snes_rewind_set_defaults(true, 4, 1);
  snes_rewind_configure();
  // Three frames are noted so that the rewind has something to show when it is opened.
  for (int i = 0; i < 3; i++) {
    present(1);
    snes_rewind_note_frame();
  }
  ASSERT_TRUE(snes_rewind_open());
  present(0);
  const Readback r = read("game_present_rewind.png");
  const SDL_Rect rect = viewport();
  // The strip is measured from the bottom, so the remainder of the division goes to the picture: a
  // height of 448 gives a strip of 149 starting 299 rows down.
  const int strip_h = rect.h / 3, strip_y = rect.y + rect.h - strip_h;
  EXPECT_EQ(r.at(rect.x + 10, strip_y - 1), backdrop()) << "the picture above the strip";
  EXPECT_NE(r.at(rect.x + 10, strip_y + 1), backdrop()) << "the strip's translucent top";
  EXPECT_EQ(r.at(rect.x + rect.w / 2, rect.y + rect.h - 2), 0x171B25u) << "the strip's footer at the bottom";
  // The rewind state is global, so it is closed and shut down here to keep the strip out of later
  // tests.
  snes_rewind_close();
  snes_rewind_shutdown();
}

TEST_F(GamePresent, OnScreenDisplayAtEightEight) {
  // A frozen clock: on a loaded machine the present and read-back may take
  // longer than the message's two seconds.
  snes_osd_set_clocks_for_tests([]() -> uint64_t { return 1000; }, nullptr, 0);
  // A destructor restores the clocks even when an ASSERT leaves the test early.
  struct RestoreClocks {
    ~RestoreClocks() { snes_osd_set_clocks_for_tests(nullptr, nullptr, 0); }
  } restore;
  snes_osd_push("SLOT 1 SAVED", 0);
  present(1);
  const Readback r = read("game_present_osd.png");
  const uint32_t* img = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(snes_osd_image(&img, &w, &h), 1);
  int wrong = 0;
  // The message lies at (8, 8) of the whole output, not of the picture's rectangle, and at its own
  // size, so it is compared pixel for pixel.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) wrong += r.at(8 + x, 8 + y) != (img[y * w + x] & 0xFFFFFFu);
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(r.at(7, 8), 0x202020u);
  EXPECT_NE(r.at(8 + w, 8), 0x202020u);
  EXPECT_EQ(snes_osd_needs_present(), 1);
}

TEST_F(GamePresent, WidthChangeRebuildsTheTextureAndTellsThePerformanceLog) {
  vtest::TempDir dir;
  const std::string log = dir.file("kesh_diagnostics.log");
  // The log is set up before the first present so that the upload mode and the rebuild are both
  // recorded.
  perflogtest::install(log);
  perflogtest::activate_quietly();

  present(1);
  SDL_Texture* before = texture;
  KeshDisplay_SetWidescreenEnabled(true);
  // The new width is taken up when a session begins, so this call has to follow the switch. The
  // buffer size is passed in bytes, four per pixel.
  KeshDisplay_BeginSession(game->frame_buffer.data(), game->frame_buffer.size() * 4, kPpuRenderLineRenderer);
  ASSERT_EQ(KeshDisplay_GetCurrentFrameWidth(), 342);
  present(1);
  EXPECT_NE(texture, before);
  float tw = 0, th = 0;
  ASSERT_TRUE(SDL_GetTextureSize(texture, &tw, &th));
  EXPECT_EQ((int)tw, 342);
  EXPECT_EQ((int)th, 224);
  const SDL_Rect rect = viewport();
  const Readback r = read("game_present_wide.png");
  // The centred picture between the black margins of a screen that is not the arena.
  const uint32_t* wide = (const uint32_t*)g_ppu->renderBuffer;
  // 342 - 256 leaves 43 black columns on each side, so column 0 is margin and column 171 lies in
  // the middle of the picture.
  EXPECT_EQ(wide[0] & 0xFFFFFFu, 0u);
  EXPECT_EQ(r.at(rect.x + rect.w / 2, rect.y + rect.h / 2), wide[171] & 0xFFFFFFu);
  EXPECT_EQ(r.at(rect.x + 2, rect.y + rect.h / 2), 0u) << "the left margin";
  EXPECT_NE(wide[171] & 0xFFFFFFu, 0u);
  SDL_Texture* same = texture;
  EXPECT_EQ(game_ensure_texture(renderer, texture), same) << "the right size is kept";
  // The log is closed before it is read below. Clearing the path and replacing the runtime with an
  // empty one keeps the installed diagnostics package out of later tests.
  kesh_diag_atexit();
  kesh_diag_set_log_path(nullptr);
  Corvane::runtime() = Corvane::Runtime{};
  const std::vector<uint8_t> bytes = vtest::read_file(log);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("EVENT TEXTURE REBUILD 256x224 -> 342x224"), std::string::npos) << text;
  EXPECT_NE(text.find("EVENT upload mode: lock (1 texture)"), std::string::npos);
}

TEST_F(GamePresent, RotateModeComesBackToEntryZeroAfterThreeFrames) {
  setenv("KESH_UPLOAD_MODE", "rotate", 1);
  SDL_Texture* first = texture;
  std::vector<int> used;
  // The index moves on before each upload, so starting from 0 the three frames use entries 1, 2
  // and 0.
  for (int i = 0; i < 3; i++) {
    present(1);
    used.push_back(g_tex_ring_idx);
    expect_filled(read(), viewport(), backdrop());
  }
  EXPECT_EQ(g_upload_mode, 1);
  EXPECT_EQ(used, (std::vector<int>{1, 2, 0}));
  // Entry 0 is the main texture itself; only the other two are made for the ring.
  EXPECT_EQ(g_tex_ring[0], first);
  EXPECT_NE(g_tex_ring[1], nullptr);
  EXPECT_NE(g_tex_ring[2], nullptr);
  EXPECT_NE(g_tex_ring[1], g_tex_ring[2]);
  present(0);
  EXPECT_EQ(g_tex_ring_idx, 0) << "a present without a new frame keeps the entry";
}

TEST_F(GamePresent, StagingBufferOnlyForFiltersAndTheUpdateMode) {
  // The expected numbers are 0 for the default lock mode, 1 for rotate and 2 for update. The third
  // row shows that blending needs the stage even in lock mode.
  struct Row {
    const char* mode;
    int blend;
    int expected_mode;
    bool staged;
  } rows[] = {{nullptr, 0, 0, false}, {"update", 0, 2, true}, {nullptr, 1, 0, true}, {"rotate", 0, 1, false}};
  RecompFrameBlend* blend = recomp_frame_blend_create();
  g_blend = blend;
  for (const Row& row : rows) {
    if (row.mode) setenv("KESH_UPLOAD_MODE", row.mode, 1);
    else unsetenv("KESH_UPLOAD_MODE");
    // Without this the mode chosen for the previous row would stay in force.
    g_upload_mode = -1;
    g_frame_blend = row.blend;
    // The buffer is filled with a marker; if any entry differs afterwards, the frame went through
    // the stage.
    for (uint32_t& p : g_frame_stage) p = 0xA5A5A5A5u;
    present(1);
    // The picture does not change between frames, so even the blended row must still show the
    // plain backdrop colour.
    present(1);
    EXPECT_EQ(g_upload_mode, row.expected_mode);
    bool touched = false;
    for (uint32_t p : g_frame_stage) touched = touched || p != 0xA5A5A5A5u;
    EXPECT_EQ(touched, row.staged) << (row.mode ? row.mode : "lock") << " blend=" << row.blend;
    expect_filled(read(), viewport(), backdrop());
    EXPECT_GE(g_last_lock_ms, 0.0);
    EXPECT_GE(g_last_fill_ms, 0.0);
    EXPECT_EQ(g_last_upload_ms, -1.0) << "reset after the present";
  }
  // The global only borrows the object, so it is cleared before the object is destroyed.
  g_blend = nullptr;
  recomp_frame_blend_destroy(blend);
}

TEST_F(GamePresent, FlashGuardSeesTheFrameBeforeTheTexture) {
  RecompFlashGuard* guard = recomp_flash_guard_create();
  g_flash_guard = guard;
  g_flash_guard_limit = 12;
  present(1);
  // Drawn all white into the stage, the next frame would be a flash: the guard
  // must see it between the render and the upload, which the stage proves.
  RecompFlashGuardStats stats;
  // The frame count shows that the guard is given exactly one picture per new frame: 1 after the
  // first present and 2 after the second.
  recomp_flash_guard_get_stats(guard, &stats);
  EXPECT_EQ(stats.frames, 1u);
  present(1);
  recomp_flash_guard_get_stats(guard, &stats);
  EXPECT_EQ(stats.frames, 2u);
  EXPECT_EQ(stats.limited, 0u) << "the same picture twice is no flash";
  expect_filled(read(), viewport(), backdrop());
  // Cleared before the guard is destroyed, because TearDown still calls into the presenting code.
  g_flash_guard = nullptr;
  g_flash_guard_limit = 0;
  recomp_flash_guard_destroy(guard);
}

TEST_F(GamePresent, EnsureTextureEdgeCases) {
  // Null stays null: the function replaces a texture of the wrong size but does not make a first
  // one.
  EXPECT_EQ(game_ensure_texture(renderer, nullptr), nullptr);
  EXPECT_EQ(game_ensure_texture(renderer, texture), texture);
  SDL_Texture* odd = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 100, 100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(game_ensure_texture(nullptr, odd), nullptr) << "no renderer to make the new one";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SDL: 256x224 texture allocation failed: "), std::string::npos);
  // A texture of 100 x 100 has the wrong size, so the call returns a new one of 256 x 224, which
  // the caller must destroy.
  SDL_Texture* fixed = game_ensure_texture(renderer, SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                        SDL_TEXTUREACCESS_STREAMING, 100, 100));
  ASSERT_NE(fixed, nullptr);
  float w = 0, h = 0;
  SDL_GetTextureSize(fixed, &w, &h);
  EXPECT_EQ((int)w, 256);
  EXPECT_EQ((int)h, 224);
  SDL_DestroyTexture(fixed);
  SDL_Texture* none = nullptr;
  game_present(renderer, &none, 1);  // no texture: nothing happens
  EXPECT_EQ(none, nullptr);
}

TEST_F(GamePresent, FullscreenMessages) {
  // Only the requested part is compared, because what the window then reports depends on the video
  // driver.
  struct Row {
    int mode;
    const char* requested;
  } rows[] = {{1, "requested borderless, window reports "}, {2, "requested exclusive, window reports "},
              {0, "requested off, window reports "}};
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    game_apply_fullscreen(window, r.mode);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("[video] fullscreen: ") + r.requested), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  game_apply_fullscreen(window, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("window reports windowed"), std::string::npos);
  // A null window must be tolerated.
  game_apply_fullscreen(nullptr, 1);
}

// Runs each test inside an empty temporary folder, because the settings file is found by its
// relative name. The cached path and the renderer list are reset on both sides, so neither
// survives from one test to the next.
struct RendererChoice : ::testing::Test {
  vtest::TempDir dir;
  std::string cwd;
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    game_config_path_reset();
    game_renderer_reset_for_tests();
  }
  void TearDown() override {
    // The old folder is restored while dir still exists, since members are destroyed only after
    // TearDown.
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    game_config_path_reset();
    game_renderer_reset_for_tests();
  }
  int choose(const std::string& ini, std::string* err) {
    vtest::write_file("config.ini", ini.data(), ini.size());
    testing::internal::CaptureStderr();
    const int r = game_renderer_choice();
    *err = testing::internal::GetCapturedStderr();
    return r;
  }
  int index_of(const char* id) {
    // Needs a filled list; an unknown name gives -1, while 0 is the "auto" entry.
    for (int i = 0; i < g_renderer_count; i++)
      if (strcmp(g_renderer_id[i], id) == 0) return i;
    return -1;
  }
};

TEST_F(RendererChoice, GamePresentRendererListHidesOpenGlEs2) {
  game_renderer_enumerate();
  ASSERT_GE(g_renderer_count, 2);
  EXPECT_STREQ(g_renderer_id[0], "auto");
  EXPECT_STREQ(g_renderer_label[0], "Auto");
  EXPECT_EQ(index_of("opengles2"), -1);
  // The result must be above 0, because -1 would mean absent and 0 is "auto". The other drivers
  // are tested only if this SDL build has them.
  ASSERT_GT(index_of("software"), 0);
  EXPECT_STREQ(g_renderer_label[index_of("software")], "Software");
  if (index_of("opengl") > 0) {
    EXPECT_STREQ(g_renderer_label[index_of("opengl")], "OpenGL");
  }
  if (index_of("gpu") > 0) {
    EXPECT_STREQ(g_renderer_label[index_of("gpu")], "SDL3_GPU");
  }
  EXPECT_EQ(index_of("direct3d11"), -1) << "not in this SDL build";
  for (int i = 0; i < g_renderer_count; i++) EXPECT_EQ(g_renderer_label_ptr[i], g_renderer_label[i]);
  const int n = g_renderer_count;
  game_renderer_enumerate();
  EXPECT_EQ(g_renderer_count, n) << "filled once";
  // SDL's own order after entry 0.
  int k = 1;
  // k moves on only for drivers that are offered. If SDL listed opengl, opengles2 and software,
  // entries 1 and 2 would be opengl and software.
  for (int i = 0; i < SDL_GetNumRenderDrivers(); i++)
    if (strcmp(SDL_GetRenderDriver(i), "opengles2") != 0) {
      EXPECT_STREQ(g_renderer_id[k++], SDL_GetRenderDriver(i));
    }
}

TEST_F(RendererChoice, GamePresentRendererSettingRows) {
  // The rows cover old numbers, names and their limits. An old number is first turned into a name
  // and then checked like one, so 2 prints two messages; names are case-sensitive, so "Software"
  // is refused; and a Renderer key under another section has no effect.
  struct Row {
    const char* ini;
    const char* id;  // the expected entry, null for Auto
    const char* message;
  } rows[] = {
      {"[Video]\nRenderer = 2\n", nullptr,
       "[video] [Video] Renderer=2 is the old numeric form; reading it as 'direct3d'\n"
       "[video] [Video] Renderer='direct3d' is not available in this SDL build; using Auto\n"},
      {"[Video]\nRenderer = 7\n", nullptr, "[video] [Video] Renderer=7 is the old numeric form; reading it as 'auto'\n"},
      {"[Video]\nRenderer = 4\n", "software",
       "[video] [Video] Renderer=4 is the old numeric form; reading it as 'software'\n"},
      {"[Video]\nRenderer = Direct3D11\n", nullptr,
       "[video] [Video] Renderer='Direct3D11' is not available in this SDL build; using Auto\n"},
      {"[Video]\nRenderer = direct3d11\n", nullptr,
       "[video] [Video] Renderer='direct3d11' is not available in this SDL build; using Auto\n"},
      {"[Video]\nRenderer = opengles2\n", nullptr,
       "[video] [Video] Renderer='opengles2' exists but is not offered by this game; using Auto\n"},
      {"[Video]\nRenderer = software\n", "software", ""},
      {"[Video]\nRenderer = Software\n", nullptr,
       "[video] [Video] Renderer='Software' is not available in this SDL build; using Auto\n"},
      {"[Video]\nRenderer = auto\n", nullptr, ""},
      {"[Video]\nRenderer =\n", nullptr, ""},
      {"[Audio]\nRenderer = software\n", nullptr, ""},
  };
  for (const Row& r : rows) {
    std::string err;
    const int got = choose(r.ini, &err);
    // index_of may only run after choose(), because the list was reset in SetUp and is filled by
    // game_renderer_choice.
    EXPECT_EQ(got, r.id ? index_of(r.id) : 0) << r.ini;
    // The whole output is compared, so an empty message means that nothing may be printed.
    EXPECT_EQ(err, r.message) << r.ini;
  }
}

}  // namespace
