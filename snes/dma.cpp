#include "snes/dma.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/sdd1.h"
#include "snes/snes.h"

Dma* g_dma = nullptr;
DmaVramNotifyHook g_vram_notify_hook = nullptr;
// g_ppu_wlog_src belongs to the PPU write log, which tags each byte with its source.

namespace {

const uint8_t kTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
const uint8_t kBAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

// CORVANE_DMA_DEBUG counts as on when it is set at all.
bool dma_debug() {
  static const bool on = getenv("CORVANE_DMA_DEBUG") != nullptr;
  return on;
}

int s_cfg_lines[3];        // $43x2, $43x3, $43x4 trace lines
int s_channel_lines;
bool s_offmap_reported;

// One A-bus read by the controller. An address no device answers during a
// transfer touches no register (a read of $2180 would advance the WRAM port, a
// read of $4210 clear the NMI flag) and leaves the data bus as it was.
uint8_t read_a(Dma* dma, uint8_t bank, uint16_t addr) {
  if (dma_a_bus_blocked(bank, addr)) return dma->busByte;
  // ROM of a plain board straight from the image: where snes_read would ask
  // the cartridge (banks $40-$7D and $C0-$FF, or $8000 up) and the board maps
  // ROM, cart_read answers with that byte and nothing else.
  const Cart* cart = dma->snes ? dma->snes->cart : nullptr;
  if (cart && (cart->type == kCartLoRom || cart->type == kCartHiRom) && (bank & 0xFE) != 0x7E &&
      ((bank & 0x40) || addr >= 0x8000)) {
    if (const uint8_t* p = cart_getRomPtr((Cart*)cart, bank, addr)) return dma->busByte = *p;
  }
  dma->busByte = snes_read(dma->snes, (uint32_t)bank << 16 | addr);
  return dma->busByte;
}

// One A-bus write: dropped for those addresses, so a transfer aimed at $420B
// cannot start another general DMA from inside itself.
void write_a(Dma* dma, uint8_t bank, uint16_t addr, uint8_t value) {
  dma->busByte = value;
  if (!dma_a_bus_blocked(bank, addr)) snes_write(dma->snes, (uint32_t)bank << 16 | addr, value);
}

// The S-DD1 of the machine's board, or null.
Sdd1* board_sdd1(const Dma* dma) {
  const Cart* cart = dma->snes ? dma->snes->cart : nullptr;
  return cart && cart->type == kCartSdd1 ? cart->sdd1 : nullptr;
}

// One HDMA unit of a channel, as on a visible line.
void hdma_transfer_unit(Dma* dma, DmaChannel* ch) {
  int len = kTransferLength[ch->mode & 7];
  for (int i = 0; i < len; i++) {
    uint8_t value;
    g_ppu_wlog_src = 2;
    if (ch->indirect) {
      value = read_a(dma, ch->indBank, ch->size);
      ch->size++;
    } else {
      value = read_a(dma, ch->aBank, ch->tableAdr);
      ch->tableAdr++;
    }
    snes_writeBBus(dma->snes, (uint8_t)(ch->bAdr + kBAdrOffsets[ch->mode & 7][i]), value);
    g_ppu_wlog_src = 0;
  }
}

// One byte of channel c's general DMA: moved, the A-bus address stepped and
// the count counted down; at a count of 0 the channel is done.
void general_dma_byte(Dma* dma, int c) {
  DmaChannel& ch = dma->channel[c];
  g_ppu_wlog_src = 1;
  const uint8_t unit = ch.offIndex & 3;
  dma_transferByte(dma, ch.aAdr, ch.aBank, (uint8_t)(ch.bAdr + kBAdrOffsets[ch.mode & 7][unit]), ch.fromB, c);
  g_ppu_wlog_src = 0;
  ch.offIndex = (uint8_t)((unit + 1) & 3);
  if (!ch.fixed) ch.aAdr = (uint16_t)(ch.dec ? ch.aAdr - 1 : ch.aAdr + 1);
  ch.size--;
  if (ch.size == 0) {
    ch.offIndex = 0;
    ch.dmaActive = 0;
  }
}

// A table byte read without touching the bus: work RAM or cartridge ROM, or
// -1 where only a bus read could tell.
int peek_table_byte(const Dma* dma, uint8_t bank, uint16_t addr) {
  const Snes* snes = dma->snes;
  if (!snes || !snes->wram) return -1;
  if ((bank & 0xFE) == 0x7E) return snes->wram[(uint32_t)(bank & 1) << 16 | addr];
  if (!(bank & 0x40) && addr < 0x2000) return snes->wram[addr];
  const uint8_t* p = cart_getRomPtr(snes->cart, bank, addr);
  return p ? *p : -1;
}

// Whether a channel's table, set up at line 0 from the given address, still
// runs when HDMA reaches the given visible line. Walks the line counts as
// dma_doHdma would and moves nothing; a table it cannot read counts as running.
bool hdma_table_live_at(const Dma* dma, const DmaChannel& ch, uint16_t table, int line) {
  const int unit = kTransferLength[ch.mode & 7];
  auto load = [&](int* count) {
    *count = peek_table_byte(dma, ch.aBank, table++);
    if (*count > 0 && ch.indirect) table = (uint16_t)(table + 2);
  };
  int count;
  load(&count);
  bool transfer = true;
  for (int l = 0; l < line && count > 0; l++) {
    if (transfer && !ch.indirect) table = (uint16_t)(table + unit);
    count = (count - 1) & 0xFF;
    transfer = (count & 0x80) != 0;
    if ((count & 0x7F) == 0) {
      load(&count);
      transfer = true;
    }
  }
  return count != 0;
}

}  // namespace

extern "C" {

Dma* dma_init(Snes* snes) {
  Dma* dma = (Dma*)calloc(1, sizeof(Dma));
  if (!dma) return nullptr;
  dma->snes = snes;
  g_dma = dma;
  return dma;
}

void dma_free(Dma* dma) {
  if (g_dma == dma) g_dma = nullptr;
  free(dma);
}

void dma_reset(Dma* dma) {
  if (!dma) return;
  for (auto& ch : dma->channel) {
    memset(&ch, 0, sizeof ch);
    ch.bAdr = 0xFF;
    ch.aAdr = 0xFFFF;
    ch.aBank = 0xFF;
    ch.size = 0xFFFF;
    ch.indBank = 0xFF;
    ch.tableAdr = 0xFFFF;
    ch.repCount = 0xFF;
    ch.unusedByte = 0xFF;
    ch.mode = 7;
    ch.fixed = ch.dec = ch.indirect = ch.fromB = ch.unusedBit = 1;
  }
  dma->hdmaInitPending = 0;
  dma->dmaTimer = 0;
  dma->dmaBusy = 0;
  dma->busByte = 0;
}

uint8_t dma_read(Dma* dma, uint16_t addr) {
  if (!dma) return 0;
  DmaChannel& ch = dma->channel[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0x0:
      return (uint8_t)(ch.mode | ch.fixed << 3 | ch.dec << 4 | ch.unusedBit << 5 | ch.indirect << 6 | ch.fromB << 7);
    case 0x1: return ch.bAdr;
    case 0x2: return (uint8_t)ch.aAdr;
    case 0x3: return (uint8_t)(ch.aAdr >> 8);
    case 0x4: return ch.aBank;
    case 0x5: return (uint8_t)ch.size;
    case 0x6: return (uint8_t)(ch.size >> 8);
    case 0x7: return ch.indBank;
    case 0x8: return (uint8_t)ch.tableAdr;
    case 0x9: return (uint8_t)(ch.tableAdr >> 8);
    case 0xA: return ch.repCount;
    case 0xB:
    case 0xF: return ch.unusedByte;
    default: return 0;
  }
}

void dma_write(Dma* dma, uint16_t addr, uint8_t value) {
  if (!dma) return;
  int c = (addr >> 4) & 7;
  DmaChannel& ch = dma->channel[c];
  int reg = addr & 0xF;
  switch (reg) {
    case 0x0:
      ch.mode = value & 7;
      ch.fixed = (value >> 3) & 1;
      ch.dec = (value >> 4) & 1;
      ch.unusedBit = (value >> 5) & 1;
      ch.indirect = (value >> 6) & 1;
      ch.fromB = (value >> 7) & 1;
      break;
    case 0x1: ch.bAdr = value; break;
    case 0x2:
      ch.aAdr = (uint16_t)((ch.aAdr & 0xFF00) | value);
      if (dma_debug() && s_cfg_lines[0] < 40) {
        s_cfg_lines[0]++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", c, reg, value, ch.aAdr);
      }
      break;
    case 0x3:
      ch.aAdr = (uint16_t)((ch.aAdr & 0x00FF) | value << 8);
      if (dma_debug() && s_cfg_lines[1] < 40) {
        s_cfg_lines[1]++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", c, reg, value, ch.aAdr);
      }
      break;
    case 0x4: {
      uint8_t old = ch.aBank;
      ch.aBank = value;
      if (dma_debug() && s_cfg_lines[2] < 40) {
        s_cfg_lines[2]++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", c, reg, value, old,
                ch.aBank, ch.aAdr);
      }
      break;
    }
    case 0x5: ch.size = (uint16_t)((ch.size & 0xFF00) | value); break;
    case 0x6: ch.size = (uint16_t)((ch.size & 0x00FF) | value << 8); break;
    case 0x7: ch.indBank = value; break;
    case 0x8: ch.tableAdr = (uint16_t)((ch.tableAdr & 0xFF00) | value); break;
    case 0x9: ch.tableAdr = (uint16_t)((ch.tableAdr & 0x00FF) | value << 8); break;
    case 0xA: ch.repCount = value; break;
    case 0xB:
    case 0xF: ch.unusedByte = value; break;
    default: break;
  }
}

void dma_saveload(Dma* dma, SaveLoadInfo* sli) {
  uint8_t legacy_peek[8];
  bool legacy = false;
  const bool loading = sli_is_loading(sli);  // a digest stream must leave the machine alone
  if (sli->peek && loading && sli->peek(sli, kDmaLegacyStreamBlockSize, legacy_peek, 8)) {
    uint32_t size = (uint32_t)legacy_peek[4] | legacy_peek[5] << 8 | legacy_peek[6] << 16 | (uint32_t)legacy_peek[7] << 24;
    legacy = memcmp(legacy_peek, "PPU0", 4) == 0 && size == 66656;
  }
  sli_transfer(sli, dma->channel, sizeof dma->channel);
  uint8_t pad[7] = {0};
  if (legacy) {
    sli_transfer(sli, &dma->dmaTimer, 4);
    sli_transfer(sli, &dma->dmaBusy, 1);
    sli_transfer(sli, pad, 3);
  } else {
    sli_transfer(sli, pad, 2);
    sli_transfer(sli, &dma->dmaTimer, 4);
    sli_transfer(sli, &dma->dmaBusy, 1);
    memset(pad, 0, sizeof pad);
    sli_transfer(sli, pad, 7);
  }
  if (loading) {
    // Loaded fields index the unit tables or end loops: keep them in range.
    for (auto& ch : dma->channel) {
      ch.mode &= 7;
      ch.offIndex &= 3;
      ch.fixed = ch.fixed ? 1 : 0;
      ch.dec = ch.dec ? 1 : 0;
      ch.indirect = ch.indirect ? 1 : 0;
      ch.fromB = ch.fromB ? 1 : 0;
      ch.unusedBit = ch.unusedBit ? 1 : 0;
      ch.dmaActive = ch.dmaActive ? 1 : 0;
      ch.hdmaActive = ch.hdmaActive ? 1 : 0;
      ch.doTransfer = ch.doTransfer ? 1 : 0;
      ch.terminated = ch.terminated ? 1 : 0;
    }
    // A general DMA runs whole inside its $420B write, so every state written
    // between instructions holds an idle controller. A loaded timer would be
    // worked off two steps a cycle at the next $420B (0xFFFFFF00 takes seconds).
    dma->dmaTimer = 0;
    dma->dmaBusy = 0;
    dma->busByte = 0;
    if (legacy) dma->hdmaInitPending = 0;
  }
}

bool dma_a_bus_blocked(uint8_t bank, uint16_t addr) {
  if (bank & 0x40) return false;  // banks $40-$7F and $C0-$FF hold memory only
  return (addr & 0xFF00) == 0x2100 || (addr >= 0x4300 && addr <= 0x437F) || addr == 0x420B || addr == 0x420C;
}

bool dma_source_is_offmap(uint8_t cart_type, bool fromB, uint8_t bank, uint16_t addr) {
  return (cart_type == kCartLoRom || cart_type == kCartDsp1LoRom) && !fromB && bank >= 0x80 && addr < 0x8000;
}

void dma_startDma(Dma* dma, uint8_t value, bool hdma) {
  if (!dma) return;
  if (hdma) {
    for (int n = 0; n < 8; n++) {
      bool on = (value >> n) & 1;
      if (!on) dma->hdmaInitPending &= (uint8_t)~(1u << n);
      else if (!dma->channel[n].hdmaActive) dma->hdmaInitPending |= (uint8_t)(1u << n);
      dma->channel[n].hdmaActive = on;
    }
    return;
  }
  Snes* snes = dma->snes;
  Cart* cart = snes ? snes->cart : nullptr;
  if (cart && !s_offmap_reported) {
    for (int n = 0; n < 8; n++) {
      const DmaChannel& ch = dma->channel[n];
      if (((value >> n) & 1) && dma_source_is_offmap(cart->type, ch.fromB, ch.aBank, ch.aAdr)) {
        s_offmap_reported = true;
        fprintf(stderr, "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
                n, ch.aBank, ch.aAdr, (unsigned)ch.size, ch.bAdr);
        break;
      }
    }
  }
  for (int n = 0; n < 8; n++) dma->channel[n].dmaActive = (value >> n) & 1;
  dma->dmaBusy = value != 0;
  if (value) dma->dmaTimer += 16;
  if (Sdd1* sdd1 = board_sdd1(dma)) {
    static int s_arm_lines = 0;
    if (dma_debug() && s_arm_lines < 20) {
      for (int n = 0; n < 8; n++) {
        if (!((value >> n) & 1)) continue;
        s_arm_lines++;
        const DmaChannel& ch = dma->channel[n];
        fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n", n,
                ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, sdd1_read(sdd1, 0x4800), sdd1_read(sdd1, 0x4801));
      }
    }
    // Channels reading the decompression window are handed to the chip, which
    // then supplies the bytes they take.
    for (int n = 0; n < 8; n++) {
      const DmaChannel& ch = dma->channel[n];
      if (((value >> n) & 1) && !ch.fromB && ch.aBank >= 0xC0)
        sdd1_dma_init(sdd1, n, (uint32_t)ch.aBank << 16 | ch.aAdr, ch.size);
    }
  }
  dma->busByte = value;  // the CPU's write to $420B is the last thing on the bus
  if (value && snes && snes->ppu) {
    for (int n = 0; n < 8; n++) {
      if (!((value >> n) & 1)) continue;
      const DmaChannel& ch = dma->channel[n];
      if ((ch.bAdr == 0x18 || ch.bAdr == 0x19) && g_vram_notify_hook)
        g_vram_notify_hook(ch.aBank, ch.aAdr, snes->ppu->vramPointer, ch.size);
      if (dma_debug() && (ch.bAdr == 0x18 || ch.bAdr == 0x19 || ch.bAdr == 0x21 || ch.bAdr == 0x22) &&
          s_channel_lines < 50) {
        s_channel_lines++;
        fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                n, ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, snes->ppu->vramPointer, ch.fixed, ch.dec, ch.fromB);
      }
    }
  }
}

bool dma_cycle(Dma* dma) {
  if (!dma) return false;
  bool was_busy = dma->dmaBusy != 0;
  if (was_busy) dma_doDma(dma);
  return was_busy;
}

void dma_doDma(Dma* dma) {
  if (dma->dmaTimer > 0) {
    dma->dmaTimer = dma->dmaTimer >= 2 ? dma->dmaTimer - 2 : 0;
    return;
  }
  int c = 0;
  while (c < 8 && !dma->channel[c].dmaActive) c++;
  if (c == 8) {
    dma->dmaBusy = 0;
    return;
  }
  general_dma_byte(dma, c);
  dma->dmaTimer = dma->channel[c].dmaActive ? 6 : 14;
}

uint32_t dma_general_transfer(Dma* dma, int c, uint32_t n) {
  if (!dma || c < 0 || c > 7) return 0;
  uint32_t moved = 0;
  while (moved < n && dma->channel[c].dmaActive) {
    general_dma_byte(dma, c);
    moved++;
  }
  return moved;
}

void dma_general_preempt(Dma* dma, int c, uint32_t moved) {
  if (!dma || c < 0 || c > 7) return;
  DmaChannel& ch = dma->channel[c];
  if (!ch.dmaActive) return;
  ch.dmaActive = 0;
  ch.offIndex = 0;
  // The count steps at the end of a byte's slot, which HDMA pre-empts: on
  // the console a channel stopped after 6,092 bytes has its A-bus address
  // 6,092 on and its count 6,091 down.
  if (moved > 0) ch.size++;
}

bool dma_hdma_takes_channel(const Dma* dma, int c, int line, uint16_t table) {
  if (!dma || c < 0 || c > 7) return false;
  const DmaChannel& ch = dma->channel[c];
  if (!ch.hdmaActive) return false;
  if (line < 0) return true;
  // With HDMA on the beam the channel's own state says where its table is;
  // otherwise the drawing replays HDMA later and the table is walked here.
  if (dma->snes && !dma->snes->timing.hdmaOffBeam) return ((dma->hdmaInitPending >> c) & 1) || !ch.terminated;
  return hdma_table_live_at(dma, ch, table, line);
}

void dma_transferByte(Dma* dma, uint16_t aAdr, uint8_t aBank, uint8_t bAdr, bool fromB, int channel) {
  Snes* snes = dma->snes;
  uint32_t full = (uint32_t)aBank << 16 | aAdr;
  if (fromB) {
    write_a(dma, aBank, aAdr, snes_readBBus(snes, bAdr));
    return;
  }
  Sdd1* sdd1 = board_sdd1(dma);
  if (sdd1 && channel >= 0 && channel <= 7 && sdd1_dma_active(sdd1, channel)) {
    const uint8_t value = sdd1_dma_get_byte(sdd1, channel);
    static int sdd1_lines = 0;
    if (dma_debug() && sdd1_lines < 30) {
      sdd1_lines++;
      fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, bAdr, value);
    }
    dma->busByte = value;
    snes_writeBBus(snes, bAdr, value);
    return;
  }
  uint8_t value = read_a(dma, aBank, aAdr);
  static int cgram_lines = 0;
  if (dma_debug() && (bAdr == 0x21 || bAdr == 0x22) && cgram_lines < 30) {
    cgram_lines++;
    fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, bAdr, value, aBank,
            aAdr, full);
  }
  snes_writeBBus(snes, bAdr, value);
}

void dma_hdmaLoadDescriptor(Dma* dma, int channel) {
  DmaChannel& ch = dma->channel[channel & 7];
  ch.repCount = read_a(dma, ch.aBank, ch.tableAdr++);
  ch.terminated = ch.repCount == 0;
  if (ch.indirect && !ch.terminated) {
    uint8_t lo = read_a(dma, ch.aBank, ch.tableAdr++);
    uint8_t hi = read_a(dma, ch.aBank, ch.tableAdr++);
    ch.size = (uint16_t)(lo | hi << 8);
  }
  ch.doTransfer = !ch.terminated;
}

void dma_initHdma(Dma* dma) {
  if (!dma) return;
  dma->busByte = 0;  // an HDMA pass does not depend on what ran before it
  for (int n = 0; n < 8; n++) {
    DmaChannel& ch = dma->channel[n];
    if (!ch.hdmaActive) continue;
    dma->hdmaInitPending &= (uint8_t)~(1u << n);
    ch.tableAdr = ch.aAdr;
    dma_hdmaLoadDescriptor(dma, n);
    ch.offIndex = 0;
  }
}

void dma_doHdma(Dma* dma) {
  if (!dma) return;
  dma->busByte = 0;
  for (int n = 0; n < 8; n++) {
    DmaChannel& ch = dma->channel[n];
    if (!ch.hdmaActive) continue;
    if (dma->hdmaInitPending & (1u << n)) {
      // Enabled mid-frame: the table is loaded on this line, transfers start on the next.
      dma->hdmaInitPending &= (uint8_t)~(1u << n);
      ch.tableAdr = ch.aAdr;
      dma_hdmaLoadDescriptor(dma, n);
      ch.offIndex = 0;
      continue;
    }
    if (ch.terminated) continue;
    if (ch.doTransfer) hdma_transfer_unit(dma, &ch);
    ch.repCount--;
    ch.doTransfer = (ch.repCount & 0x80) != 0;
    if ((ch.repCount & 0x7F) == 0) dma_hdmaLoadDescriptor(dma, n);
  }
}

void dma_primeHdmaFirstLine(Dma* dma) {
  if (!dma) return;
  dma->busByte = 0;
  for (int n = 0; n < 8; n++) {
    DmaChannel& ch = dma->channel[n];
    if (!ch.hdmaActive || ch.terminated || !ch.doTransfer) continue;
    DmaChannel saved = ch;
    hdma_transfer_unit(dma, &ch);
    ch = saved;
  }
}

uint64_t dma_hdmaMasterEstimate(const Dma* dma) {
  if (!dma) return 0;
  uint64_t per_line = 0;
  bool any = false;
  for (const auto& ch : dma->channel) {
    if (!ch.hdmaActive) continue;
    any = true;
    per_line += 8 + 8u * kTransferLength[ch.mode & 7] + 16u * (ch.indirect ? 1 : 0);
  }
  return any ? 224 * per_line + 4160 : 0;
}

uint8_t dma_hdma_pending_init_get(const Dma* dma) { return dma ? dma->hdmaInitPending : 0; }

void dma_hdma_pending_init_set(Dma* dma, uint8_t mask) {
  if (dma) dma->hdmaInitPending = mask;
}

void dma_set_vram_notify_hook(DmaVramNotifyHook fn) { g_vram_notify_hook = fn; }

}  // extern "C"
