// The registry of compiled-in plug-ins and the callback lists that active
// plug-ins fill. Plug-ins register from static constructors before main, so
// every list here is made on first use and independent of the mod runtime.
// The per-frame and audio-port hooks the machine calls are declared in
// mods/mod_services.h.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SnesModActivateFn)(void);
typedef void (*SnesModCallbackFn)(void);
// Returns non-zero when it handled the write (the audio processor must not see it).
typedef int (*SnesModApuWriteFn)(uint32_t address, uint32_t value);

// 1 when the id is registered with this function afterwards; 0 for a null
// argument, an id that breaks the identifier rule, or an id already taken by
// another function.
int snes_mod_register_activation_plugin(const char* id, SnesModActivateFn activate);
// The same, and marks the plug-in as changing only what the player sees or hears.
int snes_mod_register_presentation_plugin(const char* id, SnesModActivateFn activate);
// 0 for null; 1 when the function is in the list afterwards (never twice).
int snes_mod_register_reset_callback(SnesModCallbackFn callback);
int snes_mod_register_frame_callback(SnesModCallbackFn callback);
int snes_mod_register_apu_write_callback(SnesModApuWriteFn filter);
// Asks for cartridge RAM: a power of two from 1,024 to 131,072 bytes; once a size
// is held, only the same size is accepted until the next plug-in activation.
int snes_mod_request_synthetic_sram_c(uint32_t bytes);

#ifdef __cplusplus
}

#include <map>
#include <string>
#include <vector>

namespace Corvane {

struct RegisteredPlugin {
  SnesModActivateFn activate = nullptr;
  bool presentation = false;
};

// Plug-in id to its registration, ordered by id.
const std::map<std::string, RegisteredPlugin>& registered_plugins();
// Plug-in ids in the order they were first registered.
const std::vector<std::string>& plugin_registration_order();
// The frame callbacks of the current activation, in registration order.
const std::vector<SnesModCallbackFn>& plugin_frame_callbacks();
// Start of a plug-in activation: the frame and audio-port lists are emptied and
// the cartridge RAM request is dropped; reset callbacks stay.
void plugin_registry_begin_activation();
// Calls every reset callback in registration order.
void plugin_registry_run_reset_callbacks();

}  // namespace Corvane
#endif
