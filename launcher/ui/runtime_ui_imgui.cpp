// The in-game menu as a Dear ImGui window, for games whose host already runs
// an ImGui frame: called between the host's new-frame and render calls. Mouse
// and touch act on the model here (a click steps or runs a row, "-" and "+"
// step ranges, "< Back" leaves a level, "Resume" closes); keyboard and gamepad
// stay with recomp_runtime_ui_handle_input, so ImGui's own navigation is off
// for the window except while a text item is being edited.
//
// Two layouts: compact (desktop, the default) and large-screen (touch), chosen
// by bit 0 of the description's flags. Texts drawn straight onto the draw list
// are reported to ImGui's item hooks, so a test's item log sees them.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/recomp_runtime_ui.h"
#include "launcher/ui/runtime_ui_internal.h"

namespace {

// Holds every size that differs between the two layouts. The defaults are the compact values, and
// layout_for overwrites them for the large one. The theme is held by value, so scaling its metrics
// changes this frame's copy and nothing else.
struct Layout {
  LauncherTheme th;  // the menu's theme; metrics scaled in the large layout
  bool large = false;
  float margin = 24, max_w = 780, max_h = 680, two_columns_from = 640;
  float S = 0;  // the smaller display side
};

// Built afresh for each render call, so a changed display size or flag takes effect on the next
// frame. Compact returns early with the theme's own metrics; large derives everything from the
// smaller display side S, which keeps the sizes the same in portrait and landscape.
Layout layout_for(const RecompRuntimeUi* ui, ImVec2 display) {
  Layout L;
  L.th = launcher_theme_by_name(ui->desc.theme);
  L.large = (ui->desc.flags & RECOMP_RUNTIME_UI_FLAG_LARGE_SCREEN) != 0;
  L.S = std::min(display.x, display.y);
  if (!L.large) return L;
  LauncherTheme& t = L.th;
  // With S = 1200 a row is 102 pixels; S = 1080 gives 91.8, raised to 92, and S = 1600 gives 136,
  // cut to 124.
  const float row = std::clamp(0.085f * L.S, 92.0f, 124.0f);
  // Spacing and corner radii grow by the same factor as the row, so the proportions hold: a theme
  // row of 40 that becomes 100 gives k = 2.5. A theme without a positive row height keeps its
  // other metrics, and the division by zero is avoided.
  const float k = t.row_height > 0 ? row / t.row_height : 1.0f;
  t.row_height = row;
  t.space_sm *= k;
  t.space_md *= k;
  t.space_lg *= k;
  t.radius_sm *= k;
  t.radius_lg *= k;
  L.margin = std::max(0.025f * L.S, 20.0f);
  // The whole display is the limit here, so in draw_menu the margins alone bound the window.
  L.max_w = display.x;
  L.max_h = display.y;
  L.two_columns_from = 900;
  return L;
}

// Scales the colour's own alpha instead of replacing it, so a translucent theme colour stays
// translucent in proportion.
ImVec4 with_alpha(const LauncherColor& c, float k) { return ImVec4(c.r, c.g, c.b, c.a * k); }

// Text on the draw list, reported to the item hooks like a widget.
void draw_text(ImDrawList* dl, ImVec2 pos, const LauncherColor& c, float alpha, const char* text) {
  if (!text || !*text) return;
  dl->AddText(pos, theme_u32(c, alpha), text);
  ImVec2 size = ImGui::CalcTextSize(text);
  ui_log_item(text, pos, ImVec2(pos.x + size.x, pos.y + size.y));
}

// The text goes through "%s" because TextDisabled takes a format string; a percent sign in a
// subtitle or key label would otherwise be read as a conversion.
void disabled_text(const char* text) {
  ImGui::TextDisabled("%s", text);
  ui_log_item(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Hover selects only while the pointer moves, so that a pointer resting over
// the window does not undo keyboard or gamepad navigation every frame.
bool hovered_by_motion() {
  const ImGuiIO& io = ImGui::GetIO();
  return ImGui::IsItemHovered() && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f);
}

// Must run before recomp_runtime_ui_adjust_current, which takes no row argument and acts on
// whatever entry the cursor names.
void focus_entry(RecompRuntimeUi* ui, uint64_t i) {
  ui->cursor = i;
  ui->in_items = 1;
}

// Selects a section while the focus stays where it is.
void select_section(RecompRuntimeUi* ui, uint64_t i) {
  // Entering a section always moves the focus to the rows, so the old focus is saved and put back.
  // The cursor and folder path are still reset, since they belonged to the previous section's
  // page.
  const int32_t focus = ui->in_items;
  recomp_runtime_ui_enter_section(ui, i);
  ui->in_items = focus;
}

// Both columns modes share this list. In the single column a click opens the section's page and
// hovering just moves the highlight; with two columns the page is already visible, so a click or a
// hover both merely select.
void draw_sections(RecompRuntimeUi* ui, const LauncherTheme& t, bool single_column) {
  for (uint64_t i = 0; i < ui->section_count; i++) {
    ImGui::PushID((int)i);
    const bool current = i == ui->section;
    const bool clicked = ImGui::Selectable(ui->sections[i], current, 0, ImVec2(0, t.row_height));
    const bool hovered = hovered_by_motion();
    if (single_column) {
      if (clicked) recomp_runtime_ui_enter_section(ui, i);
      else if (hovered && !current) select_section(ui, i);
    } else if ((clicked || hovered) && !current) {
      select_section(ui, i);  // the right column follows the pointer
    }
    ImGui::PopID();
  }
}

// The value text of an item row; buf holds formatted numbers.
const char* value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap) {
  // An empty text gets a placeholder, so the row still shows that a value belongs there.
  if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
    recomp_runtime_ui_current_text(ui, item, buf, cap);
    return buf[0] ? buf : "(not set)";
  }
  if (item->kind == RECOMP_RUNTIME_UI_ACTION) return "OPEN";
  int32_t v = 0;
  // A missing callback and a callback that reports failure both end here, before v is used.
  if (!recomp_runtime_ui_current_value(ui, item, &v)) return "Unavailable";
  if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) return v ? "On" : "Off";
  // A choice without labels falls through to the plain number below.
  if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
    const char* label = runtime_ui::choice_label(item, v);
    return label ? label : "Unavailable";
  }
  // This one setting is held in hundredths, so 150 is shown as "1.50x".
  if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) std::snprintf(buf, cap, "%.2fx", v / 100.0);
  else std::snprintf(buf, cap, "%d", (int)v);
  return buf;
}

// The input field over the right of a text item's row (rmin..rmax), ending
// right_gap before the row's right edge.
void edit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, ImVec2 rmin, ImVec2 rmax, float right_gap,
               float d, bool large) {
  const float frame_h = ImGui::GetFrameHeight();
  // In the large layout a row 1000 pixels wide gives a field of 420; the limits take over below
  // about 571 pixels (240) and above about 1238 (520).
  const float w = large ? std::clamp(0.42f * (rmax.x - rmin.x), 240.0f, 520.0f) : 200.0f;
  const float h = large ? std::max(0.72f * d, frame_h) : frame_h;
  ImGui::SetCursorScreenPos(ImVec2(rmax.x - right_gap - w, rmin.y + (d - h) * 0.5f));
  // An ImGui frame is as tall as its font plus twice the vertical padding, so the padding is
  // worked back from the wanted height: font 38 and h = 90 give 26. The position above relies on
  // the field really being h tall to sit centred in the row.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (h - ImGui::GetFontSize()) * 0.5f)));
  ImGui::SetNextItemWidth(w);
  // Focus is requested while nothing is active, which is the case on the field's first frame.
  // Asking again once the field or another widget is active would pull the focus back on every
  // frame.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  // The buffer was filled with the current value by recomp_runtime_ui_adjust_current when editing
  // began, and keeps the typed text between frames.
  const bool enter = ImGui::InputText("##edit", ui->text_buffer, sizeof ui->text_buffer,
                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
  // The id and the deactivation state refer to the last submitted item, so both must be read
  // before any other widget is drawn.
  const ImGuiID id = ImGui::GetItemID();
  const bool deactivated = ImGui::IsItemDeactivated();
  ImGui::PopStyleVar();
  const ImGuiID active = ImGui::GetActiveID();
  // Enter is tested first because it also deactivates the field, and the other branch discards the
  // text. Editing ends even when the game refuses the new text.
  if (enter) {
    recomp_runtime_ui_commit_text(ui, item, ui->text_buffer);
    ui->text_editing = 0;
  } else if (deactivated || (active != 0 && active != id)) {
    ui->text_editing = 0;  // Escape, or another widget took over: no commit
  }
}

// The rows of the current page.
void draw_items(RecompRuntimeUi* ui, const LauncherTheme& t, bool large) {
  const uint64_t n = recomp_runtime_ui_page_entry_count(ui);
  const float line_h = ImGui::GetTextLineHeight(), frame_h = ImGui::GetFrameHeight();
  // Each entry is looked up by its index in the page walk, the same numbering the cursor uses, so
  // i can be compared with and stored in ui->cursor directly.
  for (uint64_t i = 0; i < n; i++) {
    char name[256];
    const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
    const bool selected = ui->in_items && ui->cursor == i;
    ImGui::PushID((int)i);
    // A null item means a folder when the name is filled; with an empty name there is no such
    // entry and nothing is drawn.
    if (!item) {
      if (name[0]) {
        char label[272];
        std::snprintf(label, sizeof label, "%s  >", name);
        if (ImGui::Selectable(label, selected, 0, ImVec2(0, t.row_height))) {
          // The focus moves first because entering the folder saves the cursor, and leaving it
          // restores that row.
          focus_entry(ui, i);
          recomp_runtime_ui_enter_folder(ui, i);
          ImGui::PopID();
          return;  // the page changed under the remaining rows
        }
        if (hovered_by_motion()) focus_entry(ui, i);
      }
      ImGui::PopID();
      continue;
    }
    const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
    const bool has_help = item->help && item->help[0];
    // A row with help text is taller by one small space, to make room for the second line.
    const float d = t.row_height + (has_help ? t.space_sm : 0.0f);
    const bool range = item->kind == RECOMP_RUNTIME_UI_RANGE;
    const bool text = item->kind == RECOMP_RUNTIME_UI_TEXT;
    // Taken before the click is handled, so a click that starts editing shows the field from the
    // next frame on.
    const bool editing = text && selected && ui->text_editing;
    const bool buttons = range && enabled;
    const float bw = large ? std::max(0.9f * d, 76.0f) : 38.0f, gap = large ? 12.0f : 6.0f;
    const float bh = large ? std::max(0.72f * d, frame_h) : frame_h;

    if (!enabled) ImGui::BeginDisabled();
    // The row and what lies over it form one group, so the layout moves on below all of it.
    ImGui::BeginGroup();
    // The overlap flag lets the buttons or the text field submitted later over this row receive
    // the pointer; without it the row would claim their clicks. The label is drawn separately, so
    // the id "##setting" is the same for all rows and relies on PushID(i) to be distinct.
    const bool clicked = ImGui::Selectable("##setting", selected, (range || text) ? ImGuiSelectableFlags_AllowOverlap : 0,
                                           ImVec2(0, d));
    const bool hovered = hovered_by_motion();
    const ImVec2 rmin = ImGui::GetItemRectMin(), rmax = ImGui::GetItemRectMax();
    // A disabled row reports neither click nor hover to ImGui, so the pointer cannot select it.
    if (clicked) {
      focus_entry(ui, i);
      // Clicking a range row just selects it, as the direction is chosen with its buttons. Other
      // kinds act as on Accept: a toggle flips, a choice moves on, a text opens for editing and an
      // action runs.
      if (!range) recomp_runtime_ui_adjust_current(ui, +1, 1, 0);
    } else if (hovered) {
      focus_entry(ui, i);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 label_pos(rmin.x + t.space_md, rmin.y + t.space_sm);
    if (enabled) draw_text(dl, label_pos, t.text, 1.0f, item->label);
    else draw_text(dl, label_pos, t.text_dim, 0.65f, item->label);
    if (!editing) {
      char buf[RECOMP_RUNTIME_UI_TEXT_CAP];
      const char* value = value_text(ui, item, buf, sizeof buf);
      // The value is right-aligned and stops short of the two buttons when they are present. With
      // a right edge of 700, space_md 12, space_sm 8, bw 38 and gap 6 it ends at 598 instead of
      // 688.
      const float right = rmax.x - t.space_md - (buttons ? 2 * bw + gap + t.space_sm : 0.0f);
      const float w = ImGui::CalcTextSize(value).x;
      // Worked out again instead of reusing selected, because the click or hover above may have
      // moved the cursor to this row in this frame.
      const bool lit = ui->in_items && ui->cursor == i && enabled;
      draw_text(dl, ImVec2(right - w, rmin.y + t.space_sm), lit ? t.link : t.text_dim, 1.0f, value);
    }
    if (has_help) draw_text(dl, ImVec2(rmin.x + t.space_md, rmin.y + t.space_sm + line_h + 2), t.text_dim, 1.0f, item->help);
    if (editing) edit_text(ui, item, rmin, rmax, t.space_md, d, large);
    if (buttons) {
      const float y = rmin.y + (d - bh) * 0.5f;
      ImGui::SetCursorScreenPos(ImVec2(rmax.x - t.space_md - 2 * bw - gap, y));
      if (ImGui::Button("-", ImVec2(bw, bh))) {
        focus_entry(ui, i);
        // Activate is 0 here, which makes the button equal to a Left press; the step and the
        // limits come from the model.
        recomp_runtime_ui_adjust_current(ui, -1, 0, 0);
      }
      ImGui::SameLine(0, gap);
      if (ImGui::Button("+", ImVec2(bw, bh))) {
        focus_entry(ui, i);
        recomp_runtime_ui_adjust_current(ui, +1, 0, 0);
      }
    }
    ImGui::EndGroup();
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// Called from draw_menu alone, so a status, and with it the time left to answer a confirmation,
// does not run down while the menu is closed.
void count_status(RecompRuntimeUi* ui) {
  const float dt = ImGui::GetIO().DeltaTime;
  if (ui->status_ticks <= 0 || !(dt > 0.0f)) return;
  // Ticks of 1/60 s; the allowance absorbs float rounding, so that 3 s of
  // frames at any rate end a 180-tick status on the frame that completes them.
  const double t = (double)dt * 60.0 + ui->status_frac;
  if (t + 1e-3 >= ui->status_ticks) {
    ui->status_ticks = 0;
    ui->status_frac = 0;
    return;
  }
  // The whole ticks are taken off and the rest is carried over. At 144 frames per second a frame
  // is about 0.417 ticks, so the first two frames take nothing and the third reaches 1.25, taking
  // 1 and keeping 0.25. As t is below status_ticks here, the count stays at 1 or more.
  const int whole = (int)t;
  ui->status_ticks -= whole;
  ui->status_frac = (float)(t - whole);
}

void draw_toast(const RecompRuntimeUi* ui, const LauncherTheme& t) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!(display.x > 0) || !(display.y > 0)) return;
  // The pivot (0.5, 0) puts the middle of the top edge at this point, so the toast stays centred
  // whatever width its text gives it.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, t.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowBgAlpha(ui->opacity * 0.92f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_lg, t.space_md));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme_v4(t.panel));
  ImGui::PushStyleColor(ImGuiCol_Border, with_alpha(t.link, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text));
  // The toast takes no mouse input, navigation or focus, so it can appear over the menu without
  // disturbing a click or a text edit in progress.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##recomp-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ui_text_colored(t.link, ui->toast_title);
    if (ui->toast_body[0]) {
      if (ui->toast_title[0]) ImGui::Separator();
      ui_text(ui->toast_body);
    }
  }
  // End is called whether or not Begin returned true, as ImGui requires; the same holds for the
  // menu window.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// Draws in submission order: backdrop, window, title line, page area, footer. The page area is
// given a negative height so that it leaves exactly the footer's height free below.
void draw_menu(RecompRuntimeUi* ui, const Layout& L, ImVec2 display) {
  const LauncherTheme& t = L.th;
  // Adding 0.5 rounds to nearest, so the initial backdrop of 150/255 comes back as 150 and not
  // 149.
  const int backdrop = (int)(ui->backdrop * 255.0f + 0.5f);
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, std::clamp(backdrop, 0, 255)));

  // The lower bound of 1 matters on tiny displays, where twice the margin exceeds the display: 40
  // - 48 would be negative.
  const ImVec2 size(std::max(1.0f, std::min(display.x - 2 * L.margin, L.max_w)),
                    std::max(1.0f, std::min(display.y - 2 * L.margin, L.max_h)));
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Read before the style pushes below, so the compact layout passes the host's own values through
  // unchanged; the large one widens both to at least 30 pixels for fingers.
  const float bar = L.large ? std::max(1.5f * t.space_lg, 30.0f) : style.ScrollbarSize;
  const float grab = L.large ? std::max(1.5f * t.space_lg, 30.0f) : style.GrabMinSize;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_lg, t.space_lg));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.space_sm, t.space_sm));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, with_alpha(t.bg, 0.98f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, with_alpha(t.panel, 0.96f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, theme_v4(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme_v4(t.text_dim));
  ImGui::PushStyleColor(ImGuiCol_Header, theme_v4(t.frame_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_v4(t.frame_hover));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme_v4(t.panel_raised));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme_v4(t.accent_deep));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_v4(t.accent_deep));
  ImGui::PushStyleColor(ImGuiCol_Button, theme_v4(t.frame));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  // While a text item is edited the window keeps ImGui's navigation; at other times the model
  // alone moves the selection, so one key press does not move two highlights.
  if (!recomp_runtime_ui_wants_text_input(ui)) flags |= ImGuiWindowFlags_NoNav;

  if (ImGui::Begin("##recomp-runtime-ui", nullptr, flags)) {
    bool font_pushed = false;
    if (L.large) {
      // The font targets clamp(0.036 S, 34, 48) pixels, at one to four times its own size.
      const float target = std::clamp(0.036f * L.S, 34.0f, 48.0f);
      const float current = ImGui::GetFontSize();
      if (current > 0) {
        const float scale = std::clamp(target / current, 1.0f, 4.0f);
        // The null font keeps the current face. The size passed is the base size, before ImGui's
        // global scale factors, since ImGui applies those itself.
        ImGui::PushFont(nullptr, style.FontSizeBase * scale);
        font_pushed = true;
      }
    }
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    ui_text_colored(t.link, title);
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      ImGui::SameLine();
      const float w = ImGui::CalcTextSize(ui->desc.subtitle).x;
      const float x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
      // Right-aligns the subtitle, but never moves left of the cursor: with x = 100 and avail =
      // 300 a width of 80 starts at 320, while a width of 400 starts at 100 instead of running
      // over the title.
      ImGui::SetCursorPosX(std::max(x, x + avail - w));
      disabled_text(ui->desc.subtitle);
    }
    ImGui::Separator();

    const float B = std::max(0.82f * t.row_height, ImGui::GetFrameHeight());
    const float footer = L.large ? 2 * t.space_sm + B : ImGui::GetTextLineHeightWithSpacing() + t.space_lg + 2;
    const float window_w = ImGui::GetWindowWidth();
    char page_title[256];
    // A compact window on a display 680 wide is 632 wide and gets one column; from 688 on it
    // reaches 640 and gets two.
    if (window_w >= L.two_columns_from) {
      const float sw = L.large ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : 190.0f;
      ImGui::BeginChild("##sections", ImVec2(sw, -footer), ImGuiChildFlags_Borders);
      draw_sections(ui, t, false);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0, -footer), ImGuiChildFlags_Borders);
      // Handled before the title and rows are drawn, so they already show the parent page in this
      // frame.
      if (ui->folder_path[0] && ImGui::SmallButton("< Back")) recomp_runtime_ui_leave_folder(ui);
      recomp_runtime_ui_page_title(ui, page_title, sizeof page_title);
      ui_text_colored(t.link, page_title);
      ImGui::Separator();
      draw_items(ui, t, L.large);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0, -footer), ImGuiChildFlags_Borders);
      if (ui->in_items) {
        // Each click goes up one level: out of a folder if one is open, otherwise back to the
        // section list.
        if (ImGui::SmallButton("< Back") && !recomp_runtime_ui_leave_folder(ui)) recomp_runtime_ui_leave_section(ui);
        recomp_runtime_ui_page_title(ui, page_title, sizeof page_title);
        ui_text(page_title);
        ImGui::Separator();
        // Checked again because the button above may just have returned the focus to the sections.
        if (ui->in_items) draw_items(ui, t, L.large);
      } else {
        draw_sections(ui, t, true);
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (L.large) {
      disabled_text("Tap a section or setting");
    } else {
      // The labels name the game's keys; without them the keyboard's are named,
      // so the hint never reads "Select  Select".
      char hint[192];
      std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                    ui->desc.accept_label ? ui->desc.accept_label : "Enter",
                    ui->desc.back_label ? ui->desc.back_label : "Esc");
      disabled_text(hint);
    }
    if (ui->status_ticks != 0) {
      ImGui::SameLine();
      ui_text_colored(t.link, ui->status);
    }
    // Runs after the status is drawn, so a status is visible on the frame in which its time runs
    // out.
    count_status(ui);
    float resume_w = 2 * t.space_lg + ImGui::CalcTextSize("Resume").x;
    if (L.large) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine();
    const float x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(std::max(x, x + avail - resume_w));
    if (ImGui::Button("Resume", ImVec2(resume_w, L.large ? B : 0.0f))) recomp_runtime_ui_close(ui);
    // Popped inside the window and under the flag, because the push is skipped in the compact
    // layout.
    if (font_pushed) ImGui::PopFont();
  }
  ImGui::End();
  // The counts must match the pushes above, 11 colours and 7 variables; a push added there needs
  // the number here raised too, or the style leaks into the host's windows.
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
}

}  // namespace

// Does nothing without a menu or an ImGui context. The toast is independent of the menu and is
// drawn after it, also while the menu is closed.
extern "C" void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const Layout L = layout_for(ui, display);
  const bool toast = recomp_runtime_ui_toast_visible(ui) != 0;
  if (ui->open) {
    if (!(display.x > 0) || !(display.y > 0)) return;
    draw_menu(ui, L, display);
  }
  if (toast) draw_toast(ui, L.th);
}
