/*
 * Logs the labelled items of ImGui frames as text, writing a block when they differ from the last
 * one written. The item-add hook collects rectangles, the item-info hook names them afterwards,
 * and a changed frame count in either flushes the frame before. The state is static, one log for
 * the process; the finish call is needed to write the last frame.
 */
#include "tests/support/imgui_item_log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Item {
  ImGuiID id;
  std::string label;
  float x0, y0, x1, y1;
  bool disabled;
  bool named;
};

FILE* s_log = nullptr;
bool s_opened = false;
int s_frame = -1;
std::vector<Item> s_items, s_written;

FILE* log_file() {
  if (!s_opened) {
    // Set before the attempt, so a missing variable or failed open is not tried again, and nothing
    // reopens the file after finish.
    s_opened = true;
    if (const char* path = std::getenv("DUV_ITEM_LOG")) s_log = std::fopen(path, "w");
  }
  return s_log;
}

bool same(const std::vector<Item>& a, const std::vector<Item>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].label != b[i].label || a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 ||
        a[i].y1 != b[i].y1 || a[i].disabled != b[i].disabled)
      return false;
  return true;
}

void flush_frame() {
  std::vector<Item> named;
  for (const Item& it : s_items)
    if (it.named) named.push_back(it);
  s_items.clear();
  // s_written is left alone here, so an empty frame between two equal ones causes no second block.
  if (!s_log || named.empty() || same(named, s_written)) return;
  std::fprintf(s_log, "frame %d\n", s_frame);
  for (const Item& it : named)
    std::fprintf(s_log, "item\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%d\n", it.label.c_str(), it.x0, it.y0, it.x1, it.y1,
                 it.disabled ? 1 : 0);
  std::fflush(s_log);
  s_written = named;
}

void at_frame(ImGuiContext* ctx) {
  if (ctx->FrameCount != s_frame) {
    flush_frame();
    s_frame = ctx->FrameCount;
  }
}

}  // namespace

void imgui_item_log_finish() {
  flush_frame();
  if (s_log) std::fclose(s_log);
  s_log = nullptr;
}

int imgui_item_log_frame() { return s_frame; }

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) {
  at_frame(ctx);
  if (!log_file()) return;
  bool disabled = data ? (data->ItemFlags & ImGuiItemFlags_Disabled) != 0 : false;
  s_items.push_back(Item{id, "", bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y, disabled, false});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  if (!log_file()) return;
  at_frame(ctx);
  // One id can be added more than once in a frame; searching from the end names the newest entry
  // still unnamed.
  for (size_t i = s_items.size(); i-- > 0;)
    if (s_items[i].id == id && !s_items[i].named) {
      s_items[i].label = label ? label : "";
      s_items[i].named = true;
      return;
    }
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
