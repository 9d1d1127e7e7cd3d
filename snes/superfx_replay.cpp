// The SuperFX enhancement modes. Widescreen (mode 1): a job that draws a frame
// is run a second time on a snapshot of the core and RAM taken when it started,
// with its geometry words widened by the margins, into 800 x 192 buffers whose
// finished frame the host latches and presents. Presentation replay (mode 2):
// the host gets a copy of the core and RAM when a chosen job starts and the
// copy is run to its end after the live job stops.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "snes/superfx.h"
#include "snes/superfx_internal.h"

using namespace superfx_internal;

namespace {

// Indexed by the low two bits of SCMR: entry 0 keeps 2 bits of a colour, entries 1 and 2 keep 4,
// and entry 3 keeps all 8. A colour of 0x17 is stored as 3 under entry 0 and as 7 under entries 1
// and 2.
constexpr uint8_t kDepthMask[4] = {0x03, 0x0F, 0x0F, 0xFF};

inline uint16_t read_le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void write_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// A RAM word at offset lies wholly inside a RAM of this size.
inline bool word_inside(uint32_t offset, uint32_t size) { return (uint64_t)offset + 1 < size; }

// Drops progress only; the buffers and the geometry settings stay as they are.
void clear_widescreen_flags(SuperFx* c) {
  c->ws_armed = c->ws_requested = c->ws_active = c->ws_presented = c->ws_frame_ready = 0;
}

// Turns a copy of a core record into a private one: its own RAM, no hooks, no
// replay context, no enhancement, and none of the live core's buffers.
void detach_copy(SuperFx* copy, uint8_t* ram) {
  // The memcpy before this call duplicated the live core's pointers. Each one the copy could write
  // through or free has to be replaced here before the copy runs. The ROM pointer stays shared
  // because it is read-only.
  copy->ram = ram;
  copy->replay = nullptr;
  // With the mode at 0, a job start inside the copy arms no further replay.
  copy->enhancement_mode = 0;
  copy->hooks = nullptr;
  copy->hook_count = 0;
  copy->hook_capacity = 0;
  copy->redirect_request = 0;
  copy->ws_colour = copy->ws_coverage = nullptr;
  copy->ws_presented_colour = copy->ws_presented_coverage = nullptr;
  copy->ws_core_snapshot = nullptr;
  copy->ws_ram_snapshot = nullptr;
  copy->ws_armed = copy->ws_requested = copy->ws_active = 0;
}

// Allocates all six buffers or none: one failure frees the rest and nulls the pointers, so a
// non-null ws_colour is enough to show that the set exists.
bool allocate_widescreen_buffers(SuperFx* c) {
  c->ws_colour = (uint8_t*)calloc(SUPERFX_WS_BUFFER_SIZE, 1);
  c->ws_coverage = (uint8_t*)calloc(SUPERFX_WS_BUFFER_SIZE, 1);
  c->ws_presented_colour = (uint8_t*)calloc(SUPERFX_WS_BUFFER_SIZE, 1);
  c->ws_presented_coverage = (uint8_t*)calloc(SUPERFX_WS_BUFFER_SIZE, 1);
  c->ws_core_snapshot = (SuperFx*)calloc(1, sizeof(SuperFx));
  // At least one byte is requested, so a null result means failure even with no RAM.
  c->ws_ram_snapshot = (uint8_t*)calloc(c->ram_size ? c->ram_size : 1, 1);
  if (c->ws_colour && c->ws_coverage && c->ws_presented_colour && c->ws_presented_coverage && c->ws_core_snapshot &&
      c->ws_ram_snapshot)
    return true;
  free_widescreen_buffers(c);
  return false;
}

bool widescreen_buffers_present(const SuperFx* c) {
  return c->ws_colour && c->ws_coverage && c->ws_presented_colour && c->ws_presented_coverage &&
         c->ws_core_snapshot && c->ws_ram_snapshot;
}

// Runs at a job start and takes the snapshot that serve_widescreen_replay later replays. Each
// early return leaves the previous snapshot and flags untouched.
void arm_widescreen(SuperFx* c) {
  const SuperFxState& s = c->s;
  if (!c->ws_extra || s.pbr != c->ws_trigger_bank || s.r[15].value != c->ws_trigger_address) return;
  if (!widescreen_buffers_present(c) || !c->ram) return;
  // Both geometry words must lie inside RAM; a configuration pointing past it
  // arms nothing rather than reading beyond the RAM.
  if (!word_inside(c->ws_offset_word, c->ram_size) || !word_inside(c->ws_edge_word, c->ram_size)) return;
  const uint16_t h = read_le16(c->ram + c->ws_offset_word);
  const uint16_t l = read_le16(c->ram + c->ws_edge_word);
  // The widened picture covers columns 0 to l plus a margin on both sides. With l = 223 and a
  // margin of 64 this gives 223 + 128 + 1 = 352. At the largest margin, 288, l = 223 gives exactly
  // 800, the buffer limit, and l = 224 is refused. The sum is 32-bit so a large l cannot wrap past
  // the check.
  const uint32_t width = (uint32_t)l + 2u * c->ws_extra + 1u;
  if (width > SUPERFX_WS_COLUMNS || h > l) return;
  c->ws_frame_width = (uint16_t)width;
  c->ws_h = h;
  c->ws_l = l;
  memcpy(c->ws_core_snapshot, c, sizeof(SuperFx));
  memcpy(c->ws_ram_snapshot, c->ram, c->ram_size);
  c->ws_armed = 1;
}

// Copies the core and RAM first, then asks the host. The start callback therefore sees a complete
// RAM copy, and its changes to that copy reach the replay but not the live job. Pending stays 0
// here, so accepting the replay does not yet run it.
void arm_presentation_replay(SuperFx* c) {
  SuperFxPresentationReplay* rp = c->replay;
  if (!rp || !rp->start || rp->bank != c->s.pbr || rp->address != c->s.r[15].value) return;
  memcpy(&rp->core, c, sizeof(SuperFx));
  if (c->ram_size) memcpy(rp->ram, c->ram, c->ram_size);
  // Must follow the memcpy, which has just put the live RAM and hook pointers into the replay
  // core.
  detach_copy(&rp->core, rp->ram);
  rp->core.ws_presented = rp->core.ws_frame_ready = 0;
  rp->state = rp->start(rp->user, c, rp->ram);
  rp->pending = 0;
}

// Runs a private copy of core on ram_image; the hook list (may be empty) is
// copied into an array the copy owns for the run.
bool run_snapshot(const SuperFx* core, uint8_t* ram_image, SuperFx* out, const SuperFxHookSpec* hooks, int count) {
  memcpy(out, core, sizeof(SuperFx));
  detach_copy(out, ram_image);
  out->ws_presented = out->ws_frame_ready = 0;
  // The hooks were nulled by detach_copy, so the array built here belongs to this run alone. It is
  // freed below, leaving the caller's core with no pointer to it.
  if (count > 0) {
    out->hooks = (SuperFxPcHook*)malloc((size_t)count * sizeof(SuperFxPcHook));
    if (!out->hooks) return false;
    for (int i = 0; i < count; i++)
      out->hooks[i] = SuperFxPcHook{hooks[i].address & 0xFFFFFF, hooks[i].callback, hooks[i].user};
    out->hook_count = (uint16_t)count;
    out->hook_capacity = (uint16_t)count;
  }
  // False means the step guard ran out; out then holds the state at that point, not a finished
  // job.
  const bool stopped = run_until_stopped(out, SUPERFX_REPLAY_STEP_GUARD);
  free(out->hooks);
  out->hooks = nullptr;
  out->hook_count = out->hook_capacity = 0;
  return stopped;
}

}  // namespace

namespace superfx_internal {

void free_widescreen_buffers(SuperFx* c) {
  free(c->ws_colour);
  free(c->ws_coverage);
  free(c->ws_presented_colour);
  free(c->ws_presented_coverage);
  free(c->ws_core_snapshot);
  free(c->ws_ram_snapshot);
  c->ws_colour = c->ws_coverage = nullptr;
  c->ws_presented_colour = c->ws_presented_coverage = nullptr;
  c->ws_core_snapshot = nullptr;
  c->ws_ram_snapshot = nullptr;
}

// The plot step of a widescreen replay: it writes one byte per pixel into the wide buffer instead
// of bitplanes, using the full 16-bit X so that columns past 255 can be reached.
void ws_plot(SuperFx* c) {
  SuperFxState& s = c->s;
  const uint16_t x = s.r[1].value;
  const uint8_t y = (uint8_t)s.r[2].value;
  const bool skip_transparent = !(s.por & 0x01);
  const bool deep = (s.scmr & 3) == 3;
  bool transparent = false;
  // Unless POR bit 0 is set, colour zero is not drawn. In 8-bit depth the whole colour is tested,
  // or only its low nibble when POR bit 3 is set; other depths always test the low nibble. The
  // test comes before dithering, so it looks at the low nibble even where the high one would be
  // drawn.
  if (skip_transparent)
    transparent = deep ? (s.colr == 0 || ((s.por & 0x08) && (s.colr & 0x0F) == 0)) : (s.colr & 0x0F) == 0;
  if (x < c->ws_frame_width && y < c->ws_line_limit && !transparent && c->ws_colour && c->ws_coverage) {
    uint8_t colour = s.colr;
    if ((s.por & 0x02) && !deep) {
      // The dither parity uses the column without the margin, so an odd margin does not invert the
      // pattern. With a margin of 3, x = 3 and y = 0 give (0 ^ 0) & 1 = 0, the low nibble, just as
      // column 0 would without a margin.
      if ((((uint32_t)x - c->ws_extra) ^ y) & 1) colour = (uint8_t)(s.colr >> 4);
      colour &= 0x0F;
    }
    // Only the bits the bitplanes of this depth hold, as the console would show them.
    colour &= kDepthMask[s.scmr & 3];
    // Rows are packed at the frame width, not at 800 columns, so every access to this buffer must
    // use the same width.
    const size_t i = (size_t)y * c->ws_frame_width + x;
    c->ws_colour[i] = colour;
    // Coverage follows the masked colour: drawing colour 0 over an earlier pixel clears its
    // coverage again.
    c->ws_coverage[i] = colour != 0;
  }
  // X advances even when the pixel was clipped or transparent, so the program's drawing loop keeps
  // its place.
  s.r[1].value = (uint16_t)(x + 1);
  s.r[1].modified = 1;
}

// Reads back from the wide buffer what the seeding or ws_plot put there; outside the frame it
// answers 0.
uint8_t ws_rpix(const SuperFx* c) {
  const uint16_t x = c->s.r[1].value;
  const uint8_t y = (uint8_t)c->s.r[2].value;
  if (x >= c->ws_frame_width || y >= c->ws_line_limit || !c->ws_colour) return 0;
  return c->ws_colour[(size_t)y * c->ws_frame_width + x];
}

void apply_job_start_triggers(SuperFx* c) {
  if (c->enhancement_mode == 1) arm_widescreen(c);
  else if (c->enhancement_mode == 2) arm_presentation_replay(c);
}

void serve_presentation_replay(SuperFx* c) {
  SuperFxPresentationReplay* rp = c->replay;
  if (!rp || !rp->pending) return;
  // Cleared before the run, so one pending mark gives one replay. The done callback is told of a
  // run that hit the guard by a null core.
  rp->pending = 0;
  const bool stopped = run_until_stopped(&rp->core, SUPERFX_REPLAY_STEP_GUARD);
  if (rp->done) rp->done(rp->user, stopped ? &rp->core : nullptr);
}

void serve_widescreen_replay(SuperFx* c) {
  if (!c->ws_requested) return;
  // One request is served once, whether or not the replay succeeds.
  c->ws_requested = 0;
  if (!widescreen_buffers_present(c)) return;
  memset(c->ws_colour, 0, SUPERFX_WS_BUFFER_SIZE);
  memset(c->ws_coverage, 0, SUPERFX_WS_BUFFER_SIZE);
  if (c->enhancement_mode != 1) return;
  // The replay writes to RAM as it runs, so it works on a scratch copy and leaves both the live
  // RAM and the snapshot unchanged.
  uint8_t* scratch = (uint8_t*)malloc(c->ram_size ? c->ram_size : 1);
  if (!scratch) {
    // The working pair has just been wiped, so a finished frame that was not yet latched can no
    // longer be offered.
    c->ws_frame_ready = 0;
    return;
  }
  memcpy(scratch, c->ws_ram_snapshot, c->ram_size);
  SuperFx replay;
  memcpy(&replay, c->ws_core_snapshot, sizeof replay);
  detach_copy(&replay, scratch);
  // Set after detach_copy, which nulls these pointers. The replay draws straight into the live
  // core's working pair.
  replay.ws_colour = c->ws_colour;
  replay.ws_coverage = c->ws_coverage;
  replay.ws_frame_width = c->ws_frame_width;
  replay.ws_extra = c->ws_extra;
  replay.ws_line_limit = c->ws_line_limit;
  replay.ws_h = c->ws_h;
  replay.ws_l = c->ws_l;
  replay.ws_presented = replay.ws_frame_ready = 0;
  replay.ws_active = 1;
  // The zeroing touches only the scratch RAM and comes before the geometry words are written, so a
  // listed offset that matches one of those still ends up with its widened value.
  for (unsigned i = 0; i < c->ws_zero_count && i < SUPERFX_WS_MAX_ZERO_WORDS; i++)
    if (word_inside(c->ws_zero_words[i], c->ram_size)) write_le16(scratch + c->ws_zero_words[i], 0);
  // Pixels still pending in the snapshot's caches must reach the scratch bitplanes first, because
  // the seeding below reads only those. The clocks are charged to the replay core.
  flush_pixel_cache(&replay, 1);
  flush_pixel_cache(&replay, 0);
  // The frame as it stood when the job started, the columns 0..l of every line.
  const uint16_t width = c->ws_frame_width;
  // Column x lands at margin + x, so the old picture sits between the margins, which stay 0.
  // Coverage is not set here, so it marks only pixels the replay itself plots.
  for (unsigned y = 0; y < c->ws_line_limit; y++)
    for (unsigned x = 0; x <= c->ws_l; x++)
      c->ws_colour[(size_t)y * width + c->ws_extra + x] = read_pixel_uncharged(&replay, (uint8_t)(x & 0xFF), (uint8_t)y);
  // Shifts the picture right by one margin and moves its edge by two. With h = 112, l = 223 and a
  // margin of 64 the words become 176 and 351, and 351 is the last column of the 352-wide frame.
  write_le16(scratch + c->ws_offset_word, (uint16_t)(c->ws_h + c->ws_extra));
  write_le16(scratch + c->ws_edge_word, (uint16_t)(c->ws_l + 2 * c->ws_extra));
  const bool stopped = run_until_stopped(&replay, SUPERFX_REPLAY_STEP_GUARD);
  free(scratch);
  if (!stopped) {
    fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
    // The presented pair is untouched, so the host keeps showing the last latched frame.
    c->ws_frame_ready = 0;
  } else {
    c->ws_frame_ready = 1;
  }
}

}  // namespace superfx_internal

extern "C" {

// An unknown mode counts as 0, and setting the current mode again changes nothing. A real change
// wipes the widescreen settings, so superfx_set_widescreen and the zero-word list must be set
// after the mode. Buffers already allocated are kept.
void superfx_set_enhancement_mode(SuperFx* c, int32_t mode) {
  if (!c) return;
  if (mode < 0 || mode >= 3) mode = 0;
  if (mode == c->enhancement_mode) return;
  c->enhancement_mode = mode;
  if (c->replay) {
    c->replay->state = 0;
    c->replay->pending = 0;
  }
  c->ws_frame_width = 0;
  c->ws_extra = 0;
  c->ws_line_limit = 0;
  clear_widescreen_flags(c);
  c->ws_zero_count = 0;
}

int32_t superfx_get_enhancement_mode(const SuperFx* c) { return c ? c->enhancement_mode : 0; }

void superfx_set_widescreen(SuperFx* c, int extra_width, uint8_t bank, uint16_t start_address,
                            uint16_t offset_word_ram_offset, uint16_t edge_word_ram_offset, int line_limit) {
  if (!c) return;
  if (c->enhancement_mode != 1) {
    c->ws_extra = 0;
    return;
  }
  const uint16_t extra = (uint16_t)std::clamp(extra_width, 0, SUPERFX_WS_MAX_EXTRA);
  if (extra == 0) {
    // A zero margin switches the feature off and withdraws any frame; a different margin withdraws
    // it too, as its layout no longer matches.
    clear_widescreen_flags(c);
  } else if (extra != c->ws_extra) {
    c->ws_presented = 0;
    c->ws_frame_ready = 0;
  }
  c->ws_extra = extra;
  c->ws_trigger_bank = bank;
  c->ws_trigger_address = start_address;
  c->ws_offset_word = offset_word_ram_offset;
  c->ws_edge_word = edge_word_ram_offset;
  c->ws_line_limit = (uint8_t)std::clamp(line_limit, 0, SUPERFX_WS_LINES);
  // The buffers are allocated on the first non-zero margin and reused afterwards. If that fails,
  // the margin goes back to 0, which keeps arm_widescreen from arming.
  if (extra && !c->ws_colour && !allocate_widescreen_buffers(c)) c->ws_extra = 0;
}

// Replaces the whole list; a null pointer or a count of 0 or less empties it, and entries past the
// eighth are dropped. Offsets are checked against the RAM size only when a replay uses them.
void superfx_set_widescreen_replay_zero_words(SuperFx* c, const uint16_t* offsets, int count) {
  if (!c) return;
  if (c->enhancement_mode != 1 || !offsets || count <= 0) {
    c->ws_zero_count = 0;
    return;
  }
  const int n = count > SUPERFX_WS_MAX_ZERO_WORDS ? SUPERFX_WS_MAX_ZERO_WORDS : count;
  for (int i = 0; i < n; i++) c->ws_zero_words[i] = offsets[i];
  c->ws_zero_count = (uint8_t)n;
}

// Hands out the core's own presented buffers, not copies. The next latch turns them into the
// working pair, so the host must ask again after each latch.
bool superfx_get_widescreen_frame(const SuperFx* c, const uint8_t** out_colour, const uint8_t** out_coverage,
                                  uint16_t* out_width, uint8_t* out_line_limit) {
  if (!c || c->enhancement_mode != 1 || !c->ws_presented || !c->ws_presented_colour || !c->ws_presented_coverage)
    return false;
  if (out_colour) *out_colour = c->ws_presented_colour;
  if (out_coverage) *out_coverage = c->ws_presented_coverage;
  if (out_width) *out_width = c->ws_frame_width;
  if (out_line_limit) *out_line_limit = c->ws_line_limit;
  return true;
}

// Swaps the working and presented pairs by pointer. Clearing the ready flag makes a second call
// without a new replay do nothing; otherwise it would swap the older frame back.
void superfx_latch_widescreen_frame(SuperFx* c) {
  if (!c || c->enhancement_mode != 1 || !c->ws_frame_ready) return;
  uint8_t* colour = c->ws_colour;
  uint8_t* coverage = c->ws_coverage;
  c->ws_colour = c->ws_presented_colour;
  c->ws_coverage = c->ws_presented_coverage;
  c->ws_presented_colour = colour;
  c->ws_presented_coverage = coverage;
  c->ws_presented = 1;
  c->ws_frame_ready = 0;
}

bool superfx_set_presentation_replay(SuperFx* c, uint8_t bank, uint16_t address, SuperFxReplayStartFn start,
                                     SuperFxReplayDoneFn done, void* user) {
  if (!c || c->enhancement_mode != 2) return false;
  // The context and its RAM copy are created on first use and kept for later calls.
  if (!c->replay) {
    SuperFxPresentationReplay* rp = (SuperFxPresentationReplay*)calloc(1, sizeof *rp);
    if (!rp) return false;
    rp->ram = (uint8_t*)calloc(c->ram_size ? c->ram_size : 1, 1);
    if (!rp->ram) {
      free(rp);
      return false;
    }
    c->replay = rp;
  }
  SuperFxPresentationReplay* rp = c->replay;
  // A changed trigger or callback cancels a replay accepted under the old settings; repeating the
  // same settings leaves it in place.
  if (rp->bank != bank || rp->address != address || rp->start != start || rp->done != done || rp->user != user) {
    rp->state = 0;
    rp->pending = 0;
  }
  rp->bank = bank;
  rp->address = address;
  rp->start = start;
  rp->done = done;
  rp->user = user;
  return true;
}

bool superfx_replay_snapshot(const SuperFx* core, uint8_t* ram_image, SuperFx* out_core) {
  return superfx_replay_snapshot_with_hooks(core, ram_image, out_core, nullptr, 0);
}

// Runs a copy of the core to its end on RAM supplied by the caller. The image must hold as many
// bytes as the core's RAM, since the copy keeps that size and mask, and it is modified by the run.
bool superfx_replay_snapshot_with_hooks(const SuperFx* core, uint8_t* ram_image, SuperFx* out_core,
                                        const SuperFxHookSpec* hooks, int hook_count) {
  // The output core and the RAM image must differ from the live ones, or the run would overwrite
  // the live state.
  if (!core || !out_core || core == out_core || !ram_image || ram_image == core->ram) return false;
  if (core->enhancement_mode != 2) return false;
  // The count has to fit the 16-bit hook_count field.
  if (hook_count < 0 || hook_count > 65535 || (hook_count > 0 && !hooks)) return false;
  for (int i = 0; i < hook_count; i++)
    if (!hooks[i].callback) return false;
  return run_snapshot(core, ram_image, out_core, hooks, hook_count);
}

}  // extern "C"
