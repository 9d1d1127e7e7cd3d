// The item log of Dear ImGui's item hooks, for programs under test (the
// launcher harness, the fixture title): with DUV_ITEM_LOG=PATH set, for every
// frame whose named items differ from the frame before, a line "frame N" and
// one line per item "item<TAB>label<TAB>x0<TAB>y0<TAB>x1<TAB>y1<TAB>disabled".
// Linking this file replaces the library's no-op hooks; the log opens on the
// first item.
#pragma once

// Writes the last frame's items and closes the log.
void imgui_item_log_finish();
// ImGui's frame count at the last item (-1 before any).
int imgui_item_log_frame();
