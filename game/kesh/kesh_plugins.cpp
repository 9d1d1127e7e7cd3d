// Registration of the game's plug-ins, and the widescreen and flash-guard
// plug-ins. The four registrations live in this one file so that their order
// (performance log, flash guard, widescreen, translation) is the order the
// language gives static objects of one translation unit: the reset callbacks
// run in registration order.
#include "game/kesh/kesh_plugins.h"

#include <stdlib.h>
#include <string.h>

#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_ws_patch.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/plugin_registry.h"

namespace {

constexpr const char* kWidescreenPackage = "kesh.enhancement.widescreen";
constexpr const char* kWidescreenFeature = "widescreen";
constexpr const char* kFlashGuardPackage = "kesh.accessibility.flashguard";
constexpr const char* kFlashGuardFeature = "flash_guard";

constexpr int kFlashGuardMild = 20;
constexpr int kFlashGuardStandard = 12;
constexpr int kFlashGuardMaximum = 6;

int s_flash_guard_limit = 0;  // 0 = off

}  // namespace

extern "C" {

// ---- Widescreen.

void kesh_widescreen_activate(void) { KeshDisplay_SetWidescreenEnabled(true); }

void kesh_widescreen_reset(void) {
  KeshDisplay_SetWidescreenEnabled(false);
  KeshWsPatch_Disarm();
}

int KeshDisplay_IsWidescreenSelected(void) {
  return snes_mod_runtime_feature_enabled_c(kWidescreenPackage, kWidescreenFeature) ? 1 : 0;
}

// ---- Flash guard.

void kesh_flashguard_activate(void) {
  if (!KeshFlashGuard_IsSelected()) return;  // the limit stays as it was (0 after a reset)
  char strength[32];
  int limit = kFlashGuardStandard;
  if (snes_mod_runtime_feature_option_value_c(kFlashGuardPackage, kFlashGuardFeature, "strength", strength,
                                              sizeof strength)) {
    if (strcmp(strength, "mild") == 0) {
      limit = kFlashGuardMild;
    } else if (strcmp(strength, "maximum") == 0) {
      limit = kFlashGuardMaximum;
    }
  }
  s_flash_guard_limit = limit;
}

void kesh_flashguard_reset(void) { s_flash_guard_limit = 0; }

int KeshFlashGuard_IsSelected(void) {
  return snes_mod_runtime_feature_enabled_c(kFlashGuardPackage, kFlashGuardFeature) ? 1 : 0;
}

int KeshFlashGuard_Limit(void) { return s_flash_guard_limit; }

// ---- Registration.

void kesh_diagnostics_register(void) {
  snes_mod_register_reset_callback(kesh_diag_reset);
  snes_mod_register_activation_plugin("kesh.diagnostics.perflog", kesh_diag_activate);
  // The session report goes into the log when the process ends.
  atexit(kesh_diag_atexit);
}

void kesh_flashguard_register(void) {
  snes_mod_register_reset_callback(kesh_flashguard_reset);
  snes_mod_register_presentation_plugin("kesh.flashguard", kesh_flashguard_activate);
}

void kesh_widescreen_register(void) {
  snes_mod_register_reset_callback(kesh_widescreen_reset);
  snes_mod_register_activation_plugin("kesh.widescreen", kesh_widescreen_activate);
}

void kesh_translation_register(void) {
  snes_mod_register_reset_callback(kesh_translation_reset);
  snes_mod_register_activation_plugin("kesh.localization.runtime", kesh_translation_activate);
}

}  // extern "C"

namespace {

// One static constructor per plug-in, in registration order.
struct StaticRegistration {
  explicit StaticRegistration(void (*registration)(void)) { registration(); }
};

StaticRegistration s_register_diagnostics(kesh_diagnostics_register);
StaticRegistration s_register_flashguard(kesh_flashguard_register);
StaticRegistration s_register_widescreen(kesh_widescreen_register);
StaticRegistration s_register_translation(kesh_translation_register);

}  // namespace
