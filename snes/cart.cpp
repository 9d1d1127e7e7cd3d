/*
 * Decodes CPU bus addresses for a SNES cartridge and routes an access to battery RAM, the ROM
 * image or the board's coprocessor. Loading starts in snes_loadRom, which scores candidate headers
 * with readHeader, picks a mapper type, mirrors the image up to a power of two and passes it to
 * cart_load, which copies it and creates the chip. From then on cart_read and cart_write switch on
 * the mapper type and test chip windows before RAM and RAM before ROM. cart_getRomPtr answers the
 * ROM part of that map as a direct pointer. The Cart record holds the shared state, and its ROM
 * size must be a power of two because offsets are wrapped by masking with size minus one.
 */
#include "snes/cart.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "mods/mod_services.h"
#include "snes/cx4.h"
#include "snes/dsp1.h"
#include "snes/sa1.h"
#include "snes/sdd1.h"
#include "snes/snes.h"
#include "snes/superfx.h"

// The board coprocessors are separate chips with their own state, each created
// by cart_load for its board: the SuperFX, CX4, DSP-1, S-DD1 and SA-1. Every chip
// call below is guarded by the chip's pointer, which stays null when the board
// has none.

namespace {

// Largest ROM image accepted: no file may make us allocate more.
constexpr uint32_t kCartMaxRomSize = 16u * 1024 * 1024;
// Largest battery RAM any header may ask for; a size byte can claim terabytes.
constexpr uint32_t kCartMaxSramSize = 512u * 1024;
// Zero bytes kept after ROM and RAM so a word read at the last byte stays inside the allocation.
constexpr size_t kCartGuard = 16;

// A zero ramSize answers false, so a caller that got true may index ram and use ramSize - 1 as a
// mask. Banks $7E and $7F are left out because the console's own work RAM sits there.
bool in_lorom_sram(const Cart* c, uint8_t bank, uint16_t addr) {
  return c->ramSize && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0) && addr < 0x8000;
}

// Masking the bank with 0x7F folds $80-$BF onto $00-$3F, so both halves of the map reach the same
// RAM. As above, a cartridge without RAM answers false.
bool in_hirom_sram(const Cart* c, uint8_t bank, uint16_t addr) {
  return c->ramSize && (bank & 0x7F) < 0x40 && addr >= 0x6000 && addr < 0x8000;
}

// Each bank contributes 32 KiB and the mask wraps the result. Bank $71, address $0010 gives
// 0x8010, which becomes 0x0010 with 8 KiB of RAM. The result stays below ramSize, but the wrap is
// an even repeat just for power-of-two sizes. Call it after in_lorom_sram, since a zero ramSize
// would turn the mask into all ones.
uint32_t lorom_sram_index(const Cart* c, uint8_t bank, uint16_t addr) {
  return (((uint32_t)(bank & 0x0F) << 15) | addr) & (c->ramSize - 1);
}

// Here a bank contributes the 8 KiB seen at $6000-$7FFF. Bank $21, address $6005 gives 0x42005,
// which 32 KiB of RAM wraps to 0x2005.
uint32_t hirom_sram_index(const Cart* c, uint8_t bank, uint16_t addr) {
  return (((uint32_t)(bank & 0x3F) << 13) | (addr & 0x1FFF)) & (c->ramSize - 1);
}

// The DSP-1 register window: banks $00-$1F/$80-$9F at $6000-$7FFF.
bool in_dsp_window(uint8_t bank, uint16_t addr) {
  return (bank & 0x7F) < 0x20 && addr >= 0x6000 && addr < 0x8000;
}

// The DSP boards' extra SRAM window: banks $20-$3F/$A0-$BF at $6000-$7FFF.
bool in_dsp_sram_window(const Cart* c, uint8_t bank, uint16_t addr) {
  return c->ramSize && (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40 && addr >= 0x6000 && addr < 0x8000;
}

// Runs before the ROM and RAM buffers are freed, because chips are created with pointers into
// them. Clearing the pointers matters in cart_load: the new board may have a different chip or
// none, and the other calls decide by these pointers.
void destroy_coprocessors(Cart* c) {
  superfx_destroy(c->superfx);
  cx4_destroy(c->cx4);
  dsp1_destroy(c->dsp1);
  sa1_destroy(c->sa1);
  sdd1_destroy(c->sdd1);
  c->superfx = nullptr;
  c->cx4 = nullptr;
  c->dsp1 = nullptr;
  c->sa1 = nullptr;
  c->sdd1 = nullptr;
}

// Without a clock source the time reads as 0, so the chips are anchored and synced to 0.
uint64_t source_clock(const Cart* c) { return c->masterClockSource ? *c->masterClockSource : 0; }

// Turns the null that cart_getRomPtr returns for an address without ROM into a read of 0.
uint8_t rom_byte(Cart* c, uint8_t bank, uint16_t addr) {
  uint8_t* p = cart_getRomPtr(c, bank, addr);
  return p ? *p : 0;
}

// The SuperFX board's CPU view: the register window, the RAM windows and the
// ROM as the chip presents it.
uint8_t superfx_cart_read(SuperFx* fx, uint8_t bank, uint16_t addr) {
  // A clear bit 6 in the bank selects $00-$3F and $80-$BF, the banks whose low halves hold the
  // board's windows. The same test recurs throughout this code.
  if (!(bank & 0x40) && addr >= 0x3000 && addr <= 0x32FF) return superfx_cpu_read_io(fx, addr);
  // While the chip holds the RAM the CPU sees open bus; the address byte it
  // fetched last stands for it.
  if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
    return superfx_cpu_read_ram(fx, ((uint32_t)(bank & 1) << 16) | addr, (uint8_t)(addr >> 8));
  if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000)
    return superfx_cpu_read_ram(fx, addr & 0x1FFF, (uint8_t)(addr >> 8));
  // What is left of these low halves is unmapped. Returning here also means the offset below sees
  // addresses from $8000 up for banks under $40.
  if (!(bank & 0x40) && addr < 0x8000) return 0;
  // Two layouts share one image: $01:8000 gives 0x8000 in 32 KiB steps, while $41:0000 gives
  // 0x410000 - 0x400000 = 0x10000 in 64 KiB steps. Dropping bank bit 7 makes $C1 equal to $41.
  const uint32_t off = (bank & 0x7F) < 0x40 ? (((uint32_t)(bank & 0x7F) << 15) | (addr & 0x7FFF))
                                            : (((uint32_t)(bank & 0x7F) << 16) + addr - 0x400000);
  return superfx_cpu_read_rom(fx, off);
}

// Tests the same windows in the same order as superfx_cart_read. A write that matches none of
// them, ROM included, is dropped.
void superfx_cart_write(SuperFx* fx, uint8_t bank, uint16_t addr, uint8_t value) {
  if (!(bank & 0x40) && addr >= 0x3000 && addr <= 0x32FF) superfx_cpu_write_io(fx, addr, value);
  else if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
    superfx_cpu_write_ram(fx, ((uint32_t)(bank & 1) << 16) | addr, value);
  else if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000)
    superfx_cpu_write_ram(fx, addr & 0x1FFF, value);
}

// The output needs n + 1 bytes for the terminator; the 21-byte title fills the 22-byte name field
// exactly. Bytes outside printable ASCII become dots, so the text can be printed and compared as a
// plain C string even when the header is garbage.
void sanitise(char* out, const uint8_t* in, int n) {
  for (int i = 0; i < n; i++) out[i] = (in[i] >= 0x20 && in[i] <= 0x7E) ? (char)in[i] : '.';
  out[n] = 0;
}

}  // namespace

extern "C" {

// The zeroed record has type 0, which maps nothing, so reads return 0 until cart_load runs. The
// clock is referenced through a pointer into snes, so snes must outlive the cart unless another
// source is set.
Cart* cart_init(Snes* snes) {
  Cart* cart = (Cart*)calloc(1, sizeof(Cart));
  if (!cart) return nullptr;
  cart->snes = snes;
  cart->masterClockSource = snes ? &snes->masterClock : nullptr;
  return cart;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  destroy_coprocessors(cart);
  free(cart->rom);
  free(cart->ram);
  free(cart);
}

// Resets the chips but leaves the ROM, the battery RAM and the mapper type as they were.
void cart_reset(Cart* cart) {
  if (!cart) return;
  // Every chip restarts from the machine's clock, which a reset keeps, rather
  // than replaying everything since power-on.
  if (cart->superfx) {
    superfx_reset(cart->superfx);
    superfx_anchor_clock(cart->superfx, source_clock(cart));
  }
  if (cart->cx4) {
    // The reset puts the chip's last_master back to 0, so the re-anchor has to come after it.
    cx4_reset(cart->cx4);
    cx4_reanchor(cart->cx4, source_clock(cart));
  }
  if (cart->dsp1) {
    dsp1_reset(cart->dsp1);
    dsp1_reanchor(cart->dsp1, source_clock(cart));
  }
  if (cart->sa1) {
    sa1_reset(cart->sa1);
    // The machine keeps its clock across a reset: the SA-1 starts from it
    // rather than replaying everything since power-on.
    sa1_reanchor(cart->sa1, source_clock(cart));
  }
  // The S-DD1 gets no clock anchor, here or in cart_load.
  if (cart->sdd1) sdd1_reset(cart->sdd1);
}

// Replaces whatever was loaded before. The ROM is copied, so the caller keeps its own buffer, and
// romSize should already be a power of two as snes_loadRom arranges. A null or empty ROM leaves
// rom null and romSize 0; a sramSize of 0 or less leaves the cart without RAM.
void cart_load(Cart* cart, int type, const uint8_t* rom, int romSize, int sramSize) {
  if (!cart) return;
  // Has to precede the two frees below, so that no chip is left holding pointers to released
  // buffers.
  destroy_coprocessors(cart);
  cart->type = (CartType)type;
  free(cart->rom);
  free(cart->ram);
  cart->rom = nullptr;
  cart->ram = nullptr;
  cart->romSize = cart->loadedSize = 0;
  cart->ramSize = 0;
  if (rom && romSize > 0) {
    cart->rom = (uint8_t*)calloc((size_t)romSize + kCartGuard, 1);
    if (!cart->rom) Die("malloc failed");
    memcpy(cart->rom, rom, (size_t)romSize);
    // Both sizes start equal; snes_loadRom later overwrites loadedSize with the length before
    // mirroring.
    cart->romSize = cart->loadedSize = (uint32_t)romSize;
  }
  if (sramSize > 0) {
    cart->ram = (uint8_t*)calloc((size_t)sramSize + kCartGuard, 1);
    if (!cart->ram) Die("malloc failed");
    cart->ramSize = (uint32_t)sramSize;
  }
  // The chips come last because most of them take the ROM and RAM pointers allocated above. The
  // DSP-1 takes neither; it is reached just through its register window.
  if (type == kCartSuperFx) {
    cart->superfx = superfx_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
    if (!cart->superfx) Die("malloc failed");
    superfx_anchor_clock(cart->superfx, source_clock(cart));
  } else if (type == kCartCx4) {
    cart->cx4 = cx4_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
    if (!cart->cx4) Die("malloc failed");
    // Fills the chip's data ROM, which would otherwise read as zeros. The null hint skips the
    // lookup beside a given path.
    cx4_load_firmware(cart->cx4, nullptr);
    cx4_reanchor(cart->cx4, source_clock(cart));
  } else if (type == kCartDsp1LoRom || type == kCartDsp1HiRom) {
    cart->dsp1 = dsp1_create();
    if (!cart->dsp1) Die("malloc failed");
    dsp1_load_firmware(cart->dsp1, nullptr);
    dsp1_reanchor(cart->dsp1, source_clock(cart));
  } else if (type == kCartSa1) {
    cart->sa1 = sa1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
    if (!cart->sa1) Die("malloc failed");
    sa1_reanchor(cart->sa1, source_clock(cart));
  } else if (type == kCartSdd1) {
    cart->sdd1 = sdd1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
    if (!cart->sdd1) Die("malloc failed");
  }
}

// The order of these transfers is the stream format, so it must stay the same for saving and
// loading. No RAM size is written, so a state has to be loaded into a cart whose RAM has the same
// size.
void cart_saveload(Cart* cart, SaveLoadInfo* sli) {
  if (!cart) return;
  if (cart->ramSize) sli_transfer(sli, cart->ram, cart->ramSize);
  // Streams of version 8 and below are handled without a SuperFX block; loading one leaves that
  // chip's state as it is.
  if (cart->superfx && snes_saveload_get_version() > 8) superfx_saveload(cart->superfx, sli);
  if (cart->cx4) cx4_saveload(cart->cx4, sli);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, sli);
  if (cart->sdd1) sdd1_saveload(cart->sdd1, sli);
  if (cart->sa1) {
    SLI_FIELD(sli, cart->lastCpuBusAddress);
    // Trims the loaded value to the 24 bits that cart_note_cpu_bus can produce.
    if (sli_is_loading(sli)) cart->lastCpuBusAddress &= 0xFFFFFF;
    sa1_saveload(cart->sa1, sli);
  }
}

// Runs the board's chip up to the given master time. cart_read and cart_write call it before
// touching a chip, so the chip's state is current at the moment of access.
void cart_sync_coprocessors(Cart* cart, uint64_t master) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, master);
  if (cart->cx4) cx4_sync(cart->cx4, master);
  if (cart->dsp1) dsp1_sync(cart->dsp1, master);
  if (cart->sdd1) sdd1_sync(cart->sdd1, master);
  if (cart->sa1) {
    // The SA-1 must know the CPU's latest bus address before it runs the elapsed time, so this
    // comes ahead of the sync.
    sa1_set_cpu_bus_address(cart->sa1, cart->lastCpuBusAddress);
    sa1_sync(cart->sa1, master);
  }
}

// Stores the pointer, not the value: the source must stay valid while the cart uses it, and null
// makes the clock read 0.
void cart_set_master_clock_source(Cart* cart, const uint64_t* source) {
  if (cart) cart->masterClockSource = source;
}

// Packs bank $7E, address $0010 as 0x7E0010. The value is used, and saved, on SA-1 boards.
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t addr) {
  if (cart) cart->lastCpuBusAddress = (uint32_t)bank << 16 | addr;
}

// Returns null wherever the CPU would not see ROM: work RAM banks, chip and RAM windows, unmapped
// halves. It does not sync the chip, so on boards with movable mapping the answer reflects the
// chip's current state. Pointers into cart->rom stop being valid at the next cart_load or
// cart_free.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t addr) {
  if (!cart || !cart->rom || cart->romSize == 0 || bank == 0x7E || bank == 0x7F) return nullptr;
  uint32_t mask = cart->romSize - 1;  // power of two
  // LoROM shows 32 KiB per bank in the upper half. $81:8123 gives (1 << 15) | 0x0123 = 0x8123; an
  // offset past the end wraps to a mirror through the mask.
  uint32_t lorom = (((uint32_t)(bank & 0x7F) << 15) | (addr & 0x7FFF)) & mask;
  bool low_half = (bank & 0x7F) < 0x40 && addr < 0x8000;
  switch (cart->type) {
    case kCartLoRom:
      if (in_lorom_sram(cart, bank, addr) || low_half) return nullptr;
      return cart->rom + lorom;
    case kCartCx4:
      if (low_half) return nullptr;
      return cart->rom + lorom;
    case kCartDsp1LoRom:
      if (in_dsp_window(bank, addr) || in_dsp_sram_window(cart, bank, addr) || low_half) return nullptr;
      return cart->rom + lorom;
    case kCartDsp1HiRom:
      if (in_dsp_window(bank, addr) || in_dsp_sram_window(cart, bank, addr)) return nullptr;
      if (!(bank & 0x40) && addr < 0x8000) return nullptr;
      // HiROM shows 64 KiB per bank, so $C1:2345 becomes 0x12345. Keeping six bank bits makes $41,
      // $81 and $C1 name the same bank.
      return cart->rom + ((((uint32_t)(bank & 0x3F) << 16) | addr) & mask);
    case kCartHiRom:
      // The low halves of $00-$3F and $80-$BF carry no ROM on this board; that space holds the
      // console's own registers and the RAM window.
      if (!(bank & 0x40) && addr < 0x8000) return nullptr;
      return cart->rom + ((((uint32_t)(bank & 0x3F) << 16) | addr) & mask);
    case kCartSa1:
      return cart->sa1 ? sa1_cpu_memory_ptr(cart->sa1, bank, addr) : nullptr;
    case kCartSdd1: {
      // The S-DD1 registers take these addresses; a pointer cannot stand in for a register read,
      // so there is none.
      if (!(bank & 0x40) && addr >= 0x4800 && addr <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        // The memory controller maps these banks in 1 MiB blocks.
        const uint32_t off = cart->sdd1 ? sdd1_mmc_offset(cart->sdd1, (uint32_t)bank << 16 | addr) : 0xFFFFFFFFu;
        // All ones marks an unmapped address, because 0 is a valid ROM offset.
        return off == 0xFFFFFFFFu ? nullptr : cart->rom + off;
      }
      // Asked before the fixed rules below, so a window hit wins over both the low-half exclusion
      // and the plain LoROM offset.
      const uint32_t window = cart->sdd1 ? sdd1_lorom_window_offset(cart->sdd1, bank, addr) : 0xFFFFFFFFu;
      if (window != 0xFFFFFFFFu) return cart->rom + window;
      if (low_half) return nullptr;
      return cart->rom + lorom;
    }
    case kCartSuperFx: {
      // As the board presents the ROM to the CPU (superfx_cart_read): LoROM
      // halves in banks $00-$3F, the whole banks from $40; nothing while the
      // chip holds the ROM, and nothing over its RAM and register windows.
      if (!cart->superfx || superfx_holds_rom(cart->superfx)) return nullptr;
      const uint8_t b = bank & 0x7F;
      if (b == 0x70 || b == 0x71) return nullptr;
      if (b < 0x40) return addr < 0x8000 ? nullptr : cart->rom + lorom;
      // Matches the 64 KiB layout in superfx_cart_read: bank $40 is the start of the image, so
      // $41:0000 lands at 0x10000 before the mask.
      return cart->rom + ((((uint32_t)b << 16) + addr - 0x400000u) & mask);
    }
    default:
      return nullptr;  // unknown types
  }
}

bool cart_rom_map_fixed(const Cart* cart) {
  if (!cart) return false;
  switch (cart->type) {
    case kCartLoRom:
    case kCartHiRom:
    case kCartCx4:
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      return true;
    default:
      return false;  // SA-1 and S-DD1 bank registers, SuperFX ROM sharing, unknown types
  }
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t addr) {
  if (!cart) return 0;
  // Brings the chip up to date first, so the read sees what it has computed by now. The range
  // relies on the order of the enum: it covers the CX4 through the S-DD1, while kCartSuperFx lies
  // below it and is not synced here.
  if (cart->type >= kCartCx4 && cart->type <= kCartSdd1) cart_sync_coprocessors(cart, source_clock(cart));
  switch (cart->type) {
    case kCartSa1:
      return cart->sa1 ? sa1_cpu_read(cart->sa1, bank, addr, 0xFF) : 0;
    case kCartLoRom:
    case kCartCx4:
    case kCartSdd1:
      // The three LoROM-style boards share the RAM and ROM steps at the end of this case, so the
      // chip-specific windows have to be settled first.
      if (cart->type == kCartCx4) {
        if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000) return cart->cx4 ? cx4_read(cart->cx4, addr) : 0;
        // While the chip holds the bus the CPU's vectors come from its registers.
        if ((bank == 0x00 || bank == 0x80) && addr >= 0xFFC0 && cx4_owns_bus(cart->cx4))
          return cx4_read_vector_override(cart->cx4, addr);
      }
      if (cart->type == kCartSdd1 && cart->sdd1) {
        if (!(bank & 0x40) && addr >= 0x4800 && addr <= 0x4807) return sdd1_read(cart->sdd1, addr);
        if (bank >= 0xC0) {
          uint8_t served;
          // served is meaningful just when sdd1_cpu_read returns true. Otherwise the byte comes
          // through the memory controller's mapping.
          if (addr >= 0x8000 && sdd1_cpu_read(cart->sdd1, (uint32_t)bank << 16 | addr, &served)) return served;
          return sdd1_mmc_read(cart->sdd1, (uint32_t)bank << 16 | addr);
        }
      }
      // Reached when the board has no chip object; the register addresses then read 0.
      if (cart->type == kCartSdd1 && !(bank & 0x40) && addr >= 0x4800 && addr <= 0x4807) return 0;
      // Tested before ROM because on a CX4 board cart_getRomPtr maps these low halves to ROM,
      // which would hide the RAM.
      if (in_lorom_sram(cart, bank, addr)) return cart->ram[lorom_sram_index(cart, bank, addr)];
      return rom_byte(cart, bank, addr);
    case kCartHiRom:
      if (in_hirom_sram(cart, bank, addr)) return cart->ram[hirom_sram_index(cart, bank, addr)];
      return rom_byte(cart, bank, addr);
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      // Address bit 12 picks one of two ports: $6000-$6FFF is port 0 and $7000-$7FFF is port 1.
      if (in_dsp_window(bank, addr)) return cart->dsp1 ? dsp1_read(cart->dsp1, (uint8_t)((addr >> 12) & 1)) : 0;
      // The bank plays no part, so the window's banks repeat the same bytes. With 2 KiB of RAM,
      // $6800 gives 0x0800, which the mask wraps to 0.
      if (in_dsp_sram_window(cart, bank, addr)) return cart->ram[addr & 0x1FFF & (cart->ramSize - 1)];
      if (cart->type == kCartDsp1HiRom) {
        if (in_hirom_sram(cart, bank, addr)) return cart->ram[hirom_sram_index(cart, bank, addr)];
      } else if (in_lorom_sram(cart, bank, addr)) {
        return cart->ram[lorom_sram_index(cart, bank, addr)];
      }
      return rom_byte(cart, bank, addr);
    case kCartSuperFx: {
      if (cart->superfx) return superfx_cart_read(cart->superfx, bank, addr);
      // Without the graphics chip: its RAM windows and I/O read 0, ROM is
      // visible as the chip would present it to the CPU.
      if (cart->ramSize && (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1))
        return cart->ram[((((uint32_t)(bank & 1)) << 16) | addr) & (cart->ramSize - 1)];
      if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000 && cart->ramSize)
        return cart->ram[(addr & 0x1FFF) & (cart->ramSize - 1)];
      if (!(bank & 0x40) && addr < 0x8000) return 0;
      if (!cart->rom || !cart->romSize) return 0;
      // The same two layouts as in superfx_cart_read, with the wrap into the image applied here.
      uint32_t off = (bank & 0x7F) < 0x40 ? (((uint32_t)(bank & 0x7F) << 15) | (addr & 0x7FFF))
                                          : (((uint32_t)(bank & 0x7F) << 16) + addr - 0x400000);
      return cart->rom[off & (cart->romSize - 1)];
    }
    default:
      return 0;  // unknown types map nothing
  }
}

// Follows the address tests of cart_read; writes that land on ROM or on nothing are dropped. The
// sync comes first so that the chip spends the time already passed with its old register values,
// and the new value takes effect from now on.
void cart_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value) {
  if (!cart) return;
  if (cart->type >= kCartCx4 && cart->type <= kCartSdd1) cart_sync_coprocessors(cart, source_clock(cart));
  switch (cart->type) {
    case kCartSa1:
      if (cart->sa1) sa1_cpu_write(cart->sa1, bank, addr, value);
      return;
    case kCartLoRom:
    case kCartCx4:
    case kCartSdd1:
      // The window belongs to the chip even when no chip object exists, so the write ends here
      // either way. The S-DD1 registers below follow the same rule.
      if (cart->type == kCartCx4 && !(bank & 0x40) && addr >= 0x6000 && addr < 0x8000) {
        if (cart->cx4) cx4_write(cart->cx4, addr, value);
        return;
      }
      if (cart->type == kCartSdd1 && !(bank & 0x40) && addr >= 0x4800 && addr <= 0x4807) {
        if (cart->sdd1) sdd1_write(cart->sdd1, addr, value);
        return;
      }
      if (in_lorom_sram(cart, bank, addr)) cart->ram[lorom_sram_index(cart, bank, addr)] = value;
      return;
    case kCartHiRom:
      if (in_hirom_sram(cart, bank, addr)) cart->ram[hirom_sram_index(cart, bank, addr)] = value;
      return;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      if (in_dsp_window(bank, addr)) {
        if (cart->dsp1) dsp1_write(cart->dsp1, (uint8_t)((addr >> 12) & 1), value);
        return;
      }
      if (in_dsp_sram_window(cart, bank, addr)) {
        cart->ram[addr & 0x1FFF & (cart->ramSize - 1)] = value;
        return;
      }
      if (cart->type == kCartDsp1HiRom) {
        if (in_hirom_sram(cart, bank, addr)) cart->ram[hirom_sram_index(cart, bank, addr)] = value;
      } else if (in_lorom_sram(cart, bank, addr)) {
        cart->ram[lorom_sram_index(cart, bank, addr)] = value;
      }
      return;
    case kCartSuperFx:
      if (cart->superfx) {
        superfx_cart_write(cart->superfx, bank, addr, value);
        return;
      }
      if (cart->ramSize && (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1))
        cart->ram[((((uint32_t)(bank & 1)) << 16) | addr) & (cart->ramSize - 1)] = value;
      else if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000 && cart->ramSize)
        cart->ram[(addr & 0x1FFF) & (cart->ramSize - 1)] = value;
      return;
    default:
      return;
  }
}

// Decodes one candidate header and rates how plausible it looks; snes_loadRom compares the scores.
// The record is cleared first, so fields that a header version lacks stay 0.
void readHeader(const uint8_t* data, int length, int location, CartHeader* h) {
  memset(h, 0, sizeof *h);
  // Callers only pass positions whose 64 header bytes (and the 16 before) lie in
  // the image; refuse anything else rather than read past it.
  if (!data || location < 16 || (int64_t)location + 64 > length) {
    h->score = -50;
    return;
  }
  const uint8_t* p = data + location;
  sanitise(h->name, p, 21);
  h->speed = p[21] >> 4;
  h->type = p[21] & 0x0F;
  h->coprocessor = p[22] >> 4;
  h->chips = p[22] & 0x0F;
  // The size byte is an exponent: 9 gives 1024 << 9 = 512 KiB. Masking with 31 keeps the shift
  // count within what C allows for 32 bits.
  h->romSize = 1024u << (p[23] & 31);
  // Sizes from 4 GiB up do not fit 32 bits: saturate rather than wrap to 0, so
  // an oversized claim ends at the cap at load like any other large one.
  const uint64_t ram_claim = (uint64_t)1024 << (p[24] & 31);
  h->ramSize = ram_claim > UINT32_MAX ? UINT32_MAX : (uint32_t)ram_claim;
  h->region = p[25];
  h->maker = p[26];
  h->version = p[27];
  h->checksumComplement = (uint16_t)(p[28] | p[29] << 8);
  h->checksum = (uint16_t)(p[30] | p[31] << 8);
  // This maker value marks the extended header, whose fields sit in the 16 bytes before the title.
  // That is why positions below 16 are refused above.
  if (h->maker == 0x33) {
    h->headerVersion = 3;
    sanitise(h->makerCode, p - 16, 2);
    sanitise(h->gameCode, p - 14, 4);
    h->flashSize = 1024u << (p[-4] & 31);
    h->exRamSize = 1024u << (p[-3] & 31);
    h->specialVersion = p[-2];
    h->cartSubtype = p[-1];
  } else if (p[20] == 0) {
    // A zero in the last title byte marks the middle format, which adds just the sub-type byte in
    // front of the title.
    h->headerVersion = 2;
    h->cartSubtype = p[-1];
  } else {
    h->headerVersion = 1;
  }
  h->pal = (h->region >= 2 && h->region <= 12) || h->region == 0x11;
  // The position decides the mapper: 0x7FC0 and 0x81C0 mean LoROM, 0xFFC0 and 0x101C0 mean HiROM.
  h->cartType = location < 0x9000 ? kCartLoRom : kCartHiRom;

  // The sum runs from -58 to 47: five field checks worth 5 each, then 8 for the checksum pair, 8
  // for the reset vector and 6 for a likely first opcode.
  int16_t score = 0;
  score += (p[21] >= 0x20 && p[21] <= 0x3F) ? 5 : -4;
  score += (h->type <= 3 || h->type == 5) ? 5 : -2;
  score += (h->coprocessor <= 5 || h->coprocessor >= 14) ? 5 : -2;
  score += (h->chips <= 6 || h->chips == 9 || h->chips == 10) ? 5 : -2;
  score += h->region <= 0x14 ? 5 : -2;
  // The two fields of a good header are bit complements, as 0x1234 and 0xEDCB are, and sum to
  // 0xFFFF. A header area filled with zeros sums to 0 and loses 6.
  score += (uint16_t)(h->checksum + h->checksumComplement) == 0xFFFF ? 8 : -6;
  uint16_t reset = (uint16_t)(p[60] | p[61] << 8);
  score += reset >= 0x8000 ? 8 : -20;
  // Finds the first instruction in the same 32 KiB block as the header. With a reset vector of
  // $8000, a header at 0x7FC0 points to offset 0, one at 0x81C0 to 0x200 and one at 0xFFC0 to
  // 0x8000.
  int64_t opcode_at = (int64_t)location - 0x7FC0 + (reset & 0x7FFF);
  // The default counts as an implausible opcode, so a vector that leads outside the image loses 14
  // and then another 6.
  uint8_t opcode = 0xFF;
  if (opcode_at >= 0 && opcode_at < length) opcode = data[opcode_at];
  else score -= 14;
  // On the 65816 these are SEI and CLC, common first instructions of a reset routine. The next
  // group holds jumps and a store of zero; the last holds BRK, STP and the value of erased memory.
  if (opcode == 0x78 || opcode == 0x18) score += 6;
  if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) score += 3;
  if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) score -= 6;
  h->score = score;
}

// Refusals return false before cart_load is reached, so the previously loaded cartridge stays in
// place. The data is copied, so the caller may release its buffer afterwards.
bool snes_loadRom(Snes* snes, const uint8_t* data, int length) {
  if (!snes || !snes->cart || !data) return false;
  if (length < 0x8000) {
    printf("Failed to load rom: rom to small (%d bytes)\n", length);
    return false;
  }
  // The extra 512 bytes leave room for a copier header on an image of the largest size. The cast
  // is harmless because the test above has ruled out negative lengths.
  if ((uint32_t)length > kCartMaxRomSize + 512) {
    printf("Failed to load rom: rom too large (%d bytes)\n", length);
    return false;
  }
  CartHeader headers[4];
  // LoROM and HiROM header positions, each followed by the same position shifted by a 512-byte
  // copier header.
  const int positions[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  const int minimum[4] = {0x8000, 0x8200, 0x10000, 0x10200};
  for (int i = 0; i < 4; i++) {
    if (length >= minimum[i]) readHeader(data, length, positions[i], &headers[i]);
    else {
      memset(&headers[i], 0, sizeof headers[i]);
      headers[i].score = -50;
    }
  }
  int best = 0;
  // Clamping to 0 means a later candidate needs a positive score to win, and a tie keeps the
  // earlier one. When all four are negative, the plain LoROM position is used.
  int best_score = headers[0].score < 0 ? 0 : headers[0].score;
  for (int i = 1; i < 4; i++) {
    if (headers[i].score > best_score) {
      best = i;
      best_score = headers[i].score;
    }
  }
  const uint8_t* image = data;
  int image_len = length;
  if (best == 1 || best == 3) {  // a 512-byte copier header precedes the image
    image += 512;
    image_len -= 512;
  }
  const CartHeader& h = headers[best];
  int type = h.cartType;
  if (h.coprocessor == 0 && (h.chips == 3 || h.chips == 5)) {
    // Two such boards are mapped: the LoROM variant by its header fields, and the HiROM variant by
    // its fields together with one exact, space-padded title. Other combinations fail the load.
    if (h.speed == 2 && h.type == 0 && h.chips == 3) type = kCartDsp1LoRom;
    else if (strcmp(h.name, "SUPER MARIO KART     ") == 0 && h.speed == 3 && h.type == 1 && h.chips == 5)
      type = kCartDsp1HiRom;
    else {
      printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
             (unsigned)(h.speed << 4 | h.type), (unsigned)h.chips);
      return false;
    }
  } else if (h.coprocessor == 1) {
    type = kCartSuperFx;
  } else if (h.coprocessor == 3) {
    type = kCartSa1;
  } else if (h.coprocessor == 15) {
    // Other sub-types keep the mapper chosen from the header position and still load, with a
    // warning.
    if (h.cartSubtype == 0x10) type = kCartCx4;
    else
      printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window is "
             "unbacked; expect off-rails reads.\n",
             (unsigned)h.cartSubtype);
  }
  // Runs last so that it overrides the choices above. A title prefix is enough by itself, whatever
  // the chip bytes in the header say.
  if (strncmp(h.name, "STAR OCEAN", 10) == 0 || strncmp(h.name, "STREET FIGHTER ALPHA2", 21) == 0 ||
      strncmp(h.name, "STREET FIGHTER ZERO2", 20) == 0 ||
      (h.coprocessor == 4 && (h.chips == 3 || h.chips == 5) && h.maker == 0x33))
    type = kCartSdd1;
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.name, h.coprocessor, h.chips,
         h.maker, type);

  // Rounds up to the next power of two, which the masking in cart_getRomPtr needs. An image of
  // 0x280000 bytes gets a buffer of 0x400000.
  uint32_t rom_size = 0x8000;
  while (rom_size < (uint32_t)image_len) rom_size <<= 1;
  uint8_t* buf = (uint8_t*)malloc(rom_size);
  if (!buf) Die("malloc failed");
  memcpy(buf, image, (size_t)image_len);
  // Mirror the image up to the power of two the way the console's address
  // decoding repeats a smaller chip: each set bit of the length starts a copy of
  // the block just before it.
  uint32_t pos = (uint32_t)image_len;
  // For 0x280000 bytes, the bit 0x80000 copies the block at 0x200000 to 0x280000. pos is then
  // 0x300000, and the bit 0x100000 copies 0x200000-0x2FFFFF to 0x300000, ending at 0x400000.
  // Adding the lowest set bit carries upward, so the loop ends exactly at rom_size.
  for (uint32_t b = 1; pos < rom_size; b <<= 1) {
    if (pos & b) {
      memcpy(buf + pos, buf + pos - b, b);
      pos += b;
    }
  }

  // Each board has its own idea of a believable RAM size. When none is found, decided stays false
  // and the mod runtime is asked instead.
  uint32_t sram = 0;
  bool decided = false;
  switch (type) {
    case kCartLoRom:
    case kCartHiRom:
      if (h.chips != 0 && h.ramSize != 0) {
        sram = h.ramSize;
        decided = true;
      }
      break;
    case kCartSuperFx:
      // Sizes are 1024 shifted left, so this range accepts 2 KiB to 256 KiB. Failing that, the
      // ordinary RAM field is used, and then a default of 64 KiB, so this board does not end up
      // without RAM.
      if (h.headerVersion == 3 && h.exRamSize >= 1025 && h.exRamSize <= 262144) sram = h.exRamSize;
      else if (h.ramSize > 1024) sram = h.ramSize;
      else sram = 65536;
      decided = true;
      break;
    case kCartCx4:
      break;
    default:
      // A size byte of 0 decodes to 1024, so exactly 1024 is taken to mean no RAM.
      if (h.ramSize > 1024) {
        sram = h.ramSize;
        decided = true;
      }
      break;
  }
  if (!decided) {
    int synthetic = snes_mod_runtime_synthetic_sram_size_c();
    sram = synthetic > 0 ? (uint32_t)synthetic : 0;
  }
  // A header byte can claim up to 2 TiB; no board carries more than this.
  if (sram > kCartMaxSramSize) sram = kCartMaxSramSize;
  cart_load(snes->cart, type, buf, (int)rom_size, (int)sram);
  // Set after cart_load, which has just stored the mirrored size in this field.
  snes->cart->loadedSize = (uint32_t)image_len;
  free(buf);
  return true;
}

}  // extern "C"
