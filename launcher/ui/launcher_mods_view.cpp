// The Mods view (view 4): the ROM patch section, the packages that failed to
// load, the switch between the features screen and the installed-packages
// screen, and the option editors and link helpers both screens share. Every
// call goes through the provider table with its ctx word first, and every slot
// is tested before it is called.
#include <imgui.h>
#include <imgui_internal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/launcher_mod_rules.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_prep.h"
#include "launcher/ui/launcher_mods_ui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"
#include "platform/url_open.h"

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kFailed = "The mod operation failed.";

// A link label: clickable and opened only for web addresses; any other
// address is shown as its text alone.
void link_label(const char* label, const char* url, const LauncherTheme& theme) {
  if (!mod_link_openable(url)) {
    ui_text_colored(theme.link, label);
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_TextLink, theme_v4(theme.link));
  // The address serves as the ID, so two links with the same label but different targets stay
  // separate items.
  ImGui::PushID(url);
  bool clicked = ImGui::TextLink(label);
  ImGui::PopID();
  ImGui::PopStyleColor();
  // The tooltip looks at the last item drawn, so this has to come before anything else is drawn
  // after the link.
  mod_hover_tip(url);
  if (clicked) mod_open_web_link(url);
}

bool is_listed_package(const RecompLauncherCModProvider* mp, const RecompLauncherCModPackage& rec) {
  return launcher_mod_package_listed(mp, rec.id);
}

// The package waiting for the removal modal's answer.
std::string s_remove_id, s_remove_version, s_remove_name;

}  // namespace

const char* mod_provider_error_text(const RecompLauncherCModProvider* mp) {
  const char* e = mp && mp->error ? mp->error(mp->ctx) : nullptr;
  return lm::or_default(e, kFailed);
}

bool mod_text_matches(const char* search, const RecompLauncherCModPackage* p) {
  if (lm::empty(search)) return true;
  if (!p) return false;
  // The fields are joined with single spaces and the search is one substring, not a set of words.
  // A search can therefore run across a border: name "Foo" with id "bar" matches "foo bar", but
  // not "bar foo".
  std::string hay = std::string(p->name) + " " + p->id + " " + p->author + " " + p->description;
  std::string needle = search;
  for (char& c : hay) c = lm::lower(c);
  for (char& c : needle) c = lm::lower(c);
  return hay.find(needle) != std::string::npos;
}

bool mod_link_openable(const char* url) {
  if (lm::empty(url)) return false;
  auto starts = [&](const char* prefix) {
    size_t n = std::strlen(prefix);
    if (std::strlen(url) <= n) return false;
    for (size_t i = 0; i < n; i++)
      if (lm::lower(url[i]) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

bool mod_open_web_link(const char* url) {
  // The scheme is tested again here, so callers that did not ask mod_link_openable first are held
  // to the same rule.
  if (!mod_link_openable(url)) return false;
  return plat_open_url(url) != 0;
}

void draw_mod_source_link(const char* label, const char* url, const LauncherTheme& theme) {
  if (lm::empty(url)) return;
  ui_text_colored(theme.text_dim, T("Source: "));
  ImGui::SameLine(0, 0);
  link_label(lm::or_default(label, T("Project page")), url, theme);
}

void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme) {
  if (lm::empty(author)) return;
  ui_text_colored(theme.text_dim, T("by: "));
  std::string text = author;
  size_t pos = 0;
  if (link_count < 0 || !links) link_count = 0;
  if (link_count > 8) link_count = 8;
  // Each round finds the earliest link label at or after pos, draws the plain text before it, then
  // the link, and moves pos past it. For "A and B" with links for B and A, the rounds draw A at 0,
  // then " and " and B at 6, and pos 7 ends the loop. Text after the last label is drawn plain.
  while (pos < text.size()) {
    int best = -1;
    size_t best_at = std::string::npos;
    for (int i = 0; i < link_count; i++) {
      const RecompLauncherCModAuthorLink& l = links[i];
      // An empty label has to be skipped: it would be found at pos itself and leave pos where it
      // was, so the loop would never end.
      if (!l.label[0] || !l.url[0]) continue;
      // strnlen keeps the read inside the field even when the label fills it without a terminator.
      std::string label(l.label, strnlen(l.label, sizeof l.label));
      size_t at = text.find(label, pos);
      // The strict comparison gives a tie to the link that comes first in the array, for example
      // when one label begins with another.
      if (at != std::string::npos && at < best_at) best_at = at, best = i;
    }
    ImGui::SameLine(0, 0);
    if (best < 0) {
      ui_text_colored(theme.text_dim, text.substr(pos).c_str());
      break;
    }
    if (best_at > pos) {
      ui_text_colored(theme.text_dim, text.substr(pos, best_at - pos).c_str());
      ImGui::SameLine(0, 0);
    }
    const RecompLauncherCModAuthorLink& l = links[best];
    std::string label(l.label, strnlen(l.label, sizeof l.label));
    std::string url(l.url, strnlen(l.url, sizeof l.url));
    link_label(label.c_str(), url.c_str(), theme);
    pos = best_at + label.size();
  }
}

// ---- Option editors ----

namespace {

// One buffer is enough because ImGui has at most one active text field at a time. s_text_edit_id
// names the field that owns it, 0 when none does.
char s_text_edit[128];
ImGuiID s_text_edit_id = 0;

// Keeps the number being edited between frames. source is the stored text the number belongs to;
// when the option's text no longer equals it, the number is loaded again.
struct IntegerEdit {
  int64_t number = 0;
  std::string source;
};
std::map<ImGuiID, IntegerEdit> s_integer_edits;

void editor_label(const RecompLauncherCModOption* o) {
  ui_text(o->label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
}

}  // namespace

bool draw_mod_text_option(const RecompLauncherCModOption* o, char* value) {
  if (!o || !value) return false;
  editor_label(o);
  ImGuiID id = ImGui::GetID("##text");
  // Only the field being edited owns the shared buffer; the others show their
  // stored value afresh every frame.
  bool mine = s_text_edit_id == id;
  char local[128];
  char* buf = mine ? s_text_edit : local;
  if (!mine) lm::copy(local, sizeof local, value);
  ImGui::InputText("##text", buf, 128);
  bool changed = false;
  // In the frame a field is activated it was still drawn from its local copy. That text is moved
  // to the shared buffer, which holds the typing from the next frame on.
  if (ImGui::IsItemActivated()) {
    s_text_edit_id = id;
    if (buf != s_text_edit) lm::copy(s_text_edit, buf);
  }
  // value is written only when an edit ends, so the caller passes a finished text to the provider
  // and not each keystroke.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    lm::copy(value, 128, buf);
    changed = true;
  }
  // The ID is compared first so that a field losing focus does not drop the ownership another
  // field has already taken.
  if (ImGui::IsItemDeactivated() && s_text_edit_id == id) s_text_edit_id = 0;
  return changed;
}

int64_t mod_integer_value(const RecompLauncherCModOption* o, const char* text) {
  if (lm::empty(text)) return 0;
  // strtoll sets errno on overflow but does not reset it, so an old ERANGE would otherwise spoil a
  // good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // The whole text must be a number: with a minimum of 5, "12" gives 12 but "12x" gives 5. The
  // range is not applied here, so "99" stays 99 even with a maximum of 10; the callers clamp.
  if (errno == ERANGE || !end || *end || end == text) return o ? o->min : 0;
  return (int64_t)v;
}

int64_t mod_integer_commit(const RecompLauncherCModOption* o, int64_t n) {
  if (!o) return n;
  int64_t lo = o->min, hi = o->max;
  // A maximum below the minimum leaves the minimum as the one possible value.
  if (hi < lo) hi = lo;
  if (n < lo) n = lo;
  if (n > hi) n = hi;
  // With minimum 1, maximum 10 and step 4 the grid is 1, 5, 9: 8 lies 7 above the minimum, 7 % 4
  // is 3, and the result is 5. The maximum itself becomes 9. Snapping down cannot go below the
  // minimum, and a step of 1 or less means no grid.
  if (o->step > 1) {
    // Unsigned so that a grid spanning the whole 64-bit range cannot overflow.
    uint64_t off = (uint64_t)n - (uint64_t)lo;
    n = (int64_t)((uint64_t)n - off % (uint64_t)o->step);
  }
  return n;
}

bool draw_mod_integer_option(const RecompLauncherCModOption* o, char* value) {
  if (!o || !value) return false;
  editor_label(o);
  ImGuiID id = ImGui::GetID("##integer");
  int64_t parsed = mod_integer_value(o, value);
  IntegerEdit& e = s_integer_edits[id];
  // True on the first draw and whenever the stored text changed from outside. The number is
  // clamped to the range but not snapped, so just showing an option does not rewrite it.
  if (e.source != value) {
    int64_t lo = o->min, hi = o->max < o->min ? o->min : o->max;
    e.number = parsed < lo ? lo : parsed > hi ? hi : parsed;
    e.source = value;
  }
  int64_t step = o->step < 2 ? 1 : o->step;
  int64_t before = e.number;
  ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.number, &step, &step);
  ImGuiContext& g = *GImGui;
  // This uses ImGui's internal state to tell typing from the step buttons: while a number is
  // typed, the active item is also the one that owns the input text state.
  bool typing = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
  // Typed numbers are committed when the field is left, since committing each digit would clamp a
  // half-typed number. A change without typing comes from the - and + buttons and is committed at
  // once.
  bool commit = ImGui::IsItemDeactivatedAfterEdit() || (e.number != before && !typing);
  if (!commit) return false;
  e.number = mod_integer_commit(o, e.number);
  std::snprintf(value, 128, "%lld", (long long)e.number);
  // Recording the new text keeps the next frame from loading the number again. If the provider
  // refuses the change and still reports the old text, the two differ and the old number comes
  // back.
  e.source = value;
  return true;
}

bool draw_mod_choice_option(const RecompLauncherCModOption* o, char* value,
                            const std::function<bool(int, RecompLauncherCModChoice*)>& get_choice) {
  if (!o || !value) return false;
  editor_label(o);
  int count = o->choice_count < 0 ? 0 : o->choice_count;
  // A stored value that matches none of the choices is shown as it is, so the combo does not hide
  // it.
  std::string preview = value;
  for (int i = 0; i < count && get_choice; i++) {
    RecompLauncherCModChoice c;
    std::memset(&c, 0, sizeof c);
    if (get_choice(i, &c) && std::strcmp(c.value, value) == 0) {
      preview = c.label[0] ? c.label : c.value;
      break;
    }
  }
  bool changed = false;
  if (ui_begin_combo("##choice", preview.c_str())) {
    for (int i = 0; i < count && get_choice; i++) {
      RecompLauncherCModChoice c;
      std::memset(&c, 0, sizeof c);
      if (!get_choice(i, &c)) continue;
      bool marked = std::strcmp(c.value, value) == 0;
      // The index as ID keeps choices with equal labels apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(c.label[0] ? c.label : c.value, marked)) {
        lm::copy(value, 128, c.value);
        changed = true;
      }
      if (marked) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// ---- Install and remove ----

const char* mod_archive_extension(const RecompLauncherCModProvider* mp) {
  return lm::or_default(mp ? mp->archive_extension : nullptr, ".zivedi");
}

const char* mod_archive_description(const RecompLauncherCModProvider* mp) {
  return lm::or_default(mp ? mp->archive_description : nullptr, "Lumora mod package (.zivedi)");
}

void mod_install_pick(LauncherModel* m) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  // The extension includes its dot, so the default gives the pattern "*.zivedi".
  std::vector<std::string> patterns{std::string("*") + mod_archive_extension(mp)};
  // The callback captures only the model and reads the provider from it again when a path arrives.
  // The model must therefore outlive the pick.
  ui_pick_file(m, T("Install Mod Package"), patterns, mod_archive_description(mp), [m](const char* path) {
    if (!path) return;
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (p && p->install && p->install(p->ctx, path)) {
      // mod_error carries good news as well as errors; draw_mod_packages shows whatever it holds
      // beside the search field.
      lm::copy(m->mod_error, T("Package installed. Changes apply when you press PLAY."));
    } else {
      mod_note_error(m);
    }
  });
}

void mod_remove_package(LauncherModel* m, const char* package_id, const char* version) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (mp && mp->remove && mp->remove(mp->ctx, lm::or_empty(package_id), lm::or_empty(version))) {
    // Removing the package at index 3 selects index 2, and index 0 stays. If the new index is not
    // a listed package, draw_mod_packages moves to the first listed one.
    if (m->mod_package_index > 0) m->mod_package_index--;
  } else {
    mod_note_error(m);
  }
}

// ---- The ROM patch section ----

void draw_rom_patch(LauncherModel* m, const LauncherTheme& t) {
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
  eyebrow_tracked(T("ROM PATCH"));
  bool on = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
  // Leaves room at the right for the two buttons and the gap between them: with 600 pixels
  // available, 600 - 95 - 70 - 8 puts Browse at 427. The widths here must follow those of the
  // buttons.
  ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
  if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
    ui_pick_file(m, T("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, T("ROM patches"), [m](const char* path) {
      if (path) launcher_model_set_rom_patch(m, path);
    });
  }
  ImGui::SameLine(0, 8);
  bool has_path = m->settings.rom_patch_path[0] != 0;
  ImGui::BeginDisabled(!has_path);
  if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();
  char shown[384];
  const char* path = has_path ? m->settings.rom_patch_path : T("No patch selected");
  elide_left(path, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
  ui_text_colored(t.text_dim, shown);
  // The line above may show a shortened path, so the tooltip gives it in full.
  if (has_path) mod_hover_tip(m->settings.rom_patch_path);
  if (!lm::empty(m->rom_patch_note)) mod_wrapped_text(t.text, T(m->rom_patch_note));
  if (m->rom_patch_status[0]) ui_text_colored(t.accent, m->rom_patch_status);
  ImGui::EndChild();
}

// ---- Packages that failed to load ----

namespace {

void draw_failed_packages(const RecompLauncherCModProvider* mp, const LauncherTheme& t) {
  if (!mp->failed_package_count || !mp->failed_package_get) return;
  int count = mp->failed_package_count(mp->ctx);
  if (count <= 0) return;
  char head[96];
  // Singular and plural are separate texts, each looked up on its own. A translation has to keep
  // the single %d, because it is used as the format.
  std::snprintf(head, sizeof head,
                T(count == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), count);
  if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
    mod_wrapped_text(t.text_dim,
            T("These are not installed. Fix the manifest and restart, or run: zivedi validate <path>"));
    for (int i = 0; i < count; i++) {
      RecompLauncherCModDiagnostic d;
      std::memset(&d, 0, sizeof d);
      if (!mp->failed_package_get(mp->ctx, i, &d)) continue;
      // Both texts are terminated by hand, so a provider that fills a field to its last byte
      // cannot make the drawing run past it.
      d.message[sizeof d.message - 1] = 0;
      d.subject[sizeof d.subject - 1] = 0;
      ImGui::PushID(i);
      mod_wrapped_text(t.warn, d.message);
      if (d.subject[0]) mod_wrapped_text(t.text, d.subject);
      ImGui::PopID();
    }
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

void draw_package_options(LauncherModel* m, const RecompLauncherCModPackage& rec, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  // Options are drawn in the provider's order and a heading appears whenever the type changes.
  // Types A, B, A therefore give two A headings; a provider that wants one must keep them
  // together.
  std::string previous_group;
  for (int i = 0; i < rec.option_count; i++) {
    RecompLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    if (!mp->option_get || !mp->option_get(mp->ctx, rec.id, i, &o)) continue;
    if (m->mod_search[0]) {
      // The option borrows the package search by standing in for the package: its label replaces
      // the name, its description and type the description. The package's id and author remain, so
      // a search that matches those shows every option. The filter comes before the heading, so a
      // group with no match leaves no empty heading.
      RecompLauncherCModPackage probe = rec;
      lm::copy(probe.name, o.label);
      std::string desc = std::string(o.description) + " " + o.type;
      lm::copy(probe.description, desc.c_str());
      if (!mod_text_matches(m->mod_search, &probe)) continue;
    }
    if (previous_group != o.type) {
      ImGui::Spacing();
      ui_text_colored(t.accent, o.type[0] ? o.type : T("General"));
      ImGui::Separator();
      previous_group = o.type;
    }
    // The editors use fixed names such as "##integer", so this ID is what separates one option
    // from the next, and with it their edit state.
    ImGui::PushID(o.id);
    char value[128];
    lm::copy(value, o.value);
    bool changed = false;
    if (o.kind == RECOMP_MOD_OPTION_BOOLEAN) {
      // Only the exact text "true" counts as checked; anything else, the empty text included,
      // shows as off.
      bool on = std::strcmp(value, "true") == 0;
      if (ImGui::Checkbox(o.label, &on)) {
        lm::copy(value, on ? "true" : "false");
        changed = true;
      }
    } else if (o.kind == RECOMP_MOD_OPTION_CHOICE) {
      changed = draw_mod_choice_option(&o, value, [&](int index, RecompLauncherCModChoice* c) {
        return mp->choice_get && mp->choice_get(mp->ctx, rec.id, o.id, index, c) != 0;
      });
    } else if (o.kind == RECOMP_MOD_OPTION_TEXT) {
      changed = draw_mod_text_option(&o, value);
    } else {
      // Kinds other than boolean, choice and text end up in the integer editor.
      changed = draw_mod_integer_option(&o, value);
    }
    mod_hover_tip(o.description, 420);
    // A missing set_option slot counts as a failure too. value is a local copy, so the next frame
    // shows what the provider reports, whether or not it took the change.
    if (changed && !(mp->set_option && mp->set_option(mp->ctx, rec.id, o.id, value))) mod_note_error(m);
    ImGui::PopID();
  }
}

}  // namespace

// ---- The installed-packages screen ----

void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp || !mp->package_count || !mp->package_get) return;
  bool feature_mode = mod_feature_mode(mp);

  char install[64];
  std::snprintf(install, sizeof install, "%s %s", T("Install"), mod_archive_extension(mp));
  if (ImGui::Button(install)) mod_install_pick(m);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
  ui_log_item(T("Search mods and options..."), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (m->mod_error[0]) {
    ImGui::SameLine();
    ui_text_colored(t.warn, m->mod_error);
  }
  ImGui::Spacing();

  ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
  int count = mp->package_count(mp->ctx);
  int first_listed = -1;
  bool selection_listed = false, drawn = false;
  for (int i = 0; i < count; i++) {
    RecompLauncherCModPackage rec;
    std::memset(&rec, 0, sizeof rec);
    if (!mp->package_get(mp->ctx, i, &rec) || !is_listed_package(mp, rec)) continue;
    // The first listed package and the selection are noted before the search filter, so typing a
    // search hides rows without changing which package the detail pane shows.
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_package_index) selection_listed = true;
    if (!mod_text_matches(m->mod_search, &rec)) continue;
    char label[320];
    if (feature_mode) std::snprintf(label, sizeof label, "%s\n%s", rec.name, rec.version);
    else
      std::snprintf(label, sizeof label, "%s\n%s  %s", rec.name, rec.version,
                    T(rec.enabled ? "[enabled]" : "[disabled]"));
    ImGui::PushID(i);
    if (ImGui::Selectable(label, i == m->mod_package_index, 0, ImVec2(0, 52))) m->mod_package_index = i;
    ui_log_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopID();
    if (rec.needs_attention) ui_text_colored(t.warn, rec.status);
    drawn = true;
  }
  if (!drawn) ui_text_colored(t.text_dim, T("No matching packages."));
  // Repairs a selection that was removed, is out of range or is not listed. With nothing listed
  // the index stays as it is and the detail pane shows its hint.
  if (!selection_listed && first_listed >= 0) m->mod_package_index = first_listed;
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  RecompLauncherCModPackage rec;
  std::memset(&rec, 0, sizeof rec);
  // The record is read again for the detail pane, so a row clicked above takes effect in this same
  // frame.
  if (!mp->package_get(mp->ctx, m->mod_package_index, &rec) || !is_listed_package(mp, rec)) {
    ui_text_colored(t.text_dim, T("Install or select a package to configure it."));
    ImGui::EndChild();
    return;
  }
  ui_text_colored(t.link, rec.name);
  ImGui::SameLine();
  ui_text_colored(t.text_dim, rec.version);
  draw_linkified_mod_author(rec.author, rec.author_links, rec.author_link_count, t);
  if (rec.description[0]) mod_wrapped_text(t.text, rec.description);
  draw_mod_source_link(rec.source_label, rec.source_url, t);
  if (rec.license[0]) {
    char license[96];
    std::snprintf(license, sizeof license, T("License: %s"), rec.license);
    ui_text_colored(t.text_dim, license);
  }
  ImGui::Spacing();
  // Records whether a control already stands on this line, so the checkbox, version combo and
  // Remove button sit side by side and whichever comes first starts the line.
  bool line_started = false;
  if (!feature_mode) {
    bool on = rec.enabled != 0;
    // The provider is called only on a click, with the new state; a missing slot is reported like
    // a refusal.
    if (ImGui::Checkbox(T("Enabled"), &on) && !(mp->enable && mp->enable(mp->ctx, rec.id, on ? 1 : 0)))
      mod_note_error(m);
    line_started = true;
  }
  // A package with a single installed version has nothing to switch to, so the combo needs at
  // least two.
  if (mp->version_count && mp->version_get && mp->select && mp->version_count(mp->ctx, rec.id) > 1) {
    if (line_started) ImGui::SameLine();
    line_started = true;
    ImGui::SetNextItemWidth(170);
    if (ui_begin_combo("##mod_version", rec.version)) {
      int n = mp->version_count(mp->ctx, rec.id);
      for (int i = 0; i < n; i++) {
        RecompLauncherCModVersion v;
        std::memset(&v, 0, sizeof v);
        if (!mp->version_get(mp->ctx, rec.id, i, &v)) continue;
        v.version[sizeof v.version - 1] = 0;
        ImGui::PushID(i);
        if (ImGui::Selectable(v.version, v.selected != 0) && !mp->select(mp->ctx, rec.id, v.version))
          mod_note_error(m);
        if (v.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select an installed version (rollback)"));
  }
  if (rec.removable) {
    if (line_started) ImGui::SameLine();
    if (ImGui::Button(T("Remove"))) {
      // The modal stays open over many frames while rec is filled afresh in each. The copies keep
      // its question and the removal on the package whose button was pressed.
      s_remove_id = rec.id;
      s_remove_version = rec.version;
      s_remove_name = rec.name;
      ImGui::OpenPopup("Remove mod package?");
    }
  }
  // The name must equal the one given to OpenPopup, and both calls must be made under the same ID
  // stack, or the modal would not appear.
  if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    char ask[320];
    std::snprintf(ask, sizeof ask, T("Remove %s %s from this installation?"), s_remove_name.c_str(),
                  s_remove_version.c_str());
    mod_wrapped_text(t.text, ask, 420);
    if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(T("Remove"), ImVec2(110, 0))) {
      mod_remove_package(m, s_remove_id.c_str(), s_remove_version.c_str());
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::Separator();
  if (!feature_mode && rec.option_count >= 1) draw_package_options(m, rec, t);
  ImGui::EndChild();
}

// ---- The view ----

void draw_mods_view(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp && !m->rom_patch_offered) return;
  if (m->rom_patch_offered) {
    draw_rom_patch(m, t);
    // With only the ROM patch on offer the view ends here. From this point on mp is not null,
    // which draw_failed_packages relies on.
    if (!mp) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  draw_failed_packages(mp, t);
  if (mod_feature_mode(mp)) {
    if (ImGui::RadioButton(T("Features"), !m->mods_page)) m->mods_page = false;
    ImGui::SameLine();
    if (ImGui::RadioButton(T("Installed packages"), m->mods_page)) m->mods_page = true;
    ImGui::Spacing();
    if (!m->mods_page) {
      draw_mod_features(m, t);
      return;
    }
  } else {
    // Without the features screen the flag is kept on the packages page, the only one there is to
    // show.
    m->mods_page = true;
  }
  draw_mod_packages(m, t);
}

// ---- Shared by the mods screens and the lobby's mod dialogs ----

void mod_wrapped_text(const LauncherColor& color, const char* text, float wrap) {
  // ImGui measures the wrap position from the window's left edge and takes 0 as the window's right
  // edge, so a given width needs the cursor's x added.
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(color));
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ui_log_item(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void mod_hover_tip(const char* text, float wrap) {
  if (lm::empty(text) || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  // Here wrap counts from the tooltip's own left edge. The push and the pop below depend on the
  // same test and must stay paired.
  if (wrap > 0) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text);
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}
