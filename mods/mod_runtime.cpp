/*
 * Holds the process-wide mod state and answers what is selected, enabled and set in it. A query
 * goes from a package id to its selected version, then to a feature or option, and last to the
 * stored choice or the manifest's default. Reading a choice makes missing selection entries on the
 * way, so such queries change the state.
 */
#include "mods/mod_runtime.h"

#include <cstring>
#include <new>

#include "mods/mod_services.h"
#include "runtime/tier2_capture.h"

namespace Corvane {

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

const Package* selected_package(Runtime& rt, std::string_view package_id) {
  auto installed = rt.installed.find(package_id);
  if (installed == rt.installed.end() || installed->second.empty()) return nullptr;
  const PackageVersions& versions = installed->second;
  auto selection = rt.selections.find(package_id);
  if (selection != rt.selections.end() && !selection->second.version.empty()) {
    auto chosen = versions.find(selection->second.version);
    if (chosen != versions.end()) return &chosen->second;
  }
  // Byte-wise order puts "1.9.0" above "1.10.0", so with both installed and none chosen 1.9.0 is
  // returned. The map is not empty here, so rbegin is valid.
  return &versions.rbegin()->second;
}

const Feature* find_feature(const Package& package, std::string_view feature_id) {
  for (const Feature& feature : package.features) {
    if (feature.id == feature_id) return &feature;
  }
  return nullptr;
}

const Option* find_option(const Package& package, std::string_view feature_id, std::string_view option_id) {
  for (const Option& option : package.options) {
    if (option.feature == feature_id && option.id == option_id) return &option;
  }
  return nullptr;
}

PackageSelection& package_selection(Runtime& rt, const Package& package) {
  auto it = rt.selections.find(package.id);
  if (it == rt.selections.end()) it = rt.selections.emplace(package.id, PackageSelection{}).first;
  // This fixes the version: once a look-up has come through here, selected_package keeps answering
  // it while it is installed and chosen, even if a greater one is added.
  if (it->second.version.empty()) it->second.version = package.version;
  return it->second;
}

FeatureSelection& feature_selection(Runtime& rt, const Package& package, std::string_view feature_id) {
  auto& features = package_selection(rt, package).features;
  auto it = features.find(feature_id);
  if (it == features.end()) it = features.emplace(std::string(feature_id), FeatureSelection{}).first;
  return it->second;
}

bool feature_enabled(Runtime& rt, const Package& package, const Feature& feature) {
  FeatureSelection& selection = feature_selection(rt, package, feature.id);
  if (!selection.set) selection.enabled = feature.default_enabled;
  // Coverage capture also answers to its environment and launch overrides, so
  // the switch, not the selection, says whether it is on.
  if (package.engine_owned) {
    // The choice must reach the switch before the switch is asked, or the answer could reflect an
    // earlier choice.
    tier2_capture_set_selection(selection.enabled ? 1 : 0);
    return tier2_capture_enabled() != 0;
  }
  return selection.enabled;
}

std::string option_value(Runtime& rt, const Package& package, const Feature& feature, const Option& option) {
  const FeatureSelection& selection = feature_selection(rt, package, feature.id);
  auto it = selection.values.find(option.id);
  return it != selection.values.end() ? it->second : option.default_value;
}

bool copy_text(std::string_view text, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  // "abcdef" with a capacity of 4 gives n = 3, stores "abc" and a zero, and returns false.
  size_t n = text.size() < capacity ? text.size() : capacity - 1;
  // An empty view may hold a null pointer, which memcpy must not be given even for a length of 0.
  if (n) std::memcpy(out, text.data(), n);
  out[n] = 0;
  return n == text.size();
}

void note_entry_failure() noexcept {
  try {
    try {
      // Rethrows the exception being handled so its type can be told apart; with none being
      // handled this would end the process. The outer handler is for the assignment of the text,
      // which can itself run out of memory.
      throw;
    } catch (const std::bad_alloc&) {
      runtime().last_error = "not enough memory";
    } catch (...) {
      runtime().last_error = "internal error in the mod runtime";
    }
  } catch (...) {
  }
}

}  // namespace Corvane

using Corvane::runtime;

extern "C" {

const char* snes_mod_runtime_last_error_c(void) { return runtime().last_error.c_str(); }

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
  return Corvane::c_entry(0, [&]() -> int {
    if (!package_id || !feature_id) return 0;
    Corvane::Runtime& rt = runtime();
    if (!rt.initialized) return 0;
    const Corvane::Package* package = Corvane::selected_package(rt, package_id);
    if (!package) return 0;
    const Corvane::Feature* feature = Corvane::find_feature(*package, feature_id);
    if (!feature) return 0;
    return Corvane::feature_enabled(rt, *package, *feature) ? 1 : 0;
  });
}

int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* out, uint32_t capacity) {
  return Corvane::c_entry(0, [&]() -> int {
    if (!package_id || !feature_id || !option_id || !out || capacity == 0) return 0;
    Corvane::Runtime& rt = runtime();
    if (!rt.initialized) return 0;
    const Corvane::Package* package = Corvane::selected_package(rt, package_id);
    if (!package) return 0;
    const Corvane::Feature* feature = Corvane::find_feature(*package, feature_id);
    if (!feature) return 0;
    const Corvane::Option* option = Corvane::find_option(*package, feature_id, option_id);
    if (!option) return 0;
    // The result of copy_text is not used, so a cut value also answers 1.
    Corvane::copy_text(Corvane::option_value(rt, *package, *feature, *option), out, capacity);
    return 1;
  });
}

}  // extern "C"
