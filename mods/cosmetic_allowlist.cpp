// Cosmetic allowlist, package digests and the exemption lists the lobby reads.
// The allowlist is kept as the text it was given and parsed on every test; it is
// short. The two costly steps, the folder walk and the archive hash, are cached
// per package version until that version's folder changes.
#include "mods/cosmetic_allowlist.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "mods/archive_format.h"
#include "mods/plugin_registry.h"
#include "platform/digest.h"

namespace fs = std::filesystem;

namespace Corvane {
namespace {

std::string cache_key(std::string_view id, std::string_view version) {
  std::string key(id);
  key += '@';
  key += version;
  return key;
}

// The returned length is that of the whole text, not of what fitted, so a caller can tell a cut
// copy by comparing it with its capacity.
int copy_and_length(const std::string& text, char* out, uint32_t capacity) {
  copy_text(text, out, capacity);
  return static_cast<int>(text.size());
}

}  // namespace

// The result is a view into the caller's text and lives only as long as that text. Input made up
// of white space alone comes back empty, which allowlist_approves skips as an entry and treats as
// "no pin" after a '#'.
std::string_view allowlist_trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Lengths are compared first, so a shortened pin never matches: 8 leading digits of a 64-digit
// digest are refused, not taken as a prefix. Only A-Z is folded, independent of the locale.
bool digest_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool package_digest(const std::string& package_id, const std::string& version, std::string& digest) {
  Runtime& rt = runtime();
  const std::string key = cache_key(package_id, version);
  auto cached = rt.digest_cache.find(key);
  if (cached != rt.digest_cache.end()) {
    digest = cached->second;
    // An empty cached text is a remembered failure, so it is reported as false without packing the
    // folder again.
    return !digest.empty();
  }
  // A failure stays recorded, so later requests fail without retrying.
  std::string& slot = rt.digest_cache[key];
  digest.clear();
  auto versions = rt.installed.find(package_id);
  if (versions == rt.installed.end()) return false;
  auto package = versions->second.find(version);
  if (package == versions->second.end()) return false;
  if (package->second.dir.empty()) return false;
  std::vector<uint8_t> archive;
  // The hash covers the canonical archive built in memory, so equal folder contents give equal
  // digests. The packer's message is dropped because callers only learn that no digest could be
  // made.
  if (!zip_store_tree(package->second.dir, archive, nullptr)) return false;
  uint8_t hash[32];
  sha256_compute(archive.data(), archive.size(), hash);
  char hex[65];
  digest_to_hex(hash, 32, hex);
  slot = hex;
  digest = slot;
  return true;
}

bool folder_holds_only_manifest(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    // Regular files through links count; links to folders are not descended.
    if (it->is_regular_file(type_ec) && it->path().filename() != "manifest.toml") return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check of ec can run. This last test keeps a walk that broke off halfway from counting as "only
  // manifests". An empty folder passes.
  return !ec;
}

// The plug-in check runs on every call against the current registry, while the folder verdict is
// walked once per version and then reused. A feature that names no plug-ins passes the first check
// and depends on the folder alone.
bool claim_admissible(const Package& package, const Feature& feature) {
  if (!feature.presentation_only) return false;
  const auto& plugins = registered_plugins();
  for (const std::string& plugin : feature.plugins) {
    auto it = plugins.find(plugin);
    if (it == plugins.end() || !it->second.activate || !it->second.presentation) {
      std::fprintf(stderr,
                   "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                   "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                   package.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  Runtime& rt = runtime();
  const std::string key = cache_key(package.id, package.version);
  auto cached = rt.manifest_only_cache.find(key);
  bool only_manifest;
  if (cached != rt.manifest_only_cache.end()) {
    only_manifest = cached->second;
  } else {
    // A package without a folder gets false without a walk, and that verdict is cached like any
    // other.
    only_manifest = !package.dir.empty() && folder_holds_only_manifest(package.dir);
    rt.manifest_only_cache[key] = only_manifest;
  }
  if (!only_manifest) {
    std::fprintf(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
                 package.id.c_str());
    return false;
  }
  return true;
}

bool cosmetic_allowed(const Package& package) {
  return allowlist_approves(runtime().cosmetic_allow, package.id, package.version,
                            [&](std::string& digest) { return package_digest(package.id, package.version, digest); });
}

// The order of the tests matters: claim_admissible prints its refusals, so it is reached only for
// enabled features of packages that are not engine-owned. The allowlist comes last because a
// pinned entry may require packing and hashing the folder.
bool feature_exempt(Runtime& rt, const Package& package, const Feature& feature) {
  return feature_enabled(rt, package, feature) && !package.engine_owned && claim_admissible(package, feature) &&
         cosmetic_allowed(package);
}

// Call this whenever the version's folder changes; until then package_digest and claim_admissible
// keep answering from the old contents. Keys that were never cached are simply ignored.
void forget_package_caches(Runtime& rt, const std::string& package_id, const std::string& version) {
  const std::string key = cache_key(package_id, version);
  rt.digest_cache.erase(key);
  rt.manifest_only_cache.erase(key);
}

}  // namespace Corvane

using Corvane::runtime;

extern "C" {

void snes_mod_runtime_set_cosmetic_allow_c(const char* text) {
  Corvane::c_entry_void([&] {
    Corvane::Runtime& rt = runtime();
    std::string next = text ? text : "";
    // Setting the same text again returns here, so repeated calls do not fill the log. The caches
    // need no reset on a change, since neither depends on the allowlist.
    if (next == rt.cosmetic_allow) return;
    rt.cosmetic_allow = std::move(next);
    std::fprintf(stderr, "mods: cosmetic allowlist = %s\n",
                 rt.cosmetic_allow.empty() ? "(nothing exempt)" : rt.cosmetic_allow.c_str());
  });
}

int snes_mod_runtime_get_cosmetic_allow_c(char* out, uint32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::copy_and_length(runtime().cosmetic_allow, out, capacity);
  });
}

int snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* out, uint32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    Corvane::copy_text("", out, capacity);
    Corvane::Runtime& rt = runtime();
    if (!package_id || !rt.initialized) return 0;
    std::string chosen = version ? version : "";
    if (chosen.empty()) {
      const Corvane::Package* package = Corvane::selected_package(rt, package_id);
      if (!package) return 0;
      chosen = package->version;
    }
    std::string digest;
    if (!Corvane::package_digest(package_id, chosen, digest)) return 0;
    // The digest is made before the buffer is looked at, so a call without a buffer answers
    // whether one can be made.
    if (!out || capacity == 0) return 1;
    // 64 digits and the terminator need 65 bytes. A smaller buffer is refused instead of getting a
    // cut digest, which could never match.
    if (capacity < 65) return 0;
    Corvane::copy_text(digest, out, capacity);
    return 1;
  });
}

int snes_mod_runtime_exempted_packages_c(char* out, uint32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    Corvane::Runtime& rt = runtime();
    std::string text;
    if (rt.initialized) {
      for (auto& [id, selection] : rt.selections) {
        const Corvane::Package* package = Corvane::selected_package(rt, id);
        if (!package) continue;
        for (const Corvane::Feature& feature : package->features) {
          // feature_exempt turns engine-owned packages away, so for them being enabled is the
          // whole test.
          bool listed = package->engine_owned ? Corvane::feature_enabled(rt, *package, feature)
                                              : Corvane::feature_exempt(rt, *package, feature);
          if (!listed) continue;
          std::string digest;
          Corvane::package_digest(package->id, package->version, digest);
          text += package->id + "@" + package->version + "#" + digest + "\n";
          // One line per package is enough, however many of its features qualify.
          break;
        }
      }
    }
    return Corvane::copy_and_length(text, out, capacity);
  });
}

int snes_mod_runtime_unapproved_cosmetics_c(char* out, uint32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    Corvane::Runtime& rt = runtime();
    std::string text;
    if (rt.initialized) {
      for (auto& [id, selection] : rt.selections) {
        const Corvane::Package* package = Corvane::selected_package(rt, id);
        if (!package) continue;
        for (const Corvane::Feature& feature : package->features) {
          if (!Corvane::feature_enabled(rt, *package, feature)) continue;
          // A refused claim is left out here, because approving the package would not make that
          // feature exempt. Unlike the exempt list, this one goes on to the next feature, so a
          // package with two such features gives two lines.
          if (!Corvane::claim_admissible(*package, feature) || Corvane::cosmetic_allowed(*package)) continue;
          text += id + "@" + selection.version + "/" + feature.id + "\n";
        }
      }
    }
    return Corvane::copy_and_length(text, out, capacity);
  });
}

}  // extern "C"
