// The features screen of the Mods view: every mod feature grouped and sorted,
// its switch, its files ("resources") with their pickers, the provider's
// validation messages and the feature's options. Nothing is cached between
// frames: the list is read from the provider and sorted on every frame.
#include <imgui.h>

#include <algorithm>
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
#include "platform/url_open.h"

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kExperimentalText =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
constexpr const char* kDeveloperText =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Provider records come from outside: terminate every text field before use.
void terminate(RecompLauncherCModFeature* f) {
  // The last byte is overwritten in each array: a completely filled buffer loses one character,
  // and a shorter string stays as it was.
  f->id[sizeof f->id - 1] = 0;
  f->package_id[sizeof f->package_id - 1] = 0;
  f->version[sizeof f->version - 1] = 0;
  f->package_name[sizeof f->package_name - 1] = 0;
  f->name[sizeof f->name - 1] = 0;
  f->author[sizeof f->author - 1] = 0;
  f->description[sizeof f->description - 1] = 0;
  f->source_label[sizeof f->source_label - 1] = 0;
  f->source_url[sizeof f->source_url - 1] = 0;
  f->group[sizeof f->group - 1] = 0;
  f->status[sizeof f->status - 1] = 0;
  // Walks the whole array instead of trusting author_link_count, which also comes from the
  // provider.
  for (RecompLauncherCModAuthorLink& l : f->author_links) {
    l.label[sizeof l.label - 1] = 0;
    l.url[sizeof l.url - 1] = 0;
  }
}

void terminate(RecompLauncherCModResource* r) {
  r->id[sizeof r->id - 1] = 0;
  r->label[sizeof r->label - 1] = 0;
  r->description[sizeof r->description - 1] = 0;
  r->path[sizeof r->path - 1] = 0;
  r->status[sizeof r->status - 1] = 0;
  r->file_patterns[sizeof r->file_patterns - 1] = 0;
  r->file_description[sizeof r->file_description - 1] = 0;
  r->format[sizeof r->format - 1] = 0;
}

void terminate(RecompLauncherCModOption* o) {
  o->id[sizeof o->id - 1] = 0;
  o->label[sizeof o->label - 1] = 0;
  o->description[sizeof o->description - 1] = 0;
  o->type[sizeof o->type - 1] = 0;
  o->value[sizeof o->value - 1] = 0;
  o->default_value[sizeof o->default_value - 1] = 0;
}

// Clears the record first, so fields the provider leaves alone read as empty or zero. On false the
// text fields have not been terminated, and callers drop the record.
bool get_feature(const RecompLauncherCModProvider* mp, int index, RecompLauncherCModFeature* f) {
  std::memset(f, 0, sizeof *f);
  if (!mp->feature_get || !mp->feature_get(mp->ctx, index, f)) return false;
  terminate(f);
  return true;
}

// The three slots are useful only together: without one of them the Files section and the
// missing-file checks are skipped.
bool resource_slots(const RecompLauncherCModProvider* mp) {
  return mp && mp->feature_resource_count && mp->feature_resource_get && mp->feature_resource_set_path;
}

const char* package_label(const RecompLauncherCModFeature& f) { return f.package_name[0] ? f.package_name : f.package_id; }

// A null tag means the feature has no tier. The three helpers below treat any value other than 1
// as the developer tier, so callers test the tag first: stage 0 would otherwise be shown as
// DEVELOPER.
const char* tier_tag(int tier) { return tier == 1 ? "EXP" : tier == 2 ? "DEV" : nullptr; }
const char* tier_name(int tier) { return tier == 1 ? "EXPERIMENTAL" : "DEVELOPER"; }
const char* tier_text(int tier) { return tier == 1 ? kExperimentalText : kDeveloperText; }
const LauncherColor& tier_colour(int tier, const LauncherTheme& t) { return tier == 1 ? t.warn : t.link; }

// Reports the first required resource that has no path, then stops, because mod_error holds a
// single message. If nothing is missing, the message is left unchanged.
void note_missing_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!resource_slots(mp)) return;
  int n = mp->feature_resource_count(mp->ctx, package_id, feature_id);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (!mp->feature_resource_get(mp->ctx, package_id, feature_id, i, &r)) continue;
    terminate(&r);
    if (!r.required || r.path[0]) continue;
    // The translated text is itself the format string, so a translation must keep its one %s.
    std::snprintf(m->mod_error, sizeof m->mod_error, T("%s not selected. Select it under Files before PLAY."), r.label);
    return;
  }
}

// Keeps no copy of the switch state. After a refusal the next frame reads `enabled` from the
// provider again, and the checkbox follows that value.
void enable_feature(LauncherModel* m, const RecompLauncherCModFeature& f, bool on) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp->feature_enable(mp->ctx, f.package_id, f.id, on ? 1 : 0)) {
    mod_note_error(m);
    return;
  }
  // A tick never opens a file dialog by itself; the line says which file the
  // feature still needs, and its own button under Files picks it.
  if (on) note_missing_mod_resource(m, f.package_id, f.id);
}

void draw_tool_row(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  char install[64];
  std::snprintf(install, sizeof install, T("Install %s"), mod_archive_extension(mp));
  if (ImGui::Button(install)) mod_install_pick(m);
  ImGui::SameLine();
  if (ImGui::Button(T("Disable all"))) mod_disable_all_features(m);
  mod_hover_tip(T("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  ui_log_item(T("Search features, groups, packages..."), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // mod_error carries confirmations as well as failures, such as the text set after "Disable all",
  // so both appear on this line.
  if (m->mod_error[0]) mod_wrapped_text(t.warn, m->mod_error);
  ImGui::Spacing();
}

void draw_item(LauncherModel* m, const ModFeatureListItem& item, const LauncherTheme& t) {
  const RecompLauncherCModFeature& f = item.record;
  // The rows share the label "##enabled", and two packages may use the same feature id, so the
  // widget IDs are scoped by both package and feature.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  // ImGui has already flipped `on` when this returns true, so it holds the wanted state and not
  // the old one.
  if (ImGui::Checkbox("##enabled", &on)) enable_feature(m, f, on);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", T(on ? "Disable" : "Enable"), f.name);
  if (f.needs_attention) {
    ImGui::SameLine();
    ui_text_colored(t.warn, "!");
    mod_hover_tip(f.status);
  }
  if (const char* tag = tier_tag(f.stage)) {
    ImGui::SameLine();
    ui_text_colored(tier_colour(f.stage, t), tag);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", T(tier_name(f.stage)), T(tier_text(f.stage)));
  }
  ImGui::SameLine();
  char label[320];
  std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_label(f), f.version[0] ? "  " : "", f.version);
  // The selection is the provider's index and not the row in this list, so sorting or searching
  // does not change which feature it refers to.
  if (ImGui::Selectable(label, item.index == m->mod_feature_index, 0, ImVec2(0, 44))) m->mod_feature_index = item.index;
  ui_log_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PopID();
  ImGui::PopID();
}

// Relies on the items being sorted by group: each run of equal group names becomes one header, and
// an unsorted list would repeat headers. `listed` is the count before the search filter.
void draw_list(LauncherModel* m, const std::vector<ModFeatureListItem>& items, int listed, const LauncherTheme& t) {
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
  size_t i = 0;
  while (i < items.size()) {
    // The first comparison is of the item with itself, so `end` moves at least one past `i` and
    // the outer loop advances. Groups A, A, B give the runs 0 to 2 and 2 to 3.
    size_t end = i;
    while (end < items.size() && std::strcmp(items[end].record.group, items[i].record.group) == 0) end++;
    const char* group = items[i].record.group;
    // ImGui does not display the part after "##". A feature without a group appears under
    // "General".
    std::string header = std::string(group[0] ? group : T("General")) + "##" + (group[0] ? group : "general");
    // Opens the groups on each frame while a search is typed, so a match cannot stay hidden in a
    // collapsed group.
    if (m->mod_search[0]) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    bool open = ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    ui_log_item(group[0] ? group : T("General"), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (open)
      for (size_t k = i; k < end; k++) draw_item(m, items[k], t);
    i = end;
  }
  // An empty list has two causes: with 12 listed features the search matched none, and with 0
  // there is nothing to list.
  if (items.empty()) ui_text_colored(t.text_dim, T(listed > 0 ? "No matching features." : "No mod features installed."));
  ImGui::EndChild();
}

// Draws one block per resource, straight from the provider's answer, so a path picked or cleared
// here shows up when a later frame reads the record again.
void draw_files(LauncherModel* m, const RecompLauncherCModFeature& f, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!resource_slots(mp)) return;
  int n = mp->feature_resource_count(mp->ctx, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ui_text_colored(t.accent, T("Files"));
  for (int i = 0; i < n; i++) {
    RecompLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (!mp->feature_resource_get(mp->ctx, f.package_id, f.id, i, &r)) continue;
    terminate(&r);
    // Buttons such as "Select file" have the same label for several resources, so the resource id
    // keeps them apart.
    ImGui::PushID(r.id);
    if (r.required) {
      ui_text(r.label);
    } else {
      char line[192];
      std::snprintf(line, sizeof line, "%s %s", r.label, T("(optional)"));
      ui_text(line);
    }
    if (r.description[0]) mod_wrapped_text(t.text_dim, r.description);
    // The order of the tests matters: valid wins, then a required resource or one with a path that
    // is not valid gets the warning colour, and only an optional one without a path is dimmed.
    const LauncherColor& c = r.valid ? t.link : (r.required || r.path[0]) ? t.warn : t.text_dim;
    ui_text_colored(c, r.status[0] ? r.status : T("Not selected"));
    bool folder = mod_resource_is_folder(&r);
    if (r.path[0]) {
      ui_text_colored(t.text_dim, lm::file_part(r.path));
      mod_hover_tip(r.path);
    }
    const char* button = folder ? (r.path[0] ? "Change folder" : "Select folder")
                                : (r.path[0] ? "Change file" : "Select file");
    // No follow-up is passed, so the outcome is reported through mod_error alone.
    if (ImGui::Button(T(button))) pick_mod_feature_resource(m, f.package_id, f.id, &r, nullptr);
    // Only an optional resource can be cleared; a required one can be replaced but not emptied
    // here.
    if (!r.required && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(T("Clear selection"))) {
        if (mp->feature_resource_set_path(mp->ctx, f.package_id, f.id, r.id, "")) {
          std::snprintf(m->mod_error, sizeof m->mod_error, T("%s selection cleared. Changes apply on PLAY."), r.label);
        } else {
          mod_note_error(m);
        }
      }
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(T("Open folder"))) mod_open_resource_folder(m, &r);
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

// Reads the selected record again by index instead of taking it from the list. A `listed` of 0
// also stands for a search without matches and leads to the placeholder text.
void draw_detail(LauncherModel* m, int listed, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  RecompLauncherCModFeature f;
  if (listed == 0 || !get_feature(mp, m->mod_feature_index, &f) || !launcher_mod_feature_listed(mp, &f)) {
    ui_text_colored(t.text_dim, T("Install or select a feature to configure it."));
    // ImGui requires EndChild after each BeginChild, so this early return needs its own call.
    ImGui::EndChild();
    return;
  }
  ui_text_colored(t.link, f.name);
  if (tier_tag(f.stage)) {
    ImGui::SameLine();
    ui_text_colored(tier_colour(f.stage, t), T(tier_name(f.stage)));
  }
  if (f.group[0]) {
    ImGui::SameLine();
    ui_text_colored(t.text_dim, f.group);
  }
  char from[320];
  std::snprintf(from, sizeof from, "%s %s%s%s", T("From"), package_label(f), f.version[0] ? " " : "", f.version);
  ui_text_colored(t.text_dim, from);
  draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
  draw_mod_source_link(f.source_label, f.source_url, t);
  if (tier_tag(f.stage)) {
    mod_wrapped_text(tier_colour(f.stage, t), T(tier_text(f.stage)));
    ImGui::Spacing();
  }
  if (f.description[0]) mod_wrapped_text(t.text, f.description);
  ImGui::Spacing();
  if (f.camera_controls) {
    ImGui::Separator();
    ImGui::Spacing();
    ui_text_colored(t.accent, T("3D camera controls"));
    mod_wrapped_text(t.text, T(f.enabled ? "This mod adds live camera input. Review the current right-stick and keyboard "
                                  "bindings before playing."
                                : "Enable this feature to expose its camera bindings on the Controller page."));
    // The test on `enabled` comes first, so the button is not even drawn while the feature is off.
    if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    ImGui::Spacing();
  }
  draw_files(m, f, t);
  draw_mod_feature_diagnostics(mp, t, &f);
  if (f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    std::string previous;
    for (int i = 0; i < f.option_count; i++) {
      RecompLauncherCModOption o;
      std::memset(&o, 0, sizeof o);
      if (!mp->feature_option_get(mp->ctx, f.package_id, f.id, i, &o)) continue;
      terminate(&o);
      // A heading is printed when the type differs from that of the previous option. The
      // provider's order is kept, so types A, A, B, A give three headings.
      if (previous != o.type) {
        ImGui::Spacing();
        ui_text_colored(t.accent, o.type[0] ? o.type : T("Configuration"));
        ImGui::Separator();
        previous = o.type;
      }
      draw_mod_feature_option(m, &f, &o);
    }
  }
  ImGui::EndChild();
}

}  // namespace

// The caller must have checked that the feature_resource_get slot exists. On false the record must
// not be used, as its text has not been terminated.
bool mod_resource_get(const RecompLauncherCModProvider* mp, const std::string& pkg, const std::string& feat, int index,
                      RecompLauncherCModResource* r) {
  std::memset(r, 0, sizeof *r);
  if (!mp->feature_resource_get(mp->ctx, pkg.c_str(), feat.c_str(), index, r)) return false;
  terminate(r);
  return true;
}

// Names the slots the features screen calls without further tests. Resources, choices and
// diagnostics are optional and are tested where they are used.
bool mod_feature_mode(const RecompLauncherCModProvider* mp) {
  return mp && mp->feature_count && mp->feature_get && mp->feature_option_get && mp->feature_enable &&
         mp->feature_set_option;
}

// The group must stay the first key, because draw_list builds its headers from neighbouring items.
// The ids at the end give features with equal names a fixed order from frame to frame. strcmp
// compares bytes, so "Zoom" sorts before "audio".
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  int c = std::strcmp(a.record.group, b.record.group);
  if (c == 0) c = std::strcmp(a.record.name, b.record.name);
  if (c == 0) c = std::strcmp(a.record.package_id, b.record.package_id);
  if (c == 0) c = std::strcmp(a.record.id, b.record.id);
  return c < 0;
}

// Joins the searchable fields with spaces and looks for the search text as one substring, so words
// must appear in the typed order, but a match may run from one field into the next.
bool mod_feature_matches(const char* search, const RecompLauncherCModFeature* f) {
  if (lm::empty(search)) return true;
  std::string hay = std::string(f->name) + " " + f->group + " " + f->author + " " + f->description + " " +
                    f->package_name + " " + f->package_id + " " + f->status;
  // The tier's displayed name is searchable too, in the launcher's language.
  if (tier_tag(f->stage)) hay += std::string(" ") + T(tier_name(f->stage));
  std::string needle = search;
  // Both sides go through the same lowering, which makes the search ignore case as far as
  // lm::lower does.
  for (char& c : hay) c = lm::lower(c);
  for (char& c : needle) c = lm::lower(c);
  return hay.find(needle) != std::string::npos;
}

// Works as all or nothing: it reads every record, switches the enabled ones off, and when the
// provider refuses one it switches the earlier ones back on.
void mod_disable_all_features(LauncherModel* m) {
  const RecompLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
  if (!mp || !mp->feature_count || !mp->feature_get || !mp->feature_enable) return;
  int count = mp->feature_count(mp->ctx);
  // Reading everything first means that a failed read returns before any switch has changed. It
  // also lets `switched` keep pointers into this vector, which must not grow after that.
  std::vector<RecompLauncherCModFeature> all;
  for (int i = 0; i < count; i++) {
    all.emplace_back();
    if (!get_feature(mp, i, &all.back())) {
      mod_note_error(m);
      return;
    }
  }
  std::vector<const RecompLauncherCModFeature*> switched;
  for (const RecompLauncherCModFeature& f : all) {
    // Concealed features are left as they are, and those already off are skipped so that a
    // rollback does not turn them on.
    if (launcher_mod_feature_concealed(mp, &f) || !f.enabled) continue;
    if (mp->feature_enable(mp->ctx, f.package_id, f.id, 0)) {
      switched.push_back(&f);
      continue;
    }
    char saved[256];
    // The text is saved before the rollback, because the calls below may replace the provider's
    // last error.
    lm::copy(saved, mp->error ? mp->error(mp->ctx) : nullptr);
    // Goes backwards through the features switched so far. The test comes before the decrement
    // takes effect in the body, so a size of 2 visits 1 and 0, and an empty list visits nothing.
    for (size_t k = switched.size(); k-- > 0;) mp->feature_enable(mp->ctx, switched[k]->package_id, switched[k]->id, 1);
    if (saved[0]) lm::copy(m->mod_error, saved);
    else mod_note_error(m);
    return;
  }
  lm::copy(m->mod_error, T("All mod features disabled. Changes apply on PLAY."));
}

// Splits at commas and drops empty pieces: "*.png,,*.zip" gives two patterns. Spaces are kept, so
// "*.png, *.zip" gives a second pattern that starts with a space.
std::vector<std::string> mod_resource_patterns(const char* list) {
  std::vector<std::string> out;
  std::string piece;
  for (const char* p = lm::or_empty(list);; p++) {
    // The terminator is handled like a comma so that the last piece is stored too, and only then
    // does the loop end.
    if (*p == ',' || *p == 0) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (!*p) break;
    } else {
      piece += *p;
    }
  }
  return out;
}

// The match is exact and in lower case; any other format is picked as a file.
bool mod_resource_is_folder(const RecompLauncherCModResource* r) {
  return r && (std::strcmp(r->format, "directory") == 0 || std::strcmp(r->format, "folder") == 0);
}

// Opens a folder or file dialog for one resource and passes the chosen path to the provider.
// `done` may be empty; if set, it gets the path and whether the provider accepted it.
void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource* r, ModResourceDone done) {
  if (!m || !r || !m->mod_provider || !m->mod_provider->feature_resource_set_path) return;
  // The callback owns copies of the texts, since callers pass records that live on their stack.
  // The model is held by pointer and must outlive the dialog.
  std::string pkg = lm::or_empty(package_id), feat = lm::or_empty(feature_id);
  std::string rid(r->id, strnlen(r->id, sizeof r->id)), label(r->label, strnlen(r->label, sizeof r->label));
  auto finish = [m, pkg, feat, rid, label, done](const char* path) {
    bool ok = false;
    // The provider is taken from the model when the dialog answers, and not remembered from when
    // it was opened.
    const RecompLauncherCModProvider* mp = m->mod_provider;
    if (path && mp && mp->feature_resource_set_path) {
      if (mp->feature_resource_set_path(mp->ctx, pkg.c_str(), feat.c_str(), rid.c_str(), path)) {
        std::snprintf(m->mod_error, sizeof m->mod_error, T("%s verified. Changes apply on PLAY."), label.c_str());
        ok = true;
      } else {
        mod_note_error(m);
      }
    }
    // The two arguments tell the outcomes apart: a null path means nothing was chosen, and a path
    // with `ok` false means the path was not accepted.
    if (done) done(path, ok);
  };
  char title[128];
  lm::copy(title, label.c_str());
  if (mod_resource_is_folder(r)) {
    ui_pick_folder(m, title, finish);
  } else {
    std::string desc(r->file_description, strnlen(r->file_description, sizeof r->file_description));
    std::string patterns(r->file_patterns, strnlen(r->file_patterns, sizeof r->file_patterns));
    ui_pick_file(m, title, mod_resource_patterns(patterns.c_str()), desc.empty() ? nullptr : desc.c_str(), finish);
  }
}

// Asks for the missing required files one dialog at a time, each accepted file starting the search
// for the next. With 0 and 2 missing and 1 optional, it opens 0, resumes at 1, skips it and opens
// 2.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id,
                                  int first_index) {
  if (!m || !resource_slots(m->mod_provider)) return;
  const RecompLauncherCModProvider* mp = m->mod_provider;
  std::string pkg = lm::or_empty(package_id), feat = lm::or_empty(feature_id);
  int n = mp->feature_resource_count(mp->ctx, pkg.c_str(), feat.c_str());
  for (int i = first_index < 0 ? 0 : first_index; i < n; i++) {
    RecompLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (!mp->feature_resource_get(mp->ctx, pkg.c_str(), feat.c_str(), i, &r)) continue;
    terminate(&r);
    if (!r.required || r.path[0]) continue;
    std::string label = r.label;
    pick_mod_feature_resource(m, pkg.c_str(), feat.c_str(), &r, [m, pkg, feat, i, label](const char* path, bool ok) {
      // Going on only after success ends the chain on a cancel or a refusal. A refusal keeps the
      // message already set by the picker, so only a cancel writes one here.
      if (ok) prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
      else if (!path)
        std::snprintf(m->mod_error, sizeof m->mod_error, T("%s not selected. Select it under Files before PLAY."),
                      label.c_str());
    });
    // The remaining resources are left to the callback, so that two dialogs are not requested at
    // once.
    return;
  }
}

void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* mp, const LauncherTheme& t,
                                  const RecompLauncherCModFeature* f) {
  if (!mp || !f) return;
  // The status line needs no provider slot, so it is shown even when the provider offers no
  // diagnostics.
  if (f->status[0]) {
    ImGui::Spacing();
    ui_text_colored(f->needs_attention ? t.warn : t.text_dim, f->status);
  }
  if (!mp->diagnostic_count || !mp->diagnostic_get) return;
  int n = mp->diagnostic_count(mp->ctx, f->package_id, f->id);
  if (n <= 0) return;
  ImGui::Spacing();
  ui_text_colored(t.accent, T("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; i++) {
    RecompLauncherCModDiagnostic d;
    std::memset(&d, 0, sizeof d);
    if (!mp->diagnostic_get(mp->ctx, f->package_id, f->id, i, &d)) continue;
    d.subject[sizeof d.subject - 1] = 0;
    d.message[sizeof d.message - 1] = 0;
    d.related_package[sizeof d.related_package - 1] = 0;
    d.related_feature[sizeof d.related_feature - 1] = 0;
    ImGui::PushID(i);
    mod_wrapped_text(d.severity == RECOMP_MOD_DIAGNOSTIC_ERROR ? t.warn : t.text_dim, d.message);
    char line[420];
    if (d.subject[0]) {
      std::snprintf(line, sizeof line, T("Resource: %s"), d.subject);
      ui_text_colored(t.text_dim, line);
    }
    if (d.related_feature[0]) {
      // The separator appears only with a package name: "core" and "hud" give "core / hud", and
      // without a package just "hud". A translation must keep all three %s.
      std::snprintf(line, sizeof line, T("Also involved: %s%s%s"), d.related_package,
                    d.related_package[0] ? " / " : "", d.related_feature);
      ui_text_colored(t.text_dim, line);
    }
    ImGui::PopID();
  }
}

void draw_mod_feature_option(LauncherModel* m, const RecompLauncherCModFeature* f,
                             const RecompLauncherCModOption* o) {
  if (!m || !f || !o || !m->mod_provider) return;
  const RecompLauncherCModProvider* mp = m->mod_provider;
  ImGui::PushID(o->id);
  char value[128];
  // The widgets edit this copy. The record stays untouched, and the new value reaches the provider
  // only through feature_set_option.
  lm::copy(value, o->value);
  bool locked = o->read_only != 0;
  ImGui::BeginDisabled(locked);
  bool changed = false;
  if (o->kind == RECOMP_MOD_OPTION_TEXT) {
    changed = draw_mod_text_option(o, value);
  } else if (o->kind == RECOMP_MOD_OPTION_CHOICE) {
    changed = draw_mod_choice_option(o, value, [&](int index, RecompLauncherCModChoice* c) {
      return mp->feature_choice_get && mp->feature_choice_get(mp->ctx, f->package_id, f->id, o->id, index, c) != 0;
    });
  } else if (o->kind == RECOMP_MOD_OPTION_BOOLEAN) {
    // Only the exact text "true" counts as on, and the same two words are written back below.
    bool on = std::strcmp(value, "true") == 0;
    if (ImGui::Checkbox(o->label, &on)) {
      lm::copy(value, on ? "true" : "false");
      changed = true;
    }
  } else {
    // Any kind not named above is edited as an integer.
    changed = draw_mod_integer_option(o, value);
  }
  ImGui::EndDisabled();
  mod_hover_tip(o->description, 420);
  // A missing feature_set_option slot counts as a failure, so the user gets a message instead of
  // an edit that silently vanishes.
  if (changed && !locked &&
      !(mp->feature_set_option && mp->feature_set_option(mp->ctx, f->package_id, f->id, o->id, value)))
    mod_note_error(m);
  ImGui::PopID();
}

// Both failures, a path that cannot be turned into a URL and an opener that refuses it, end in the
// one message at the bottom; success returns early.
void mod_open_resource_folder(LauncherModel* m, const RecompLauncherCModResource* r) {
  std::string url, error;
  std::string path(r->path, strnlen(r->path, sizeof r->path));
  if (launcher_directory_url(path.c_str(), &url, &error)) {
    if (plat_open_url(url.c_str())) {
      std::snprintf(m->mod_error, sizeof m->mod_error, T("%s opened."), r->label);
      return;
    }
    error = T("The system folder opener failed.");
  }
  std::snprintf(m->mod_error, sizeof m->mod_error, T("Could not open folder: %s"), error.c_str());
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
  // This check covers the slots that the helpers below call without testing them.
  if (!mod_feature_mode(mp)) return;
  int count = mp->feature_count(mp->ctx);
  std::vector<ModFeatureListItem> items;
  int listed = 0, first_listed = -1;
  bool selection_listed = false;
  if (count < 1) {
    m->mod_feature_index = 0;
  } else {
    // Features may have gone since the last frame: with an index of 4 and 3 features left, the
    // selection becomes 2.
    if (m->mod_feature_index > count - 1) m->mod_feature_index = count - 1;
    for (int i = 0; i < count; i++) {
      ModFeatureListItem item;
      item.index = i;
      if (!get_feature(mp, i, &item.record) || !launcher_mod_feature_listed(mp, &item.record)) continue;
      // Counted before the search filter, so the list can tell "nothing matches" from "nothing
      // installed".
      listed++;
      if (first_listed < 0) first_listed = i;
      if (i == m->mod_feature_index) selection_listed = true;
      if (mod_feature_matches(m->mod_search, &item.record)) items.push_back(item);
    }
  }
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  // The selected index may belong to a feature that is not listed. The selection then moves to the
  // first match in sorted order or, without a match, to the first listed feature in the provider's
  // order.
  if (listed > 0 && !selection_listed) m->mod_feature_index = items.empty() ? first_listed : items[0].index;
  // The detail pane shows only a feature the list shows: a search that hides
  // the selected one moves the selection to its first match, and with no
  // match the pane shows none.
  bool selection_shown = false;
  for (const ModFeatureListItem& item : items) selection_shown |= item.index == m->mod_feature_index;
  if (!selection_shown && !items.empty()) m->mod_feature_index = items[0].index;

  draw_tool_row(m, t);
  draw_list(m, items, listed, t);
  ImGui::SameLine();
  // Passing 0 when the search matches nothing makes the detail pane show its placeholder, while
  // the selection itself is kept for when the search is cleared.
  draw_detail(m, items.empty() ? 0 : listed, t);
}
