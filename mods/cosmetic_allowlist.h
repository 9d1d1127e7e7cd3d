// Which enabled features are exempt from the netplay mod-set agreement. Two gates
// must both open: the feature's presentation-only claim must be admissible (every
// plug-in it names is registered as a presentation plug-in and the package ships
// nothing but its manifest), and its package must stand on the cosmetic allowlist
// "id@ver[#digest];..." set from outside, optionally pinned to one exact package
// content by its digest: the SHA-256 of the package's canonical stored archive.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the allowlist (null = empty); logs the new text when it changed.
void snes_mod_runtime_set_cosmetic_allow_c(const char* text);
// Full length of the allowlist; copies it cut to capacity - 1 bytes.
int snes_mod_runtime_get_cosmetic_allow_c(char* out, uint32_t capacity);
// The package digest (64 lower-case hex digits) of a package version, or of the
// selected version for a null or empty version. 1 when it was written (or, with
// no buffer, could be made); 0 with an empty buffer otherwise, also when the
// capacity is below 65.
int snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* out, uint32_t capacity);
// "id@version#digest\n" per package with an exempt enabled feature (and the
// engine-owned package while its feature is on); full length returned.
int snes_mod_runtime_exempted_packages_c(char* out, uint32_t capacity);
// "id@version/feature\n" per enabled feature whose claim is admissible but whose
// package is not approved; full length returned.
int snes_mod_runtime_unapproved_cosmetics_c(char* out, uint32_t capacity);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>
#include <string_view>

#include "mods/mod_package.h"
#include "mods/mod_runtime.h"

namespace Corvane {

// The digest of an installed package version, cached per version (a failure is
// cached too, as an empty text). False when none can be made.
bool package_digest(const std::string& package_id, const std::string& version, std::string& digest);
// Whether the feature's presentation-only claim holds; refusals are printed.
bool claim_admissible(const Package& package, const Feature& feature);
// Whether the package stands on the cosmetic allowlist (and matches its pin).
bool cosmetic_allowed(const Package& package);
// Enabled, not engine-owned, admissible claim and approved package.
bool feature_exempt(Runtime& rt, const Package& package, const Feature& feature);

// The approval rule on its own: whether `allowlist` approves id@version, with
// digest() asked (at most until it fails once) for the package's digest.
template <typename DigestFn>
bool allowlist_approves(std::string_view allowlist, std::string_view id, std::string_view version, DigestFn&& digest);

// True when every regular file below dir, at any depth, is named exactly
// "manifest.toml"; false for any other file and for a folder that cannot be listed.
bool folder_holds_only_manifest(const std::filesystem::path& dir);

// Drops the cached digest and manifest-only verdict of one package version: its
// folder was installed, replaced or removed.
void forget_package_caches(Runtime& rt, const std::string& package_id, const std::string& version);

// --- implementation of the template -------------------------------------------------

std::string_view allowlist_trim(std::string_view text);
bool digest_equal_ignoring_case(std::string_view a, std::string_view b);

template <typename DigestFn>
bool allowlist_approves(std::string_view allowlist, std::string_view id, std::string_view version, DigestFn&& digest) {
  if (allowlist.empty() || id.empty() || version.empty()) return false;
  std::string key;
  key.reserve(id.size() + 1 + version.size());
  key.append(id).append("@").append(version);
  size_t start = 0;
  while (start <= allowlist.size()) {
    size_t end = allowlist.find(';', start);
    if (end == std::string_view::npos) end = allowlist.size();
    std::string_view entry = allowlist_trim(allowlist.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::string_view name = entry, pin;
    size_t hash = entry.find('#');
    if (hash != std::string_view::npos) {
      name = allowlist_trim(entry.substr(0, hash));
      pin = allowlist_trim(entry.substr(hash + 1));
    }
    if (name != key) continue;
    if (pin.empty()) return true;
    std::string have;
    if (!digest(have)) return false;
    if (digest_equal_ignoring_case(have, pin)) return true;
  }
  return false;
}

}  // namespace Corvane
#endif
