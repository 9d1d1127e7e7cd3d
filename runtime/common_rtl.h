// The runtime's game-facing core: the game's hook table and its registration,
// the reset, pad state, the per-frame contract RtlRunFrame with its watchdog
// and APU frame timeline, the APU lock, and the widescreen present.
#pragma once
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "runtime/apu_sync.h"
#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

// The game's hook table: twenty slots in this order, every pointer may be null.
typedef struct RtlGameInfo {
  const char* title;                                      // 0
  void (*initialize)(void);                               // 1 (not called by the runtime)
  void (*run_frame)(void);                                // 2
  void (*draw_ppu_frame)(void);                           // 3
  const void* reserved;                                   // 4
  const char* save_prefix;                                // 5
  void (*save_extra)(SaveLoadInfo* sli);                  // 6
  void (*load_extra)(SaveLoadInfo* sli, uint32_t version);  // 7
  void (*on_state_loaded)(uint32_t version);              // 8
  void (*session_reset)(void);                            // 9
  void (*post_reset)(void);                               // 10
  struct {                                                // 11
    uint8_t capture_default;
    uint32_t min_snapshot_version;
  } data;
  uint64_t (*rollback_extra_bound)(void);                            // 12
  uint64_t (*rollback_extra_save)(uint8_t* buffer, uint64_t capacity);  // 13
  bool (*rollback_extra_load)(const uint8_t* buffer, uint64_t length);  // 14
  const char* (*snapshot_identity)(void);                            // 15
  bool (*snapshot_validator)(const uint8_t* payload, uint64_t length);  // 16
  bool (*snapshot_gate)(void);                                       // 17
  bool (*input_filter)(uint32_t* input);                             // 18
  void (*after_frame)(void);                                         // 19
} RtlGameInfo;

extern const RtlGameInfo* g_rtl_game_info;

// An object pointer whose third pointer slot is a function taking the object;
// RtlReset calls it. Nothing in the runtime sets it.
extern void* g_spc_player;

// Registration, title, reset.
int RtlRegisterGame(const RtlGameInfo* info);
const char* rtl_game_title(void);
// Bit 0 of flags keeps the battery RAM.
void RtlReset(int flags);
void rtl_reset_host_pacing(void);

// Creates the machine from the ROM (non-zero on success). The setup build's
// version tells the player there is no game code and returns 0; the rebuilt
// game brings its own.
int SnesInit(const uint8_t* rom, size_t size);
// Frees the machine the globals point at (taking the picture output off it
// first) and clears every global that pointed into it or its cartridge.
void RtlFreeMachine(void);

// Pads.
void RtlSetPadState(int pad, uint16_t word);
uint16_t RtlGetPadState(int pad);
void RtlSetPadConnected(int pad, int on);
int RtlGetPadConnected(int pad);
void RtlSetMultitap(int port, int on);
int RtlGetMultitap(int port);
int RtlPlayerCount(void);
// Applies SNES_MULTITAP (once per process; exposed for tests as a re-read).
void RtlApplyMultitapEnv(void);
void rtl_multitap_env_reread_for_tests(void);
// Closes the memory captures so their variables are read again (tests).
void rtl_frame_captures_reread_for_tests(void);

// The game's ROM identity: game-specific addresses in the runtime act only for
// the game's own ROM. The game program names the CRC-32 of its ROM image;
// until it does (test ROMs, other games) the predicate is false.
void rtl_rom_set_game_crc32(uint32_t crc32);
bool rtl_rom_is_game(void);

// Frame contract.
extern uint32_t snes_frame_counter;
extern uint64_t g_apu_frame_clock[4];  // frame-start master, base, next base, last period
extern uint64_t g_apu_frame_start_master;
extern uint8_t g_apu_frame_time_valid;
extern uint8_t g_extended_frame_timing;
extern uint8_t g_watchdog_enabled;
extern int g_watchdog_counter;
extern int g_watchdog_tripped;
extern jmp_buf g_watchdog_jmp;
extern uint64_t g_refresh_charged_upto;
extern uint64_t s_refresh_phase;

// One emulated frame. The game's run_frame runs under the watchdog, which
// abandons it with longjmp: code it calls must not rely on destructors or
// cleanup running (generated code is plain C).
int RtlRunFrame(uint32_t input);
void WatchdogFrameStart(void);
void WatchdogCheck(void);
// The watchdog's time source (ms on a monotonic clock); null restores the
// platform clock. Its limit in seconds (5.0 by default; <= 0 restores it).
void rtl_watchdog_set_clock(uint64_t (*now_ms)(void));
void rtl_watchdog_set_limit_seconds(double seconds);
// Everything a frame abandoned by the watchdog may have left half-changed.
void rtl_watchdog_reset_abandoned_frame(void);

void snes_refresh_exempt(void);
void snes_refresh_charge(void);
void snes_refresh_state_get(uint64_t* out_phase, uint64_t* out_upto);
void snes_refresh_state_set(uint64_t phase, uint64_t upto);

typedef bool (*RtlApuPortReadObserver)(uint32_t addr, uint8_t* value);
typedef bool (*RtlApuPortWriteObserver)(uint32_t addr, uint32_t value);
int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn);
int RtlAddApuPortObserver(RtlApuPortWriteObserver fn);
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn);
void RtlRemoveApuPortObserver(RtlApuPortWriteObserver fn);
int rtl_apu_port_observers_filter(uint32_t addr, uint32_t value);

uint8_t rtl_apu_frame_timeline_active(void);
void RtlEnableExtendedFrameTiming(void);
uint8_t rtl_apu_extended_frame_timing(void);
double RtlLastFramePeriods(void);
void rtl_apu_snapshot_pacing(uint64_t* out_master, uint8_t* out_valid);
void rtl_apu_restore_pacing(uint64_t master, uint8_t valid);
void RtlNetplayAudioReset(void);
// The frame's SPC700 target at the boundary (exposed for tests).
uint64_t rtl_apu_frame_boundary_target(void);

// Widescreen present: copies rows of width pixels (packed) to the destination
// surface pitch bytes apart, and writes the BMP frame dumps.
void RtlWidescreenPresent(void* dest, uint32_t dest_pitch, const uint32_t* src, int width, int rows);
// Writes one frame as a 32-bit top-down BMP; false when the file cannot be written.
bool rtl_write_bmp(const char* path, const uint32_t* src, int width, int rows);
void rtl_frame_dump_reread_for_tests(void);

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(RtlGameInfo, data) == 11 * sizeof(void*), "slot 11");
static_assert(offsetof(RtlGameInfo, after_frame) == 19 * sizeof(void*), "twenty slots");
#endif
