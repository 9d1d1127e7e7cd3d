/*
 * Carries one play from the mods folder to running plug-ins, on the shared Runtime that runtime()
 * returns. Initialisation rebuilds that state and validates the loaded selection. Commit validates
 * it again, settles the MSU-1 variable, saves, and copies the validation into rt.committed, the
 * only plan that activation reads. The calls belong in that order: while rt.initialized is false,
 * commit reports success without doing anything and activation returns at once.
 */
#include "mods/mod_lifecycle.h"

#include <cstdlib>
#include <optional>

#include "mods/mod_resources.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"
#include "mods/mod_state.h"
#include "mods/plugin_registry.h"

namespace Corvane {

bool mod_runtime_initialize(const std::filesystem::path& root, std::string_view target_id,
                            std::string_view rom_sha256, std::string* error) {
  Runtime& rt = runtime();
  // Drops all state of an earlier start, the committed plan included, so none of it survives a
  // start that fails.
  rt = Runtime{};
  rt.root = root;
  rt.target_id = target_id;
  rt.rom_sha256 = rom_sha256;
  auto fail = [&](std::string message) {
    // The message also stays in the runtime, which matters for callers that pass no error string,
    // such as the C functions below.
    rt.last_error = std::move(message);
    if (error) *error = rt.last_error;
    return false;
  };
  if (rt.target_id.empty() || !valid_sha256(rt.rom_sha256)) return fail("invalid SNES mod target identity");
  std::string message;
  if (!scan(rt, &message)) return fail(std::move(message));
  rt.selections.clear();
  rt.shared_paths.clear();
  if (!load_state(rt, &message)) return fail(std::move(message));
  rt.validation = validate(rt);
  publish_variants(rt);
  // Set only after the steps that can fail, because commit and activation go by this flag.
  rt.initialized = true;
  rt.last_error.clear();
  return true;
}

namespace {

constexpr const char* kMsu1Variable = "CORVANE_MSU1";

// The MSU-1 pack of the enabled features: the first valid non-empty path in
// package-id and declaration order; every pack is checked, so an invalid one
// anywhere fails (with its status text).
bool find_msu1_pack(Runtime& rt, std::string& pack, std::string& status) {
  pack.clear();
  for (const auto& entry : rt.installed) {
    const Package* package = selected_package(rt, entry.first);
    if (!package) continue;
    for (const Feature& feature : package->features) {
      if (!feature_enabled(rt, *package, feature)) continue;
      for (const Resource& resource : package->resources) {
        if (resource.feature != feature.id || resource.format != "snes.msu1.pack") continue;
        std::string path = resource_path(rt, *package, feature, resource);
        if (!validate_resource_file(resource, path, &status)) return false;
        // A path may be empty and still pass the check, in which case pack stays empty and a later
        // resource can fill it.
        if (pack.empty()) pack = path;
      }
    }
  }
  return true;
}

// Sets CORVANE_MSU1 to the pack, or removes it when there is none.
bool set_msu1_variable(const std::string& pack, std::string& message) {
  if (pack.empty()) {
    if (unsetenv(kMsu1Variable) != 0) {
      message = "cannot clear MSU-1 resource environment";
      return false;
    }
  } else if (setenv(kMsu1Variable, pack.c_str(), 1) != 0) {
    message = "cannot set MSU-1 resource environment";
    return false;
  }
  return true;
}

}  // namespace

bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error) {
  Runtime& rt = runtime();
  if (!rt.initialized) return true;
  auto fail = [&](std::string message) {
    rt.last_error = std::move(message);
    if (error) *error = rt.last_error;
    return false;
  };
  if (!rom_path.empty()) {
    std::string digest, message;
    if (!sha256_file(rom_path, digest, &message)) return fail(std::move(message));
    // Comes before the selection is validated, so a wrong ROM is the problem reported when there
    // are conflicts as well.
    if (!same_digest(digest, rt.rom_sha256)) return fail("The selected ROM does not match this mod catalog target.");
  }
  // Renewed even if the commit is then refused; rt.committed is what keeps the last accepted plan.
  rt.validation = validate(rt);
  if (!rt.validation.ok) return fail("Resolve the highlighted mod conflicts before Play.");

  // Everything that can refuse the plan is checked before anything is kept:
  // a refused commit leaves the state file, the committed plan and the MSU-1
  // variable as they were.
  std::string pack, message;
  if (!find_msu1_pack(rt, pack, message)) return fail(std::move(message));
  const char* previous = std::getenv(kMsu1Variable);
  // Copied because a later setenv or unsetenv may invalidate the text that getenv points to. The
  // optional keeps an unset variable apart from one set to an empty text.
  const std::optional<std::string> saved_variable =
      previous ? std::optional<std::string>(previous) : std::optional<std::string>();
  if (!set_msu1_variable(pack, message)) return fail(std::move(message));
  // The last step that can fail. The variable has already been changed, so a failure puts back the
  // old value, or removes the variable if there was none.
  if (!save_state(rt, &message)) {
    if (saved_variable) {
      setenv(kMsu1Variable, saved_variable->c_str(), 1);
    } else {
      unsetenv(kMsu1Variable);
    }
    return fail(std::move(message));
  }
  rt.committed = rt.validation;
  publish_variants(rt);
  rt.last_error.clear();
  return true;
}

void mod_runtime_activate_plugins() {
  Runtime& rt = runtime();
  if (!rt.initialized) return;
  plugin_registry_begin_activation();
  plugin_registry_run_reset_callbacks();
  // A copy: an activation function may reach back into the runtime.
  const std::vector<ResolvedPlugin> plugins = rt.committed.plugins;
  for (const ResolvedPlugin& plugin : plugins) {
    if (plugin.activate) plugin.activate();
  }
}

}  // namespace Corvane

extern "C" {

int snes_mod_runtime_initialize_c(const char* root, const char* target_id, const char* rom_sha256) {
  return Corvane::c_entry(0, [&]() -> int {
    // Null pointers are replaced first, since neither a path nor a string view can be made from
    // one. An empty target or digest is then refused by the identity check.
    return Corvane::mod_runtime_initialize(std::filesystem::path(root ? root : "mods"), target_id ? target_id : "",
                                           rom_sha256 ? rom_sha256 : "")
               ? 1
               : 0;
  });
}

int snes_mod_runtime_commit_c(const char* rom_path) {
  return Corvane::c_entry(0, [&]() -> int {
    // Also gives 1 when the runtime is not initialised, as there is nothing to commit.
    return Corvane::mod_runtime_commit(std::filesystem::path(rom_path ? rom_path : "")) ? 1 : 0;
  });
}

void snes_mod_runtime_activate_plugins_c(void) {
  Corvane::c_entry_void([&] { Corvane::mod_runtime_activate_plugins(); });
}

}  // extern "C"
