// High-level upload of an SPC program from the game's upload stream: the blocks
// go straight into audio RAM instead of through the IPL's byte handshake.
//
// Stream (little-endian), repeated: u16 count (0 ends the stream), u16 SPC
// address (the entry address in the terminating block), count bytes.
#include <stdio.h>
#include <string.h>

#include "game/host_services.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_regs.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/spc.h"

namespace {

constexpr int kMaxUploadBlocks = 512;

// Reads the stream from one host pointer into the ROM image, bounded by the
// end of the image it points into: a stream running past the image is refused
// rather than read beyond the buffer.
struct StreamReader {
  const uint8_t* p;
  uint64_t limit;
  uint64_t pos = 0;
  bool ok = true;

  uint8_t byte() {
    if (pos >= limit) {
      ok = false;
      return 0;
    }
    return p[pos++];
  }
  uint16_t word() {
    uint8_t lo = byte();
    return (uint16_t)(lo | byte() << 8);
  }
};

StreamReader open_stream(uint32_t addr24) {
  const uint8_t* p = RomPtr(addr24);
  uint64_t limit = 1;
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->rom && p >= cart->rom && p < cart->rom + cart->romSize) {
    limit = (uint64_t)(cart->rom + cart->romSize - p);
  }
  return StreamReader{p, limit};
}

int upload(CpuState* cpu, bool set_registers, bool live) {
  Snes* snes = g_snes;
  Apu* apu = snes ? snes->apu : nullptr;
  if (!apu || !cpu || !cpu->ram) return 0;
  const uint8_t* ram = cpu->ram;
  const uint16_t d = cpu->D;
  const uint16_t ptr_addr = (uint16_t)(ram[d] | ram[(uint16_t)(d + 1)] << 8);
  const uint8_t ptr_bank = ram[(uint16_t)(d + 2)];

  RtlApuLock();
  const bool ipl_was_mapped = apu->iplMapped != 0;
  if (!apu_runUntilPortQueueEmpty(apu, 0x400000)) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return 0;
  }
  const uint8_t port1 = apu->inPorts[1];
  if (live && !ipl_was_mapped && !apu_waitForTransferReady(apu, 1, port1, 0x100000)) {
    const Spc* spc = apu->spc;
    fprintf(stderr,
            "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
            "buf=%02x%02x\n",
            spc ? spc->pc : 0, spc ? spc->stopped : 0, apu->inPorts[0], apu->inPorts[1], apu->outPorts[0],
            apu->outPorts[1], apu->ram[0], apu->ram[1], apu->ram[4], apu->ram[5]);
    RtlApuUnlock();
    return 0;
  }
  apu_clearPortQueue(apu);

  StreamReader in = open_stream((uint32_t)ptr_bank << 16 | ptr_addr);
  uint16_t entry = 0;
  int blocks = 0;
  for (;;) {
    const uint16_t count = in.word();
    const uint16_t address = in.word();
    if (!in.ok) break;
    if (count == 0) {
      entry = address;
      break;
    }
    if (++blocks > kMaxUploadBlocks) {
      in.ok = false;
      break;
    }
    for (uint32_t j = 0; j < count && in.ok; j++) apu->ram[(uint16_t)(address + j)] = in.byte();
    if (!in.ok) break;
  }
  if (!in.ok) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", ptr_bank, ptr_addr);
    return 0;
  }

  if (ipl_was_mapped) {
    // No handshake: with its wait count at 0 the SPC700 fetches from the entry next.
    audio_trace_on_spc_port_read(1, port1);
    memset(apu->inPorts, 0, sizeof apu->inPorts);
    memset(apu->outPorts, 0, sizeof apu->outPorts);
    apu->iplMapped = 0;
    snes->timing.apuCyclesOwed = 0;
    apu->wait = 0;
    if (entry != 0 && apu->spc) {
      Spc* spc = apu->spc;
      spc->a = spc->x = spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = entry;
    }
  } else if (live) {
    if (!apu_finishHleTransfer(apu, entry, 0x100000)) {
      RtlApuUnlock();
      fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
      return 0;
    }
  } else {
    memset(apu->inPorts, 0, sizeof apu->inPorts);
    memset(apu->outPorts, 0, sizeof apu->outPorts);
  }
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = cpu->master_clock;
  RtlApuUnlock();

  if (set_registers) {
    cpu->A &= 0xFF00;
    cpu->X = 0;
    cpu->Y = 0;
    cpu->flag_n = 0;
    cpu->flag_z = 1;
    cpu->P = (uint8_t)((cpu->P & 0x7D) | 0x02);
  }
  return 1;
}

}  // namespace

extern "C" {

int RtlUploadSpcImageFromDp(CpuState* cpu) { return upload(cpu, false, false); }
int RtlUploadSpcImageFromDpLive(CpuState* cpu) { return upload(cpu, false, true); }
int RtlHandleSpcUpload(CpuState* cpu) { return upload(cpu, true, false); }

}  // extern "C"
