// Rewind: every few frames the machine is saved into the next slot of a ring of
// snapshots with a 128 x 112 thumbnail of the picture presented then; the
// rewind view shows a strip of thumbnails around the selection, and committing
// loads the selected snapshot and drops the newer ones. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kRewindThumbWidth = 128,
  kRewindThumbHeight = 112,
  kRewindStripWidth = 512,
  kRewindStripHeight = 176,
  kRewindStripColumns = 6,
};

bool snes_rewind_set_defaults(bool enabled, int depth, int interval);
void snes_rewind_configure(void);
void snes_rewind_shutdown(void);
bool snes_rewind_enabled(void);
void snes_rewind_note_frame(void);
void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height);
bool snes_rewind_open(void);
bool snes_rewind_is_open(void);
void snes_rewind_step(int direction);
float snes_rewind_selected_seconds(void);
void snes_rewind_commit(void);
void snes_rewind_close(void);
bool snes_rewind_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);

// Inspection for the host's diagnostics and tests.
int snes_rewind_depth(void);
int snes_rewind_interval(void);
int snes_rewind_count(void);
int snes_rewind_selection(void);
// The age label the strip shows ("-%d.%dS"); snprintf semantics.
int snes_rewind_age_label(char* buffer, size_t size);
// The snapshot shown in strip column 0-5 (left to right), or -1 when empty.
int snes_rewind_strip_column_snapshot(int column);

#ifdef __cplusplus
}
#endif
