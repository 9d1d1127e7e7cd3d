// The execution record "RBRS": the runtime's state between frames that the
// machine stream does not carry (generated code's registers, the APU port
// schedule, pacing and frame timeline, refresh, bridge, DMA and PPU residue).
// The game's save_extra / load_extra / on_state_loaded hooks carry it inside a
// snapshot; rollback blobs append one.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "runtime/machine_extras.h"
#include "runtime/rtl_regs.h"
#include "runtime/snapshot.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

static_assert(sizeof(PpuRbResidue) <= kRtlPpuResidueSize, "PPU residue fits its slot");

namespace {

// The record read by load_extra, waiting for on_state_loaded; used once.
RtlExecutionState s_loaded_execution;
bool s_loaded_execution_valid = false;
bool s_loaded_execution_keeps_clock = false;

Ppu* live_ppu() { return g_snes && g_snes->ppu ? g_snes->ppu : g_ppu; }

// The CX4 clock travels after the record when the cartridge has a CX4; a CX4
// board whose core is missing still moves the 8 bytes so the stream stays aligned.
void transfer_cx4_clock(SaveLoadInfo* sli) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || cart->type != kCartCx4) return;
  if (cart->cx4) {
    cx4_saveload_clock(cart->cx4, sli);
  } else {
    uint64_t unused = 0;
    sli_transfer(sli, &unused, sizeof unused);
  }
}

uint8_t as_bit(uint8_t v) { return v ? 1 : 0; }

constexpr uint64_t kMasterClocksPerFrame = 357368;
constexpr uint64_t kSpcCyclesPerFrame = 17088;
// The machine's clock runs ahead of the CPU's by a $420B charge until the next
// sync: at most eight channels of 65,536 bytes.
constexpr uint64_t kLongestGeneralDma = 12 + 8 * (8 + 8 * 65536ull);

// a - b when a is ahead of b, else 0.
uint64_t lead(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

bool refuse(const char* what, uint64_t a, uint64_t b) {
  fprintf(stderr, "[snapshot] execution record refused: %s (%llu against %llu)\n", what, (unsigned long long)a,
          (unsigned long long)b);
  return false;
}

}  // namespace

extern "C" {

void rtl_exec_record_capture(RtlExecutionState* r) {
  memset(r, 0, sizeof *r);
  memcpy(r->magic, "RBRS", 4);
  r->version = kRtlExecRecordVersion;
  if (g_cpu) r->cpu = *g_cpu;
  // A host address means nothing to another process and must not leave this one.
  r->cpu.ram = nullptr;
  if (g_snes) {
    if (g_snes->apu) apu_port_sched_save(g_snes->apu, &r->apu_sched);
    r->master_clock = g_snes->masterClock;
    if (g_snes->dma) r->hdma_pending_init = dma_hdma_pending_init_get(g_snes->dma);
  }
  r->apu_pace_cycles_estimate = g_apu_pace_cycles_estimate;
  r->apu_last_sync_cycles = g_apu_last_sync_cycles;
  r->apu_last_sync_master = g_apu_last_sync_master;
  r->frame_start_master = g_apu_frame_start_master;
  r->main_cpu_cycles_estimate = g_main_cpu_cycles_estimate;
  r->frame_counter = snes_frame_counter;
  r->frame_timeline = as_bit(g_apu_frame_time_valid);
  if (interp_bridge_rb_state_size() <= kRtlBridgeBlockSize) interp_bridge_rb_state_save(r->bridge);
  r->memsel = g_memsel;
  r->last_hdmaen = g_corvane_last_hdmaen;
  r->interp_drives_apu = g_interp_apu_driving ? 1 : 0;
  snes_refresh_state_get(&r->refresh_phase, &r->refresh_charged_upto);
  if (Ppu* ppu = live_ppu()) {
    PpuRbResidue residue;
    memset(&residue, 0, sizeof residue);
    ppu_rb_residue_get(ppu, &residue);
    memcpy(r->ppu_residue, &residue, sizeof residue);
  }
  memcpy(r->apu_frame_clock, g_apu_frame_clock, sizeof r->apu_frame_clock);
}

void rtl_exec_record_apply(const RtlExecutionState* r, bool keep_frame_clock) {
  if (!r) return;
  uint8_t* live_ram = g_cpu ? g_cpu->ram : nullptr;
  if (g_cpu) {
    *g_cpu = r->cpu;
    g_cpu->ram = live_ram;
    // Generated code indexes its variant tables by these flags: 0 or 1 only.
    g_cpu->flag_m = as_bit(g_cpu->flag_m);
    g_cpu->flag_x = as_bit(g_cpu->flag_x);
    g_cpu->flag_e = as_bit(g_cpu->flag_e);
    g_cpu->flag_n = as_bit(g_cpu->flag_n);
    g_cpu->flag_v = as_bit(g_cpu->flag_v);
    g_cpu->flag_z = as_bit(g_cpu->flag_z);
    g_cpu->flag_c = as_bit(g_cpu->flag_c);
    g_cpu->flag_i = as_bit(g_cpu->flag_i);
    g_cpu->flag_d = as_bit(g_cpu->flag_d);
    const uint8_t hrv = g_cpu->host_return_valid;
    if (hrv != 0 && hrv != 2 && hrv != 3) g_cpu->host_return_valid = 0;
  }
  RtlApuLock();
  if (g_snes && g_snes->apu) apu_port_sched_restore(g_snes->apu, &r->apu_sched);
  RtlApuUnlock();
  if (g_snes) g_snes->masterClock = r->master_clock;
  snes_frame_counter = r->frame_counter;
  g_apu_pace_cycles_estimate = r->apu_pace_cycles_estimate;
  g_apu_last_sync_cycles = r->apu_last_sync_cycles;
  g_apu_last_sync_master = r->apu_last_sync_master;
  g_apu_frame_start_master = r->frame_start_master;
  g_main_cpu_cycles_estimate = r->main_cpu_cycles_estimate;
  g_apu_frame_time_valid = as_bit(r->frame_timeline);
  g_memsel = r->memsel;
  g_corvane_last_hdmaen = r->last_hdmaen;
  g_interp_apu_driving = r->interp_drives_apu ? 1 : 0;
  snes_refresh_state_set(r->refresh_phase, r->refresh_charged_upto);
  interp_bridge_rb_state_load(r->bridge);
  if (g_snes && g_snes->dma) dma_hdma_pending_init_set(g_snes->dma, r->hdma_pending_init);
  if (Ppu* ppu = live_ppu()) {
    PpuRbResidue residue;
    memcpy(&residue, r->ppu_residue, sizeof residue);
    ppu_rb_residue_set(ppu, &residue);
  }
  if (!keep_frame_clock) memcpy(g_apu_frame_clock, r->apu_frame_clock, sizeof g_apu_frame_clock);
}

bool rtl_exec_record_consistent(const RtlExecutionState* r, bool with_frame_clock) {
  if (!r) return false;
  const uint64_t cpu = r->cpu.master_clock, machine = r->master_clock;
  // Every register access syncs the machine to the CPU, so between frames the
  // two lie within a frame of each other (the machine ahead by a DMA charge at most).
  if (lead(cpu, machine) > kMasterClocksPerFrame)
    return refuse("the CPU clock is far ahead of the machine", cpu, machine);
  if (lead(machine, cpu) > kMasterClocksPerFrame + kLongestGeneralDma)
    return refuse("the machine clock is far ahead of the CPU", machine, cpu);
  const uint64_t* frame_clock = with_frame_clock ? r->apu_frame_clock : g_apu_frame_clock;
  if (r->frame_timeline) {
    // The frame began at a clock the CPU has reached; both copies of it are set together.
    if (lead(r->frame_start_master, cpu) > kMasterClocksPerFrame)
      return refuse("the frame starts after the CPU clock", r->frame_start_master, cpu);
    if (with_frame_clock && (lead(frame_clock[0], r->frame_start_master) > kMasterClocksPerFrame ||
                             lead(r->frame_start_master, frame_clock[0]) > kMasterClocksPerFrame))
      return refuse("the APU frame clock starts at another frame", frame_clock[0], r->frame_start_master);
  }
  const ApuPortSchedState& s = r->apu_sched;
  if (s.mappingValid) {
    // The guest cycle of the last frame boundary, which the sound unit was run
    // to at the end of that frame; its writes are stamped before the next one.
    const uint64_t boundary =
        g_extended_frame_timing ? frame_clock[2] : (uint64_t)r->frame_counter * kSpcCyclesPerFrame;
    if (boundary >= s.anchorGuest) {
      const unsigned __int128 due = (unsigned __int128)s.anchorApu + (boundary - s.anchorGuest);
      if (due > (unsigned __int128)s.apuCycles + kSpcCyclesPerFrame)
        return refuse("the frame boundary lies far ahead of the sound unit",
                      due > UINT64_MAX ? UINT64_MAX : (uint64_t)due, s.apuCycles);
    }
    if (lead(s.lastGuest, boundary) > kSpcCyclesPerFrame)
      return refuse("the sound unit's last write lies far past the frame boundary", s.lastGuest, boundary);
  }
  return true;
}

void RtlSaveExecutionState(SaveLoadInfo* sli) {
  if (!sli) return;
  static RtlExecutionState record;  // main thread; 18 KiB kept off the stack
  rtl_exec_record_capture(&record);
  uint32_t length = kRtlExecRecordSize;
  sli_transfer(sli, &length, sizeof length);
  sli_transfer(sli, &record, sizeof record);
  transfer_cx4_clock(sli);
}

bool RtlLoadExecutionState(SaveLoadInfo* sli) {
  s_loaded_execution_valid = false;
  if (!sli) return false;
  uint32_t length = 0;
  sli_transfer(sli, &length, sizeof length);
  if (sli_failed(sli)) return false;
  if (length != kRtlExecRecordSize && length != kRtlExecRecordSizeV6) {
    fprintf(stderr, "[snapshot] execution record of %u bytes refused (expected %d or %d)\n", length,
            kRtlExecRecordSize, kRtlExecRecordSizeV6);
    RtlStateStreamFail(sli);  // the whole load fails, not just this record
    return false;
  }
  memset(&s_loaded_execution, 0, sizeof s_loaded_execution);
  sli_transfer(sli, &s_loaded_execution, length);
  transfer_cx4_clock(sli);
  if (sli_failed(sli)) return false;
  s_loaded_execution_keeps_clock = length == kRtlExecRecordSizeV6;
  const uint32_t want = s_loaded_execution_keeps_clock ? 6 : kRtlExecRecordVersion;
  const bool valid = memcmp(s_loaded_execution.magic, "RBRS", 4) == 0 && s_loaded_execution.version == want;
  if (!valid) {
    fprintf(stderr, "[snapshot] execution record refused: bad tag or version\n");
    RtlStateStreamFail(sli);
    return false;
  }
  if (!rtl_exec_record_consistent(&s_loaded_execution, !s_loaded_execution_keeps_clock)) {
    RtlStateStreamFail(sli);  // the whole load fails and the running state is put back
    return false;
  }
  s_loaded_execution_valid = true;
  return true;
}

void RtlApplyExecutionState(void) {
  if (!s_loaded_execution_valid) return;
  s_loaded_execution_valid = false;
  rtl_exec_record_apply(&s_loaded_execution, s_loaded_execution_keeps_clock);
}

// A load that is abandoned must not leave a record behind for a later apply.
void rtl_exec_record_discard_loaded(void) { s_loaded_execution_valid = false; }

}  // extern "C"
