// Small drawing routines the panels share: the disc verdict block, the
// check/cross state mark, the key/value checklist row, the tracked section
// title and the left-eliding text fitter. They keep no state.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kDash = "\xE2\x80\x94";
constexpr const char* kEllipsis = "\xE2\x80\xA6";
const LauncherColor kVerdictRed = {0.945f, 0.322f, 0.322f, 1.0f};

// The size checks also protect the aspect ratio division in draw_verdict_block.
bool loaded(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

// True for bytes of the form 10xxxxxx, which continue a UTF-8 character and never start one.
bool utf8_continuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

}  // namespace

// Draws in fractions of the line height so the mark scales with the font. At a height of 20 the
// check runs from x + 3.2 down to x + 8 and up to x + 16.8, reaching 5.2 above and below the
// centre.
void state_mark(bool ok, const LauncherTheme& t) {
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float cy = p.y + 0.5f * h;
  ImU32 col = theme_u32(ok ? t.good : t.warn);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, cy), ImVec2(p.x + 0.40f * h, cy + 0.26f * h),
                     ImVec2(p.x + 0.84f * h, cy - 0.26f * h)};
    dl->AddPolyline(pts, 3, col, ImDrawFlags_None, 2.0f);
  } else {
    dl->AddLine(ImVec2(p.x + 0.22f * h, cy - 0.24f * h), ImVec2(p.x + 0.78f * h, cy + 0.24f * h), col, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.78f * h, cy - 0.24f * h), ImVec2(p.x + 0.22f * h, cy + 0.24f * h), col, 2.0f);
  }
  // Draw list calls take no room in the layout, so this reserves the square the mark was drawn in.
  ImGui::Dummy(ImVec2(h, h));
  ui_log_item(ok ? "##mark_ok" : "##mark_cross", p, ImVec2(p.x + h, p.y + h));
}

// Call it between BeginTable and EndTable of a three-column table. The key is translated here but
// the value is shown as passed, so callers translate it themselves. Without show_mark the third
// cell stays empty and ok is ignored.
void kv_row(const char* key, const char* value, const LauncherTheme& t, bool show_mark, bool ok) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ui_text_colored(t.text_dim, T(key));
  ImGui::TableNextColumn();
  ui_text(lm::or_empty(value));
  ImGui::TableNextColumn();
  if (show_mark) state_mark(ok, t);
}

void eyebrow_tracked(const char* text) {
  const char* s = lm::or_empty(text);
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  // Falls back to the normal text colour while no theme is set.
  ImU32 col = g_th ? theme_u32(g_th->link) : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), col, 1.5f);
  float x = p.x + 10;
  for (const char* c = s; *c; c++) {
    char glyph[2] = {*c, 0};
    dl->AddText(ImVec2(x, p.y), col, glyph);
    // Adds 2.2 pixels after each glyph, as ImGui's text call has no letter spacing; this is why
    // the title is drawn piece by piece.
    x += ImGui::CalcTextSize(glyph).x + 2.2f;
  }
  ImGui::Dummy(ImVec2(x - p.x, h));
  ui_log_item(s, p, ImVec2(x, p.y + h));
}

// Keeps the end of the text. If nine equal-width characters fit, C:/games/disc.cue becomes an
// ellipsis followed by disc.cue. A null or zero-sized buffer is returned untouched.
char* elide_left(const char* text, float max_width, char* out, size_t out_size) {
  if (!out || out_size == 0) return out;
  const char* s = lm::or_empty(text);
  if (ImGui::CalcTextSize(s).x <= max_width) {
    lm::copy(out, out_size, s);
    return out;
  }
  size_t n = std::strlen(s);
  char scratch[320];
  // Drops one more leading byte per turn, so the first candidate that fits keeps the longest tail.
  // For a 400-byte text the scratch limit rules out starts before byte 84, where 316 bytes plus
  // the 3-byte ellipsis and the terminator just fill 320.
  for (size_t i = 1; n >= 2 && i < n; i++) {
    // Start at whole characters only, and only once the rest fits the scratch
    // buffer whole: a cut candidate would not end with the text's tail.
    if (utf8_continuation(s[i]) || n - i + std::strlen(kEllipsis) >= sizeof scratch) continue;
    std::snprintf(scratch, sizeof scratch, "%s%s", kEllipsis, s + i);
    if (ImGui::CalcTextSize(scratch).x <= max_width) {
      lm::copy(out, out_size, scratch);
      return out;
    }
  }
  // Reached when no shortened text fits; the ellipsis is written even if it is itself wider than
  // max_width.
  lm::copy(out, out_size, kEllipsis);
  return out;
}

// The model must not be null, as it is read without a check.
void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float width) {
  const char* headline;
  LauncherColor color;
  const LauncherTexture* icon;
  bool has_game = m->has_game;
  int verdict = m->disc_verdict;
  // Tested before the verdict, so a value left in disc_verdict has no effect while no game is
  // chosen.
  if (!has_game) {
    headline = "No disc selected", color = t.text_dim, icon = &g_verdict_none;
  } else if (verdict == LAUNCHER_DISC_VERIFIED) {
    headline = "Disc verified", color = t.good, icon = &g_verdict_ok;
  } else if (verdict == LAUNCHER_DISC_WARNINGS) {
    headline = "Disc verified (warnings)", color = t.warn, icon = &g_verdict_warn;
  } else if (verdict == LAUNCHER_DISC_FAILED) {
    headline = "Disc verification failed", color = kVerdictRed, icon = &g_verdict_bad;
  } else {
    headline = "Disc not recognized", color = t.warn, icon = &g_verdict_none;
  }
  // Translated before measuring, because the centring below depends on the width of the text
  // shown.
  headline = T(headline);
  float line = ImGui::GetTextLineHeight();
  float ih = line * 1.35f;
  // Keeps the icon's proportions: at a line height of 20 a 64 by 32 icon becomes 54 by 27. Without
  // a texture a square is assumed.
  float iw = loaded(*icon) ? ih * ((float)icon->width / (float)icon->height) : ih;
  // The 6 is the gap passed to SameLine below, and the two must agree. For a width of 300, text of
  // 120 and an icon of 27 the shift is 73.5. Content wider than the block starts at the left edge
  // instead of moving out of it.
  float shift = (width - (ImGui::CalcTextSize(headline).x + iw + 6)) / 2;
  if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
  if (loaded(*icon)) ImGui::Image(ImTextureRef((ImTextureID)(intptr_t)icon->id), ImVec2(iw, ih));
  else if (has_game) state_mark(verdict == LAUNCHER_DISC_VERIFIED, t);
  else ImGui::Dummy(ImVec2(iw, ih));
  ImGui::SameLine(0, 6);
  ui_text_colored(color, headline);
  ImGui::Dummy(ImVec2(0, 8));

  int discs = launcher_model_disc_count(m);
  // With a single disc there is nothing to choose, so the combo is left out.
  if (discs > 1) {
    ui_text_colored(t.text_dim, T("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    int sel = launcher_model_disc_selected(m);
    // A negative selection means no disc is chosen, and no label is asked for.
    const char* preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
    ImGui::SetNextItemWidth(width);
    if (ui_begin_combo("##disc_selection", lm::or_empty(preview))) {
      for (int i = 0; i < discs; i++) {
        ImGui::PushID(i);
        bool selected = i == sel;
        if (ImGui::Selectable(lm::or_empty(launcher_model_disc_label(m, i)), selected)) launcher_model_select_disc(m, i);
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10));
  }

  bool tracks = m->netplay_enabled && has_game;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0))) {
    float k = ImGui::CalcTextSize(T("ISO header")).x + 18;
    // Sized from the translated "ISO header" plus 18, but at least 96: a text of 70 gives 96, one
    // of 90 gives 108.
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k > 96 ? k : 96);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    if (!has_game) {
      // Dashes without marks keep the checklist's shape before a disc is chosen, since nothing has
      // passed or failed yet.
      for (const char* key : {"Serial", "Region", "ISO header", "SBI File"}) kv_row(key, kDash, t, false, false);
    } else {
      kv_row("Serial", m->disc_serial[0] ? m->disc_serial : kDash, t, true, m->disc_serial[0] != 0);
      kv_row("Region", m->disc_region[0] ? m->disc_region : kDash, t, true, m->disc_region[0] != 0);
      kv_row("ISO header", T(m->disc_header_ok ? "OK" : "Mismatch"), t, true, m->disc_header_ok);
      // State 2 gives OK with a check and 1 gives Missing with a cross; other values read N/A, and
      // 0 also hides the mark.
      const char* sbi = m->sbi_state == 2 ? "OK" : (m->sbi_state == 1 ? "Missing" : "N/A");
      kv_row("SBI File", T(sbi), t, m->sbi_state != 0, m->sbi_state == 2);
      if (tracks) {
        char count[16];
        std::snprintf(count, sizeof count, "%d", m->disc_track_count);
        if (m->disc_track_count > 0) kv_row("Tracks", count, t, true, m->disc_tracks_ok != 0);
        else if (m->disc_note[0]) kv_row("Tracks", kDash, t, true, m->disc_tracks_ok != 0);
      }
    }
    ImGui::EndTable();
  }
  if (tracks && m->disc_note[0] && !m->disc_tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4));
    // The wrap position is measured in window coordinates, so the cursor is added to make the note
    // as wide as the table.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.warn));
    // Passed as an argument, not as the format, so percent signs in the note print as they are.
    ImGui::TextWrapped("%s", m->disc_note);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
  }
}
