// What the runtime and the host front end ask of the rollback netplay glue.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a netplay session runs (rewind and run-ahead are unavailable then).
int snes_netplay_active(void);
// True when a session runs and this peer is its host.
bool snes_netplay_is_host(void);
// 1 when the rollback determinism probe is armed (CORVANE_RB_PROBE).
int snes_rb_probe_armed(void);
// The determinism probe, called at the end of every frame.
void snes_rb_probe_after_frame(uint32_t input_word);

// The shared save-state menu. Host only: asks the session to pause every peer
// on one common future frame; 1 when the request was sent.
int snes_netplay_menu_open(void);
// True from the request until every peer has resumed.
bool snes_netplay_menu_paused(void);
// True while every peer is paused on the same frame and the menu may be driven.
bool snes_netplay_menu_ready(void);
// Host only, while the shared menu is active: the selected slot, sent to every guest.
void snes_netplay_menu_cursor(int slot);
// Host only, while the menu is ready and nothing else is pending: queue a save
// or load of slot 0-11 on every peer; 1 when queued.
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
// Host only: queue the resume of every peer; 1 when queued.
int snes_netplay_menu_close(void);

#ifdef __cplusplus
}
#endif
