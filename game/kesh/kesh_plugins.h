// The game's compiled-in plug-ins of the mod runtime: the performance log,
// flash reduction (presentation only), widescreen and runtime text
// translation. Each registers itself from a static constructor before main,
// in that order, with its reset routine; a package's manifest binds the
// plug-in id to one of its features, and the committed mod plan activates it
// after the machine exists. Main thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registration (each run once from its static constructor).
void kesh_diagnostics_register(void);
void kesh_flashguard_register(void);
void kesh_widescreen_register(void);
void kesh_translation_register(void);

// "kesh.localization.runtime": loads the translation table for the chosen
// language and translates after every frame; the reset shuts the engine down.
void kesh_translation_activate(void);
void kesh_translation_reset(void);
void kesh_translation_frame(void);

// "kesh.widescreen": switches widescreen on for the next session; the reset
// switches it off and puts the game's sprite range bytes back.
void kesh_widescreen_activate(void);
void kesh_widescreen_reset(void);
// 1 when feature "widescreen" of "kesh.enhancement.widescreen" is enabled (read
// before any activation, for the netplay match capabilities), else 0.
int KeshDisplay_IsWidescreenSelected(void);

// "kesh.flashguard": sets the flash-guard step limit out of 255 from the option
// "strength" ("mild" 20, "maximum" 6, anything else 12); the reset sets 0.
void kesh_flashguard_activate(void);
void kesh_flashguard_reset(void);
// 1 when feature "flash_guard" of "kesh.accessibility.flashguard" is enabled.
int KeshFlashGuard_IsSelected(void);
// The step limit the present path's flash-guard filter uses (0 = off).
int KeshFlashGuard_Limit(void);

#ifdef __cplusplus
}
#endif
