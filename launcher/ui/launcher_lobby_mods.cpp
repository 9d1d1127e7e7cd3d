// What the lobby room shows about the room's mod plan: the "Lobby Mods" dialog
// (the host picks the features everyone runs; a guest sees the plan, what it
// lacks, and fetches missing mods from the host), the "Mod files needed"
// prompt for files the room's mods need from the local player's own copies,
// and the file labels the seat tables show. Rows from the netplay table are
// read only within their field widths.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/launcher_mod_rules.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mods_ui.h"
#include "launcher/ui/launcher_pick.h"

namespace {

// Passes display text through launcher_i18n_text. Format strings go through it too, so whatever it
// returns for one must keep the same conversions in the same order, because snprintf reads the
// arguments by them.
const char* T(const char* s) { return launcher_i18n_text(s); }

// The keys of the missing files as of the last change that draw_lobby_mod_files_prompt saw.
// Comparing the current keys with it tells whether the list has changed since.
std::string s_lobby_files_seen;
// Whether the prompt is wanted, held apart from ImGui's own popup state. A longer list sets it;
// "Later", closing the window, an empty list or a reset clears it.
bool s_lobby_files_open = false;

// Takes the array by reference, so its size comes from the type and a plain pointer will not
// compile here. A field filled to its last byte needs no terminator: a char[4] holding "abcd"
// gives all four characters.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Tests the item drawn last, so it must be called straight after the item it explains. It also
// answers for disabled items, and the "%s" keeps percent signs in the text from being read as a
// format.
void hover_text(const char* text) {
  if (!lm::empty(text) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Clears the row first, so that fields the callback leaves alone read as empty. The caller must
// already have checked that cb_lobby_mods_get is set, and must skip the row when this returns
// false.
bool get_row(const RecompLauncherCNetplayCallbacks* np, int index, RecompLauncherCNetplayLobbyMod* row) {
  std::memset(row, 0, sizeof *row);
  return np->cb_lobby_mods_get(np->user, index, row) != 0;
}

// Drops empty pieces, so "a,,b," gives "a" and "b", and an empty text gives an empty list. Spaces
// are kept as part of a piece.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Keeps the order in which strings were first added. The comparison is exact, so a difference in
// case makes a second entry.
void add_once(std::vector<std::string>& list, const std::string& s) {
  for (const std::string& have : list)
    if (have == s) return;
  list.push_back(s);
}

// The small download arrow at a row's right edge; true when clicked.
bool download_arrow(const char* id, bool enabled, const LauncherTheme& t) {
  float h = ImGui::GetTextLineHeight();
  ImGui::InvisibleButton(id, ImVec2(h, h), enabled ? 0 : ImGuiButtonFlags_None);
  bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  // The button takes its space and reports hovering even when it is disabled, so that its tooltip
  // can still explain why. Only this test on enabled makes the arrow inert.
  bool clicked = enabled && ImGui::IsItemClicked();
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered && enabled) dl->AddRectFilled(a, b, theme_u32(t.accent, 0.15f), 3.0f);
  ImU32 c = !enabled ? theme_u32(t.text_dim, 0.45f) : hovered ? theme_u32(t.accent) : theme_u32(t.text);
  float cx = (a.x + b.x) / 2, w = h * 0.3f;
  // The shaft runs into the head so that no gap shows. With a line height of 20, the shaft spans 3
  // to 14 pixels from the top, and the head spans 11 to 17.6.
  dl->AddLine(ImVec2(cx, a.y + h * 0.15f), ImVec2(cx, b.y - h * 0.3f), c, 2.0f);
  dl->AddTriangleFilled(ImVec2(cx - w, b.y - h * 0.45f), ImVec2(cx + w, b.y - h * 0.45f),
                        ImVec2(cx, b.y - h * 0.12f), c);
  return clicked;
}

// Lists the features from the mod provider, not from the netplay table, and applies each change at
// once. The provider must not be null, which draw_lobby_mods_dialog checks; the netplay table may
// be.
void draw_host_list(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders);
  int count = mp->feature_count && mp->feature_get ? mp->feature_count(mp->ctx) : 0;
  bool any = false;
  for (int i = 0; i < count; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!mp->feature_get(mp->ctx, i, &f)) continue;
    // Ends every text field at its last byte before any is used as a C string, since the code
    // below hands them to calls that read up to a terminator.
    f.id[sizeof f.id - 1] = f.package_id[sizeof f.package_id - 1] = f.name[sizeof f.name - 1] = 0;
    f.package_name[sizeof f.package_name - 1] = f.version[sizeof f.version - 1] = f.status[sizeof f.status - 1] = 0;
    if (!launcher_mod_feature_listed(mp, &f)) continue;
    any = true;
    // Each row uses the same "##en" label, so the ids on the stack tell the checkboxes apart. Both
    // are pushed because two packages may use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // Works on a copy. The features are fetched again on every draw, so after a refused change the
    // box goes back to the state the provider reports.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on) && mp->feature_enable) {
      // The provider must accept the change before cb_push_match_caps is called. The prompt for
      // missing files follows only when a feature is switched on.
      if (mp->feature_enable(mp->ctx, f.package_id, f.id, on ? 1 : 0)) {
        if (np && np->cb_push_match_caps) np->cb_push_match_caps(np->user);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
      } else {
        mod_note_error(m);
      }
    }
    if (f.needs_attention) {
      ImGui::SameLine();
      ui_text_colored(t.warn, "!");
      hover_text(f.status);
    }
    ImGui::SameLine();
    ui_text(f.name);
    if (f.version[0] || f.package_name[0]) {
      char from[192];
      // A package named "Pack" at version 1.2 shows as "(Pack 1.2)"; without a name, the package
      // id stands in. Longer text is cut to fit the buffer.
      std::snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.version);
      ImGui::SameLine();
      ui_text_colored(t.text_dim, from);
    }
    // Reads the state fetched before the checkbox was handled, so the options of a feature that
    // was just switched on appear with the next draw.
    if (f.enabled && f.option_count > 0 && mp->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count; k++) {
        RecompLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!mp->feature_option_get(mp->ctx, f.package_id, f.id, k, &o)) continue;
        o.id[sizeof o.id - 1] = o.label[sizeof o.label - 1] = o.value[sizeof o.value - 1] = 0;
        o.description[sizeof o.description - 1] = 0;
        draw_mod_feature_option(m, &f, &o);
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (!any)
    ui_text_colored(t.text_dim, T(launcher_mod_listed_feature_count(mp) > 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                              : "No mod features installed."));
  ImGui::EndChild();
}

// Draws the plan from the netplay table and uses the provider only to decide which installed
// packages to list. A null table is allowed: it gives no rows, nothing missing and no transfer.
void draw_guest_plan(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  // The count is above zero only when the table and its row callback both exist, so the loop below
  // uses np without testing it again.
  int count = np && np->cb_lobby_mods_count && np->cb_lobby_mods_get ? np->cb_lobby_mods_count(np->user) : 0;
  int missing = np && np->cb_lobby_mods_missing ? np->cb_lobby_mods_missing(np->user) : 0;
  // Values from 0 to 99 mean that a transfer is running. Anything else, including the -1 used when
  // there is no callback, leaves the download button on show.
  int transfer = np && np->cb_mod_xfer_progress ? np->cb_mod_xfer_progress(np->user) : -1;
  // A table without this callback counts as able to download; only a callback that returns 0 turns
  // downloading off.
  bool can_download = !(np && np->cb_lobby_mods_can_download) || np->cb_lobby_mods_can_download(np->user) != 0;
  bool image_mismatch = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders);
  for (int i = 0; i < count; i++) {
    RecompLauncherCNetplayLobbyMod row;
    if (!get_row(np, i, &row)) continue;
    std::string id = field(row.id), version = field(row.version), name = field(row.name), note = field(row.note);
    // Hides installed packages that the listing rule leaves out. A package that is not installed
    // is always shown, because it holds up the match.
    if (row.installed && !launcher_mod_package_listed(mp, id.c_str())) continue;
    // Recognizes the mismatch by the word "image" in the note, so the wording of the notes matters
    // here. The flag only adds the warning below the list.
    if (!row.installed && note.find("image") != std::string::npos) image_mismatch = true;
    ImGui::PushID(i);
    if (row.installed) ui_text_colored(t.good, "OK");
    else ui_text_colored(t.warn, "--");
    ImGui::SameLine();
    ui_text(name.c_str());
    // From 0 to 99 the row is downloading and -2 means its download failed. Any other value, such
    // as the -1 default, shows the arrow with no failure text.
    int progress = np->cb_lobby_mods_progress_one ? np->cb_lobby_mods_progress_one(np->user, i) : -1;
    // The first case that holds wins: a failed download hides the note, and a note hides "not
    // installed". An installed row without a note adds nothing after its version.
    std::string part = progress == -2 ? std::string(T("download failed"))
                       : !note.empty() ? note
                       : row.installed ? std::string()
                                       : std::string(T("not installed"));
    char line[420];
    std::snprintf(line, sizeof line, "%s%s%s%s", version.c_str(), part.empty() ? "" : "  \xE2\x80\x94 ", part.c_str(),
                  row.built_in ? T("  [built-in]") : "");
    ImGui::SameLine();
    ui_text_colored(t.text_dim, line);
    float h = ImGui::GetTextLineHeight();
    // Places the next item by its distance from the window's left edge, so that it ends at the
    // right edge. With the edge at 500, the 80-pixel bar starts at 420, while the arrow needs only
    // a line's height.
    ImGui::SameLine(ImGui::GetContentRegionMax().x - (progress >= 0 && progress <= 99 ? 80 : h));
    char tip[320];
    if (progress >= 0 && progress <= 99) {
      ImGui::ProgressBar((float)progress / 100.0f, ImVec2(80, h), "");
      std::snprintf(tip, sizeof tip, T("Downloading\xE2\x80\xA6 %d%%"), progress);
      hover_text(tip);
    } else {
      bool clicked = download_arrow("##get", can_download, t);
      // Tested before the installed state, because a build that cannot download offers no
      // replacement copy either. The tip is built on every draw but shown only on hover.
      if (!can_download)
        std::snprintf(tip, sizeof tip, T("%s %s cannot be downloaded from the host in this build"), name.c_str(),
                      version.c_str());
      else if (row.installed)
        std::snprintf(tip, sizeof tip,
                      T("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                        "working)"),
                      name.c_str(), version.c_str());
      else std::snprintf(tip, sizeof tip, T("Download %s %s from the host"), name.c_str(), version.c_str());
      hover_text(tip);
      if (clicked && np->cb_lobby_mods_download_one) {
        int r = np->cb_lobby_mods_download_one(np->user, i);
        // A return of -2 means that another download is under way and 0 means that this one
        // started; the rest are failures. A good start also clears the older error, which the
        // dialog prints below the list.
        if (r == -2)
          std::snprintf(m->mod_error, sizeof m->mod_error,
                        T("Already downloading \xE2\x80\x94 let it finish, then get %s."), name.c_str());
        else if (r != 0)
          std::snprintf(m->mod_error, sizeof m->mod_error, T("Could not start the download for %s."), name.c_str());
        else m->mod_error[0] = 0;
      }
    }
    ImGui::Indent(24);
    // The field holds one entry per line. Splitting it gives each entry its own "host runs:" label
    // and its own wrapping.
    for (const std::string& l : split(field(row.host_files), '\n')) {
      char host[256];
      std::snprintf(host, sizeof host, T("host runs: %.*s"), (int)l.size(), l.c_str());
      mod_wrapped_text(t.text_dim, host, 460);
    }
    ImGui::Unindent(24);
    ImGui::PopID();
  }
  ImGui::EndChild();
  // Tested first, because an empty plan also has nothing missing and would otherwise claim that
  // every needed mod is there.
  if (count == 0) {
    ui_text_colored(t.text_dim, T("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  } else if (missing == 0) {
    ui_text_colored(t.good, T("You have every mod this lobby needs."));
  }
  if (missing > 0) {
    char text[320];
    std::snprintf(text, sizeof text, T("%d mod(s) unavailable. The match cannot start until they are."), missing);
    mod_wrapped_text(t.warn, text, 520);
    if (image_mismatch)
      mod_wrapped_text(t.warn,
              T("One or more mods target a different dump of this game than yours. Downloading will not help "
                "\xE2\x80\x94 the host and you need the same disc image."),
              520);
    if (can_download) {
      std::snprintf(text, sizeof text,
                    T("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                      "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods "
                      "from a host you trust."),
                    missing);
      mod_wrapped_text(t.text_dim, text, 520);
      if (transfer < 0 || transfer > 99) {
        if (ImGui::Button(T(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
          // A table without the download callback ends in the same error text as a download that
          // returns nonzero. Success clears any earlier error.
          if (np && np->cb_lobby_mods_download && np->cb_lobby_mods_download(np->user) == 0)
            m->mod_error[0] = 0;
          else
            lm::copy(m->mod_error, T("The download did not start. Leave and re-join to be offered these mods, or "
                                     "install them yourself."));
        }
      } else {
        ImGui::ProgressBar((float)transfer / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        // np needs no test here: transfer can lie between 0 and 99 only if the table supplied it.
        if (ImGui::Button(T("Cancel"), ImVec2(100, 0)) && np->cb_mod_xfer_cancel) np->cb_mod_xfer_cancel(np->user);
      }
    } else {
      mod_wrapped_text(t.text_dim,
              T("This build cannot download mods from the host yet. Install them yourself to play. You can stay in "
                "the lobby \xE2\x80\x94 the match simply will not start until every player has them."),
              520);
    }
  }
  // The buffer starts out empty and is ended again after the call, so if the callback leaves it
  // alone, no failure is reported.
  if (np && np->cb_mod_xfer_failed) {
    char failed[256] = "";
    np->cb_mod_xfer_failed(np->user, failed, sizeof failed);
    failed[sizeof failed - 1] = 0;
    if (failed[0]) {
      char text[300];
      std::snprintf(text, sizeof text, T("Transfer failed: %s"), failed);
      mod_wrapped_text(t.warn, text, 520);
    }
  }
}

// Kept centred while it sizes itself to its contents, so that its buttons
// stay on screen.
void center_next_dialog() {
  // The position applies to the next window begun, so this must come directly before
  // BeginPopupModal. The 0.5 pivot puts the window's middle, not its corner, on the viewport's
  // centre.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

// Without a table or a callback the local player counts as a guest and gets the read-only plan.
bool room_host(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  return np && np->cb_is_host && np->cb_is_host(np->user) != 0;
}

}  // namespace

// Reads entries of the form "package/feature", separated by semicolons, and skips those without a
// slash. The split is at the first slash, so "a/b/c" is package "a" and feature "b/c". Each label
// appears once in the result.
std::string lobby_files_labels(LauncherModel* m, const char* files_text) {
  const RecompLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
  std::vector<std::string> labels;
  for (const std::string& entry : split(lm::or_empty(files_text), ';')) {
    size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    std::string pkg = entry.substr(0, slash), feat = entry.substr(slash + 1);
    bool collected = false;
    // Labels come from the local provider, and only required files count. Whether the local copy
    // is valid is not asked, as the text may describe another member.
    if (mp && mp->feature_resource_count && mp->feature_resource_get) {
      int n = mp->feature_resource_count(mp->ctx, pkg.c_str(), feat.c_str());
      for (int i = 0; i < n; i++) {
        RecompLauncherCModResource r;
        if (!mod_resource_get(mp, pkg, feat, i, &r) || !r.required) continue;
        add_once(labels, r.label);
        collected = true;
      }
    }
    // Falls back to the feature id when the provider names no required file for it. A label that
    // was already in the list still counts as collected, so its feature id is not added as well.
    if (!collected) add_once(labels, feat);
  }
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Walks the room's rows, then each row's features, then their files, and asks the local provider
// which required files are not yet valid. The result is empty when the provider, the table or a
// needed callback is absent.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
  std::vector<LobbyMissingFile> out;
  const RecompLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
  if (!mp || !mp->feature_resource_count || !mp->feature_resource_get || !np || !np->cb_lobby_mods_count ||
      !np->cb_lobby_mods_get)
    return out;
  std::vector<std::string> seen_labels;
  int count = np->cb_lobby_mods_count(np->user);
  for (int i = 0; i < count; i++) {
    RecompLauncherCNetplayLobbyMod row;
    // Mods that are not installed are passed over; their files enter the list once the row reports
    // them as installed.
    if (!get_row(np, i, &row) || !row.installed) continue;
    std::string pkg = field(row.id);
    // The row's detail carries its file hints: the ids of the package's
    // features that need files, separated by commas.
    for (const std::string& feat : split(field(row.detail), ',')) {
      int n = mp->feature_resource_count(mp->ctx, pkg.c_str(), feat.c_str());
      for (int k = 0; k < n; k++) {
        RecompLauncherCModResource r;
        if (!mod_resource_get(mp, pkg, feat, k, &r) || !r.required || r.valid) continue;
        bool listed = false;
        // One file may serve several mods, so it is asked for once per label. If two mods both
        // need "Disc A", only the first is listed, and its package and feature are the ones handed
        // to the file picker.
        for (const std::string& l : seen_labels) listed = listed || l == r.label;
        if (listed) continue;
        seen_labels.push_back(r.label);
        out.push_back(LobbyMissingFile{pkg, feat, field(row.name), r});
      }
    }
  }
  return out;
}

// Called on every frame. np_show_lobby_mods says whether the dialog is wanted, and the ImGui popup
// is opened and closed to follow it. The host gets the editable list and a guest gets the plan.
void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !m->mod_provider) return;
  bool is_host = room_host(m);
  // Opens the popup only when it is not open yet, and never over the file picker.
  if (m->np_show_lobby_mods && !g_picker.open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
  bool open = true;
  center_next_dialog();
  if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) m->np_show_lobby_mods = false;
    return;
  }
  mod_wrapped_text(t.text_dim,
          T(is_host ? "Everyone in this lobby runs the mods you pick here."
                    : "The host picks this lobby's mods. You will run this set when the match starts."),
          520);
  if (is_host) draw_host_list(m, t);
  else draw_guest_plan(m, t);
  if (m->mod_error[0]) mod_wrapped_text(t.warn, m->mod_error, 520);
  if (ImGui::Button(T("Close"), ImVec2(120, 0))) m->np_show_lobby_mods = false;
  if (!open) m->np_show_lobby_mods = false;
  // The Close button and the window's own close box only clear the flag, and the popup is closed
  // here in one place. It also gives way when the picker is open.
  if (!m->np_show_lobby_mods || g_picker.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_lobby_mod_files_prompt(LauncherModel* m, const LauncherTheme& t) {
  // Leaves before the stored keys are touched, so a file that goes missing while the Lobby Mods
  // dialog is up is still noticed as new afterwards.
  if (!m || m->np_show_lobby_mods) return;
  bool is_host = room_host(m);
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, m->netplay);
  // Joins one key per file to make lists easy to compare: package "pack", feature "hud" and
  // resource "img" give "pack/hudimg;".
  std::string keys;
  for (const LobbyMissingFile& f : files) keys += f.package_id + "/" + f.feature_id + f.resource.id + ";";
  if (keys != s_lobby_files_seen) {
    // Only a longer list (a new file) reopens the prompt after "Later".
    if (keys.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
    // A shorter list is stored as well. If a file is picked and later goes missing again, the list
    // grows from the shorter one and the prompt comes back.
    s_lobby_files_seen = keys;
  }
  // Once nothing is missing the prompt is no longer wanted; a popup that is still open is closed
  // at the end of this function.
  if (keys.empty()) s_lobby_files_open = false;
  if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen("Mod files needed"))
    ImGui::OpenPopup("Mod files needed");
  bool open = true;
  center_next_dialog();
  if (!ImGui::BeginPopupModal("Mod files needed", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) s_lobby_files_open = false;
    return;
  }
  mod_wrapped_text(t.text_dim,
          T(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before "
                      "you start the match."
                    : "The host enabled mods that use files from your own copy of other games. Select them so the "
                      "match can start."),
          520);
  for (const LobbyMissingFile& f : files) {
    std::string key = f.package_id + "/" + f.feature_id + f.resource.id + ";";
    // The buttons carry the same text in each row, so the file's key keeps their ImGui ids apart.
    ImGui::PushID(key.c_str());
    ImGui::Separator();
    ui_text(f.resource.label);
    ImGui::SameLine();
    char by[128];
    std::snprintf(by, sizeof by, "(%s)", f.mod_name.c_str());
    ui_text_colored(t.text_dim, by);
    if (f.resource.description[0]) mod_wrapped_text(t.text_dim, f.resource.description, 520);
    ui_text_colored(t.warn, f.resource.status[0] ? f.resource.status : T("Not selected"));
    // Listed files are all required and not valid, so one that already has a path was picked but
    // not accepted, and the button offers to change it.
    if (ImGui::Button(T(f.resource.path[0] ? "Change file" : "Select file")))
      pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), &f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  if (ImGui::Button(T("Later"), ImVec2(120, 0))) s_lobby_files_open = false;
  if (!open) s_lobby_files_open = false;
  if (!s_lobby_files_open || g_picker.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Forgets the known files, so a list that was put off with "Later" counts as new and opens the
// prompt at the next draw.
void lobby_files_prompt_reset(void) {
  s_lobby_files_seen.clear();
  s_lobby_files_open = false;
}

// Reports that the prompt is wanted, which can be true while its popup is closed in favour of the
// file picker.
bool lobby_files_prompt_open(void) { return s_lobby_files_open; }
