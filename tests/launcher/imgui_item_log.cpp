// Strong definitions of Dear ImGui's item hooks writing the item log.
#include "tests/launcher/imgui_item_log.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_item_hooks.h>


namespace imgui_item_log {
namespace {

struct Pending {
  ImGuiID id;
  Item item;
  bool named;
};

FILE* s_log = nullptr;
bool s_collect = false;
int s_frame = -1;
std::vector<Pending> s_items;
Frame s_written, s_last;

bool same(const Frame& a, const Frame& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].label != b[i].label || a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 ||
        a[i].y1 != b[i].y1 || a[i].disabled != b[i].disabled)
      return false;
  return true;
}

bool enabled() { return s_log || s_collect; }

void at_frame(ImGuiContext* ctx) {
  if (ctx->FrameCount != s_frame) {
    end_frame();
    s_frame = ctx->FrameCount;
  }
}

}  // namespace

void write_to(FILE* f) { s_log = f; }
void collect() { s_collect = true; }
int frame_number() { return s_frame; }
const Frame& last_frame() { return s_last; }

void end_frame() {
  Frame named;
  for (const Pending& p : s_items)
    if (p.named) named.push_back(p.item);
  s_items.clear();
  if (named.empty()) return;
  if (s_collect) s_last = named;
  if (!s_log || same(named, s_written)) return;
  std::fprintf(s_log, "frame %d\n", s_frame);
  for (const Item& it : named) {
    // A line break inside a label (two-line list rows) is written as "\\n".
    std::string label;
    for (char c : it.label) label += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::fprintf(s_log, "item\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%d\n", label.c_str(), it.x0, it.y0, it.x1, it.y1,
                 it.disabled ? 1 : 0);
  }
  std::fflush(s_log);
  s_written = named;
}

}  // namespace imgui_item_log

using imgui_item_log::Item;

// The product's item watch sees every item as it would with the weak hooks.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) {
  imgui_item_watch_add(id, data);
  imgui_item_log::at_frame(ctx);
  if (!imgui_item_log::enabled()) return;
  bool disabled = data ? (data->ItemFlags & ImGuiItemFlags_Disabled) != 0 : false;
  imgui_item_log::s_items.push_back({id, Item{"", bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y, disabled}, false});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  imgui_item_watch_info(id, label);
  if (!imgui_item_log::enabled()) return;
  imgui_item_log::at_frame(ctx);
  auto& items = imgui_item_log::s_items;
  for (size_t i = items.size(); i-- > 0;)
    // A widget built on another one (a menu item on a selectable) names the
    // inner item after it reported itself without a label.
    if (items[i].id == id && (!items[i].named || (items[i].item.label.empty() && label && *label))) {
      items[i].item.label = label ? label : "";
      items[i].item.checked = (flags & ImGuiItemStatusFlags_Checked) != 0;
      items[i].named = true;
      return;
    }
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
