// PLACEHOLDER until the runtime's variant registry and tier-2 capture switch
// land (declared in runtime/variant_registry.h and runtime/tier2_capture.h):
// declared variants are accepted and dropped, and the capture switch follows the
// launch value, then the configured value, then the mod selection (no
// environment overrides, no journal). Delete this file when the runtime provides
// them, and link vantaris_mods with vantaris_runtime.
#include "runtime/tier2_capture.h"
#include "runtime/variant_registry.h"

namespace {
int g_capture_selected = 0;
int g_capture_exposed = 0;
int g_capture_config = -1;
int g_capture_launch = -1;
}  // namespace

extern "C" {

struct SnesVariant* snes_variant_register_declared(const SnesDeclaredVariant*) { return nullptr; }
void snes_variant_clear_declared(void) {}

int tier2_capture_set_selection(int on) {
  g_capture_selected = on ? 1 : 0;
  return tier2_capture_enabled();
}

void tier2_capture_configure(int exposed, int config_value, int launch_value) {
  g_capture_exposed = exposed ? 1 : 0;
  g_capture_config = config_value < 0 ? -1 : (config_value ? 1 : 0);
  g_capture_launch = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
}

int tier2_capture_enabled(void) {
  if (g_capture_launch >= 0) return g_capture_launch;
  if (g_capture_config >= 0) return g_capture_config;
  return g_capture_selected;
}

int tier2_capture_exposed(void) { return g_capture_exposed; }

const char* tier2_capture_setting_source(void) {
  if (g_capture_launch >= 0) return "launch";
  if (g_capture_config >= 0) return "config";
  return "default";
}

}  // extern "C"
