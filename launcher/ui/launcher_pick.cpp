// Pick requests: the desktop dialog first, the built-in browser when it cannot
// run, and the browser itself (its opening rules, one frame of drawing, and
// its completion).
#include "launcher/ui/launcher_pick.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

namespace fs = std::filesystem;

// Gets a file or folder path from the user, through the desktop dialog or, when that is
// unavailable or fails, through a browser drawn with ImGui. Each request carries a completion that
// receives the path, or null on cancel. The desktop route runs it before ui_pick returns; the
// browser route keeps it in g_picker across frames until builtin_picker_finish. g_picker holds one
// request at a time, and the browser's buttons and rows change it through the builtin_picker
// functions. The folder listing is cached apart from it, under a serial number that rises when a
// pick opens or closes.
BuiltinPickerState g_picker;
// Holds the desktop dialog's answer and is reused by the next one, so a completion that keeps the
// path has to copy it.
char g_pick_buf[512];
// Set when the desktop dialog was available but gave neither a path nor a cancel.
bool g_native_picker_failed = false;

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// The error_code form makes a missing or unreadable path answer false instead of throwing. Links
// are followed, so a link to a file counts as a file.
bool is_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_dir(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Empty when the working directory cannot be read.
std::string current_dir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

void set_text(char* out, size_t cap, const std::string& s) { lm::copy(out, cap, s.c_str()); }
template <size_t N>
void set_text(char (&out)[N], const std::string& s) {
  set_text(out, N, s);
}

std::string lower(std::string s) {
  for (char& c : s) c = lm::lower(c);
  return s;
}

// Absolute as the browser reads a typed name: a leading '/', a drive letter
// with a colon and a root separator, or a leading pair of slashes or
// backslashes.
bool absolute_text(const std::string& s) {
  if (!s.empty() && s[0] == '/') return true;
  if (s.size() >= 2 && (s[0] == '\\' || s[0] == '/') && (s[1] == '\\' || s[1] == '/')) return true;
  // "C:\x" passes but "C:x" does not, as it has no root separator. The cast matters because
  // isalpha is undefined for negative char values.
  return s.size() >= 3 && std::isalpha((unsigned char)s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

// Trailing separators are removed first, because parent_path of "/a/b/" would be "/a/b"; this way
// it gives "/a". A lone "/" is kept and is its own parent, and a bare name gives an empty string.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return fs::path(p).parent_path().string();
}

// The save button changes its text once a first press has found an existing file.
const char* confirm_label(int kind) {
  if (kind == PICK_FOLDER) return "Use this folder";
  if (kind == PICK_SAVE_FILE) return g_picker.overwrite_armed ? "Overwrite" : "Save here";
  return "Use selected file";
}

}  // namespace

// Tries the desktop dialog and ends there on a choice or a cancel; any other result goes on to the
// built-in browser with the same request.
void ui_pick(LauncherModel* model, PickRequest request) {
  if (launcher_native_file_picker_available()) {
    std::vector<const char*> patterns;
    // These pointers refer to the strings in request, which therefore must not be moved or changed
    // until the dialog has returned.
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    int count = (int)patterns.size();
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    // Starts as a failure, so a kind with no matching dialog goes to the browser.
    int r = -1;
    if (request.kind == PICK_FOLDER) r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
    else if (request.kind == PICK_SAVE_FILE)
      r = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
    else if (request.kind == PICK_OPEN_FILE)
      r = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
    // 1 means a path was chosen, 0 means the user cancelled, and anything else means the dialog
    // could not do its work.
    if (r == 1) {
      if (request.on_done) request.on_done(g_pick_buf);
      return;
    }
    if (r == 0) {
      if (request.on_done) request.on_done(nullptr);
      return;
    }
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  PickDone on_done) {
  PickRequest r;
  r.kind = PICK_OPEN_FILE;
  r.title = lm::or_empty(title);
  r.patterns = std::move(patterns);
  r.filter_label = lm::or_empty(filter_label);
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, PickDone on_done) {
  PickRequest r;
  r.kind = PICK_FOLDER;
  r.title = lm::or_empty(title);
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

// Only builds the request; the caller still has to add on_done.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool in_setup_wizard) {
  PickRequest r;
  r.kind = PICK_OPEN_FILE;
  r.title = lm::or_default(title, "Select game file");
  // A null list is accepted whatever count says, and null entries are skipped.
  for (int i = 0; patterns && i < count; i++)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (filter_label) r.filter_label = filter_label;
  r.in_setup_wizard = in_setup_wizard;
  const char* hint = std::getenv("RECOMP_DISC_HINT");
  // The current game comes first, then the environment's hint, each only if the file exists. With
  // neither, start_path stays empty and open_builtin_picker chooses a folder.
  if (model && model->game_path[0] && is_file(model->game_path)) r.start_path = model->game_path;
  else if (hint && is_file(hint)) r.start_path = hint;
  return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool in_setup_wizard) {
  PickRequest r = rom_pick_request(model, title, patterns, count, filter_label, in_setup_wizard);
  // The raw model pointer may be used many frames later, so the model must outlive the pick. A
  // cancel leaves the chosen game as it is.
  r.on_done = [model](const char* path) {
    if (path && model) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

// Starts the browser from a blank state. A pick still open is replaced, and its completion is not
// called.
void open_builtin_picker(LauncherModel* model, PickRequest request) {
  g_picker = BuiltinPickerState{};
  builtin_picker_forget_listing();
  BuiltinPickerState& p = g_picker;
  p.open = true;
  p.kind = request.kind;
  p.in_setup_wizard = request.in_setup_wizard;
  p.patterns = std::move(request.patterns);
  p.filter_label = std::move(request.filter_label);
  p.on_done = std::move(request.on_done);
  const char* fallback = p.kind == PICK_FOLDER ? "Select folder" : (p.kind == PICK_SAVE_FILE ? "Save file" : "Select file");
  set_text(p.title, request.title.empty() ? std::string(fallback) : request.title);

  std::string candidate;
  const char* appimage = std::getenv("RECOMP_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  // The first usable place wins: the requested path, the current game, the AppImage's folder, the
  // home folder, then the working directory.
  if (is_file(request.start_path) || is_dir(request.start_path)) candidate = request.start_path;
  else if (model && model->game_path[0] && is_file(model->game_path)) candidate = model->game_path;
  else if (appimage && is_dir(parent_of(appimage))) candidate = parent_of(appimage);
  else if (home) candidate = home;
  else candidate = current_dir();

  if (is_file(candidate)) {
    // The name field gets the full path and the folder field its parent: "/games/a.cue" gives
    // "/games/a.cue" and "/games". A folder pick uses only the parent.
    if (p.kind != PICK_FOLDER) set_text(p.name, candidate);
    candidate = parent_of(candidate);
  }
  // Covers a candidate that is not a folder, such as a HOME that does not exist.
  set_text(p.folder, is_dir(candidate) ? candidate : current_dir());
  p.focus_name = true;
}

// Compares the file name without regard to case. A leading star means "ends with", and a pattern
// without one must equal the whole name; a star further on is an ordinary character. An empty
// pattern list accepts everything.
bool builtin_picker_matches(const char* path) {
  if (g_picker.patterns.empty()) return true;
  std::string name = lower(lm::file_part(path));
  for (const std::string& raw : g_picker.patterns) {
    std::string pat = lower(raw);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat[0] == '*') {
      std::string rest = pat.substr(1);
      // With "*.cue" and "game.cue", the four characters from position 4 are compared. The size
      // test comes first because the unsigned subtraction would wrap for a shorter name.
      if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) return true;
    } else if (name == pat) {
      return true;
    }
  }
  return false;
}

// The path must not point into g_picker, which is cleared before the completion reads it; the
// drawing code passes a local string.
void builtin_picker_finish(const char* path) {
  // Moved out first, as the reset below would destroy it.
  PickDone done = std::move(g_picker.on_done);
  // Closed before the completion runs, so that it may open another pick.
  g_picker = BuiltinPickerState{};
  builtin_picker_forget_listing();
  if (done) done(path);
}

// Closes the browser without telling the requester, unlike builtin_picker_finish with null, which
// reports a cancel.
void builtin_picker_discard(void) {
  g_picker = BuiltinPickerState{};
  builtin_picker_forget_listing();
}

// Reads the folder in g_picker afresh and returns folders first, then files, each group by
// lower-cased name.
std::vector<PickerEntry> builtin_picker_listing(void) {
  std::vector<PickerEntry> found;
  std::error_code ec;
  fs::directory_iterator it(fs::path(g_picker.folder), fs::directory_options::skip_permission_denied, ec);
  if (ec || !g_picker.folder[0]) {
    // A message already shown, such as that of a mistyped folder, is more exact and is kept.
    if (!g_picker.message[0]) set_text(g_picker.message, std::string("Unable to open this folder."));
    return found;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A read error part way through ends the loop but keeps the entries found so far.
    if (ec) break;
    // The entry's own type answers without a system call except for symbolic
    // links, which are followed; entries whose type cannot be read are left out.
    std::error_code sec;
    bool dir = it->is_directory(sec);
    if (sec) continue;
    if (!dir && (!it->exists(sec) || sec)) continue;
    std::string path = it->path().string();
    // A folder pick lists folders only; the other kinds list all folders, so the user can walk
    // through them, plus the files that match.
    if (g_picker.kind == PICK_FOLDER ? !dir : (!dir && !builtin_picker_matches(path.c_str()))) continue;
    PickerEntry e;
    e.path = std::move(path);
    e.is_dir = dir;
    found.push_back(std::move(e));
  }
  // Each sort key (the lower-cased name) is made once, not once per comparison.
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const PickerEntry& e : found) keys.push_back(lower(lm::file_part(e.path.c_str())));
  // Indices are sorted instead of entries, so that keys[i] keeps belonging to found[i].
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (found[a].is_dir != found[b].is_dir) return found[a].is_dir;
    return keys[a] < keys[b];
  });
  std::vector<PickerEntry> out;
  out.reserve(found.size());
  for (size_t i : order) {
    // Each index occurs once in order, so moving an entry out cannot empty one that is still
    // needed.
    PickerEntry& e = found[i];
    e.label = std::string(e.is_dir ? "[Folder] " : "") + launcher_plain_text(lm::file_part(e.path.c_str()));
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The listing the browser draws, kept between frames: it is made again when
// the folder text, the request or the folder's modification time changes, and
// every few seconds besides, for changes a modification time does not show
// (less often for a folder so big that listing it takes a noticeable time).
struct ListingCache {
  bool valid = false;
  uint64_t request = 0;
  std::string folder;
  // A missing time is remembered too, so a folder whose time cannot be read is not listed again
  // every frame.
  bool have_mtime = false;
  fs::file_time_type mtime{};
  std::chrono::steady_clock::time_point listed_at{};
  std::chrono::steady_clock::duration relist_every{};
  std::vector<PickerEntry> entries;
};
ListingCache s_listing;
uint64_t s_request_serial = 0;
constexpr std::chrono::seconds kRelistEvery{5};

}  // namespace

// Called when a pick opens, finishes or is discarded, so a new request with other patterns cannot
// get the old rows.
void builtin_picker_forget_listing(void) {
  s_request_serial++;
  s_listing = ListingCache{};
}

// Called for every drawn frame, and reads the folder only when the cached listing no longer fits.
// The returned reference refers to the cache, so it must not be used after
// builtin_picker_forget_listing.
const std::vector<PickerEntry>& builtin_picker_entries(void) {
  ListingCache& c = s_listing;
  std::error_code ec;
  // Read before the listing, so a change made while the folder is being read shows up as a
  // different time on the next call.
  fs::file_time_type mtime =
      g_picker.folder[0] ? fs::last_write_time(fs::path(g_picker.folder), ec) : fs::file_time_type{};
  bool have_mtime = g_picker.folder[0] && !ec;
  auto now = std::chrono::steady_clock::now();
  bool fresh = c.valid && c.request == s_request_serial && c.folder == g_picker.folder && c.have_mtime == have_mtime &&
               (!have_mtime || c.mtime == mtime) && now - c.listed_at < c.relist_every;
  if (!fresh) {
    c.entries = builtin_picker_listing();
    // Waits 50 times as long as the listing took, but at least 5 seconds: 20 ms gives 1 second and
    // so stays at 5, while 200 ms gives 10.
    c.relist_every = std::max<std::chrono::steady_clock::duration>(kRelistEvery,
                                                                    50 * (std::chrono::steady_clock::now() - now));
    c.valid = true;
    c.request = s_request_serial;
    c.folder = g_picker.folder;
    c.have_mtime = have_mtime;
    c.mtime = mtime;
    c.listed_at = now;
  }
  return c.entries;
}

// The typed text stays in the field even when it is wrong, so the user can correct it.
void builtin_picker_folder_entered(void) {
  if (is_dir(g_picker.folder)) g_picker.message[0] = 0;
  else set_text(g_picker.message, std::string("That folder does not exist or cannot be opened."));
}

// At "/" the parent is "/" again, so the folder stays; a relative folder of a single name has no
// parent, and nothing happens.
void builtin_picker_up(void) {
  std::string parent = parent_of(g_picker.folder);
  if (parent.empty()) return;
  set_text(g_picker.folder, parent);
  g_picker.name[0] = g_picker.message[0] = 0;
}

void builtin_picker_home(void) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  set_text(g_picker.folder, std::string(home));
  g_picker.name[0] = g_picker.message[0] = 0;
}

// A folder row is entered and the name emptied; a file row puts its full path into the name field,
// which confirm later reads.
void builtin_picker_select(const PickerEntry& e) {
  if (e.is_dir) {
    set_text(g_picker.folder, e.path);
    g_picker.name[0] = 0;
  } else {
    set_text(g_picker.name, e.path);
  }
  g_picker.message[0] = 0;
}

// A typed change makes the next confirm ask again if the new name exists.
void builtin_picker_name_edited(void) { g_picker.overwrite_armed = false; }

// Writes path only when it returns true; each refusal leaves a message for the drawing code and
// keeps the browser open.
bool builtin_picker_confirm(std::string* path) {
  BuiltinPickerState& p = g_picker;
  if (p.kind == PICK_FOLDER) {
    if (is_dir(p.folder)) {
      *path = p.folder;
      return true;
    }
    set_text(p.message, std::string("Open an existing folder first."));
    return false;
  }
  if (p.kind == PICK_SAVE_FILE) {
    std::string text = p.name;
    // Also refuses text that ends in a separator, such as "saves/", since it names no file.
    if (text.empty() || !*lm::file_part(text.c_str())) {
      set_text(p.message, std::string("Type a file name to save as."));
      return false;
    }
    // A relative name belongs to the folder shown: "a.sav" in "/saves" becomes "/saves/a.sav".
    std::string full = absolute_text(text) ? text : (fs::path(p.folder) / text).string();
    std::string parent = fs::path(full).parent_path().string();
    if (!is_dir(parent.empty() ? std::string(p.folder) : parent)) {
      set_text(p.message, std::string("That folder does not exist."));
      return false;
    }
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still counts as an existing file.
    bool exists = fs::exists(fs::symlink_status(full, ec)) && !ec;
    // A new file is accepted at once. An existing one takes two presses: the first arms the
    // overwrite and the second gets through here.
    if (!exists || p.overwrite_armed) {
      *path = full;
      return true;
    }
    p.overwrite_armed = true;
    set_text(p.message, std::string("That file already exists. Press Overwrite to replace it."));
    return false;
  }
  std::string text = p.name;
  if (is_file(text) && builtin_picker_matches(text.c_str())) {
    *path = text;
    return true;
  }
  char msg[256];
  // The translated text is the format, so it has to keep its one %s.
  if (!p.filter_label.empty()) std::snprintf(msg, sizeof msg, T("Select an existing file matching: %s"), p.filter_label.c_str());
  else std::snprintf(msg, sizeof msg, "%s", T("Select an existing file of the right type."));
  set_text(p.message, std::string(msg));
  return false;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& t, bool in_popup) {
  BuiltinPickerState& p = g_picker;
  ui_text_colored(t.accent, p.title);
  ui_text_colored(t.text_dim, T("Built-in browser (no desktop file-picker service required)"));
  if (!p.filter_label.empty()) {
    char line[320];
    std::snprintf(line, sizeof line, T("Showing: %s"), p.filter_label.c_str());
    ui_text_colored(t.text_dim, line);
  }
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ui_text(T("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder, ImGuiInputTextFlags_EnterReturnsTrue))
    builtin_picker_folder_entered();
  if (ImGui::Button(T("Up"), ImVec2(82, 30))) builtin_picker_up();
  ImGui::SameLine();
  if (ImGui::Button(T("Home"), ImVec2(82, 30))) builtin_picker_home();

  // Fetched after the folder field and the Up and Home buttons, so that a new folder shows in the
  // same frame.
  const std::vector<PickerEntry>& entries = builtin_picker_entries();
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
  // The click is only noted inside the loop, because selecting changes the name and folder while
  // rows are still being drawn.
  const PickerEntry* clicked = nullptr;
  // Only the rows in view are drawn, whatever the folder holds.
  ImGuiListClipper clipper;
  // The clipper needs one fixed row height to work out which rows are in view.
  clipper.Begin((int)entries.size(), ImGui::GetTextLineHeightWithSpacing());
  ImGuiID rows = ImGui::GetID("##builtin_picker_rows");
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
      const PickerEntry& e = entries[(size_t)i];
      // The path is only the row's identity (hashed whole: "##" in a name
      // means nothing here); the name is drawn as plain text.
      ImGui::PushOverrideID(ImHashData(e.path.data(), e.path.size(), rows));
      bool selected = !e.is_dir && e.path == p.name;
      // Without the flag, a click on a row would close the popup around the browser.
      if (ImGui::Selectable("##entry", selected, ImGuiSelectableFlags_NoAutoClosePopups)) clicked = &e;
      ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddText(a, ImGui::GetColorU32(ImGuiCol_Text), e.label.c_str(),
                                          e.label.c_str() + e.label.size());
      // Logs the width of the text, not of the row, which spans the whole list.
      ui_log_item(e.label.c_str(), a, ImVec2(a.x + ImGui::CalcTextSize(e.label.c_str()).x, b.y));
      ImGui::PopID();
    }
  }
  clipper.End();
  ImGui::EndChild();
  // clicked points into the cached listing, which has not been rebuilt since it was fetched above.
  if (clicked) builtin_picker_select(*clicked);

  if (p.kind != PICK_FOLDER) {
    ImGui::AlignTextToFramePadding();
    ui_text(T(p.kind == PICK_SAVE_FILE ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (p.focus_name) {
      ImGui::SetKeyboardFocusHere();
      // Cleared after one use; otherwise the field would take the keyboard back every frame.
      p.focus_name = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", p.name, sizeof p.name)) builtin_picker_name_edited();
  }
  if (p.message[0]) ui_text_colored(t.warn, p.message);
  ImGui::Dummy(ImVec2(0, 6));

  if (ImGui::Button(T(confirm_label(p.kind)), ImVec2(180, 34))) {
    std::string path;
    if (builtin_picker_confirm(&path)) {
      // Has to run while the popup is still being drawn, and before the completion, which may open
      // another pick.
      if (in_popup) ImGui::CloseCurrentPopup();
      builtin_picker_finish(path.c_str());
      // g_picker has been reset or already holds a new pick, so the rest of this frame must not go
      // on with it.
      return;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(nullptr);
  }
}

// Shows the browser in a centred modal window; picks made for the setup wizard get no window here.
void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme& theme) {
  if (!g_picker.open || g_picker.in_setup_wizard) return;
  // Asked for in every frame while the pick is open; the flag keeps a popup that is already open
  // from being opened afresh.
  ImGui::OpenPopup("##builtin_picker_modal", ImGuiPopupFlags_NoReopen);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // 720 wide; a zero height fits the contents every frame.
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
  }
}
