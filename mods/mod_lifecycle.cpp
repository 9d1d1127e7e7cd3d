#include "mods/mod_lifecycle.h"

#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"
#include "mods/mod_state.h"
#include "mods/plugin_registry.h"

namespace Corvane {

bool mod_runtime_initialize(const std::filesystem::path& root, std::string_view target_id,
                            std::string_view rom_sha256, std::string* error) {
  Runtime& rt = runtime();
  rt = Runtime{};
  rt.root = root;
  rt.target_id = target_id;
  rt.rom_sha256 = rom_sha256;
  auto fail = [&](std::string message) {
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
  rt.initialized = true;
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
  return Corvane::mod_runtime_initialize(std::filesystem::path(root ? root : "mods"), target_id ? target_id : "",
                                         rom_sha256 ? rom_sha256 : "")
             ? 1
             : 0;
}

int snes_mod_runtime_commit_c(const char* rom_path) {
  return Corvane::mod_runtime_commit(std::filesystem::path(rom_path ? rom_path : "")) ? 1 : 0;
}

void snes_mod_runtime_activate_plugins_c(void) { Corvane::mod_runtime_activate_plugins(); }

}  // extern "C"
