// The shader row of the video card: the GLSL presets found under the
// launcher's assets/shaders folder, any file through a file dialog, the folder
// opened for the user to add presets, and the choice cleared. The chosen
// preset is stored as a path in the settings block's Shader value.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"
#include "platform/platform.h"
#include "platform/url_open.h"

namespace fs = std::filesystem;

// Emptied and refilled by each refresh_shader_presets call, so an index or reference into it is
// good only until the next one.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

std::string forward_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The path is resolved on the first call and kept, so the scan, the stored paths and the folder
// button all work from the same root.
const std::string& shader_root() {
  static const std::string root = asset("assets/shaders");
  return root;
}

// "crt/crt-easymode" -> "Crt Crt Easymode".
std::string preset_label(std::string rel) {
  for (char& c : rel)
    if (c == '-' || c == '/' || c == '_') c = ' ';
  // Only ASCII a to z is raised, and only at the start of a word, so digits, dots and UTF-8 bytes
  // pass through unchanged.
  bool word_start = true;
  for (char& c : rel) {
    if (c == ' ') {
      word_start = true;
    } else {
      if (word_start && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      word_start = false;
    }
  }
  return rel;
}

// Must be given a path relative to the shader root: with a full path, a dot or underscore folder
// above the root would hide every preset.
bool hidden_component(const fs::path& rel) {
  for (const fs::path& part : rel) {
    std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// The text stored for a chosen preset.
std::string stored_path_for(const LauncherModel* m, const std::string& preset) {
  // A null console name counts as not matching and takes the working-directory branch below.
  bool snes = m->console_name && std::strcmp(m->console_name, "SUPER NINTENDO") == 0;
  std::error_code ec;
  fs::path base = snes ? fs::path(shader_root()) : fs::current_path(ec);
  if (ec) return preset;
  // With the preset /app/assets/shaders/crt/a.glsl, the root as base gives crt/a.glsl, to which
  // the next step adds assets/shaders again. A working directory of /app/bin gives
  // ../assets/shaders/crt/a.glsl. If no relative path exists, as between two Windows drives, the
  // preset path is kept as it is.
  fs::path rel = fs::relative(fs::path(preset), base, ec);
  if (ec || rel.empty()) return preset;
  std::string text = snes ? (fs::path("assets/shaders") / rel).string() : rel.string();
  return forward_slashes(text);
}

void open_folder() {
  const std::string& root = shader_root();
  plat_mkdirs(root.c_str());
  plat_open_url(root.c_str());
}

}  // namespace

void refresh_shader_presets(void) {
  g_shader_presets.clear();
  const fs::path root(shader_root());
  std::error_code ec;
  // The list is already cleared here, so a missing folder leaves it empty.
  if (!fs::exists(root, ec) || ec) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  // A failed step sets ec and ends the walk, but the presets found so far are kept and still
  // sorted.
  for (; !ec && it != end; it.increment(ec)) {
    // Errors on a single entry go to their own code, so an unreadable file is skipped without
    // ending the walk.
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;
    const fs::path& file = it->path();
    std::string ext = lowered(file.extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    std::error_code rec;
    fs::path rel = file.lexically_relative(root);
    if (rel.empty() || rec || hidden_component(rel)) continue;
    fs::path stem = rel;
    // Only the last extension goes: crt/a.b.glsl becomes crt/a.b and is labelled "Crt A.b".
    stem.replace_extension();
    g_shader_presets.push_back({preset_label(forward_slashes(stem.string())), forward_slashes(file.string())});
  }
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

// Compares the files on disk, not the text, so different spellings of one path match. The stored
// path is tried as it stands, a relative one against the working directory, and then through
// asset(). A path that leads to no existing file matches nothing.
bool shader_path_matches(const char* preset_path, const char* stored) {
  if (!preset_path || !stored || !*stored) return false;
  std::error_code ec;
  if (fs::equivalent(fs::path(preset_path), fs::path(stored), ec) && !ec) return true;
  ec.clear();
  bool same = fs::equivalent(fs::path(preset_path), fs::path(asset(stored)), ec);
  return same && !ec;
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float) {
  if (!m || !m->shader_offered) return;
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("Shader"));
  ImGui::SameLine(0, t.space_md);
  // Scanned on each draw, so files added through the folder button show up without a restart.
  refresh_shader_presets();

  const char* stored = m->settings.shader;
  bool have = stored[0] != 0;
  // "Custom" stays as the preview only if no listed preset turns out to be the stored file.
  std::string preview = have ? T("Custom") : T("None");
  bool matched = false;
  for (const ShaderPresetEntry& e : g_shader_presets)
    if (shader_path_matches(e.path.c_str(), stored)) {
      preview = e.label;
      matched = true;
      break;
    }

  float avail = ImGui::GetContentRegionAvail().x;
  // What is left after the three buttons and the three gaps between the controls: 500 available
  // with a gap of 8 gives 500 - 214 - 24 = 262. In a narrow card the combo stays at 120. The
  // numbers must follow the button widths below.
  float width = std::max(120.0f, avail - 78 - 72 - 64 - 3 * t.space_sm);
  ImGui::SetNextItemWidth(width);
  // Taken before the combo is drawn, because drawing moves the cursor; the logging and the hover
  // test both need this rectangle.
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 to(at.x + width, at.y + ImGui::GetFrameHeight());
  bool open = ui_begin_combo("##shader_preset", preview.c_str());
  ui_log_item(preview.c_str(), at, to);
  if (open) {
    refresh_shader_presets();
    if (ImGui::Selectable(T("None"), !have)) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); i++) {
      const ShaderPresetEntry& e = g_shader_presets[i];
      // Labels can repeat, as a-b.glsl and a_b.glsl both read "A B", so the index keeps the ImGui
      // IDs apart.
      ImGui::PushID((int)i);
      bool selected = shader_path_matches(e.path.c_str(), stored);
      if (ImGui::Selectable(e.label.c_str(), selected)) {
        std::string text = stored_path_for(m, e.path);
        launcher_model_set_shader_path(m, text.c_str());
      }
      ImGui::SetItemTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // Shows that the current choice is a file outside the list; it is disabled because there is
    // nothing to select.
    if (have && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(T("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  } else if (have && ImGui::IsMouseHoveringRect(at, to)) {
    ImGui::SetTooltip("%s", stored);
  }

  ImGui::SameLine(0, t.space_sm);
  if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
    ui_pick_file(m, T("Select GLSL shader"), {"*.glsl", "*.glslp"}, T("GLSL shader (.glsl .glslp)"),
                 [m](const char* path) {
                   if (path) launcher_model_set_shader_path(m, path);
                 });
  ImGui::SameLine(0, t.space_sm);
  if (ImGui::Button(T("Folder"), ImVec2(72, 30))) open_folder();
  ImGui::SetItemTooltip("%s", T("Open assets/shaders to add presets."));
  ImGui::SameLine(0, t.space_sm);
  // Uses the state read at the top of the row, so a choice made during this draw enables the
  // button on the next one.
  ImGui::BeginDisabled(!have);
  if (ImGui::Button(T("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}
