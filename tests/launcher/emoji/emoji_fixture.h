// Shared pieces of the emoji and flag tests: UTF-8 from code points, the
// skin-tone pixel count a person would see as a tinted hand, the colour font
// fixture, the sprite reset and headless Dear ImGui frames.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>

#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_theme.h"
#include "tests/launcher/emoji/skin_tone.h"
#include "tests/launcher/imgui_item_log.h"

namespace emojitest {

constexpr const char* kColourFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

inline void reset_sprites() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_sprite_bytes = 0;
  g_emoji_px = 0;
  g_emoji_atlas_dirty = false;
}

// Tests that need Debian's colour font; every test leaves the default font
// and no flag sheet behind.
class ColourFont : public ::testing::Test {
 protected:
  void SetUp() override {
    // A declared dependency (scripts/deps.sh): its absence is a broken machine, not a reason to pass.
    ASSERT_EQ(access(kColourFont, R_OK), 0) << kColourFont
                                            << " is missing: install the fonts-noto-color-emoji package";
    recomp_emoji_set_font_path(nullptr);
    recomp_emoji_flags_unload();
  }
  void TearDown() override {
    recomp_emoji_set_font_path(nullptr);
    recomp_emoji_flags_unload();
  }
};

// Headless frames in a window "##test" with the item log collected.
class Frames {
 public:
  explicit Frames(float width = 900, float height = 600) : theme_(launcher_theme_by_name("snes")) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    ImGui::GetStyle() = launcher_style_from_theme(theme_);
    GImGui->TestEngineHookItems = true;
    g_th = &theme_;
    imgui_item_log::collect();
  }
  ~Frames() {
    ImGui::DestroyContext();
    g_th = nullptr;
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  void run(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    draw();
    ImGui::End();
    ImGui::Render();
    imgui_item_log::end_frame();
  }
  void type(const std::string& text, const std::function<void()>& draw) {
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    run(draw);
  }
  // Ctrl+V: Ctrl, then V, then both released.
  void paste(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    run(draw);
    io.AddKeyEvent(ImGuiKey_V, true);
    run(draw);
    io.AddKeyEvent(ImGuiKey_V, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    run(draw);
  }
  ImGuiInputTextState* edit_state(const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("##test");
    return w ? ImGui::GetInputTextState(w->GetID(label)) : nullptr;
  }
  const imgui_item_log::Item* item(const std::string& label) const {
    for (const imgui_item_log::Item& it : imgui_item_log::last_frame())
      if (it.label == label) return &it;
    return nullptr;
  }
  const LauncherTheme& theme() const { return theme_; }

 private:
  LauncherTheme theme_;
};

}  // namespace emojitest
