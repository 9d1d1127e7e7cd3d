// What is on disk and what the player chose, turned into something the game
// can trust: the installed packages, the diagnostics of the enabled features
// and the plug-ins they bind, and the ROM variants they declare.
#include "mods/mod_scan.h"

#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "mods/manifest.h"
#include "mods/mod_resources.h"
#include "mods/plugin_registry.h"

namespace Corvane {

namespace {

// Always returns false, so a caller can set the message and leave in one return statement; a null
// error drops the text.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// N is deduced from the array itself, so the capacity passed on cannot drift from the size of the
// field.
template <size_t N>
void copy_field(char (&field)[N], std::string_view text) {
  copy_text(text, field, N);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hex digits (either case) into 32 bytes; false (and the flag stays 0) on
// any other length or character.
bool decode_sha256(std::string_view hex, uint8_t (&out)[32]) {
  if (hex.size() != 64) return false;
  // Decoding goes into a local array first, so a bad digit halfway leaves out untouched.
  uint8_t bytes[32];
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "a7" gives hi 10 and lo 7, and 10 << 4 | 7 is 167, or
    // 0xa7.
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, bytes, 32);
  return true;
}

// A named empty list lets the conditional in validate() yield a reference in both cases, so no
// vector is copied.
const std::vector<const Resource*> kNoResources;

// Game id and digest must match within the same target; a package without targets supports no ROM.
bool supports_stock_rom(const Runtime& rt, const Package& package) {
  for (const Target& target : package.targets) {
    if (target.game_id == rt.target_id && target.rom_sha256 == rt.rom_sha256) return true;
  }
  return false;
}

}  // namespace

Package engine_owned_package(const Runtime& rt) {
  Package p;
  p.engine_owned = true;
  p.format_version = 0;
  p.id = kCoveragePackageId;
  p.version = "1.0.0";
  p.name = "Developer diagnostics";
  p.author = "corvane";
  p.description = "Local diagnostics shared by every SNES game.";
  // The target is taken from the runtime itself, so supports_stock_rom() holds for this package
  // whatever ROM is selected.
  p.targets.push_back(Target{rt.target_id, rt.rom_sha256});
  Feature capture;
  capture.id = "capture";
  capture.name = "Coverage Capture";
  capture.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  capture.group = "Developer";
  p.features.push_back(std::move(capture));
  return p;
}

bool scan(Runtime& rt, std::string* error) {
  namespace fs = std::filesystem;
  // The old map goes first, so a failed scan leaves it empty or partly filled, and pointers to
  // earlier packages are no longer valid.
  rt.installed.clear();
  const fs::path packages = rt.root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());

  auto cannot_scan = [&](const std::error_code& code) {
    return fail(error, "cannot scan mods directory: " + code.message());
  };
  fs::directory_iterator ids(packages, ec);
  if (ec) return cannot_scan(ec);
  // A failed increment sets the iterator to the end, which leaves the loop before the check inside
  // it runs. The checks after both loops are what catch that error.
  for (fs::directory_iterator end; ids != end; ids.increment(ec)) {
    if (ec) return cannot_scan(ec);
    // Separate from ec, so an entry whose type cannot be read is skipped like a stray file and
    // does not stop the scan.
    std::error_code kind_ec;
    if (!ids->is_directory(kind_ec)) continue;
    fs::directory_iterator versions(ids->path(), ec);
    if (ec) return cannot_scan(ec);
    for (; versions != end; versions.increment(ec)) {
      if (ec) return cannot_scan(ec);
      if (!versions->is_directory(kind_ec)) continue;
      const fs::path manifest = versions->path() / "manifest.toml";
      // A version folder without a manifest is passed over, while a manifest that cannot be read
      // ends the scan.
      if (!fs::is_regular_file(manifest, kind_ec)) continue;
      Package package;
      std::string message;
      if (!read_manifest(manifest, package, &message)) return fail(error, std::move(message));
      // The folder names are what keeps an arbitrary manifest version text from
      // naming a path outside the package folder.
      if (package.id != ids->path().filename().string() || package.version != versions->path().filename().string())
        return fail(error, "package directory does not match manifest: " + manifest.string());
      // Without this check, a folder package with this id would be overwritten by the built-in one
      // below if the versions match, or else be listed beside it.
      if (package.id == kCoveragePackageId)
        return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
      package.dir = versions->path();
      std::string id = package.id, version = package.version;
      rt.installed[id][version] = std::move(package);
    }
    if (ec) return cannot_scan(ec);
  }
  if (ec) return cannot_scan(ec);
  // Added last, so the built-in package is in the map only after a scan that succeeded.
  Package owned = engine_owned_package(rt);
  std::string id = owned.id, version = owned.version;
  rt.installed[id][version] = std::move(owned);
  return true;
}

// Collects every problem instead of stopping at the first. The runtime is not const because asking
// for a feature's state can create its selection entry; the loop walks the installed map, which
// that does not change.
Validation validate(Runtime& rt) {
  Validation result;
  // Keyed by plug-in id. The first enabled feature to name a plug-in holds the claim, and later
  // ones are reported against it.
  std::map<std::string, ResolvedPlugin> claims;
  const auto& registered = registered_plugins();
  SharedResourceIndex shared = shared_resource_index(rt);
  auto diagnose = [&](const Package& package, const Feature& feature, std::string key, std::string message,
                      std::string related_package = {}, std::string related_feature = {}) {
    result.ok = false;
    result.diagnostics.push_back(Diagnostic{package.id, feature.id, std::move(related_package),
                                            std::move(related_feature), std::move(key), std::move(message)});
  };
  for (const auto& entry : rt.installed) {
    const Package* package = selected_package(rt, entry.first);
    if (!package) continue;
    // The required resources of each feature, in manifest order: one pass over
    // the package instead of one per feature.
    std::map<std::string_view, std::vector<const Resource*>> required;
    // Optional resources are left out, so their files are never checked here. The map's keys are
    // views into the package, which outlives the map.
    for (const Resource& resource : package->resources) {
      if (resource.required) required[resource.feature].push_back(&resource);
    }
    for (const Feature& feature : package->features) {
      if (!feature_enabled(rt, *package, feature)) continue;
      // A feature for another ROM gets this one diagnostic only. Its resources are not checked and
      // it claims no plug-in, so it cannot cause a conflict.
      if (!supports_stock_rom(rt, *package)) {
        diagnose(*package, feature, "target:" + rt.target_id, "This feature does not support the selected stock ROM.");
        continue;
      }
      auto own = required.find(feature.id);
      for (const Resource* resource : own != required.end() ? own->second : kNoResources) {
        std::string status;
        if (!validate_resource_file(*resource, resource_path(rt, *package, feature, *resource, shared), &status))
          diagnose(*package, feature, "resource:" + resource->id, status);
      }
      for (const std::string& plugin_id : feature.plugins) {
        auto plugin = registered.find(plugin_id);
        // A plug-in registered without an activate function counts as absent.
        if (plugin == registered.end() || !plugin->second.activate) {
          diagnose(*package, feature, "plugin:" + plugin_id, "The executable does not provide this trusted plugin.");
          continue;
        }
        auto claimed = claims.find(plugin_id);
        if (claimed == claims.end()) {
          claims.emplace(plugin_id, ResolvedPlugin{plugin_id, package->id, feature.id, plugin->second.activate});
          continue;
        }
        // Each conflict is recorded twice, once from either side, so both features show it. With
        // claimants A, B and C, B and C are each paired with A, which gives four diagnostics.
        const ResolvedPlugin& first = claimed->second;
        const char* message = "Two enabled features claim the same trusted plugin.";
        diagnose(*package, feature, "plugin:" + plugin_id, message, first.package_id, first.feature_id);
        // Pushed directly because the claim keeps only ids, not the objects diagnose() takes; the
        // call before has already cleared ok.
        result.diagnostics.push_back(
            Diagnostic{first.package_id, first.feature_id, package->id, feature.id, "plugin:" + plugin_id, message});
      }
    }
  }
  // The claims are handed over in plug-in id order even when ok is false, so a filled list does
  // not mean the selection passed.
  for (auto& [id, plugin] : claims) result.plugins.push_back(std::move(plugin));
  return result;
}

void refresh_validation() {
  Runtime& rt = runtime();
  rt.validation = validate(rt);
}

std::vector<SnesDeclaredVariant> declared_variants(Runtime& rt) {
  std::vector<SnesDeclaredVariant> out;
  using RowKey = std::pair<std::string_view, std::string_view>;
  for (const auto& entry : rt.installed) {
    const Package* package = selected_package(rt, entry.first);
    if (!package) continue;
    // Source ROMs and patches by (feature, id), the first of each, as a walk of
    // the rows would find them.
    std::map<RowKey, const Resource*> resources;
    std::map<RowKey, const PatchRow*> patches;
    if (!package->variants.empty()) {
      // The feature is part of the key, so a variant finds only rows of its own feature; emplace
      // ignores a key that is already present.
      for (const Resource& r : package->resources) resources.emplace(RowKey(r.feature, r.id), &r);
      for (const PatchRow& p : package->patches) patches.emplace(RowKey(p.feature, p.id), &p);
    }
    for (const VariantRow& row : package->variants) {
      SnesDeclaredVariant v;
      // Zero filling leaves the has_ flags at 0, so the branches below only need to record what
      // they find.
      std::memset(&v, 0, sizeof v);
      copy_field(v.id, row.id);
      copy_field(v.display_name, row.display_name);
      copy_field(v.module, row.module);
      copy_field(v.save_namespace, row.save_namespace);
      copy_field(v.selector_group, row.selector_group);
      // Going through uint32_t keeps the low 32 bits: 4294967295 becomes -1.
      v.selector_order = static_cast<int32_t>(static_cast<uint32_t>(row.selector_order));
      v.selector_enabled = row.has_selector_wram ? 1 : 0;
      v.selector_wram_offset = row.selector_wram_address;
      v.selector_value = row.selector_wram_value;
      copy_field(v.package_id, package->id);
      copy_field(v.feature_id, row.feature);
      copy_field(v.source_rom, row.source_rom);
      if (!row.source_rom.empty()) {
        auto source = resources.find(RowKey(row.feature, row.source_rom));
        // An unknown source or an undecodable digest does not drop the variant: the name stays and
        // the flag remains 0.
        if (source != resources.end() && decode_sha256(source->second->sha256, v.source_sha256))
          v.has_source_sha256 = 1;
      }
      if (!row.patch.empty()) {
        auto found = patches.find(RowKey(row.feature, row.patch));
        if (found != patches.end()) {
          const PatchRow& patch = *found->second;
          // The char8_t string makes the path read the bytes as UTF-8 rather than in the
          // platform's narrow encoding.
          const std::filesystem::path file(
              std::u8string(reinterpret_cast<const char8_t*>(patch.file.data()), patch.file.size()));
          copy_field(v.patch_path, (package->dir / file).string());
          if (decode_sha256(patch.target_sha256, v.patch_sha256)) v.has_patch_sha256 = 1;
        }
      }
      // The record's array is fixed, so at most kMaxBootPokes entries are copied, and the count
      // below states how many were.
      size_t pokes = row.boot_pokes.size() < kMaxBootPokes ? row.boot_pokes.size() : kMaxBootPokes;
      for (size_t i = 0; i < pokes; ++i) {
        v.boot_pokes[i].address = row.boot_pokes[i].address;
        v.boot_pokes[i].value = row.boot_pokes[i].value;
      }
      v.boot_poke_count = static_cast<uint32_t>(pokes);
      v.boot_entry = row.boot_entry;
      out.push_back(v);
    }
  }
  return out;
}

void publish_variants(Runtime& rt) {
  // Built before the registry is cleared, so the old declarations stay in place while the new ones
  // are gathered.
  const std::vector<SnesDeclaredVariant> variants = declared_variants(rt);
  snes_variant_clear_declared();
  // The pointer refers to an element of the local vector and is valid only until this function
  // returns.
  for (const SnesDeclaredVariant& v : variants) snes_variant_register_declared(&v);
}

}  // namespace Corvane
