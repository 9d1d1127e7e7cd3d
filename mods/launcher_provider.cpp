// The launcher's mods screens over the mod runtime. The lists the launcher walks
// by index (visible packages, feature pairs) are rebuilt on every call from the
// installed map, so an index always means the same thing as the count the
// launcher asked for just before, and nothing here outlives one call.
#include "mods/launcher_provider.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/archive_reader.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_resources.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"
#include "runtime/tier2_capture.h"

namespace Corvane {

// Lets the launcher browse and change the installed mod packages through a table of C callbacks.
// Query callbacks resolve an id or index against the installed packages, zero the launcher's
// record and copy fields in with put. Actions change selections, shared paths or installed
// folders, and most end in succeeded, which re-validates, or in failed, whose text provider_error
// hands out. All of them share the one Runtime, and those that read packages pass ready_runtime
// first. A count and the gets that follow it belong together: an action in between can change what
// an index means.
const RecompLauncherCModProvider provider = {
    .ctx = nullptr,
    .package_count = provider_package_count,
    .package_get = provider_package_get,
    .option_get = provider_option_get,
    .choice_get = provider_choice_get,
    .version_count = provider_version_count,
    .version_get = provider_version_get,
    .install = provider_install,
    .remove = provider_remove,
    .enable = provider_enable,
    .select = provider_select,
    .set_option = provider_set_option,
    .commit = provider_commit,
    .error = provider_error,
    .feature_count = provider_feature_count,
    .feature_get = provider_feature_get,
    .feature_option_get = provider_feature_option_get,
    .feature_choice_get = provider_feature_choice_get,
    .feature_enable = provider_feature_enable,
    .feature_set_option = provider_feature_set_option,
    .diagnostic_count = provider_diagnostic_count,
    .diagnostic_get = provider_diagnostic_get,
    .archive_extension = ".snesmod",
    .archive_description = "Corvane mod package (.snesmod)",
    .commit_for_netplay = nullptr,
    .feature_resource_count = provider_feature_resource_count,
    .feature_resource_get = provider_feature_resource_get,
    .feature_resource_set_path = provider_feature_resource_set_path,
    .failed_package_count = nullptr,
    .failed_package_get = nullptr,
    .conceal_features = 0,
    .background_prepare = 0,
    .prepare_begin = nullptr,
    .selection_fingerprint = nullptr,
    .reserved_slot33 = nullptr,
};

// Hands out the table without testing for an initialised runtime, unlike the C entry point at the
// end. A caller that gets it early receives 0 from the counts until start-up is done.
const RecompLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

namespace {

using FeatureRef = std::pair<const Package*, const Feature*>;

// N is deduced from the destination array, so the limit given to copy_text cannot disagree with
// the field's real size. A plain char pointer does not compile here.
template <size_t N>
void put(char (&field)[N], std::string_view text) {
  copy_text(text, field, N);
}

// The lists are only meaningful over an initialised runtime; before that (or
// after a failed start) every query answers "nothing".
Runtime* ready_runtime() {
  Runtime& rt = runtime();
  return rt.initialized ? &rt : nullptr;
}

// The selected version of every installed id; the engine-owned package only
// while its feature is offered or capture is on.
std::vector<const Package*> visible_packages(Runtime& rt) {
  // Holds borrowed pointers, not copies, so the list must not be kept across anything that changes
  // the installed packages.
  std::vector<const Package*> out;
  for (const auto& entry : rt.installed) {
    // An installed id can have no selected package. It is then skipped, so an index into this list
    // is not a position in the installed map.
    const Package* package = selected_package(rt, entry.first);
    if (!package) continue;
    if (package->engine_owned && !tier2_capture_exposed() && !tier2_capture_enabled()) continue;
    out.push_back(package);
  }
  return out;
}

// Every (package, feature) of every selected version, the engine-owned one
// included (its feature is marked concealable instead).
std::vector<FeatureRef> feature_refs(Runtime& rt) {
  std::vector<FeatureRef> out;
  for (const auto& entry : rt.installed) {
    const Package* package = selected_package(rt, entry.first);
    if (!package) continue;
    for (const Feature& feature : package->features) out.emplace_back(package, &feature);
  }
  return out;
}

// Reads the state of every feature (each read makes its selection entries), so
// the answer does not depend on where the first enabled feature stands.
bool any_feature_on(Runtime& rt, const Package& package) {
  bool on = false;
  for (const Feature& feature : package.features) {
    if (feature_enabled(rt, package, feature)) on = true;
  }
  return on;
}

// Options lie in one flat list on the package, each naming its feature. The filter must stay the
// same as in provider_feature_option_get, or the count and the valid indices drift apart.
int options_of_feature(const Package& package, std::string_view feature_id) {
  int n = 0;
  for (const Option& option : package.options) {
    if (option.feature == feature_id) ++n;
  }
  return n;
}

// The feature id is a pointer so that null can mean "any feature of the package". A pointer to an
// empty id is different: it matches just those diagnostics whose feature id is empty. The answer
// is as fresh as the last refresh_validation.
bool diagnosed(const Runtime& rt, std::string_view package_id, const std::string_view* feature_id) {
  for (const Diagnostic& d : rt.validation.diagnostics) {
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  }
  return false;
}

// The word has to agree with the numeric kind that provider_feature_option_get sets beside it. A
// new kind needs a case in both places, because neither reports an unknown one.
const char* option_type_word(int32_t kind) {
  switch (kind) {
    case kOptionChoice:
      return "choice";
    case kOptionInteger:
      return "integer";
    default:
      return "boolean";
  }
}

// The selected package and its declared feature, or false.
bool find_selected(Runtime& rt, const char* package_id, const char* feature_id, const Package** package,
                   const Feature** feature) {
  if (!package_id || !feature_id) return false;
  *package = selected_package(rt, package_id);
  // On a false result *package may be null or already set, and *feature may never have been
  // written. Callers declare both without a value, so they may read them only after true.
  if (!*package) return false;
  *feature = find_feature(**package, feature_id);
  return *feature != nullptr;
}

// One common name is enough: plug-ins {a, b} and {b, c} match at b. A feature that names no
// plug-in shares with nobody.
bool shares_plugin(const Feature& a, const Feature& b) {
  for (const std::string& mine : a.plugins) {
    for (const std::string& theirs : b.plugins) {
      if (mine == theirs) return true;
    }
  }
  return false;
}

// Raises `set` for off as well as on, which tells a deliberate off from a choice never made. For
// the engine-owned package the choice is also passed on to the capture code. Nothing is
// re-validated here, so callers finish with succeeded once all their changes are in.
void set_feature(Runtime& rt, const Package& package, const Feature& feature, bool on) {
  FeatureSelection& selection = feature_selection(rt, package, feature.id);
  selection.enabled = on;
  selection.set = true;
  if (package.engine_owned) tier2_capture_set_selection(on ? 1 : 0);
}

// A version text that names exactly one folder below the package's folder.
bool single_folder_name(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, fall below
    // 0x20 and be refused as a control character. The separators and the colon are refused because
    // they could make the text a path or a drive instead of one name.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Common ending of the actions that change something. Call it after the last change, since
// validation looks at the state as it stands; clearing the text last leaves no error behind after
// a success.
void succeeded(Runtime& rt) {
  refresh_validation();
  rt.last_error.clear();
}

// Returns 0 so that a callback can report and leave in one statement. It undoes nothing and does
// not re-validate; changes made before the failure stay.
int failed(Runtime& rt, std::string message) {
  rt.last_error = std::move(message);
  return 0;
}

}  // namespace

// Compares the feature with every feature of every selected version. It alters selection state
// only and leaves validation to the caller, so it can run several times within one action.
void deselect_plugin_rivals(const Package& package, const Feature& feature) {
  if (feature.plugins.empty()) return;
  Runtime& rt = runtime();
  for (const auto& entry : rt.installed) {
    const Package* other = selected_package(rt, entry.first);
    if (!other) continue;
    for (const Feature& rival : other->features) {
      // Both ids are compared because a feature id alone need not be unique: another package may
      // use the same one. Without this test the feature would match its own plug-ins and be
      // switched off again.
      if (other->id == package.id && rival.id == feature.id) continue;
      // Rivals that are already off are left alone, so they do not gain an explicit choice of off
      // that the player never made.
      if (!shares_plugin(feature, rival) || !feature_enabled(rt, *other, rival)) continue;
      set_feature(rt, *other, rival, false);
    }
  }
}

int provider_package_count(void*) {
  Runtime* rt = ready_runtime();
  return rt ? static_cast<int>(visible_packages(*rt).size()) : 0;
}

int provider_package_get(void*, int index, RecompLauncherCModPackage* out) {
  Runtime* rt = ready_runtime();
  if (!rt || !out || index < 0) return 0;
  const std::vector<const Package*> packages = visible_packages(*rt);
  if (static_cast<size_t>(index) >= packages.size()) return 0;
  const Package& p = *packages[static_cast<size_t>(index)];
  // Cleared only after all checks have passed, so a refused call leaves the launcher's record
  // untouched. Fields not assigned below read as zero.
  std::memset(out, 0, sizeof *out);
  put(out->id, p.id);
  put(out->version, p.version);
  put(out->name, p.name);
  put(out->author, p.author);
  put(out->description, p.description);
  put(out->license, p.license);
  out->removable = p.engine_owned ? 0 : 1;
  out->enabled = any_feature_on(*rt, p) ? 1 : 0;
  int options = 0;
  // Adds up the options feature by feature, so an option naming a feature the package does not
  // declare is left out.
  for (const Feature& feature : p.features) options += options_of_feature(p, feature.id);
  out->option_count = options;
  out->needs_attention = diagnosed(*rt, p.id, nullptr) ? 1 : 0;
  // Attention outranks the on/off state: a package that is enabled and has a diagnostic shows
  // "Needs attention", not "Enabled".
  put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
  return 1;
}

// Options are served per feature by provider_feature_option_get, so this package-level query and
// the choice query below answer 0 for every index.
int provider_option_get(void*, const char*, int, RecompLauncherCModOption*) { return 0; }

int provider_choice_get(void*, const char*, const char*, int, RecompLauncherCModChoice*) { return 0; }

int provider_version_count(void*, const char* package_id) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id) return 0;
  auto versions = rt->installed.find(std::string_view(package_id));
  return versions == rt->installed.end() ? 0 : static_cast<int>(versions->second.size());
}

int provider_version_get(void*, const char* package_id, int index, RecompLauncherCModVersion* out) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id || !out || index < 0) return 0;
  auto versions = rt->installed.find(std::string_view(package_id));
  if (versions == rt->installed.end() || static_cast<size_t>(index) >= versions->second.size()) return 0;
  auto it = versions->second.begin();
  // Map iterators only move step by step, so this is a linear walk in the map's order. The size
  // check above keeps it from running past the end.
  std::advance(it, index);
  const Package& version = it->second;
  const Package* selected = selected_package(*rt, package_id);
  std::memset(out, 0, sizeof *out);
  put(out->version, version.version);
  // Mirrors the refusal in provider_remove: the selected version can go only while all its
  // features are off. Other versions of the same id stay removable even when the selected one is
  // in use.
  if (selected && selected->version == version.version) {
    out->selected = 1;
    out->removable = any_feature_on(*rt, *selected) ? 0 : 1;
  } else {
    out->removable = 1;
  }
  // The engine-owned package is never removed; offering it would only fail.
  if (version.engine_owned) out->removable = 0;
  return 1;
}

int provider_install(void*, const char* archive_path) {
  Runtime* rt = ready_runtime();
  if (!rt || !archive_path) return 0;
  std::string id, version, message;
  if (!install_archive(std::filesystem::path(archive_path), id, version, &message, false))
    return failed(*rt, std::move(message));
  // The scan comes before the selection is touched, so when it fails the previously selected
  // version stays chosen, although the archive has already been installed.
  if (!scan(*rt, &message)) return failed(*rt, std::move(message));
  // Makes the new version the selected one, creating the entry for an id seen for the first time.
  // No feature is switched on here.
  rt->selections[id].version = version;
  succeeded(*rt);
  return 1;
}

int provider_remove(void*, const char* package_id, const char* version) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id || !version) return 0;
  const std::string id = package_id, chosen = version;
  const Package* selected = selected_package(*rt, id);
  if (selected && selected->engine_owned) return 0;
  // Applies to the selected version only. With 1.0 selected and enabled, removing 2.0 passes this
  // test, while removing 1.0 is refused.
  if (selected && selected->version == chosen && any_feature_on(*rt, *selected))
    return failed(*rt, "Disable this package's features before removing it.");
  // The texts reach here from the launcher, but they name a folder that is
  // deleted recursively: only an installed version of a valid id, whose version
  // is one plain folder name, may go.
  auto versions = rt->installed.find(id);
  // The end test has to stand before the lookup in versions->second, because an unknown id has no
  // inner map to search.
  if (!valid_id(id) || !single_folder_name(chosen) || versions == rt->installed.end() ||
      versions->second.find(chosen) == versions->second.end())
    return failed(*rt, "Cannot remove package version.");
  std::string message;
  if (!remove_installed_package(rt->root, id, chosen, &message)) return failed(*rt, "Cannot remove package version.");
  // The folder is already gone at this point, so a failure here reports the scan and the removal
  // stands.
  if (!scan(*rt, &message)) return failed(*rt, std::move(message));
  succeeded(*rt);
  return 1;
}

int provider_enable(void*, const char* package_id, int on) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id) return 0;
  const Package* package = selected_package(*rt, package_id);
  if (!package) return 0;
  // Validation runs once after the loop, not per feature, so it judges the final state. With
  // features A and B both naming plug-in x, A goes on, then B goes on and switches A off.
  for (const Feature& feature : package->features) {
    set_feature(*rt, *package, feature, on != 0);
    // After each feature: of two features naming one plug-in, the later stays on.
    if (on) deselect_plugin_rivals(*package, feature);
  }
  succeeded(*rt);
  return 1;
}

int provider_select(void*, const char* package_id, const char* version) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id || !version) return 0;
  auto versions = rt->installed.find(std::string_view(package_id));
  // Only installed versions are accepted, so a selection made here cannot name a version that is
  // absent. The end test guards the inner lookup.
  if (versions == rt->installed.end() || versions->second.find(std::string_view(version)) == versions->second.end())
    return failed(*rt, "Unknown package version.");
  rt->selections[package_id].version = version;
  succeeded(*rt);
  return 1;
}

// Uses runtime() directly instead of ready_runtime, so the message is recorded even before
// initialisation.
int provider_set_option(void*, const char*, const char*, const char*) {
  return failed(runtime(), "Package-level options are not used; edit the feature.");
}

int provider_commit(void*, const char* rom_path) {
  Runtime* rt = ready_runtime();
  if (!rt) return 0;
  std::string message;
  // A null ROM path becomes an empty path, because building a path from a null pointer is
  // undefined.
  if (!mod_runtime_commit(std::filesystem::path(rom_path ? rom_path : ""), &message))
    return failed(*rt, std::move(message));
  // Clears the error without calling succeeded, so no refresh_validation follows from here.
  rt->last_error.clear();
  return 1;
}

// Points into the runtime's own string: read or copy the text before the next action, which may
// replace it. With no error it is an empty string, not null.
const char* provider_error(void*) { return runtime().last_error.c_str(); }

// Covers the engine-owned package even while visible_packages hides it, so the total can exceed
// the features of the packages on show.
int provider_feature_count(void*) {
  Runtime* rt = ready_runtime();
  return rt ? static_cast<int>(feature_refs(*rt).size()) : 0;
}

int provider_feature_get(void*, int index, RecompLauncherCModFeature* out) {
  Runtime* rt = ready_runtime();
  if (!rt || !out || index < 0) return 0;
  const std::vector<FeatureRef> refs = feature_refs(*rt);
  if (static_cast<size_t>(index) >= refs.size()) return 0;
  const Package& p = *refs[static_cast<size_t>(index)].first;
  const Feature& f = *refs[static_cast<size_t>(index)].second;
  std::memset(out, 0, sizeof *out);
  put(out->id, f.id);
  put(out->package_id, p.id);
  put(out->version, p.version);
  put(out->package_name, p.name);
  put(out->author, p.author);
  put(out->name, f.name);
  put(out->description, f.description);
  put(out->group, f.group);
  out->enabled = feature_enabled(*rt, p, f) ? 1 : 0;
  out->concealable = p.engine_owned && !tier2_capture_exposed() ? 1 : 0;
  out->option_count = options_of_feature(p, f.id);
  // Named because diagnosed takes a pointer; passing null instead would report problems of the
  // package's other features here too.
  const std::string_view feature_id = f.id;
  out->needs_attention = diagnosed(*rt, p.id, &feature_id) ? 1 : 0;
  if (p.engine_owned) {
    const char* source = tier2_capture_setting_source();
    // A null source is replaced by an empty text, since appending a null pointer to a std::string
    // is undefined. The result then reads "Disabled ()".
    put(out->status, std::string(out->enabled ? "Capturing" : "Disabled") + " (" + (source ? source : "") + ")");
  } else {
    put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled");
  }
  return 1;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModOption* out) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !out || index < 0 || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  int n = 0;
  for (const Option& o : p->options) {
    // The counter moves only when the feature matches, because || stops at the first true test.
    // For options owned by A, B, A and index 1 of A, the first raises n to 1, the second is
    // skipped and the third is the one returned.
    if (o.feature != f->id || n++ != index) continue;
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->type, option_type_word(o.kind));
    put(out->value, option_value(*rt, *p, *f, o));
    put(out->default_value, o.default_value);
    out->kind = o.kind == kOptionBoolean ? RECOMP_MOD_OPTION_BOOLEAN
                : o.kind == kOptionChoice ? RECOMP_MOD_OPTION_CHOICE
                                          : RECOMP_MOD_OPTION_INTEGER;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    // Upper bound for the index of provider_feature_choice_get; an option without choices gives 0.
    out->choice_count = static_cast<int32_t>(o.choices.size());
    return 1;
  }
  return 0;
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, RecompLauncherCModChoice* out) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !out || !option_id || index < 0 || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  const Option* o = find_option(*p, f->id, option_id);
  // The cast is sound only because negative indices were refused above; -1 would otherwise turn
  // into a huge value.
  if (!o || static_cast<size_t>(index) >= o->choices.size()) return 0;
  const Choice& c = o->choices[static_cast<size_t>(index)];
  std::memset(out, 0, sizeof *out);
  put(out->value, c.value);
  put(out->label, c.label);
  return 1;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int on) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  set_feature(*rt, *p, *f, on != 0);
  // Runs after the feature is on and before validation, so the diagnostics never describe the
  // moment when both rivals are enabled.
  if (on) deselect_plugin_rivals(*p, *f);
  succeeded(*rt);
  return 1;
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !option_id || !value || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  const Option* o = find_option(*p, f->id, option_id);
  if (!o) return 0;
  std::string message;
  // Checked before anything is stored, so a refused value leaves the earlier one in force and the
  // player gets the reason.
  if (!validate_option_value(*o, value, &message)) return failed(*rt, std::move(message));
  feature_selection(*rt, *p, f->id).values[o->id] = value;
  succeeded(*rt);
  return 1;
}

// Both ids must match. A diagnostic with an empty feature id marks the package as needing
// attention but is counted here only when the caller passes an empty feature id.
int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id || !feature_id) return 0;
  int n = 0;
  for (const Diagnostic& d : rt->validation.diagnostics) {
    if (d.package_id == package_id && d.feature_id == feature_id) ++n;
  }
  return n;
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModDiagnostic* out) {
  Runtime* rt = ready_runtime();
  if (!rt || !package_id || !feature_id || !out || index < 0) return 0;
  int n = 0;
  for (const Diagnostic& d : rt->validation.diagnostics) {
    // Same counting as for options: n advances on matching diagnostics only. Indices refer to the
    // current validation, so the launcher has to count again after an action.
    if (d.package_id != package_id || d.feature_id != feature_id || n++ != index) continue;
    std::memset(out, 0, sizeof *out);
    // The severity is fixed; none is read from the diagnostic.
    out->severity = RECOMP_MOD_DIAGNOSTIC_ERROR;
    put(out->subject, d.key);
    put(out->message, d.message);
    put(out->related_package, d.related_package_id);
    put(out->related_feature, d.related_feature_id);
    return 1;
  }
  return 0;
}

// Uses the same feature filter as provider_feature_resource_get, which keeps each index below this
// count valid there.
int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  int n = 0;
  for (const Resource& r : p->resources) {
    if (r.feature == f->id) ++n;
  }
  return n;
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  RecompLauncherCModResource* out) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !out || index < 0 || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  int n = 0;
  for (const Resource& r : p->resources) {
    if (r.feature != f->id || n++ != index) continue;
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    put(out->format, r.format);
    out->required = r.required ? 1 : 0;
    const std::string path = resource_path(*rt, *p, *f, r);
    put(out->path, path);
    std::string status;
    // The file is checked on each query instead of being looked up in the stored validation, and
    // the check gets the full path, not the copy in the fixed-size field. It must run before the
    // next line, which shows the status text it fills.
    out->valid = validate_resource_file(r, path, &status) ? 1 : 0;
    put(out->status, status);
    return 1;
  }
  return 0;
}

// Stores the path as given, without checking the file. A wrong file therefore still returns 1, and
// the problem shows in the valid and status fields of provider_feature_resource_get.
int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path) {
  Runtime* rt = ready_runtime();
  const Package* p;
  const Feature* f;
  if (!rt || !resource_id || !path || !find_selected(*rt, package_id, feature_id, &p, &f)) return 0;
  const Resource* r = find_resource(*p, f->id, resource_id);
  if (!r) return 0;
  // A shared key serves every package whose resources carry it.
  if (!r->shared_key.empty()) {
    // Kept on the runtime, outside any package's selection. Two resources with the same key share
    // this one entry, so the path set last counts for both.
    rt->shared_paths[r->shared_key] = path;
  } else {
    feature_selection(*rt, *p, f->id).resource_paths[r->id] = path;
  }
  succeeded(*rt);
  return 1;
}

}  // namespace Corvane

// Tested on each call, so a launcher that received null may ask again after start-up. The table is
// a constant global: the caller must not free it.
extern "C" const RecompLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void) {
  return Corvane::runtime().initialized ? &Corvane::provider : nullptr;
}
