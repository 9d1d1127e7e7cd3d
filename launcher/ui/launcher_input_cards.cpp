// The card bodies behind the dashboard's controller, save and Transfer Pak
// panels and the controller configuration view: the input sources offered for
// a player, the pak-kind choice, the Transfer Pak card, the save row (game
// password and battery save) and the memory-card slot.
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"

namespace {

// Draws the dashboard's input and save cards from the model and passes what the user presses back
// through the launcher_model_ and launcher_binds_ calls, so a change shows once the model holds
// it. The source list is built in two steps: launcher_source_entries merges remembered, saved and
// connected controllers into one table without duplicate GUIDs, and draw_source_selectables turns
// that table into rows. The pak, save and memory-card parts place their items by cursor position
// and leave file choices to picker callbacks, which ignore a null path. Little is kept between
// frames: scratch tables for the source list, and the password edit's flag and buffer.
const char* T(const char* s) { return launcher_i18n_text(s); }

// A missing profile or a profile without a tag matches nothing, so callers need no null checks of
// their own.
bool tag_is(const LauncherModel* m, const char* tag) {
  return m->profile && m->profile->tag && std::strcmp(m->profile->tag, tag) == 0;
}

// A view over an array the caller owns, which must have room for LAUNCHER_SOURCE_ENTRIES rows. The
// first count rows are filled, and no two of them share a GUID.
struct EntryTable {
  LauncherSourceEntry* rows;
  int count = 0;
  bool listed(const char* guid) const {
    for (int i = 0; i < count; i++)
      if (std::strcmp(rows[i].guid, guid) == 0) return true;
    return false;
  }
  // The first entry for a GUID wins and later ones are dropped, so the order of the add calls
  // decides which label and id a controller gets. A full table or an empty GUID is ignored without
  // a sign. An empty label or the generic "Gamepad" is listed as "Controller".
  void add(const char* guid, const char* label, int32_t id, bool connected) {
    if (count >= LAUNCHER_SOURCE_ENTRIES || lm::empty(guid) || listed(guid)) return;
    LauncherSourceEntry& e = rows[count++];
    lm::copy(e.guid, guid);
    lm::copy(e.label, (lm::empty(label) || std::strcmp(label, "Gamepad") == 0) ? "Controller" : label);
    e.instance_id = id;
    e.connected = connected;
  }
};

// Returns a pointer into g_pads, or null when no connected pad has the GUID. With two pads of the
// same GUID the first one is returned.
const LauncherPadInfo* connected_pad(const char* guid) {
  if (lm::empty(guid)) return nullptr;
  for (int i = 0; i < g_pad_count; i++)
    if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  return nullptr;
}

// Lists the connected pads one by one instead of by GUID, so two pads of the same model stay
// separate choices.
void nes_sources(LauncherModel* m, int p) {
  int source = m->settings.source[p];
  if (g_pad_count == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(T("(no gamepad connected)"), false);
    ImGui::EndDisabled();
    return;
  }
  for (int i = 0; i < g_pad_count; i++) {
    const LauncherPadInfo& pad = g_pads[i];
    int32_t slot = m->settings.pad_slot[p];
    // A non-zero pad_slot holds the instance id plus one, so slot 4 means instance 3 and 0 means
    // no slot is stored. The GUID decides only when there is no slot, and an empty GUID on either
    // side never matches.
    bool same = slot != 0 ? slot == (int32_t)pad.instance_id + 1
                          : (m->settings.guid[p][0] && pad.guid[0] && std::strcmp(m->settings.guid[p], pad.guid) == 0);
    // Pads can share a name, and the name is the widget's label, so the index keeps their ids
    // apart.
    ImGui::PushID(i);
    if (ImGui::Selectable(pad.name, source == 2 && same))
      launcher_model_set_source(m, p, 2, (int)pad.instance_id, pad.name, pad.guid);
    ImGui::PopID();
  }
}

// The full path's file name: the text after the last '/' or '\\'.
const char* file_name(const char* path) { return lm::file_part(path); }

// Scales by the smaller of the two ratios, so the picture keeps its shape and stays inside the
// box: 100 x 200 in a box of 88 x 112 gives 0.56 and is drawn 56 x 112. Without a usable texture
// an empty item of the full box size holds the place, which also avoids dividing by zero.
void fit_image(const LauncherTexture& tex, float w, float h) {
  if (!tex.id || tex.width <= 0 || tex.height <= 0) {
    ImGui::Dummy(ImVec2(w, h));
    return;
  }
  float s = std::min(w / (float)tex.width, h / (float)tex.height);
  ImGui::Image(ImTextureRef((ImTextureID)(intptr_t)tex.id), ImVec2(tex.width * s, tex.height * s));
}

// Tests by opening for reading, so a file that is there but cannot be read counts as absent.
bool file_exists(const char* path) {
  if (lm::empty(path)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

}  // namespace

// Fills out with the controllers to offer player p and returns how many there are; out must hold
// LAUNCHER_SOURCE_ENTRIES rows. Remembered entries come first, then the player's saved controller,
// then the connected pads, and the table drops repeats. A remembered controller that is also
// connected therefore keeps its remembered label. A bad player index or a null pointer gives 0.
int launcher_source_entries(const LauncherModel* m, int p, const LauncherSourceEntry* remembered, int remembered_count,
                            LauncherSourceEntry* out) {
  if (!m || !out || p < 0 || p >= RECOMP_LAUNCHER_MAX_PLAYERS) return 0;
  EntryTable table{out};
  for (int i = 0; remembered && i < remembered_count; i++)
    table.add(remembered[i].guid, remembered[i].label, remembered[i].instance_id, remembered[i].connected);
  // Keeps the player's chosen controller in the list while it is unplugged, even when the
  // remembered list lacks it; it then gets id 0 and is marked as not connected.
  if (tag_is(m, "zor") && m->settings.source[p] == 2 && m->settings.guid[p][0]) {
    const LauncherPadInfo* pad = connected_pad(m->settings.guid[p]);
    table.add(m->settings.guid[p], m->pad_names[p], pad ? (int32_t)pad->instance_id : 0, pad != nullptr);
  }
  for (int i = 0; i < g_pad_count && i < LAUNCHER_MAX_PADS; i++)
    table.add(g_pads[i].guid, g_pads[i].name, (int32_t)g_pads[i].instance_id, true);
  return table.count;
}

// Draws rows for use inside an open combo or list. A press goes straight to the model, while the
// highlight comes from the settings read at the top of the function.
void draw_source_selectables(LauncherModel* m, int p) {
  if (!m || p < 0 || p >= RECOMP_LAUNCHER_MAX_PLAYERS) return;
  int source = m->settings.source[p];
  bool zor = tag_is(m, "zor");
  if (ImGui::Selectable(T("None"), source == 0)) {
    launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    if (zor) launcher_binds_refresh(m);
  }
  // Both rows stand for source 1 and differ only in the mouse setting, so the highlight needs both
  // values. When they are offered, the plain Keyboard row of the next branch is not drawn.
  if (p == 0 && m->mouse_source_offered) {
    bool mouse = m->settings.mouse_source != 0;
    if (ImGui::Selectable(T("Keyboard + Mouse"), source == 1 && mouse)) launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(T("Keyboard"), source == 1 && !mouse)) launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(T("Keyboard"), source == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    if (zor) launcher_binds_refresh(m);
  }
  // These rows are matched by pad slot and not by GUID, so the merged table below is not used for
  // this tag.
  if (tag_is(m, "nes")) {
    nes_sources(m, p);
    return;
  }

  // The remembered controllers; 32 entries are too many for the stack of every frame.
  static LauncherSourceEntry s_known[LAUNCHER_SOURCE_ENTRIES], s_rows[LAUNCHER_SOURCE_ENTRIES];
  int known = 0;
  if (zor) {
    int n = launcher_binds_zor_known_count();
    for (int i = 0; i < n && known < LAUNCHER_SOURCE_ENTRIES; i++) {
      // The entry is read straight into the next free row, and known moves on only at the end of
      // the loop body. A failed read leaves the row to be overwritten by the next one.
      LauncherSourceEntry& e = s_known[known];
      if (!launcher_binds_zor_known_at(i, e.guid, sizeof e.guid, e.label, sizeof e.label)) continue;
      const LauncherPadInfo* pad = connected_pad(e.guid);
      // A connected pad's own name replaces the remembered label, unless the user gave the
      // controller a name or the pad reports only the generic "Gamepad".
      if (pad && !launcher_binds_zor_name_is_custom(e.guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
        lm::copy(e.label, pad->name);
      e.instance_id = pad ? (int32_t)pad->instance_id : 0;
      e.connected = pad != nullptr;
      known++;
    }
  }
  // The input and output tables must be separate arrays, since rows are written to one while the
  // other is still being read.
  int count = launcher_source_entries(m, p, s_known, known, s_rows);
  int visible = launcher_model_visible_player_count(m);
  for (int i = 0; i < count; i++) {
    const LauncherSourceEntry& e = s_rows[i];
    // A controller belongs to one player at a time. Only visible players are checked, so a choice
    // left in a hidden player's settings does not block the row.
    bool taken = false;
    for (int o = 0; o < visible && o < RECOMP_LAUNCHER_MAX_PLAYERS; o++)
      if (o != p && m->settings.source[o] == 2 && std::strcmp(m->settings.guid[o], e.guid) == 0) taken = true;
    char text[96];
    if (e.connected) std::snprintf(text, sizeof text, "%s", e.label);
    else std::snprintf(text, sizeof text, "%s %s", e.label, T("(disconnected)"));
    bool selected = source == 2 && std::strcmp(m->settings.guid[p], e.guid) == 0;
    ImGui::PushID(i);
    if (taken) ImGui::BeginDisabled();
    if (ImGui::Selectable(text, selected) && !taken) {
      // The source is set before the profile and refresh calls, because those receive just the
      // model and a player number and have to find the chosen controller there.
      launcher_model_set_source(m, p, 2, e.instance_id, e.label, e.guid);
      if (zor) {
        launcher_binds_apply_zor_pad_profile(m, p);
        launcher_binds_refresh(m);
      } else if (tag_is(m, "snes")) {
        launcher_binds_apply_snes_pad_profile(m, p + 1);
        launcher_binds_refresh(m);
      } else if (tag_is(m, "n64")) {
        launcher_binds_refresh(m);
      }
    }
    if (taken) ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (count == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(T("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

// The model offers a toggle and no setter, so each row acts only when it differs from the present
// state; pressing the row already selected must not flip it.
void pak_kind_picker(LauncherModel* m, int port, float width) {
  if (!m) return;
  ImGui::PushID("pak");
  ImGui::PushID(port);
  bool on = launcher_model_tpak_enabled(m, port);
  ImGui::SetNextItemWidth(width);
  if (ui_begin_combo("##pakkind", on ? T("Transfer Pak") : T("None"))) {
    if (ImGui::Selectable(T("None"), !on) && on) launcher_model_toggle_tpak(m, port);
    if (ImGui::Selectable(T("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
}

// Lays the card out from its starting cursor position: the pak picture on the left, the cartridge
// lines and buttons in a column 100 pixels further right, and the battery save below at y0 + 122,
// which clears the 112-pixel picture by 10.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& t, int port) {
  if (!m || port < 0 || port >= LAUNCHER_PAK_PORTS) return;
  float W = std::min(420.0f, ImGui::GetContentRegionAvail().x);
  ImVec2 start = ImGui::GetCursorPos();
  float x0 = start.x, y0 = start.y;
  // The right column is what remains beside the picture, but at least 80: a card 420 wide gives
  // buttons of 320.
  float B = std::max(80.0f, W - 100);
  float line = ImGui::GetTextLineHeight();
  const char* rom = m->settings.tpak_rom_path[port];
  bool has_rom = rom[0] != 0;
  const RecompLauncherCTpakInfo& info = m->tpak_info[port];
  bool valid = m->tpak_info_valid[port];

  fit_image(g_tpak, 88, 112);
  float x1 = x0 + 100;
  ImGui::SetCursorPos(ImVec2(x1, y0));
  // Limits the cartridge kind to 1 to 4, which keeps the index inside g_cart; picture 0 serves an
  // empty slot, unreadable details and any other kind.
  int k = (has_rom && valid && info.cart_kind >= 1 && info.cart_kind <= 4) ? info.cart_kind : 0;
  fit_image(g_cart[k], 28, 28);

  char shown[512];
  // Falls back from the cartridge's own title to the file name, so a cartridge without readable
  // details can still be told apart.
  const char* first = !has_rom ? T("Empty") : (valid && info.cart_title[0] ? info.cart_title : file_name(rom));
  ImGui::SetCursorPos(ImVec2(x1 + 32, y0 + 2));
  ui_text_colored(has_rom ? t.text : t.text_dim, elide_left(first, B - 32, shown, sizeof shown));
  char second[96];
  if (!has_rom) std::snprintf(second, sizeof second, "%s", T("No cartridge"));
  else if (!valid || !info.save_desc[0]) std::snprintf(second, sizeof second, "%s", T("No save data"));
  else if (info.save_id[0]) std::snprintf(second, sizeof second, "%s  \xC2\xB7  ID %s", info.save_desc, info.save_id);
  else std::snprintf(second, sizeof second, "%s", info.save_desc);
  ImGui::SetCursorPos(ImVec2(x1 + 32, y0 + 2 + line + 4));
  ui_text_colored(t.text_dim, elide_left(second, B - 32, shown, sizeof shown));

  ImGui::SetCursorPos(ImVec2(x1, y0 + 48));
  if (ImGui::Button(has_rom ? T("Change cartridge...") : T("Insert cartridge..."), ImVec2(B, 28)))
    ui_pick_file(m, T("Select Game Boy cartridge"), {"*.gb", "*.gbc"}, T("Game Boy cartridge (.gb .gbc)"),
                 [m, port](const char* path) {
                   if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
  if (!has_rom) {
    ImGui::SetCursorPos(ImVec2(x0, y0 + 122));
    // Moving the cursor alone does not enlarge an ImGui window; the empty item makes the card's
    // automatic height reach this point.
    ImGui::Dummy(ImVec2(0, 0));
    return;
  }
  ImGui::SetCursorPos(ImVec2(x1, y0 + 80));
  if (ImGui::Button(T("Remove"), ImVec2(B, 26))) {
    launcher_model_clear_tpak(m, port);
    // The pak stays inserted, now without a cartridge.
    if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
  }
  ImGui::SetCursorPos(ImVec2(x0, y0 + 122));
  ui_text_colored(t.text_dim, T("Battery save"));
  // An empty save path stands for the default, which is why "Use default" below stores an empty
  // string.
  const char* save = m->settings.tpak_save_path[port];
  ui_text(elide_left(save[0] ? file_name(save) : T("Default (runtime chooses)"), W, shown, sizeof shown));
  float bw = (W - t.space_sm) / 2;
  if (ImGui::Button(T("Browse save..."), ImVec2(bw, 26)))
    ui_pick_file(m, T("Select battery save"), {"*.srm"}, T("Game Boy battery save (.srm)"),
                 [m, port](const char* path) {
                   if (path) launcher_model_set_tpak_save(m, port, path);
                 });
  ImGui::SameLine(0, t.space_sm);
  if (ImGui::Button(T("Use default"), ImVec2(bw, 26))) launcher_model_set_tpak_save(m, port, "");
}

// Wraps the card body in two child windows that grow with their content. The clear background
// colour is popped as soon as the outer one has begun, so the bordered inner one gets the theme's
// own.
void draw_pak_card(LauncherModel* m, const LauncherTheme& t, int port, float width) {
  if (!m) return;
  char id[16];
  std::snprintf(id, sizeof id, "pk%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  std::snprintf(id, sizeof id, "pak%d", port);
  ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  ImGui::PushID(port);
  char title[96];
  std::snprintf(title, sizeof title, "%s %d - %s", T("PLAYER"), port + 1,
                launcher_model_tpak_enabled(m, port) ? T("Transfer Pak") : T("None"));
  // Raises ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside a to z and
  // stay intact.
  for (char* c = title; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
  eyebrow_tracked(title);
  pak_body_transfer(m, t, port);
  ImGui::PopID();
  ImGui::EndChild();
  ImGui::EndChild();
}

// Draws up to two parts: a password line when the game has a password file, and the battery save
// line when it has a save path. With neither, nothing is drawn.
void draw_save_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  // The edit state outlives the frame and there is one for the whole launcher, so only one
  // password can be edited at a time. The model keeps its old text until Save is pressed.
  static bool s_pw_editing = false;
  static char s_pw_buf[128];
  float sm = t.space_sm;
  if (!lm::empty(m->password_text_file) || !lm::empty(m->password_save_file)) {
    const char* label = !lm::empty(m->password_label)   ? m->password_label
                        : !lm::empty(m->password_title) ? m->password_title
                                                        : T("Password");
    ui_text_colored(t.text_dim, label);
    ImGui::SameLine(0, t.space_lg);
    if (s_pw_editing) {
      // 168 is the width of the two 84-pixel buttons, and the two gaps are added to it; the field
      // takes the rest of the line but at least 80.
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * sm));
      ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
      ImGui::SameLine(0, sm);
      if (ImGui::Button(T("Save"), ImVec2(84, 30))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
      }
      ImGui::SameLine(0, sm);
      if (ImGui::Button(T("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    } else {
      if (m->password_text[0]) ui_text(m->password_text);
      else ui_text_colored(t.text_dim, T("(Not set)"));
      float right = ImGui::GetWindowContentRegionMax().x;
      ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - 84));
      if (ImGui::Button(T("Edit"), ImVec2(84, 30))) {
        // Filled anew on each Edit, so text left from a cancelled edit does not come back.
        lm::copy(s_pw_buf, m->password_text);
        s_pw_editing = true;
      }
    }
    // Leaves before the spacer, so a game with a password but no battery save gets no blank strip
    // below.
    if (lm::empty(m->save_path)) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (lm::empty(m->save_path)) return;
  ui_text_colored(t.text_dim, T("Save"));
  ImGui::SameLine(76);
  // The disk is asked every frame, so an imported, cleared or newly written save shows without any
  // notification.
  bool exists = file_exists(m->save_path);
  if (exists) {
    const char* name = file_name(m->save_path);
    float room = ImGui::GetContentRegionAvail().x - (sm + 168) - t.space_md;
    std::string shown = name;
    if (room > 0 && ImGui::CalcTextSize(name).x > room) {
      // Shortened from the right, one character at a time, until it fits.
      size_t n = std::strlen(name);
      // The result if nothing else fits: the loop tries one character fewer each time, down to the
      // ellipsis alone, and replaces this only when a try fits.
      shown = "\xE2\x80\xA6";
      while (n-- > 0) {
        char buf[600];
        std::snprintf(buf, sizeof buf, "%.*s\xE2\x80\xA6", (int)n, name);
        if (ImGui::CalcTextSize(buf).x <= room) {
          shown = buf;
          break;
        }
      }
    }
    ui_text(shown.c_str());
  } else {
    ui_text_colored(t.text_dim, T("no save yet"));
  }
  float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - (168 + sm)));
  if (ImGui::Button(T("Import"), ImVec2(84, 30)))
    ui_pick_file(m, T("Import SRAM save"), {"*.srm", "*.sav"}, T("Battery save (.srm .sav)"), [m](const char* path) {
      if (path) launcher_model_import_sram(m, path);
    });
  ImGui::SameLine(0, sm);
  // Clear needs an existing file, while Import stays usable without one.
  ImGui::BeginDisabled(!exists);
  if (ImGui::Button(T("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
  ImGui::EndDisabled();
}

// Draws slot 0 or 1: the card picture with its switch, name and block count beside it, then the 15
// block squares, then the file buttons. Other slot numbers draw nothing.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& t, int s) {
  if (!m || s < 0 || s > 1) return;
  ImGui::PushID(s);
  ImVec2 start = ImGui::GetCursorPos();
  float x0 = start.x, y0 = start.y;
  bool inserted = m->settings.memcard_inserted[s] != 0;
  int used = launcher_model_memcard_blocks_used(m, s);
  float P = 108;
  if (g_save_fill_h) {
    // When the panel fills the height, the picture follows the smaller of a share of the width and
    // the height less 110 for what lies below. An area 300 x 250 gives about 166 and 140, so 140,
    // which the clamp to 92 to 200 leaves alone.
    P = std::min(ImGui::GetContentRegionAvail().x * 0.5540541f, ImGui::GetContentRegionAvail().y - 110);
    P = std::clamp(P, 92.0f, 200.0f);
  }
  // Stands in for the texture's own proportions when it is not loaded, so the column beside it
  // still has a place.
  float pw = P * 0.902439f;
  if (g_memcard.id && g_memcard.height > 0) {
    pw = P * (float)g_memcard.width / (float)g_memcard.height;
    ImGui::Image(ImTextureRef((ImTextureID)(intptr_t)g_memcard.id), ImVec2(pw, P));
  } else {
    ImGui::Dummy(ImVec2(pw, P));
  }
  float x1 = x0 + pw + 14;
  float fh = ImGui::GetFrameHeight();
  float line = ImGui::GetTextLineHeight();
  ImGui::SetCursorPos(ImVec2(x1, y0));
  // The checkbox changes this copy; the setting itself is changed by the toggle call.
  bool check = inserted;
  if (ImGui::Checkbox(T("Enabled"), &check)) launcher_model_toggle_memcard(m, s);
  ImGui::SetCursorPos(ImVec2(x1, y0 + fh + 10));
  char name[64];
  const char* path = m->settings.memcard_path[s];
  if (path[0]) std::snprintf(name, sizeof name, "%s", file_name(path));
  else std::snprintf(name, sizeof name, "%s %d", T("Memory Card"), s + 1);
  ui_text_colored(inserted ? t.accent : t.text_dim, name);
  ImGui::SetCursorPos(ImVec2(x1, y0 + fh + 10 + line + 6));
  int count = 0;
  // Bit b of used marks block b as occupied, so 0b1011 counts as 3.
  for (int b = 0; b < 15; b++) count += (used >> b) & 1;
  char blocks[16];
  std::snprintf(blocks, sizeof blocks, "%d / 15", count);
  ui_text_colored(t.text_dim, blocks);

  ImGui::SetCursorPos(ImVec2(x0, y0 + P + 14));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (inserted ? 1.0f : 0.4f));
  // 56 is the 14 gaps of 4 pixels between 15 squares: a width of 326 gives (326 - 56) / 15 = 18,
  // the largest size, and narrower panels shrink the squares.
  float c = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15);
  ImVec2 o = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int b = 0; b < 15; b++) {
    ImVec2 a(o.x + (float)b * (c + 4), o.y), z(a.x + c, a.y + c);
    // Draw-list shapes do not take the style's alpha by themselves, so it is passed in the colour
    // to fade the squares of a slot that is not inserted.
    dl->AddRectFilled(a, z, theme_u32((used >> b) & 1 ? t.accent : t.frame, ImGui::GetStyle().Alpha), 3);
    dl->AddRect(a, z, theme_u32(t.border, ImGui::GetStyle().Alpha), 3, 0, 1);
  }
  // Draw-list shapes take no room in the layout; this reserves the row, so the buttons land below
  // it.
  ImGui::Dummy(ImVec2(15 * c + 56, c));
  ImGui::PopStyleVar();
  // In a filled panel the spacer takes what is left above the 32-pixel buttons, which puts them at
  // the bottom edge, and never less than 16.
  ImGui::Dummy(ImVec2(0, g_save_fill_h ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16));
  float bw = (ImGui::GetContentRegionAvail().x - t.space_sm) / 2;
  if (ImGui::Button(T("Browse"), ImVec2(bw, 32)))
    ui_pick_file(m, T("Select memory card image"), {"*.mcd", "*.mcr", "*.mc"}, T("PS1 memory card (.mcd .mcr .mc)"),
                 [m, s](const char* p) {
                   if (p) launcher_model_set_memcard_path(m, s, p);
                 });
  ImGui::SameLine(0, t.space_sm);
  if (ImGui::Button(T("New"), ImVec2(bw, 32))) {
    PickRequest r;
    // A new card names a file that need not exist yet, so this asks with a save dialog, unlike
    // Browse.
    r.kind = PICK_SAVE_FILE;
    r.title = T("Create new memory card");
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = T("PS1 memory card (.mcd)");
    r.on_done = [m, s](const char* p) {
      if (p) launcher_model_new_memcard(m, s, p);
    };
    ui_pick(m, std::move(r));
  }
  ImGui::PopID();
}
