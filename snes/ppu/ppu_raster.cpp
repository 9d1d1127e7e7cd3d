// The raster recorder and the register write log.
//
// The game runs a whole frame before the frame is drawn, so the register
// values each picture line needs are gone by draw time. The recorder keeps every
// mid-frame register write with its beam line in one of two field buffers that
// swap when the beam enters line 225; the draw path loads the completed field's
// base registers, replays the writes due before each line, and afterwards
// replays the writes recorded since the swap so that the Ppu again holds the
// newest values.
//
// The write log is an always-on ring of every PPU register write with its
// frame, line and source, read by the host's state-dump tool.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "snes/ppu/ppu.h"
#include "snes/ppu/ppu_internal.h"

// Frames completed by the runtime's frame loop since the last reset.
extern "C" uint32_t snes_frame_counter;

uint8_t g_ppu_wlog_src = kPpuWlogCpu;

namespace {

struct RasterEntry {
  uint16_t lineCode;
  uint16_t reg;  // $2100-$2133 or $420C
  uint8_t value;
};

struct RasterField {
  PpuRegs base;
  uint8_t baseScrollLatch;
  uint8_t baseHscrollLowLatch;
  uint8_t baseM7Latch;
  uint8_t baseHdmaen;
  int32_t count;
  uint32_t dropped;
  RasterEntry entries[kPpuRasterFieldEntries];
};

}  // namespace

static uint8_t s_raster_armed;
static uint8_t s_raster_rendering;
static uint32_t s_raster_cur;
static uint8_t s_raster_have_completed;
static RasterField s_field[2];
static RasterField* s_raster_render;
static int s_raster_next;
static uint8_t s_raster_hdmaen_pending;
static uint8_t s_raster_hdmaen;
static uint8_t s_raster_port[4];

static PpuWlogEntry s_wlog[kPpuWlogCapacity];
// Writes ever logged; 64 bits so that a session long enough to pass 2^32
// writes still knows the ring has wrapped.
static uint64_t s_wlog_head;
static int s_wlog_line;
static uint32_t s_wlog_line_frame;

static void raster_rebase(RasterField* f, const Ppu* ppu) {
  f->base = ppu->regs;
  f->baseScrollLatch = ppu->scrollLatch;
  f->baseHscrollLowLatch = ppu->hscrollLowLatch;
  f->baseM7Latch = ppu->m7Latch;
  f->baseHdmaen = ppu_machine_last_hdmaen();
  f->count = 0;
  f->dropped = 0;
}

static bool raster_accepts(uint16_t reg) {
  if (reg == 0x420C) return true;
  if (reg < 0x2100 || reg > 0x2133) return false;
  if (reg == 0x2104 || (reg >= 0x2115 && reg <= 0x2119) || reg == 0x2121 || reg == 0x2122) return false;
  return true;
}

static void replay_write(Ppu* ppu, const RasterEntry& e) {
  uint8_t saved = g_ppu_wlog_src;
  g_ppu_wlog_src = kPpuWlogReplay;
  ppu_write(ppu, (uint8_t)(e.reg & 0xFF), e.value);
  g_ppu_wlog_src = saved;
}

extern "C" {

uint16_t ppu_rasterLineCode(int line) {
  int code = (line - kPpuRasterBoundaryLine) % 262;
  if (code < 0) code += 262;
  return (uint16_t)code;
}

void ppu_rasterBegin(Ppu* ppu) {
  if (!ppu) return;
  s_raster_rendering = 0;
  if (s_raster_armed) return;
  s_raster_armed = 1;
  s_raster_cur = 0;
  s_raster_have_completed = 0;
  raster_rebase(&s_field[0], ppu);
}

void ppu_rasterFieldBoundary(void) {
  Ppu* ppu = ppu_machine_ppu();
  if (!ppu || !s_raster_armed) return;
  s_raster_rendering = 0;
  s_raster_cur ^= 1;
  s_raster_have_completed = 1;
  raster_rebase(&s_field[s_raster_cur], ppu);
}

void ppu_rasterRecord(uint16_t reg, int line, uint8_t value) {
  if (!s_raster_armed || s_raster_rendering || g_ppu_wlog_src == kPpuWlogReplay) return;
  if (!raster_accepts(reg)) return;
  RasterField* f = &s_field[s_raster_cur];
  if (f->count < kPpuRasterFieldEntries) {
    RasterEntry& e = f->entries[f->count++];
    e.lineCode = ppu_rasterLineCode(line);
    e.reg = reg;
    e.value = value;
  } else {
    f->dropped++;
  }
}

void ppu_rasterReset(void) {
  s_raster_armed = 0;
  s_raster_have_completed = 0;
  s_raster_rendering = 0;
  s_raster_render = nullptr;
  s_raster_next = 0;
  s_raster_hdmaen_pending = 0;
}

void ppu_rasterRenderBegin(Ppu* ppu) {
  if (!ppu || !s_raster_armed) return;
  RasterField* f = s_raster_have_completed ? &s_field[s_raster_cur ^ 1] : &s_field[s_raster_cur];
  s_raster_port[0] = ppu->oamAddress;
  s_raster_port[1] = ppu->oamInHigh;
  s_raster_port[2] = ppu->oamSecondByte;
  s_raster_port[3] = ppu->oamLatch;
  ppu->regs = f->base;
  ppu->scrollLatch = f->baseScrollLatch;
  ppu->hscrollLowLatch = f->baseHscrollLowLatch;
  ppu->m7Latch = f->baseM7Latch;
  s_raster_render = f;
  s_raster_next = 0;
  s_raster_hdmaen_pending = 0;
  s_raster_rendering = 1;
}

void ppu_rasterApplyLine(Ppu* ppu, int line) {
  if (!ppu || line < 0 || !s_raster_armed || !s_raster_render) return;
  const uint16_t target = ppu_rasterLineCode(line);
  RasterField* f = s_raster_render;
  while (s_raster_next < f->count && f->entries[s_raster_next].lineCode <= target) {
    const RasterEntry& e = f->entries[s_raster_next];
    if (e.reg == 0x420C) {
      s_raster_hdmaen = e.value;
      s_raster_hdmaen_pending = 1;
    } else {
      replay_write(ppu, e);
    }
    s_raster_next++;
  }
}

bool ppu_rasterTakeHdmaen(uint8_t* out) {
  if (!s_raster_hdmaen_pending) return false;
  s_raster_hdmaen_pending = 0;
  if (out) *out = s_raster_hdmaen;
  return true;
}

void ppu_rasterRenderEnd(Ppu* ppu) {
  if (!ppu || !s_raster_armed || !s_raster_rendering) return;
  s_raster_rendering = 0;
  // Back to what the last emulated writes left: the recording field's base
  // (the live registers and latches at its boundary, or at arming) and every
  // write recorded since. Starting from the drawn state instead would lose the
  // writes the draw never reaches (those on line 224 belong to the completed
  // field but come after its last drawn line) and keep what the draw's own
  // HDMA wrote, so that drawn and undrawn frames would part.
  RasterField* f = &s_field[s_raster_cur];
  ppu->regs = f->base;
  ppu->scrollLatch = f->baseScrollLatch;
  ppu->hscrollLowLatch = f->baseHscrollLowLatch;
  ppu->m7Latch = f->baseM7Latch;
  for (int i = 0; i < f->count; i++) {  // the count is re-read after every write
    if (f->entries[i].reg == 0x420C) continue;
    replay_write(ppu, f->entries[i]);
  }
  ppu->oamAddress = s_raster_port[0];
  ppu->oamInHigh = s_raster_port[1] ? 1 : 0;
  ppu->oamSecondByte = s_raster_port[2] ? 1 : 0;
  ppu->oamLatch = s_raster_port[3];
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Debug dump.

// Appends formatted text when all of it fits (with its NUL); false otherwise.
static bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...) {
  if (*pos >= size) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + *pos, size - *pos, fmt, ap);
  va_end(ap);
  if (n < 0 || (size_t)n >= size - *pos) {
    buf[*pos] = 0;  // leave the text as it was
    return false;
  }
  *pos += (size_t)n;
  return true;
}

// One field as a JSON member. Writes nothing (and returns 0) when even the
// member without entries does not fit; entries are added while at least 64
// characters of room remain.
static int raster_dump_field(char* buf, size_t size, const char* name, const RasterField* f) {
  if (!buf || size == 0) return 0;
  size_t pos = 0;
  const PpuRegs& b = f->base;
  if (!append(buf, size, &pos,
              "\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\","
              "\"tmw\":\"0x%02X\",\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
              name, (int)f->count, (unsigned)f->dropped, b.inidisp, b.tm, b.tmw, b.cgadsub, (unsigned)b.hofs[0],
              (unsigned)b.vofs[0]) ||
      size - pos < 3) {
    buf[0] = 0;
    return 0;
  }
  int count = f->count < 0 ? 0 : (f->count > kPpuRasterFieldEntries ? kPpuRasterFieldEntries : f->count);
  for (int i = 0; i < count && size - pos >= 64; i++) {
    const RasterEntry& e = f->entries[i];
    unsigned beamLine = (unsigned)((e.lineCode + kPpuRasterBoundaryLine) % 262);
    append(buf, size, &pos, "%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", beamLine,
           (unsigned)e.reg, (unsigned)e.value);
  }
  append(buf, size, &pos, "]}");
  return (int)pos;
}

extern "C" int ppu_rasterDebugDump(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t pos = 0;
  if (!append(buffer, size, &pos, "{\"armed\":%d,\"have_completed\":%d", s_raster_armed ? 1 : 0,
              s_raster_have_completed ? 1 : 0)) {
    buffer[0] = 0;
    return 0;
  }
  // The fields need room for themselves, a comma each and the closing brace.
  size_t room = size - pos - 1;  // characters that may still be written
  if (room >= 264) {
    size_t completedRoom = room / 2 - 8;
    const RasterField* completed = &s_field[s_raster_cur ^ 1];
    const RasterField* recording = &s_field[s_raster_cur];
    buffer[pos] = ',';
    int n = raster_dump_field(buffer + pos + 1, completedRoom, "completed", completed);
    if (n > 0) pos += 1 + (size_t)n;
    size_t left = size - pos;
    if (left > 4) {
      buffer[pos] = ',';
      int m = raster_dump_field(buffer + pos + 1, left - 2, "recording", recording);
      if (m > 0) pos += 1 + (size_t)m;
    }
  }
  buffer[pos] = 0;
  append(buffer, size, &pos, "}");
  return (int)pos;
}

// ---------------------------------------------------------------------------
// Register write log.

void ppu_wlog_append(uint16_t reg, uint8_t value) {
  PpuWlogEntry& e = s_wlog[s_wlog_head % kPpuWlogCapacity];
  e.frame = snes_frame_counter;
  e.line = (int16_t)(snes_frame_counter == s_wlog_line_frame ? s_wlog_line : 0);
  e.reg = reg;
  e.value = value;
  e.source = g_ppu_wlog_src;
  s_wlog_head++;
}

extern "C" {

void ppu_wlog_note_reg(uint16_t reg, uint8_t value) { ppu_wlog_append(reg, value); }

void ppu_wlog_position(uint32_t* out_frame, int* out_line) {
  if (out_frame) *out_frame = snes_frame_counter;
  if (out_line) *out_line = snes_frame_counter == s_wlog_line_frame ? s_wlog_line : 0;
}

void ppu_wlog_set_line(int line, uint32_t frame) {
  s_wlog_line = line;
  s_wlog_line_frame = frame;
}

int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* items, int capacity, int* out_truncated) {
  if (out_truncated) *out_truncated = 0;
  if (!items || capacity < 1 || s_wlog_head == 0) return 0;
  const bool havePrevious = frame > 0;
  const uint32_t previous = frame - 1;
  const uint64_t ring = kPpuWlogCapacity;
  const uint64_t live = s_wlog_head < ring ? s_wlog_head : ring;
  const uint64_t first = s_wlog_head - live;
  if (s_wlog_head > kPpuWlogCapacity && out_truncated) {
    const PpuWlogEntry& oldest = s_wlog[first % kPpuWlogCapacity];
    *out_truncated = (oldest.frame >= frame || (havePrevious && oldest.frame == previous && oldest.line > 224)) ? 1 : 0;
  }
  int n = 0;
  for (uint64_t i = first; i < s_wlog_head && n < capacity; i++) {
    const PpuWlogEntry& e = s_wlog[i % kPpuWlogCapacity];
    if (havePrevious && e.frame == previous && e.line > 224) {
      items[n] = e;
      items[n].frame = frame;
      items[n].line = -1;
      n++;
    } else if (e.frame == frame && e.line <= 224) {
      items[n++] = e;
    }
  }
  return n;
}

void ppu_wlog_clear(void) {
  s_wlog_head = 0;
  s_wlog_line = 0;
  s_wlog_line_frame = 0;
}

}  // extern "C"
