// The rewind ring and its strip overlay (see rewind.h).
#include "runtime/rewind.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "net/game/netplay_services.h"
#include "runtime/snapshot.h"

namespace {

// One entry of the snapshot ring. The buffer is allocated on the first save into the slot and
// reused on later laps until shutdown frees it; used is the length of the snapshot inside,
// capacity the allocated size. valid drops to 0 when a save fails, and has_thumb is 0 if no
// picture had been captured when the snapshot was taken.
struct RewindSlot {
  uint8_t* buffer;
  uint64_t used;
  uint64_t capacity;
  uint32_t thumb[kRewindThumbWidth * kRewindThumbHeight];
  uint32_t has_thumb;
  uint32_t valid;
};

constexpr int kDefaultDepth = 60;
constexpr int kDefaultInterval = 6;
constexpr uint64_t kMeasureBufferSize = 2097152;

int s_host_enabled = 1;
int s_host_depth = 0;
int s_host_interval = 0;
bool s_configured = false;
bool s_disabled = false;
int s_depth = kDefaultDepth;
int s_interval = kDefaultInterval;
RewindSlot* s_ring = nullptr;
// Slot the next snapshot goes into. The newest snapshot sits just before it, and the s_count slots
// behind it are the history.
int s_head = 0;
int s_count = 0;
int s_frame_tick = 0;
// Zero until the first capture measures a snapshot; slot buffers are sized from it.
uint64_t s_snapshot_size = 0;
uint32_t s_live_thumb[kRewindThumbWidth * kRewindThumbHeight];
bool s_has_live_thumb = false;
bool s_open = false;
// Counts back in time: 0 is the newest snapshot, s_count - 1 the oldest.
int s_selection = 0;
uint32_t s_strip[kRewindStripWidth * kRewindStripHeight];

// Ring arithmetic that stays in 0..depth-1 for negative values too.
int ring_index(int i) {
  // The remainder keeps the sign of i, so with a depth of 60 an index of -1 gives -1 here and 59
  // after the correction.
  const int m = i % s_depth;
  return m < 0 ? m + s_depth : m;
}

int slot_of_selection(int s) { return ring_index(s_head - 1 - s); }

// present separates an unset or empty variable from one set to 0. Text that is not a number reads
// as 0, which the callers then clamp up to their lower limit.
int env_int(const char* name, bool* present) {
  const char* v = getenv(name);
  *present = v && v[0];
  return *present ? atoi(v) : 0;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool usable() { return s_ring && !s_disabled; }

void fill(int x0, int y0, int x1, int y1, uint32_t colour) {  // inclusive corners, clipped
  for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < kRewindStripHeight; y++)
    for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < kRewindStripWidth; x++) s_strip[y * kRewindStripWidth + x] = colour;
}

void frame_rect(int x0, int y0, int x1, int y1, int width, uint32_t colour) {
  for (int k = 0; k < width; k++) {
    fill(x0 + k, y0 + k, x1 - k, y0 + k, colour);
    fill(x0 + k, y1 - k, x1 - k, y1 - k, colour);
    fill(x0 + k, y0 + k, x0 + k, y1 - k, colour);
    fill(x1 - k, y0 + k, x1 - k, y1 - k, colour);
  }
}

// Newest snapshot in the strip's window of six, kept around the selection where the history
// allows. With 60 snapshots, selection 10 gives 7 (window 7 to 12) and selection 59 gives 54
// (window 54 to 59). With fewer than six the result is raised to 0.
int first_strip_snapshot() {
  const int m = s_selection > 3 ? s_selection : 3;
  int first = m + 3 <= s_count ? m - 3 : s_count - 6;
  return first < 0 ? 0 : first;
}

void draw_strip() {
  for (uint32_t& p : s_strip) p = 0xE0101014u;
  snes_ovl_draw_text(s_strip, kRewindStripWidth, kRewindStripHeight, 12, 10, "REWIND", 0xFFFFD24Du, 2);
  char label[32];
  const int len = snes_rewind_age_label(label, sizeof label);
  // At scale 2 a character takes 16 pixels, so the label ends at x = 500: five characters start at
  // 420.
  snes_ovl_draw_text(s_strip, kRewindStripWidth, kRewindStripHeight, 500 - 16 * len, 10, label, 0xFFE2E5EBu, 2);
  // Time track: full at the newest snapshot, 2 pixels at the oldest.
  fill(12, 30, 499, 33, 0xFF303030u);
  // The division by s_count - 1 needs at least two snapshots. With 60 of them, selection 30 gives
  // a bar of 488 - 248 = 240 pixels.
  if (s_count >= 2) {
    int w = 488 - (s_selection * 488) / (s_count - 1);
    if (w < 2) w = 2;
    fill(12, 30, 12 + w - 1, 33, 0xFFE0E0E0u);
  }
  snes_ovl_fill_rect(s_strip, kRewindStripWidth, kRewindStripHeight, 0, 132, 512, 44, 0xFF171B25u);
  snes_ovl_draw_button(s_strip, kRewindStripWidth, kRewindStripHeight, 12, 145, "A", 0xFF6BE06Bu);
  snes_ovl_draw_text(s_strip, kRewindStripWidth, kRewindStripHeight, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  snes_ovl_draw_button(s_strip, kRewindStripWidth, kRewindStripHeight, 120, 145, "B", 0xFFFF6B6Bu);
  snes_ovl_draw_text(s_strip, kRewindStripWidth, kRewindStripHeight, 144, 150, "BACK", 0xFFE2E5EBu, 1);
  for (int i = 0; i < kRewindStripColumns; i++) {
    const int v = snes_rewind_strip_column_snapshot(i);
    if (v < 0) continue;
    // Columns are 78 pixels apart: 72 of picture and 6 of gap. The pixels below are stored without
    // clipping, which holds because the last column covers x = 402 to 473.
    const int x0 = 12 + 78 * i;
    const RewindSlot& slot = s_ring[slot_of_selection(v)];
    for (int r = 0; r < 63; r++) {
      for (int c = 0; c < 72; c++) {
        uint32_t px = 0xFF202028u;
        // Nearest-pixel shrink from 128 x 112 to 72 x 63; the last row and column read source row
        // 110 and column 126, so the index stays inside the thumbnail.
        if (slot.has_thumb) px = slot.thumb[((r * 112) / 63) * kRewindThumbWidth + (c * 128) / 72] | 0xFF000000u;
        s_strip[(42 + r) * kRewindStripWidth + x0 + c] = px;
      }
    }
    // Drawn after the picture because the second ring of the selected frame covers the picture's
    // outermost pixels.
    if (v == s_selection) frame_rect(x0 - 1, 41, x0 + 72, 105, 2, 0xFFFFFFFFu);
    else frame_rect(x0 - 1, 41, x0 + 72, 105, 1, 0xFF404048u);
  }
}

}  // namespace

extern "C" {

// Only stores the values; snes_rewind_configure reads them, so a later call takes effect after a
// shutdown and a new configure. A depth or interval of 0 or less keeps the earlier host value.
bool snes_rewind_set_defaults(bool enabled, int depth, int interval) {
  s_host_enabled = enabled ? 1 : 0;
  if (depth > 0) s_host_depth = depth;
  if (interval > 0) s_host_interval = interval;
  return enabled;
}

void snes_rewind_configure(void) {
  if (s_configured) return;
  s_configured = true;
  const char* off = getenv("CORVANE_REWIND");
  // The variable can only switch rewind off: a value starting with 0 disables it, but no value
  // overrides a host that disabled it.
  s_disabled = !s_host_enabled || (off && off[0] == '0');
  bool present = false;
  s_depth = s_host_depth > 0 ? s_host_depth : kDefaultDepth;
  const int env_depth = env_int("CORVANE_REWIND_DEPTH", &present);
  // The environment wins over the host's depth and is held to 4 to 240, so 2 becomes 4.
  if (present) s_depth = clamp(env_depth, 4, 240);
  s_interval = s_host_interval > 0 ? s_host_interval : kDefaultInterval;
  const int env_interval = env_int("CORVANE_REWIND_INTERVAL", &present);
  if (present) s_interval = clamp(env_interval, 1, 60);
  if (s_disabled) return;
  // Zeroed slots have a null buffer and are not valid; snapshot memory is allocated later, when
  // each slot is first used.
  s_ring = (RewindSlot*)calloc((size_t)s_depth, sizeof(RewindSlot));
  if (!s_ring) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", s_depth);
    s_disabled = true;
    return;
  }
  fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s_depth, s_interval,
          s_interval * s_depth / 60.0);
}

void snes_rewind_shutdown(void) {
  if (s_ring) {
    // s_depth must still be the depth the ring was allocated with. Slots never used hold null,
    // which free accepts.
    for (int i = 0; i < s_depth; i++) free(s_ring[i].buffer);
    free(s_ring);
  }
  s_ring = nullptr;
  s_selection = s_head = s_count = s_frame_tick = 0;
  s_snapshot_size = 0;
  s_has_live_thumb = false;
  s_disabled = false;
  s_open = false;
  s_configured = false;
}

bool snes_rewind_enabled(void) { return usable(); }

void snes_rewind_note_frame(void) {
  // Nothing is captured while the view is open, so the ring cannot move under the selection.
  if (!usable() || s_open || snes_netplay_active()) return;
  if (++s_frame_tick < s_interval) return;
  s_frame_tick = 0;
  // The first capture saves into a large scratch buffer to learn the size. If that fails the size
  // stays 0 and the measurement is tried again after another full interval.
  if (s_snapshot_size == 0) {
    uint8_t* scratch = (uint8_t*)malloc(kMeasureBufferSize);
    if (!scratch) return;
    const uint64_t size = RtlSaveSnapshotToMemory(scratch, kMeasureBufferSize);
    free(scratch);
    if (size == 0) return;
    s_snapshot_size = size;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", (size_t)size,
            s_depth * (double)size / 1048576.0);
  }
  RewindSlot& slot = s_ring[s_head];
  if (!slot.buffer) {
    // Leaves room for later snapshots to be larger than the measured one: 800,000 bytes gives a
    // capacity of 904,096.
    const uint64_t capacity = s_snapshot_size + s_snapshot_size / 8 + 4096;
    slot.buffer = (uint8_t*)malloc((size_t)capacity);
    slot.capacity = slot.buffer ? capacity : 0;
    if (!slot.buffer) return;
  }
  slot.used = RtlSaveSnapshotToMemory(slot.buffer, slot.capacity);
  // The head does not advance, so the next capture retries this slot. In a full ring s_count still
  // covers it, and valid = 0 is what stops a commit from loading it.
  if (slot.used == 0) {
    slot.valid = 0;
    return;
  }
  slot.valid = 1;
  slot.has_thumb = s_has_live_thumb ? 1 : 0;
  if (s_has_live_thumb) memcpy(slot.thumb, s_live_thumb, sizeof slot.thumb);
  // Once the ring is full the head points at the oldest snapshot, which the next capture
  // overwrites while s_count stays at s_depth.
  s_head = ring_index(s_head + 1);
  if (s_count < s_depth) s_count++;
}

void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height) {
  // Stopping while the view is open keeps the last picture from before it opened. Rows are taken
  // to be width pixels apart, with no padding.
  if (width <= 0 || height <= 0 || !pixels || !usable() || s_open) return;
  for (int r = 0; r < kRewindThumbHeight; r++) {
    const uint32_t* row = pixels + (size_t)(height * r / kRewindThumbHeight) * (size_t)width;
    for (int c = 0; c < kRewindThumbWidth; c++)
      s_live_thumb[r * kRewindThumbWidth + c] = row[width * c / kRewindThumbWidth] | 0xFF000000u;
  }
  s_has_live_thumb = true;
}

bool snes_rewind_open(void) {
  // Two snapshots are the least that leave an older one to step to.
  if (!usable() || snes_netplay_active() || s_count < 2) return false;
  s_open = true;
  s_selection = 0;
  return true;
}

bool snes_rewind_is_open(void) { return s_open; }

void snes_rewind_step(int direction) {
  if (!s_open) return;
  // Negative steps go to older snapshots, other values to newer ones; both stop at the ends
  // instead of wrapping.
  if (direction < 0) {
    if (s_selection + 1 < s_count) s_selection++;
  } else if (s_selection > 0) {
    s_selection--;
  }
}

float snes_rewind_selected_seconds(void) { return (float)s_interval * (float)s_selection / 60.0f; }

void snes_rewind_close(void) {
  s_open = false;
  s_selection = 0;
}

void snes_rewind_commit(void) {
  if (s_selection < 0 || s_selection >= s_count) {
    if (s_open) snes_rewind_close();
    return;
  }
  if (!s_open) return;
  // Copied first because closing the view resets s_selection to 0.
  const int selection = s_selection;
  snes_rewind_close();
  if (!s_ring) return;
  const RewindSlot& slot = s_ring[slot_of_selection(selection)];
  if (!slot.valid) return;
  if (!RtlLoadSnapshotFromMemory(slot.buffer, slot.used)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", selection);
    s_selection = selection;
    return;
  }
  // Makes the loaded snapshot the newest. With head 10, count 60 and selection 3, slot 6 was
  // loaded; the head becomes 7 and the count 57, so the next capture overwrites the first dropped
  // slot.
  s_count -= selection;
  s_head = ring_index(s_head - selection);
  s_selection = 0;
  s_frame_tick = 0;
}

bool snes_rewind_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
  // The outputs are cleared first, so a false return leaves null and zeros. On success the pixels
  // belong to this module and are redrawn by the next call.
  if (out_pixels) *out_pixels = nullptr;
  if (out_width) *out_width = 0;
  if (out_height) *out_height = 0;
  if (!s_open || !s_ring) return false;
  draw_strip();
  if (out_pixels) *out_pixels = s_strip;
  if (out_width) *out_width = kRewindStripWidth;
  if (out_height) *out_height = kRewindStripHeight;
  return true;
}

int snes_rewind_depth(void) { return s_depth; }
int snes_rewind_interval(void) { return s_interval; }
int snes_rewind_count(void) { return s_count; }
int snes_rewind_selection(void) { return s_selection; }

int snes_rewind_age_label(char* buffer, size_t size) {
  const float x = (float)s_interval * (float)s_selection / 60.0f;
  int whole = (int)x;
  int tenth = (int)((x - (float)whole) * 10.0f + 0.5f);
  // Carries a rounded-up tenth: 1.98 seconds gives 1 and 10 tenths, shown as -2.0S.
  if (tenth >= 10) {
    whole++;
    tenth = 0;
  }
  return snprintf(buffer, size, "-%d.%dS", whole, tenth);
}

int snes_rewind_strip_column_snapshot(int column) {
  if (column < 0 || column >= kRewindStripColumns) return -1;
  // Time runs left to right, with the newest of the window in column 5. With four snapshots,
  // columns 2 to 5 show 3 to 0 and columns 0 and 1 are empty.
  const int v = first_strip_snapshot() + 5 - column;
  return v >= 0 && v < s_count ? v : -1;
}

}  // extern "C"
