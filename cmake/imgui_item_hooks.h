// The item watch: every definition of Dear ImGui's item hooks (the library's
// weak no-ops and a test harness's own) hands each item it is told of to
// imgui_item_watch_add and imgui_item_watch_info, and whoever set a watch is
// called with the label of every named item of the frames being built and
// whether it is drawn disabled. The UI script driver waits for an item so.
// Main thread only.
#pragma once
#include <imgui.h>

struct ImGuiLastItemData;

using ImGuiItemWatchFn = void (*)(const char* label, bool disabled, void* user);

// Sets the watch (null to end it).
void imgui_item_watch(ImGuiItemWatchFn fn, void* user);
// From ImGuiTestEngineHook_ItemAdd and ImGuiTestEngineHook_ItemInfo.
void imgui_item_watch_add(ImGuiID id, const ImGuiLastItemData* data);
void imgui_item_watch_info(ImGuiID id, const char* label);
