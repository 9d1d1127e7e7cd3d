// The video note and the header's drivers with a real SDL window and renderer
// (SDL's offscreen video driver, no display needed).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "game/kesh/kesh_diag.h"
#include "mods/mod_runtime.h"
#include "tests/game/kesh/perf_log_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Publishes a 320x240 offscreen window with a software renderer to the performance log before
// activation, then checks the header written from it. The fifth header line has to name the
// drivers SDL really started, the seventh the window, scale and vsync fields. The log is closed
// while the window still exists, and the file is read back after SDL has quit.
TEST(PerfLogVideo, WindowRendererAndDrivers) {
  // SDL picks its drivers during SDL_Init, so both variables have to be set before it.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("perf log", 320, 240, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateRenderer(window, "software");
  ASSERT_NE(renderer, nullptr) << SDL_GetError();

  vtest::TempDir dir;
  const std::string log = dir.file("kesh_diagnostics.log");
  perflogtest::install(log);

  KeshDiag_NoteVideo(window, renderer, 1);
  perflogtest::activate_quietly();
  kesh_diag_atexit();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();

  std::vector<uint8_t> bytes = vtest::read_file(log);
  std::vector<std::string> lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 7u);
  EXPECT_NE(lines[4].find(" MB ram, video=offscreen audio=dummy"), std::string::npos) << lines[4];
  // The refresh rate between display= and Hz depends on the driver, so just the text on either
  // side is compared.
  const std::string prefix = "# video   renderer=software window=320x240 drawable=320x240 scale=1.00x fullscreen=no vsync=yes display=";
  EXPECT_EQ(lines[6].substr(0, prefix.size()), prefix) << lines[6];
  const std::string suffix = "Hz  (drawable/window is the DPI scale this process actually got)";
  ASSERT_GT(lines[6].size(), suffix.size());
  EXPECT_EQ(lines[6].substr(lines[6].size() - suffix.size()), suffix);
}

}  // namespace
