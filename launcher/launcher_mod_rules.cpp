// Mod listing rules and the launcher's text lookup.
#include "launcher/launcher_mod_rules.h"

#include <cstring>

namespace {

bool has_feature_slots(const RecompLauncherCModProvider* p) { return p && p->feature_count && p->feature_get; }

}  // namespace

const char* launcher_i18n_language(void) { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

bool launcher_mod_feature_concealed(const RecompLauncherCModProvider* p, const RecompLauncherCModFeature* f) {
  return p && f && f->concealable && p->conceal_features;
}

bool launcher_mod_feature_listed(const RecompLauncherCModProvider* p, const RecompLauncherCModFeature* f) {
  if (!f) return false;
  if (!f->concealable) return true;
  if (p && p->conceal_features) return false;
  return f->enabled != 0;
}

bool launcher_mod_package_listed(const RecompLauncherCModProvider* p, const char* package_id) {
  // Missing arguments or absent feature slots leave the package listed, and without concealment
  // the answer is yes before a single record is fetched.
  if (!p || !package_id || !has_feature_slots(p) || !p->conceal_features) return true;
  int n = p->feature_count(p->ctx);
  bool seen = false;
  for (int i = 0; i < n; i++) {
    // The record is large; it lives on this call's stack, zeroed for each fetch.
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->ctx, i, &f)) continue;
    // The provider filled this field, so the last byte is forced to zero to keep strcmp inside it.
    f.package_id[sizeof f.package_id - 1] = 0;
    if (std::strcmp(f.package_id, package_id) != 0) continue;
    // One ordinary feature settles it. Two concealable features and nothing else hide the package,
    // while a package with no matching record leaves seen false and stays listed.
    if (!f.concealable) return true;
    seen = true;
  }
  return !seen;
}

int32_t launcher_mod_listed_feature_count(const RecompLauncherCModProvider* p) {
  if (!has_feature_slots(p)) return 0;
  int n = p->feature_count(p->ctx);
  int32_t listed = 0;
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // A fetch that fails is skipped, so the result can be lower than feature_count.
    if (p->feature_get(p->ctx, i, &f) && launcher_mod_feature_listed(p, &f)) listed++;
  }
  return listed;
}
