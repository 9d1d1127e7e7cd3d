// The launcher backdrop and the small drawing helpers every screen shares.
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/ui/launcher_imgui.h"

ImU32 theme_u32(const LauncherColor& c, float alpha_scale) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

ImVec4 theme_v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void draw_crt_background(ImVec2 p, ImVec2 s) {
  if (!g_th) return;
  const LauncherTheme& t = *g_th;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  float mid = p.y + 0.42f * s.y;
  ImU32 top = theme_u32(t.bg), middle = theme_u32(t.bg_mid);
  bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, mid), top, top, middle, middle);
  bg->AddRectFilledMultiColor(ImVec2(p.x, mid), ImVec2(p.x + s.x, p.y + s.y), middle, middle, top, top);
  ImU32 glow = theme_u32(t.accent, 0.1f), clear = theme_u32(t.accent, 0.0f);
  bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, p.y + 90), glow, glow, clear, clear);
  if (!t.scanlines) return;
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  ImU32 line = theme_u32(t.scanline);
  // A filled one-pixel rectangle covers exactly one row of pixels; an
  // anti-aliased line of width 1 would smear over two.
  for (float y = p.y; y < p.y + s.y; y += 3) fg->AddRectFilled(ImVec2(p.x, y), ImVec2(p.x + s.x, y + 1), line);
}

void ui_log_item(const char* label, ImVec2 min, ImVec2 max) {
  ImGuiContext& g = *GImGui;
  if (!g.TestEngineHookItems || !label) return;
  ImGuiID id = ImGui::GetID(label);
  // The item flags in force tell the log whether the label is drawn disabled.
  ImGuiLastItemData data;
  data.ItemFlags = g.CurrentItemFlags;
  ImGuiTestEngineHook_ItemAdd(&g, id, ImRect(min, max), &data);
  ImGuiTestEngineHook_ItemInfo(&g, id, label, 0);
}

std::string launcher_plain_text(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
  return s;
}

void launcher_plain_text(const char* text, char* out, size_t cap) {
  if (!out || cap == 0) return;
  size_t n = 0;
  const char* p = text ? text : "";
  for (; *p && n + 1 < cap; p++) out[n++] = ((unsigned char)*p < 0x20 || *p == 0x7F) ? ' ' : *p;
  if (*p) {  // cut: never in the middle of a UTF-8 sequence
    size_t keep = n;
    while (keep > 0 && ((unsigned char)out[keep - 1] & 0xC0) == 0x80) keep--;
    if (keep > 0 && (unsigned char)out[keep - 1] >= 0xC0) n = keep - 1;
  }
  out[n] = 0;
}

bool launcher_nav_cursor_on_item(void) {
  ImGuiContext& g = *GImGui;
  return g.NavCursorVisible && g.NavId != 0 && g.NavId == g.LastItemData.ID && g.NavWindow &&
         !(g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs) &&
         (g.IO.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad)) != 0;
}

void launcher_show_nav_cursor(void) { ImGui::SetNavCursorVisible(true); }

bool ui_begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
  // An open combo has begun its popup by the time it returns, so the frame's
  // rectangle is taken before (the launcher's combos have hidden labels).
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 q(p.x + ImGui::CalcItemWidth(), p.y + ImGui::GetFrameHeight());
  ui_log_item(label, p, q);
  return ImGui::BeginCombo(label, preview, flags);
}

namespace {

void log_last_item(const char* text) { ui_log_item(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

}  // namespace

void ui_text(const char* text) {
  ImGui::TextUnformatted(text ? text : "");
  log_last_item(text);
}

void ui_text_colored(const LauncherColor& color, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(color));
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopStyleColor();
  log_last_item(text);
}
