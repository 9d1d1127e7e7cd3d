// A compiled-in plug-in of the test tree. It registers itself before main and
// nothing refers to it, exactly like the game's own plug-ins.
#include "mods/plugin_registry.h"

namespace {

int s_activations = 0;

void linked_plugin_reset() {}
void linked_plugin_activate() { ++s_activations; }

struct LinkedPluginRegistration {
  LinkedPluginRegistration() {
    snes_mod_register_reset_callback(linked_plugin_reset);
    snes_mod_register_activation_plugin("corvane.test.linked-plugin", linked_plugin_activate);
  }
} s_registration;

}  // namespace
