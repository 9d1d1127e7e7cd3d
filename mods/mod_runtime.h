// The mod runtime's one state object and the queries every part of the mod
// runtime and the compiled-in plug-ins share: installed packages, the player's
// selections, the selected version of a package, whether a feature is enabled
// and the effective value of an option.
//
// Flat entry points (names ending in _c) return 1 or 0, copy text into caller
// buffers cut to their capacity and always terminated, answer 0 until the
// runtime is initialised, and leave the reason of a failure in the last error.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The last failure's text ("" when none). Valid until the next change of it.
const char* snes_mod_runtime_last_error_c(void);
// Writes the effective value of an option of the selected version of a package
// (cut to the capacity) and returns 1; 0 without writing for a null pointer, a
// capacity of 0, an uninitialised runtime or ids that match nothing.
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* out, uint32_t capacity);

#ifdef __cplusplus
}

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

struct RecompLauncherCModProvider;

namespace Corvane {

// Ordered by plain byte-wise comparison of the keys (so "1.10.0" < "1.9.0"),
// with look-up by string_view.
template <typename Value>
using TextMap = std::map<std::string, Value, std::less<>>;

struct FeatureSelection {
  bool enabled = false;
  bool set = false;  // enabled came from the player or the state file, not the default
  TextMap<std::string> values;
  TextMap<std::string> resource_paths;
};

struct PackageSelection {
  std::string version;  // empty = none chosen
  TextMap<FeatureSelection> features;
};

using PackageVersions = TextMap<Package>;

struct Runtime {
  std::filesystem::path root;
  std::string target_id;
  std::string rom_sha256;
  TextMap<PackageVersions> installed;
  TextMap<PackageSelection> selections;
  TextMap<PackageSelection> saved_selections;
  bool temporary = false;
  TextMap<std::string> shared_paths;
  Validation validation;
  Validation committed;
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allow;
  TextMap<std::string> digest_cache;
  TextMap<bool> manifest_only_cache;
};

// The process's one runtime, made on first use.
Runtime& runtime();

// The selected installed version of a package id: the selection's version when
// it is installed, else the byte-wise greatest installed version; null when the
// id has no installed version.
const Package* selected_package(Runtime& rt, std::string_view package_id);
const Feature* find_feature(const Package& package, std::string_view feature_id);
const Option* find_option(const Package& package, std::string_view feature_id, std::string_view option_id);

// The package's selection, made when missing; an empty version becomes the
// package's own version.
PackageSelection& package_selection(Runtime& rt, const Package& package);
// The feature's stored choice inside the package's selection, made when missing.
FeatureSelection& feature_selection(Runtime& rt, const Package& package, std::string_view feature_id);
// The player's choice when set, else the feature's default (cached in the
// selection, which stays unset); for the engine-owned coverage package the
// choice goes to the capture switch, whose answer counts.
bool feature_enabled(Runtime& rt, const Package& package, const Feature& feature);
// The stored value of the option, else its declared default.
std::string option_value(Runtime& rt, const Package& package, const Feature& feature, const Option& option);

// Copies text into a caller buffer cut to capacity - 1 bytes and terminated
// (nothing when out is null or capacity is 0). True when the whole text fit.
bool copy_text(std::string_view text, char* out, size_t capacity);

// The launcher's provider table.
const RecompLauncherCModProvider* mod_runtime_launcher_provider();

// Records why a flat entry point failed on an exception: called from inside a
// catch handler, it names the exception in the last error ("not enough memory"
// for an allocation failure). Never throws.
void note_entry_failure() noexcept;

// Runs the body of a flat entry point. The runtime reads packages, archives and
// texts that other players sent; whatever they make it allocate, an exception
// never crosses into a C caller: the entry point answers `failed` instead.
template <typename R, typename Body>
R c_entry(R failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    note_entry_failure();
    return failed;
  }
}
template <typename Body>
void c_entry_void(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    note_entry_failure();
  }
}

}  // namespace Corvane
#endif
