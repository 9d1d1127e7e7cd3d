/*
 * Keeps one process-wide set of plug-ins, callback lists and the cartridge RAM request, filled
 * through the C entry points and read back by the accessors and the machine's hooks. Plug-in
 * registrations and reset callbacks stay for the life of the process, while frame callbacks, APU
 * filters and the RAM size belong to one activation. plugin_registry_begin_activation therefore
 * has to run before the activate functions, or it would erase what they had just registered.
 */
#include "mods/plugin_registry.h"

#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"

namespace Corvane {
namespace {

struct Registry {
  std::map<std::string, RegisteredPlugin> plugins;
  std::vector<std::string> order;
  std::vector<SnesModCallbackFn> reset_callbacks;
  std::vector<SnesModCallbackFn> frame_callbacks;
  std::vector<SnesModApuWriteFn> apu_write_callbacks;
  uint32_t synthetic_sram_size = 0;
};

// Made on first use so that static constructors of plug-ins in any order find it.
Registry& registry() {
  static Registry instance;
  return instance;
}

// A repeated function returns 1 but keeps its first position, so it runs once per walk.
template <typename Fn>
int add_unique(std::vector<Fn>& list, Fn fn) {
  if (!fn) return 0;
  for (Fn existing : list) {
    if (existing == fn) return 1;
  }
  list.push_back(fn);
  return 1;
}

int register_plugin(const char* id, SnesModActivateFn activate, bool presentation) {
  if (!id || !activate || !valid_id(id)) return 0;
  auto& plugins = registry().plugins;
  auto it = plugins.find(id);
  if (it == plugins.end()) {
    it = plugins.emplace(id, RegisteredPlugin{activate, false}).first;
    // Grows only together with the map, so both hold the same ids without duplicates.
    registry().order.push_back(id);
  } else if (it->second.activate != activate) {
    return 0;
  }
  // The flag is never taken back: a later plain registration of the same id and function leaves it
  // true.
  if (presentation) it->second.presentation = true;
  return 1;
}

}  // namespace

const std::map<std::string, RegisteredPlugin>& registered_plugins() { return registry().plugins; }
const std::vector<std::string>& plugin_registration_order() { return registry().order; }
const std::vector<SnesModCallbackFn>& plugin_frame_callbacks() { return registry().frame_callbacks; }

void plugin_registry_begin_activation() {
  Registry& r = registry();
  r.frame_callbacks.clear();
  r.apu_write_callbacks.clear();
  r.synthetic_sram_size = 0;
}

void plugin_registry_run_reset_callbacks() {
  const auto& list = registry().reset_callbacks;
  // By index: a callback may register further callbacks while the walk runs.
  for (size_t i = 0; i < list.size(); ++i) list[i]();
}

}  // namespace Corvane

using Corvane::registry;

extern "C" {

int snes_mod_register_activation_plugin(const char* id, SnesModActivateFn activate) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::register_plugin(id, activate, false);
  });
}

int snes_mod_register_presentation_plugin(const char* id, SnesModActivateFn activate) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::register_plugin(id, activate, true);
  });
}

int snes_mod_register_reset_callback(SnesModCallbackFn callback) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::add_unique(registry().reset_callbacks, callback);
  });
}

int snes_mod_register_frame_callback(SnesModCallbackFn callback) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::add_unique(registry().frame_callbacks, callback);
  });
}

int snes_mod_register_apu_write_callback(SnesModApuWriteFn filter) {
  return Corvane::c_entry(0, [&]() -> int {
    return Corvane::add_unique(registry().apu_write_callbacks, filter);
  });
}

int snes_mod_request_synthetic_sram_c(uint32_t bytes) {
  // Clearing the lowest set bit leaves zero only for a power of two: 2048 & 2047 is 0, but 3072 &
  // 3071 is 2048.
  bool power_of_two = bytes != 0 && (bytes & (bytes - 1)) == 0;
  if (!power_of_two || bytes < 1024 || bytes > 131072) return 0;
  uint32_t& held = registry().synthetic_sram_size;
  // Zero means no size is held. With 8192 held, 8192 succeeds again, while 2048 returns 0 and
  // changes nothing.
  if (held != 0 && held != bytes) return 0;
  held = bytes;
  return 1;
}

void snes_mod_runtime_frame_tick_c(void) {
  const auto& list = registry().frame_callbacks;
  // The index survives a reallocation of the list, and a callback added during the tick still runs
  // in it.
  for (size_t i = 0; i < list.size(); ++i) list[i]();
}

int snes_mod_runtime_filter_apu_write_c(uint32_t address, uint8_t value) {
  const auto& list = registry().apu_write_callbacks;
  for (size_t i = 0; i < list.size(); ++i) {
    // The first filter to claim the write ends the walk, so later filters never see it.
    if (list[i](address, value) != 0) return 1;
  }
  return 0;
}

int snes_mod_runtime_synthetic_sram_size_c(void) { return static_cast<int>(registry().synthetic_sram_size); }

}  // extern "C"
