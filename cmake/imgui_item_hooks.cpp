// Dear ImGui is built with its item hooks on, so that a test harness can log
// every widget's label and rectangle. These weak definitions are what the
// product links; a harness that wants the log defines the same four functions.
// Either hands the items to the item watch.
#include "imgui_item_hooks.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {

ImGuiItemWatchFn s_watch = nullptr;
void* s_watch_user = nullptr;
// The item last added: its label comes in the info hook right after.
ImGuiID s_added_id = 0;
bool s_added_disabled = false;

}  // namespace

void imgui_item_watch(ImGuiItemWatchFn fn, void* user) {
  s_watch = fn;
  s_watch_user = user;
}

void imgui_item_watch_add(ImGuiID id, const ImGuiLastItemData* data) {
  if (!s_watch) return;
  s_added_id = id;
  s_added_disabled = data && (data->ItemFlags & ImGuiItemFlags_Disabled) != 0;
}

void imgui_item_watch_info(ImGuiID id, const char* label) {
  if (!s_watch || !label || !*label) return;
  const bool disabled = id == s_added_id ? s_added_disabled
                                         : GImGui && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  s_watch(label, disabled, s_watch_user);
}

__attribute__((weak)) void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect&,
                                                       const ImGuiLastItemData* data) {
  imgui_item_watch_add(id, data);
}
__attribute__((weak)) void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label,
                                                        ImGuiItemStatusFlags) {
  imgui_item_watch_info(id, label);
}
__attribute__((weak)) void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
__attribute__((weak)) const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
