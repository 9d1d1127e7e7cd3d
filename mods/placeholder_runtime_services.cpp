// PLACEHOLDER until the runtime's variant registry and tier-2 capture switch
// land (declared in runtime/variant_registry.h and runtime/tier2_capture.h):
// declared variants are accepted and dropped, and the capture switch resolves
// its setting on every question: the configured value, else the mod selection;
// over that the environment (CORVANE_TIER2_CAPTURE, else CORVANE_TIER2, then
// CORVANE_TIER2_JOURNAL); over everything the launch value. No journal, no
// files. Delete this file when the runtime provides them, and link
// vantaris_mods with vantaris_runtime.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/tier2_capture.h"
#include "runtime/variant_registry.h"

namespace {
int g_capture_selected = 0;
int g_capture_exposed = 0;
int g_capture_config = -1;
int g_capture_launch = -1;

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// -1 when the environment says nothing usable, else 0 or 1.
int environment_value(const char** source) {
  const char* text = non_empty_env("CORVANE_TIER2_CAPTURE");
  if (!text) text = non_empty_env("CORVANE_TIER2");
  if (text && std::strlen(text) <= 7) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "1" || lowered == "true" || lowered == "on" || lowered == "yes") {
      *source = "environment";
      return 1;
    }
    if (lowered == "0" || lowered == "false" || lowered == "off" || lowered == "no") {
      *source = "environment";
      return 0;
    }
  }
  if (!text) {
    const char* journal = non_empty_env("CORVANE_TIER2_JOURNAL");
    if (journal && std::strcmp(journal, "0") != 0) {
      *source = "journal environment";
      return 1;
    }
  }
  return -1;
}

int resolve(const char** source) {
  int on;
  if (g_capture_config >= 0) {
    on = g_capture_config;
    *source = "config";
  } else {
    on = g_capture_selected;
    *source = on ? "mod" : "default";
  }
  int env = environment_value(source);
  if (env >= 0) on = env;
  if (g_capture_launch >= 0) {
    on = g_capture_launch;
    *source = "launch";
  }
  return on;
}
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
  const char* source;
  return resolve(&source);
}

int tier2_capture_exposed(void) { return g_capture_exposed; }

const char* tier2_capture_setting_source(void) {
  const char* source;
  resolve(&source);
  return source;
}

}  // extern "C"
