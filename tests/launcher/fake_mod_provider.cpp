/*
 * An in-memory mod provider for launcher tests: a C function table whose slots answer from the
 * lists and switches of one FakeMods object. The table carries that object as its ctx word, and
 * each slot casts the word back to reach it. Most slots first log their name, so a test can check
 * which calls were made and in what order, then look up a record and copy it out. A test fills the
 * lists first, by hand or with the demo set, and sets the switches that make single slots fail,
 * throw or wait.
 */
#include "tests/launcher/fake_mod_provider.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace fakemods {

namespace {

// N is deduced from the destination array, so a plain pointer does not compile. Text that is too
// long is cut: a field of 8 bytes keeps 7 characters and the terminator.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
  // Clearing the whole field ends the string even when strncpy fills all N - 1 bytes, and leaves
  // nothing of a longer earlier value behind.
  std::memset(dst, 0, N);
  std::strncpy(dst, s.c_str(), N - 1);
}

FakeMods* self(void* ctx) { return static_cast<FakeMods*>(ctx); }

// Every slot starts here: the ctx word must be the fake.
FakeMods* enter(void* ctx, const char* call) {
  // A null ctx stops the test program at once and names the slot, since no object exists to record
  // the mistake in.
  if (!ctx) {
    std::fprintf(stderr, "fake mod provider: %s called without its ctx word\n", call);
    std::abort();
  }
  FakeMods* f = self(ctx);
  // The log has no lock, so slots that run on the worker thread must not come through here.
  f->calls.push_back(call);
  return f;
}

// Both ids must match, so two packages may use the same feature id. A null id is compared as the
// empty string, and the first match wins. The lookup logs nothing, so the caller's entry stays
// last in the log.
Feature* find_feature(FakeMods* f, const char* pkg, const char* id) {
  for (Feature& x : f->features)
    if (!std::strcmp(x.record.package_id, pkg ? pkg : "") && !std::strcmp(x.record.id, id ? id : "")) return &x;
  return nullptr;
}

Package* find_package(FakeMods* f, const char* id) {
  for (Package& p : f->packages)
    if (!std::strcmp(p.record.id, id ? id : "")) return &p;
  return nullptr;
}

int package_count(void* ctx) { return (int)enter(ctx, "package_count")->packages.size(); }
int package_get(void* ctx, int i, RecompLauncherCModPackage* out) {
  FakeMods* f = enter(ctx, "package_get");
  if (i < 0 || i >= (int)f->packages.size() || !out) return 0;
  *out = f->packages[(size_t)i].record;
  // The enabled mark is worked out anew on each call: a package counts as enabled while at least
  // one of its features is. In the demo set alpha is enabled through hud although music is off.
  out->enabled = 0;
  for (const Feature& x : f->features)
    if (!std::strcmp(x.record.package_id, out->id) && x.record.enabled) out->enabled = 1;
  return 1;
}
int version_count(void* ctx, const char* pkg) {
  Package* p = find_package(enter(ctx, "version_count"), pkg);
  return p ? (int)p->versions.size() : 0;
}
int version_get(void* ctx, const char* pkg, int i, RecompLauncherCModVersion* out) {
  Package* p = find_package(enter(ctx, "version_get"), pkg);
  // As in the other getters, a bad index, an unknown id or a null out gives 0 and leaves the
  // output untouched.
  if (!p || i < 0 || i >= (int)p->versions.size() || !out) return 0;
  *out = p->versions[(size_t)i];
  return 1;
}
int install(void* ctx, const char* path) {
  FakeMods* f = enter(ctx, "install");
  // The path is recorded before the outcome is decided, so a refused install can be checked too.
  // No package is added in either case.
  f->last_install = path ? path : "";
  if (!f->install_ok) f->error = "not a package";
  return f->install_ok ? 1 : 0;
}
int remove_version(void* ctx, const char* pkg, const char* version) {
  FakeMods* f = enter(ctx, "remove");
  f->last_remove = std::string(pkg ? pkg : "") + "@" + (version ? version : "");
  if (!f->remove_ok) {
    f->error = "Cannot remove package version.";
    return 0;
  }
  for (size_t i = 0; i < f->packages.size(); i++)
    if (!std::strcmp(f->packages[i].record.id, pkg ? pkg : "")) {
      // The whole package goes, whichever version was named, and its features stay in their own
      // list. Returning right after the erase matters, because the loop's positions have shifted.
      f->packages.erase(f->packages.begin() + (long)i);
      return 1;
    }
  return 0;
}
int select_version(void* ctx, const char* pkg, const char* version) {
  FakeMods* f = enter(ctx, "select");
  Package* p = find_package(f, pkg);
  if (!p) return 0;
  // Comparing every entry clears the old selection in the same pass that sets the new one. The
  // package record then takes the same version text, so package_get and version_get agree.
  for (RecompLauncherCModVersion& v : p->versions) v.selected = !std::strcmp(v.version, version ? version : "");
  put(p->record.version, version ? version : "");
  return 1;
}
int commit(void* ctx, const char* rom) {
  FakeMods* f = self(ctx);  // the worker thread: no shared call log here
  (void)rom;
  // The wait comes before the count, so commits does not rise until the delay is over. A test can
  // use the delay to look at the launcher while a commit is still running.
  if (f->commit_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->commit_sleep_ms));
  f->commits++;
  // The count has already gone up here, so attempts that fail or throw are counted as well. The
  // thrown int is not a std::exception and tests a caller's catch-all handler.
  switch (f->commit_mode) {
    case COMMIT_FAIL:
      return 0;
    case COMMIT_THROW_STD:
      throw std::runtime_error(f->commit_error);
    case COMMIT_THROW_OTHER:
      throw 42;
    default:
      return 1;
  }
}
// Reading the error leaves no entry in the call log. In COMMIT_FAIL mode the commit text hides the
// general error once a commit has been tried. The pointer belongs to the fake's string and holds
// only until that string changes.
const char* error_text(void* ctx) {
  FakeMods* f = self(ctx);
  if (f->commit_mode == COMMIT_FAIL && f->commits > 0) return f->commit_error.c_str();
  return f->error.c_str();
}
int feature_count(void* ctx) { return (int)enter(ctx, "feature_count")->features.size(); }
int feature_get(void* ctx, int i, RecompLauncherCModFeature* out) {
  FakeMods* f = enter(ctx, "feature_get");
  if (i < 0 || i >= (int)f->features.size() || !out) return 0;
  *out = f->features[(size_t)i].record;
  // The count comes from the list itself, so a test that adds options need not keep the record's
  // count in step. feature_option_get does the same for choices.
  out->option_count = (int)f->features[(size_t)i].options.size();
  return 1;
}
int feature_option_get(void* ctx, const char* pkg, const char* feat, int i, RecompLauncherCModOption* out) {
  Feature* x = find_feature(enter(ctx, "feature_option_get"), pkg, feat);
  if (!x || i < 0 || i >= (int)x->options.size() || !out) return 0;
  *out = x->options[(size_t)i].record;
  out->choice_count = (int)x->options[(size_t)i].choices.size();
  return 1;
}
int feature_choice_get(void* ctx, const char* pkg, const char* feat, const char* opt, int i,
                       RecompLauncherCModChoice* out) {
  Feature* x = find_feature(enter(ctx, "feature_choice_get"), pkg, feat);
  if (!x || !out) return 0;
  for (Option& o : x->options)
    if (!std::strcmp(o.record.id, opt ? opt : "")) {
      // The option is found by id, so an index outside its choices ends the search instead of
      // trying further options.
      if (i < 0 || i >= (int)o.choices.size()) return 0;
      *out = o.choices[(size_t)i];
      return 1;
    }
  return 0;
}
int feature_enable(void* ctx, const char* pkg, const char* feat, int on) {
  FakeMods* f = enter(ctx, "feature_enable");
  Feature* x = find_feature(f, pkg, feat);
  // Extends the entry that enter has just added, giving for example "feature_enable hud=0". This
  // comes before the check for an unknown feature, so failed requests show their arguments too.
  f->calls.back() += std::string(" ") + (feat ? feat : "") + "=" + std::to_string(on);
  if (!x) return 0;
  // Only switching off can be made to fail; the feature then stays enabled and the error names it.
  if (!on && x->enable_fails) {
    f->error = std::string("cannot switch ") + x->record.name;
    return 0;
  }
  x->record.enabled = on ? 1 : 0;
  return 1;
}
int feature_set_option(void* ctx, const char* pkg, const char* feat, const char* opt, const char* value) {
  FakeMods* f = enter(ctx, "feature_set_option");
  Feature* x = find_feature(f, pkg, feat);
  if (!x) return 0;
  // Recorded as package/feature/option=value, for example alpha/hud/scale=55, once the feature is
  // found, even if no option has that id. The strings are joined directly, so none of them may be
  // null.
  f->option_sets.push_back(std::string(pkg) + "/" + feat + "/" + opt + "=" + value);
  for (Option& o : x->options)
    if (!std::strcmp(o.record.id, opt)) put(o.record.value, value);
  return 1;
}
int diagnostic_count(void* ctx, const char* pkg, const char* feat) {
  Feature* x = find_feature(enter(ctx, "diagnostic_count"), pkg, feat);
  return x ? (int)x->diagnostics.size() : 0;
}
int diagnostic_get(void* ctx, const char* pkg, const char* feat, int i, RecompLauncherCModDiagnostic* out) {
  Feature* x = find_feature(enter(ctx, "diagnostic_get"), pkg, feat);
  if (!x || i < 0 || i >= (int)x->diagnostics.size() || !out) return 0;
  *out = x->diagnostics[(size_t)i];
  return 1;
}
int resource_count(void* ctx, const char* pkg, const char* feat) {
  // The logged name is that of the table slot, which differs from the function's name here; tests
  // must look for the slot name.
  Feature* x = find_feature(enter(ctx, "feature_resource_count"), pkg, feat);
  return x ? (int)x->resources.size() : 0;
}
int resource_get(void* ctx, const char* pkg, const char* feat, int i, RecompLauncherCModResource* out) {
  Feature* x = find_feature(enter(ctx, "feature_resource_get"), pkg, feat);
  if (!x || i < 0 || i >= (int)x->resources.size() || !out) return 0;
  *out = x->resources[(size_t)i].record;
  return 1;
}
int resource_set_path(void* ctx, const char* pkg, const char* feat, const char* rid, const char* path) {
  FakeMods* f = enter(ctx, "feature_resource_set_path");
  Feature* x = find_feature(f, pkg, feat);
  if (!x) return 0;
  for (Resource& r : x->resources)
    if (!std::strcmp(r.record.id, rid)) {
      // A path with "reject" anywhere in it stands for a wrong file: the call fails and the
      // earlier path, valid mark and status stay as they were.
      if (path && std::strstr(path, "reject")) {
        f->error = "that file is not the right one";
        return 0;
      }
      put(r.record.path, path ? path : "");
      // A null or empty path clears the resource: no path, not valid and no status text. Any other
      // path counts as verified without the file being opened.
      r.record.valid = path && path[0];
      put(r.record.status, path && path[0] ? "Verified" : "");
      return 1;
    }
  return 0;
}
int failed_count(void* ctx) { return (int)enter(ctx, "failed_package_count")->failed_packages.size(); }
int failed_get(void* ctx, int i, RecompLauncherCModDiagnostic* out) {
  FakeMods* f = enter(ctx, "failed_package_get");
  if (i < 0 || i >= (int)f->failed_packages.size() || !out) return 0;
  *out = f->failed_packages[(size_t)i];
  return 1;
}
int prepare_begin(void* ctx, const char*) {
  FakeMods* f = enter(ctx, "prepare_begin");
  f->prepare_calls++;
  // The answer is passed on unchanged; only values above 1 also set an error text.
  if (f->prepare_answer > 1) f->error = "preparation refused";
  return f->prepare_answer;
}
uint64_t fingerprint_slot(void* ctx) {
  FakeMods* f = enter(ctx, "selection_fingerprint");
  if (f->fingerprint_throws) throw std::runtime_error("fingerprint unavailable");
  return f->fingerprint;
}

// The starting value is also stored as the default, so a new option begins unchanged from its
// default.
Option make_option(const char* id, const char* label, const char* group, int kind, const char* value) {
  Option o;
  put(o.record.id, id);
  put(o.record.label, label);
  put(o.record.type, group);
  put(o.record.value, value);
  put(o.record.default_value, value);
  o.record.kind = kind;
  return o;
}

}  // namespace

FakeMods::FakeMods() = default;

RecompLauncherCModProvider FakeMods::table() const {
  RecompLauncherCModProvider t;
  // Slots that are not assigned below stay null.
  std::memset(&t, 0, sizeof t);
  // The slots change the object although table() is const, hence the cast. The table holds a bare
  // pointer, so the fake must outlive each copy of it and stay at the same address.
  t.ctx = const_cast<FakeMods*>(this);
  t.package_count = package_count;
  t.package_get = package_get;
  t.version_count = version_count;
  t.version_get = version_get;
  t.install = install;
  t.remove = remove_version;
  t.select = select_version;
  t.commit = commit;
  t.error = error_text;
  t.feature_count = feature_count;
  t.feature_get = feature_get;
  t.feature_option_get = feature_option_get;
  t.feature_choice_get = feature_choice_get;
  t.feature_enable = feature_enable;
  t.feature_set_option = feature_set_option;
  t.diagnostic_count = diagnostic_count;
  t.diagnostic_get = diagnostic_get;
  t.archive_extension = ".snesmod";
  t.archive_description = "Corvane mod package (.snesmod)";
  t.feature_resource_count = resource_count;
  t.feature_resource_get = resource_get;
  t.feature_resource_set_path = resource_set_path;
  t.failed_package_count = failed_count;
  t.failed_package_get = failed_get;
  t.prepare_begin = prepare_begin;
  t.selection_fingerprint = fingerprint_slot;
  return t;
}

// The new package starts with one version, already selected, which matches the version in its
// record.
Package& FakeMods::add_package(const char* id, const char* name, const char* version) {
  packages.emplace_back();
  Package& p = packages.back();
  put(p.record.id, id);
  put(p.record.name, name);
  put(p.record.version, version);
  put(p.record.status, "Installed");
  p.record.removable = 1;
  RecompLauncherCModVersion v{};
  put(v.version, version);
  v.selected = 1;
  p.versions.push_back(v);
  return p;
}

Feature& FakeMods::add_feature(const char* package_id, const char* id, const char* name, const char* group,
                               bool enabled) {
  features.emplace_back();
  Feature& x = features.back();
  put(x.record.id, id);
  put(x.record.package_id, package_id);
  put(x.record.name, name);
  put(x.record.group, group);
  x.record.enabled = enabled ? 1 : 0;
  // Name and version are copied from the package as it is now, so the package must be added first.
  // A later select_version does not change this copy.
  for (const Package& p : packages)
    if (!std::strcmp(p.record.id, package_id)) {
      put(x.record.package_name, p.record.name);
      put(x.record.version, p.record.version);
    }
  put(x.record.status, enabled ? "Enabled" : "Disabled");
  return x;
}

// References returned by add_package and add_feature are used up before the next package or
// feature is added; keep that order when extending the set.
void FakeMods::fill_demo() {
  Package& alpha = add_package("alpha", "Alpha Pack", "1.2.0");
  put(alpha.record.license, "MIT");
  put(alpha.record.author, "Studio North and Kim Lee");
  put(alpha.record.description, "Sharper sprites and a calmer soundtrack.");
  put(alpha.record.author_links[0].label, "Studio North");  // no address: never a link
  put(alpha.record.author_links[1].label, "Kim Lee");
  put(alpha.record.author_links[1].url, "https://example.org/kim");
  alpha.record.author_link_count = 2;
  put(alpha.record.source_url, "https://example.org/alpha");
  RecompLauncherCModVersion old{};
  put(old.version, "1.0.0");
  old.removable = 1;
  // Inserted in front, so index 0 is 1.0.0, removable and not selected, and index 1 is the
  // selected 1.2.0.
  alpha.versions.insert(alpha.versions.begin(), old);
  add_package("beta", "Beta Tools", "0.9");

  Feature& hud = add_feature("alpha", "hud", "Clean HUD", "", true);
  put(hud.record.description, "Hides the score frame.");
  hud.options.push_back(make_option("scale", "HUD scale", "Display", RECOMP_MOD_OPTION_INTEGER, "50"));
  hud.options.back().record.min = 10;
  hud.options.back().record.max = 100;
  hud.options.back().record.step = 5;
  hud.options.push_back(make_option("shadow", "Drop shadow", "", RECOMP_MOD_OPTION_BOOLEAN, "true"));
  hud.options.push_back(make_option("font", "Font", "", RECOMP_MOD_OPTION_CHOICE, "serif"));
  RecompLauncherCModChoice c{};
  put(c.value, "serif");
  put(c.label, "Serif");
  // back() is still the font option here, so its choices must be added before the motto option.
  // The list takes a copy, which lets c be reused for the next choice.
  hud.options.back().choices.push_back(c);
  put(c.value, "mono");
  put(c.label, "Monospace");
  hud.options.back().choices.push_back(c);
  hud.options.push_back(make_option("motto", "Motto", "", RECOMP_MOD_OPTION_TEXT, "hello"));
  Resource r;
  put(r.record.id, "sound_rom");
  put(r.record.label, "Sound ROM");
  put(r.record.description, "The sound data of your own copy.");
  put(r.record.file_patterns, "*.z64,*.v64,*.n64,");
  put(r.record.file_description, "N64 ROM");
  r.record.required = 1;
  hud.resources.push_back(r);
  RecompLauncherCModDiagnostic d{};
  d.severity = RECOMP_MOD_DIAGNOSTIC_ERROR;
  put(d.message, "Sound ROM is missing.");
  // The subject repeats the id of the resource above, tying the message to it. The list is fixed:
  // setting a path for the resource does not remove this entry.
  put(d.subject, "sound_rom");
  hud.diagnostics.push_back(d);

  Feature& music = add_feature("alpha", "music", "Calm Music", "AUDIO", false);
  music.record.stage = 1;
  Resource a, b;
  put(a.record.id, "bank_a");
  put(a.record.label, "Music bank A");
  a.record.required = 1;
  put(b.record.id, "bank_b");
  put(b.record.label, "Music bank B");
  b.record.required = 1;
  music.resources.push_back(a);
  music.resources.push_back(b);
  Resource folder;
  put(folder.record.id, "extras");
  put(folder.record.label, "Extras folder");
  put(folder.record.format, "directory");
  music.resources.push_back(folder);

  Feature& grid = add_feature("beta", "grid", "Debug Grid", "display", true);
  grid.record.stage = 2;
}

}  // namespace fakemods
