// The widescreen sprite patch: the game's metasprite emitter drops every piece
// whose X lies outside -32..255, so figures would vanish at the old screen edge
// inside the margins. While armed, the range check in the loaded ROM image is
// rewritten to accept the margin on both sides; disarming puts the game's own
// bytes back. Every step is logged with the tag "[ws-patch]". Main thread only,
// between frames.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeshWsPatchSite {
  const char* name;
  const char* env_switch;  // set to 0 switches the site off
  const char* description;
  uint32_t snes_address;   // 24-bit
  uint32_t rom_offset;     // in the ROM image, copier header excluded
  uint32_t length;
  uint8_t expected[13];
  // Writes the replacement bytes for a margin; the count written, 0 when none.
  int (*emit)(int margin, uint8_t* out, size_t length);
} KeshWsPatchSite;

enum { kKeshWsPatchSiteCount = 1, kKeshOamClipLength = 13 };
extern const KeshWsPatchSite kSites[kKeshWsPatchSiteCount];

// Whether a netplay session runs and the margin its peers agreed (-1 none).
void KeshWsPatch_SetNetplaySession(bool active, int negotiated_ws_extra);
// Applies the patch for a margin per side (0 or an inactive widescreen removes it).
void KeshWsPatch_Arm(int ws_extra);
// Restores the game's bytes and forgets the netplay agreement.
void KeshWsPatch_Disarm(void);
bool KeshWsPatch_IsArmed(void);
// The 13 replacement bytes of the X accept range for margin 1..112; 0 (nothing
// written) for another length or margin.
int emit_oam_x_clip(int margin, uint8_t* out, size_t length);

// For tests: unarmed, no netplay session, switches unread. The ROM image is not
// touched.
void KeshWsPatch_ResetForTests(void);

#ifdef __cplusplus
}
#endif
