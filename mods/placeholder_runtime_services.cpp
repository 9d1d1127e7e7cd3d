// PLACEHOLDER until the runtime's variant registry and tier-2 capture switch
// land (declared in runtime/variant_registry.h and runtime/tier2_capture.h):
// declared variants are accepted and dropped, and the capture switch follows the
// mod selection alone (no environment or launch overrides). Delete this file
// when the runtime provides them, and link vantaris_mods with vantaris_runtime.
#include "runtime/tier2_capture.h"
#include "runtime/variant_registry.h"

namespace {
int g_capture_selected = 0;
}

extern "C" {

struct SnesVariant* snes_variant_register_declared(const SnesDeclaredVariant*) { return nullptr; }
void snes_variant_clear_declared(void) {}

int tier2_capture_set_selection(int on) {
  g_capture_selected = on ? 1 : 0;
  return g_capture_selected;
}
int tier2_capture_enabled(void) { return g_capture_selected; }

}  // extern "C"
