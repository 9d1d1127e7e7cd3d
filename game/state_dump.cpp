/*
 * Writes one frame's machine state as a set of files that share a path prefix. snes_state_dump
 * checks its arguments, takes a lock, then goes through the picture, the memories and the text
 * tables in a fixed order. The binary parts go through write_blob and feed the return value, while
 * the text parts open their own files and only report trouble on stderr. The machine itself is
 * read through globals such as g_ppu, g_snes and g_cpu, which may be null, so each part tests for
 * what it needs.
 */
#include "game/state_dump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "game/audio_trace.h"
#include "platform/byte_order.h"
#include "platform/image_codec.h"
#include "runtime/cpu_state.h"
#include "runtime/machine_extras.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

// 128 KiB of work RAM; the dump reads this many bytes from g_ram without any other length check,
// so g_ram must point to at least that much.
constexpr size_t kWramSize = 131072;
constexpr int kWlogEntries = 65536;
constexpr uint32_t kDmaEvents = 4096;
constexpr int kGsuJobs = 4096;
// Tied to the trace's own ring size, so dump_apu asks for at most one ring's worth of events.
constexpr uint32_t kApuEvents = kAudioTracePortRing;

// The two static tables (and so the whole dump) are used by one call at a time.
std::mutex g_dump_lock;
SuperFxJobRecord g_gsu_jobs[kGsuJobs];
AudioTracePortEvent g_apu_events[kApuEvents];

// Builds the file name; false (with a message) when it does not fit, so a long
// name is never cut into the name of some other file.
bool dump_path(char (&out)[kStateDumpPathBuffer], const char* directory, const char* prefix, const char* suffix) {
  // Without a directory the slash has to go too, or "run1.regs.json" would become
  // "/run1.regs.json" in the root directory.
  const bool bare = !directory || !*directory;
  int n = snprintf(out, sizeof out, "%s%s%s%s", bare ? "" : directory, bare ? "" : "/", prefix, suffix);
  // snprintf returns the length the full name needs, so a value of 1,024 or more means it was cut.
  // The longest name accepted is 1,023 characters plus the terminator.
  if (n > 0 && (size_t)n < sizeof out) return true;
  fprintf(stderr, "state_dump: path for '%s' does not fit %d bytes; skipped\n", suffix, kStateDumpPathBuffer);
  return false;
}

// Opens one text file for the dump functions below. On null the message has already been printed,
// so callers just return; the caller closes the file otherwise.
FILE* open_text(const char* directory, const char* prefix, const char* suffix) {
  char path[kStateDumpPathBuffer];
  if (!dump_path(path, directory, prefix, suffix)) return nullptr;
  FILE* f = fopen(path, "w");
  if (!f) fprintf(stderr, "state_dump: cannot open '%s'\n", path);
  return f;
}

// ".fb.bgrx" and ".fb.bmp"; returns 0 or -1.
int dump_picture(const char* directory, const char* prefix, const uint32_t* pixels, int32_t pitch, int32_t index,
                 int32_t height) {
  // First packs the picture into rows of 1,024 bytes with no gaps, since both files are written
  // from that copy. The caller has already limited height to 1 through 4,096, so the buffer is at
  // most 4 MiB.
  const size_t row_bytes = kStateDumpWidth * 4;
  uint8_t* scratch = (uint8_t*)malloc(row_bytes * (size_t)height);
  if (!scratch) return -1;
  // index counts pixels but pitch counts bytes. With index 8 and pitch 1,056, row 2 starts 8 * 4 +
  // 2 * 1,056 = 2,144 bytes after pixels.
  const uint8_t* base = (const uint8_t*)pixels + (int64_t)index * 4;
  for (int64_t y = 0; y < height; y++) memcpy(scratch + y * (int64_t)row_bytes, base + y * (int64_t)pitch, row_bytes);
  // A failed raw file does not stop the BMP; the result is kept and combined with the BMP's
  // outcome at the end.
  int result = write_blob(directory, prefix, ".fb.bgrx", scratch, row_bytes * (size_t)height);

  char path[kStateDumpPathBuffer];
  if (!dump_path(path, directory, prefix, ".fb.bmp")) {
    free(scratch);
    return -1;
  }
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "state_dump: cannot open '%s'\n", path);
    free(scratch);
    return -1;
  }
  // 54 bytes are the 14-byte BMP file header and the 40-byte info header; pixel data follows
  // directly.
  uint8_t h[54];
  plat_bmp_header(h, kStateDumpWidth, (uint32_t)height, 24, 0);  // rows bottom to top
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  // 256 pixels of 3 bytes make 768, already a multiple of four, so the rows need none of the
  // padding BMP otherwise requires.
  uint8_t* row = (uint8_t*)malloc(768);
  if (row) {
    for (int32_t y = height - 1; ok && y >= 0; y--) {
      const uint8_t* src = scratch + (size_t)y * row_bytes;
      for (int x = 0; x < kStateDumpWidth; x++) memcpy(row + x * 3, src + x * 4, 3);  // B, G, R of 0x00RRGGBB
      ok = fwrite(row, 1, 768, f) == 768;
    }
    free(row);
  } else {
    ok = false;  // the file keeps only its header
  }
  // Output is buffered, so a full disk may show up only when fclose writes out the rest.
  if (fclose(f) != 0) ok = false;
  free(scratch);
  return ok ? result : -1;
}

// Prints the registers as one JSON object, mostly as raw decimal numbers. Registers that belong
// together are packed into one number, the first in the lowest byte.
void dump_regs(const char* directory, const char* prefix, uint32_t frame) {
  FILE* f = open_text(directory, prefix, ".regs.json");
  if (!f) return;
  const Ppu* ppu = g_ppu;
  if (ppu) {
    const PpuRegs& r = ppu->regs;
    fprintf(f, "{\n  \"frame\": %u,\n", frame);
    fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
            r.mosaic);
    // bg12nba fills the low byte and bg34nba the next: 0x22 and 0x07 give 0x0722, printed as 1826.
    fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
            (unsigned)r.bg12nba | (unsigned)r.bg34nba << 8);
    fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hofs[0], r.hofs[1], r.hofs[2],
            r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3]);
    // The eight m7matrix entries are the four matrix values, m7x, m7y and the two scroll offsets.
    // The casts make the offsets print as signed numbers, so 0xFFFF appears as -1.
    fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
            r.m7matrix[0], r.m7matrix[1], r.m7matrix[2], r.m7matrix[3], r.m7x, r.m7y, (int16_t)r.m7hofs,
            (int16_t)r.m7vofs);
    // windowsel packs three registers: w12sel 0x33, w34sel 0 and wobjsel 0x02 give 0x020033,
    // printed as 131123.
    fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixedColor,
            (unsigned)r.w12sel | (unsigned)r.w34sel << 8 | (unsigned)r.wobjsel << 16,
            (unsigned)r.wbglog | (unsigned)r.wobjlog << 8);
    fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
    fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_corvane_last_hdmaen);
    // Without a DMA unit the array stays empty, but the closing brackets are still written, so the
    // JSON remains well formed.
    const Dma* dma = g_snes ? g_snes->dma : nullptr;
    if (dma) {
      for (int ch = 0; ch < 8; ch++) {
        const DmaChannel& c = dma->channel[ch];
        // JSON allows no comma after the last element, so channel 7 gets none.
        fprintf(f,
                "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
                "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
                ch, c.mode, c.indirect, c.fromB, c.bAdr, c.aBank, c.aAdr, c.indBank, c.size, c.hdmaActive,
                ch < 7 ? "," : "");
      }
    }
    fputs("  ]\n}\n", f);
  }
  fclose(f);
}

// Unknown codes become "?" so that the row still has all its columns.
const char* wlog_source(uint8_t source) {
  switch (source) {
    case 0: return "cpu";
    case 1: return "dma";
    case 2: return "hdma";
    case 3: return "replay";
    default: return "?";
  }
}

// Added to the column line when the log had already overwritten entries of the frame, so that a
// reader does not take a partial list for a full one.
const char* kEvictedNote = "\t(ring evicted part of this frame)";

void dump_ppu_writes(const char* directory, const char* prefix, uint32_t frame) {
  // 65,536 entries are too many for the stack, so they live on the heap. If memory runs out, the
  // file is not created and the dump's return value does not change.
  PpuWlogEntry* items = new (std::nothrow) PpuWlogEntry[kWlogEntries];
  if (!items) return;
  int evicted = 0;
  int n = ppu_wlog_collect(frame, items, kWlogEntries, &evicted);
  // The count is limited to the buffer before it is used as a loop bound, so a negative or larger
  // count cannot lead to reading outside items.
  if (n < 0) n = 0;
  if (n > kWlogEntries) n = kWlogEntries;
  if (FILE* f = open_text(directory, prefix, ".ppuw.tsv")) {
    fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", evicted ? kEvictedNote : "");
    for (int i = 0; i < n; i++) {
      const PpuWlogEntry& e = items[i];
      fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.reg, e.value, wlog_source(e.source));
    }
    fclose(f);
  }
  delete[] items;
}

// Works like dump_ppu_writes, but the count comes back through a pointer and the return value
// tells whether entries were lost.
void dump_dma_events(const char* directory, const char* prefix, uint32_t frame) {
  PpuDmaEvent* events = new (std::nothrow) PpuDmaEvent[kDmaEvents];
  if (!events) return;
  uint32_t count = 0;
  const int evicted = ppudma_dma_collect(frame, events, kDmaEvents, &count);
  if (count > kDmaEvents) count = kDmaEvents;
  if (FILE* f = open_text(directory, prefix, ".dma.tsv")) {
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n", evicted ? kEvictedNote : "");
    for (uint32_t i = 0; i < count; i++) {
      const PpuDmaEvent& e = events[i];
      // breg is printed with a fixed 21 in front, the page of the B-bus registers on the SNES:
      // b_register 0x18 becomes 2118. The source is bank:address, such as 7E:2000.
      fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.line, e.phase ? "raster" : "cpu",
              e.channel, e.direction ? "B2A" : "A2B", e.source_bank, e.source_address, e.b_register, e.destination,
              (unsigned)e.size);
    }
    fclose(f);
  }
  delete[] events;
}

// Takes no frame number: it lists the jobs the log hands over, up to 4,096, whichever frame they
// ran in. g_gsu_jobs is shared, so the dump lock must be held.
void dump_gsu(const char* directory, const char* prefix) {
  int n = superfx_job_log(g_gsu_jobs, kGsuJobs);
  if (n < 0) n = 0;
  if (n > kGsuJobs) n = kGsuJobs;
  FILE* f = open_text(directory, prefix, ".gsu.tsv");
  if (!f) return;
  fputs("# start_master\tstop_master\tclocks\tpc24\n", f);
  for (int i = 0; i < n; i++) {
    const SuperFxJobRecord& j = g_gsu_jobs[i];
    // A stop_master of 0 is treated as a job without an end and gets -1 clocks, as the subtraction
    // would otherwise wrap around to a huge number.
    const long long clocks = j.stop_master ? (long long)(j.stop_master - j.start_master) : -1;
    fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)j.start_master, (unsigned long long)j.stop_master,
            clocks, j.pc24 & 0xFFFFFF);
  }
  fclose(f);
}

const char* port_event_name(uint8_t kind) {
  switch (kind) {
    case kAudioEventCpuWrite: return "cpu_wr";
    case kAudioEventSpcRead: return "spc_rd";
    case kAudioEventSpcWrite: return "spc_wr";
    case kAudioEventCpuRead: return "cpu_rd";
    case kAudioEventCpuApply: return "cpu_ap";
    default: return "?";
  }
}

// Writes the latest port events, not just those of one frame; the frame column tells them apart.
// Fills the shared g_apu_events, so it must run under the dump lock.
void dump_apu(const char* directory, const char* prefix) {
  uint64_t total = 0, oldest = 0;
  // This call asks for no events, just the running total. The second call then starts one table
  // length before the end: with a table of 1,000 and a total of 1,500 it would start at event 500.
  audio_trace_copy_port_events(0, 0, nullptr, &oldest, &total);
  const uint64_t from = total > kApuEvents ? total - kApuEvents : 0;
  const uint32_t n = audio_trace_copy_port_events(from, kApuEvents, g_apu_events, &oldest, &total);
  FILE* f = open_text(directory, prefix, ".apu.tsv");
  if (!f) return;
  fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f);
  for (uint32_t i = 0; i < n; i++) {
    const AudioTracePortEvent& e = g_apu_events[i];
    fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.scanline, e.hclock, port_event_name(e.kind), e.port,
            e.value, (unsigned long long)e.sample);
  }
  fclose(f);
}

// Missing parts of the machine are written as 0, so the object has the same fields whether or not
// a cartridge, CPU or console exists.
void dump_info(const char* directory, const char* prefix, uint32_t frame, int32_t height) {
  FILE* f = open_text(directory, prefix, ".info.json");
  if (!f) return;
  const Snes* snes = g_snes;
  const uint32_t sram = snes && snes->cart ? snes->cart->ramSize : 0;
  const unsigned long long master = g_cpu ? (unsigned long long)g_cpu->master_clock : 0;
  fprintf(f,
          "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
          "\"corvane\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
          frame, height, g_snes_ppu_dbg_layer_mask, sram, master, snes ? snes->timing.line : 0u,
          snes ? snes->timing.dot : 0u);
  fclose(f);
}

}  // namespace

extern "C" {

// Does not take g_dump_lock: snes_state_dump calls it while holding that lock, and a std::mutex
// must not be locked twice by one thread. Null data is accepted with size 0 and gives an empty
// file.
int write_blob(const char* directory, const char* prefix, const char* suffix, const void* data, size_t size) {
  char path[kStateDumpPathBuffer];
  if (!prefix || !suffix || (!data && size) || !dump_path(path, directory, prefix, suffix)) return -1;
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "state_dump: cannot open '%s'\n", path);
    return -1;
  }
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int snes_state_dump(const char* directory, const char* prefix, const uint32_t* pixels, int32_t pitch, int32_t index,
                    int32_t height, uint32_t frame) {
  if (!prefix) {
    fprintf(stderr, "state_dump: no file prefix given\n");
    return -1;
  }
  // dump_picture turns these values into sizes and offsets, so they are checked before anything is
  // opened, even when pixels is null.
  if (pitch < 0 || index < 0 || height < 0 || height > kStateDumpMaxHeight) {
    fprintf(stderr, "state_dump: refusing a picture of pitch %d, index %d, height %d\n", pitch, index, height);
    return -1;
  }
  // Held until return, because the static tables are filled and printed in separate steps.
  std::lock_guard<std::mutex> guard(g_dump_lock);
  // Each step returns 0 or -1 and is combined with |=, so one failure is remembered while the
  // later files are still written.
  int result = 0;
  if (pixels && height > 0) result |= dump_picture(directory, prefix, pixels, pitch, index, height);

  // Missing work RAM counts as a failure, whereas a missing PPU or cartridge just leaves its files
  // out.
  result |= g_ram ? write_blob(directory, prefix, ".wram.bin", g_ram, kWramSize) : -1;
  if (const Ppu* ppu = g_ppu) {
    // The lengths are in 16-bit words: 0x8000 words make 65,536 bytes of VRAM and 256 words make
    // 512 bytes of CGRAM.
    std::vector<uint8_t> vram = le_word_bytes(ppu->vram, 0x8000);
    std::vector<uint8_t> cgram = le_word_bytes(ppu->cgram, 256);
    std::vector<uint8_t> oam = le_word_bytes(ppu->oam, 256);
    // The high table is appended to the main one, so .oam.bin holds the sprite memory in one
    // piece.
    oam.insert(oam.end(), ppu->highOam, ppu->highOam + sizeof ppu->highOam);
    result |= write_blob(directory, prefix, ".vram.bin", vram.data(), vram.size());
    result |= write_blob(directory, prefix, ".cgram.bin", cgram.data(), cgram.size());
    result |= write_blob(directory, prefix, ".oam.bin", oam.data(), oam.size());
  }
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->ram && cart->ramSize) result |= write_blob(directory, prefix, ".sram.bin", cart->ram, cart->ramSize);

  // The text files return nothing, so a failure there prints a message but leaves the result at 0.
  dump_regs(directory, prefix, frame);
  dump_ppu_writes(directory, prefix, frame);
  dump_dma_events(directory, prefix, frame);
  if (cart && cart->superfx) dump_gsu(directory, prefix);
  dump_apu(directory, prefix);
  // Without a picture the height is given as 0, whatever the caller passed.
  dump_info(directory, prefix, frame, pixels ? height : 0);
  return result ? -1 : 0;
}

}  // extern "C"
