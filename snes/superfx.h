// The SuperFX graphics coprocessor (GSU) of SuperFX cartridges: sixteen 16-bit
// registers, the prefix-driven instruction set, a 512-byte instruction cache,
// one-byte ROM and RAM buffers, and the bitplane plot unit with its two pixel
// caches, clocked in master-clock units against the console. Around the chip:
// program-address hooks, a process-wide log of GSU jobs, and two enhancement
// modes (a widened re-run of each finished frame, and a replay of a chosen job
// on a copy of its RAM) whose functions live in superfx_replay.cpp.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SuperFx SuperFx;
typedef struct SuperFxPresentationReplay SuperFxPresentationReplay;

// SFR bits.
enum {
  kSfxSfrZ = 1 << 1,
  kSfxSfrCy = 1 << 2,
  kSfxSfrS = 1 << 3,
  kSfxSfrOv = 1 << 4,
  kSfxSfrGo = 1 << 5,
  kSfxSfrR = 1 << 6,
  kSfxSfrAlt1 = 1 << 8,
  kSfxSfrAlt2 = 1 << 9,
  kSfxSfrIl = 1 << 10,
  kSfxSfrIh = 1 << 11,
  kSfxSfrB = 1 << 12,
  kSfxSfrIrq = 1 << 15,
};

// Size of the chip state in the machine stream.
#define SUPERFX_STATE_SIZE 696
// Widescreen buffers: 800 columns x 192 lines, one byte a pixel.
#define SUPERFX_WS_COLUMNS 800
#define SUPERFX_WS_LINES 192
#define SUPERFX_WS_BUFFER_SIZE (SUPERFX_WS_COLUMNS * SUPERFX_WS_LINES)
#define SUPERFX_WS_MAX_EXTRA 288
#define SUPERFX_WS_MAX_ZERO_WORDS 8
// Most steps one sync runs, and most steps a replay runs.
#define SUPERFX_SYNC_STEP_GUARD 2000000
#define SUPERFX_REPLAY_STEP_GUARD 20000000
#define SUPERFX_JOB_LOG_SIZE 4096

typedef struct SuperFxReg {
  uint16_t value;
  uint8_t modified;
  uint8_t pad;
} SuperFxReg;

// One pixel cache: the 8-pixel row it holds, which of its pixels are pending,
// and their colours (byte (x & 7) ^ 7 holds pixel x).
typedef struct SuperFxPixelCache {
  uint16_t offset;  // (y << 5) + (x >> 3); 0xFFFF matches no row
  uint8_t mask;
  uint8_t colour[8];
  uint8_t pad;
} SuperFxPixelCache;

// The chip state; its 696 bytes are the machine-stream block, in this order.
typedef struct SuperFxState {
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr;
  uint8_t rombr;
  uint8_t rambr;
  uint8_t pad0;
  uint16_t cbr;
  uint8_t scbr;
  uint8_t scmr;
  uint8_t colr;
  uint8_t por;
  uint8_t bramr;
  uint8_t vcr;
  uint8_t cfgr;
  uint8_t clsr;
  uint8_t pipeline;
  uint8_t pad1;
  uint16_t ram_addr;  // RAM address of the last word/byte access (SBK)
  uint8_t src;
  uint8_t dst;
  uint8_t pad2[2];
  uint32_t rom_countdown;
  uint8_t rom_data;
  uint8_t pad3[3];
  uint32_t ram_countdown;
  uint16_t ram_buffer_addr;
  uint8_t ram_buffer_data;
  uint8_t cache[512];
  uint8_t cache_valid[32];
  uint8_t pad4;
  SuperFxPixelCache pixel[2];
  uint64_t last_target;
  int64_t budget;
  uint8_t irq;
  uint8_t pad5[7];
} SuperFxState;

typedef void (*SuperFxPcHookFn)(SuperFx* core, uint32_t address, void* user);

typedef struct SuperFxPcHook {
  uint32_t address;  // 24-bit program address
  SuperFxPcHookFn callback;
  void* user;
} SuperFxPcHook;

// The host's side of a presentation replay: the start callback answers 1 to
// accept the replay (it may change the RAM copy first); the done callback gets
// the replay core once it stopped, or null when it did not.
typedef uint8_t (*SuperFxReplayStartFn)(void* user, SuperFx* live, uint8_t* ram_copy);
typedef void (*SuperFxReplayDoneFn)(void* user, SuperFx* replay);

struct SuperFx {
  const uint8_t* rom;
  uint32_t rom_size;
  uint32_t rom_mask;
  uint8_t* ram;
  uint32_t ram_size;
  uint32_t ram_mask;
  SuperFxState s;
  uint32_t fetch_address;  // 24-bit address of the byte in the pipeline; 0xFFFFFFFF when none
  SuperFxPcHook* hooks;
  uint16_t hook_count;
  uint16_t hook_capacity;
  uint8_t redirect_request;
  uint16_t redirect_target;
  int32_t enhancement_mode;  // 0 off, 1 widescreen, 2 presentation replay
  // Widescreen (mode 1).
  uint8_t* ws_colour;  // working pair
  uint8_t* ws_coverage;
  uint8_t* ws_presented_colour;  // presented pair
  uint8_t* ws_presented_coverage;
  SuperFx* ws_core_snapshot;
  uint8_t* ws_ram_snapshot;
  uint16_t ws_frame_width;
  uint16_t ws_extra;
  uint8_t ws_line_limit;
  uint8_t ws_trigger_bank;
  uint16_t ws_trigger_address;
  uint16_t ws_offset_word;  // RAM offsets of the two geometry words
  uint16_t ws_edge_word;
  uint16_t ws_h;  // values read from them when the job was armed
  uint16_t ws_l;
  uint8_t ws_armed;
  uint8_t ws_requested;
  uint8_t ws_active;
  uint8_t ws_presented;
  uint8_t ws_frame_ready;
  uint8_t ws_zero_count;
  uint16_t ws_zero_words[SUPERFX_WS_MAX_ZERO_WORDS];
  // Presentation replay (mode 2).
  SuperFxPresentationReplay* replay;
};

struct SuperFxPresentationReplay {
  SuperFx core;  // the replay core
  uint8_t* ram;  // owned copy of RAM size
  uint8_t bank;
  uint16_t address;
  uint8_t state;  // 1 = the host accepted the replay
  uint8_t pending;
  SuperFxReplayStartFn start;
  SuperFxReplayDoneFn done;
  void* user;
};

// One job of the job log: master clocks at its start and stop (0 while it
// runs) and its 24-bit start address PBR:R15.
typedef struct SuperFxJobRecord {
  uint64_t start_master;
  uint64_t stop_master;
  uint32_t pc24;
} SuperFxJobRecord;

typedef struct SuperFxHookSpec {
  uint32_t address;
  SuperFxPcHookFn callback;
  void* user;
} SuperFxHookSpec;

// Lifecycle. The ROM and RAM stay owned by the caller.
SuperFx* superfx_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_reset(SuperFx* core);
void superfx_destroy(SuperFx* core);
// Sets the last master-clock target (budget 0), so the next sync runs only
// what passed since; the cartridge calls it after a reset with the machine's clock.
void superfx_anchor_clock(SuperFx* core, uint64_t master_clock);

void superfx_sync(SuperFx* core, uint64_t master_clock);
bool superfx_is_running(const SuperFx* core);
// The chip runs and holds the ROM (SCMR RON): the CPU reads its vector table there.
bool superfx_holds_rom(const SuperFx* core);
// The interrupt line toward the main CPU (false for null).
bool superfx_irq_line(const SuperFx* core);

// CPU side; the cartridge has decoded the addresses.
uint8_t superfx_cpu_read_io(SuperFx* core, uint16_t address);
void superfx_cpu_write_io(SuperFx* core, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* core, uint32_t rom_offset);
uint8_t superfx_cpu_read_ram(SuperFx* core, uint32_t ram_offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* core, uint32_t ram_offset, uint8_t value);

void superfx_saveload(SuperFx* core, SaveLoadInfo* sli);

uint16_t superfx_reg(const SuperFx* core, int n);
void superfx_set_reg(SuperFx* core, int n, uint16_t value);
uint8_t superfx_ram_peek(const SuperFx* core, uint16_t address);

bool superfx_set_pc_hook(SuperFx* core, uint32_t address, SuperFxPcHookFn callback, void* user);
void superfx_clear_pc_hooks(SuperFx* core);
void superfx_hook_redirect(SuperFx* core, uint16_t address);

// Copies up to count of the newest job records, oldest first; answers how many.
int superfx_job_log(SuperFxJobRecord* out, int count);

// Enhancement modes (superfx_replay.cpp).
void superfx_set_enhancement_mode(SuperFx* core, int32_t mode);
int32_t superfx_get_enhancement_mode(const SuperFx* core);
void superfx_set_widescreen(SuperFx* core, int extra_width, uint8_t bank, uint16_t start_address,
                            uint16_t offset_word_ram_offset, uint16_t edge_word_ram_offset, int line_limit);
void superfx_set_widescreen_replay_zero_words(SuperFx* core, const uint16_t* offsets, int count);
bool superfx_get_widescreen_frame(const SuperFx* core, const uint8_t** out_colour, const uint8_t** out_coverage,
                                  uint16_t* out_width, uint8_t* out_line_limit);
void superfx_latch_widescreen_frame(SuperFx* core);
bool superfx_set_presentation_replay(SuperFx* core, uint8_t bank, uint16_t address, SuperFxReplayStartFn start,
                                     SuperFxReplayDoneFn done, void* user);
bool superfx_replay_snapshot(const SuperFx* core, uint8_t* ram_image, SuperFx* out_core);
bool superfx_replay_snapshot_with_hooks(const SuperFx* core, uint8_t* ram_image, SuperFx* out_core,
                                        const SuperFxHookSpec* hooks, int hook_count);

#ifdef __cplusplus
}  // extern "C"
#endif
