/*
 * Drives Dear ImGui frames without a window or renderer and records what they draw. While frame
 * runs, Dear ImGui calls the item hooks: the add hook keeps an item's id and rectangle, and the
 * info hook joins them with the label and puts the pair in g_drawn. item, count and click then
 * read that list, which is emptied at the first hook call of a new frame. The list, the ImGui
 * context and g_th are global, so one UiFrames should live at a time.
 */
#include "tests/launcher/ui_frame.h"

#include <imgui_item_hooks.h>

#include "launcher/ui/launcher_imgui.h"

namespace uitest {

std::vector<DrawnItem> g_drawn;

namespace {

struct Pending {
  ImGuiID id;
  ImRect rect;
};
std::vector<Pending> s_pending;
int s_frame = -1;

void at_frame(ImGuiContext* ctx) {
  if (ctx->FrameCount == s_frame) return;
  s_frame = ctx->FrameCount;
  s_pending.clear();
  g_drawn.clear();
}

}  // namespace

UiFrames::UiFrames(float width, float height) : theme_(launcher_theme_by_name("snes")), size_(width, height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = size_;
  io.IniFilename = nullptr;
  io.DeltaTime = 1.0f / 60;
  io.Fonts->AddFontDefault();
  // Claims texture support so that NewFrame accepts a font atlas that was not built or uploaded
  // beforehand.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  ImGui::GetStyle() = launcher_style_from_theme(theme_);
  // Without this flag Dear ImGui does not call the item hooks, and g_drawn stays empty.
  GImGui->TestEngineHookItems = true;
  g_th = &theme_;
}

UiFrames::~UiFrames() {
  ImGui::DestroyContext();
  g_th = nullptr;
  g_drawn.clear();
}

void UiFrames::frame(const std::function<void()>& draw, float width) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(width > 0 ? ImVec2(width + 2 * theme_.space_lg, size_.y) : size_);
  ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
  draw();
  ImGui::End();
  ImGui::Render();
}

const DrawnItem* UiFrames::item(const std::string& label) const {
  for (const DrawnItem& d : g_drawn)
    if (d.label == label) return &d;
  return nullptr;
}

int UiFrames::count(const std::string& label) const {
  int n = 0;
  for (const DrawnItem& d : g_drawn) n += d.label == label;
  return n;
}

bool UiFrames::click(const std::string& label, const std::function<void()>& draw, float width) {
  const DrawnItem* d = nullptr;
  for (int i = 0; i < 3 && !(d = item(label)); i++) frame(draw, width);
  if (!d) return false;
  // Copied out before the next frame, which clears g_drawn and with it what d points to. Move,
  // press and release then get a frame each, so the item is hovered before the button goes down.
  ImVec2 c = d->rect.GetCenter();
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(c.x, c.y);
  frame(draw, width);
  io.AddMouseButtonEvent(0, true);
  frame(draw, width);
  io.AddMouseButtonEvent(0, false);
  frame(draw, width);
  return true;
}

void UiFrames::type(const std::string& text, const std::function<void()>& draw, float width) {
  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  frame(draw, width);
}

}  // namespace uitest

// The item hooks: every named item of the current frame.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) {
  imgui_item_watch_add(id, data);
  uitest::at_frame(ctx);
  uitest::s_pending.push_back({id, bb});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  imgui_item_watch_info(id, label);
  uitest::at_frame(ctx);
  // Searches from the newest, so a repeated id takes its latest rectangle. Items that get no label
  // call wait in s_pending until a new frame clears them.
  for (size_t i = uitest::s_pending.size(); i-- > 0;)
    if (uitest::s_pending[i].id == id) {
      uitest::g_drawn.push_back({label ? label : "", uitest::s_pending[i].rect});
      uitest::s_pending.erase(uitest::s_pending.begin() + (long)i);
      return;
    }
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
