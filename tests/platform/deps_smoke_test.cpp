// The third-party pieces the program is built on, as the build provides them:
// SDL3 (video without a display, through the offscreen driver), Dear ImGui with
// 32-bit characters, and the stb codecs behind the platform layer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/image_codec.h"

#ifdef VANTARIS_HAVE_SDL3
#include <SDL3/SDL.h>
#include <imgui.h>
#endif

namespace {

TEST(Deps, PngRoundTripThroughStb) {
  const int w = 7, h = 5;
  std::vector<uint8_t> px(w * h * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + 11);
  size_t n = 0;
  uint8_t* png = plat_png_encode(px.data(), w, h, 4, w * 4, &n);
  ASSERT_NE(png, nullptr);
  int ow = 0, oh = 0;
  uint8_t* back = plat_image_decode_rgba(png, n, 64, &ow, &oh);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, h);
  EXPECT_EQ(std::vector<uint8_t>(back, back + px.size()), px);
  EXPECT_EQ(plat_image_decode_rgba(png, n, 6, &ow, &oh), nullptr);  // wider than allowed
  EXPECT_EQ(plat_image_decode_rgba(png, n / 2, 64, &ow, &oh), nullptr);  // truncated
  plat_image_free(back);
  plat_image_free(png);
}

#ifdef VANTARIS_HAVE_SDL3
TEST(Deps, SdlOffscreenWindowAndImGuiFrame) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* win = SDL_CreateWindow("deps", 320, 240, 0);
  ASSERT_NE(win, nullptr) << SDL_GetError();
  SDL_Renderer* ren = SDL_CreateRenderer(win, "software");
  ASSERT_NE(ren, nullptr) << SDL_GetError();
  EXPECT_TRUE(SDL_RenderClear(ren));
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();

  static_assert(sizeof(ImWchar) == 4, "the launcher draws emoji outside the 16-bit range");
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(320, 240);
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int fw = 0, fh = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &fw, &fh);
  ASSERT_NE(pixels, nullptr);
  // A new window is measured on its first frame and drawn from the second.
  for (int frame = 0; frame < 2; frame++) {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::Text("hello");
    ImGui::Render();
  }
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
}
#endif

}  // namespace
