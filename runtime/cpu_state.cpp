// The guest bus of generated code. A separate implementation of the memory map
// from the machine's own bus: work RAM and battery RAM directly, the I/O
// registers through the register functions, coprocessor boards through the
// cartridge, and ROM through host pointers into the image. Work RAM comes first
// in every decision; nothing here allocates or locks (the APU ports take the
// APU lock in the register path).
#include "runtime/cpu_state.h"
#include "runtime/guest_bus_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "runtime/machine_extras.h"
#include "runtime/rtl_regs.h"
#include "runtime/write_log.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/snes.h"

namespace {

// Routes guest byte and word accesses by bank and address, and keeps the last byte moved in
// open_bus so that reads with nothing behind them can return it. Word accesses take a region in
// one go where both bytes lie in it and otherwise pass the second byte to the byte functions. The
// paced forms charge the master clock and then call the plain ones, while cpu_byte_route gives the
// same routing as a host pointer. RomPtr and the indirect helpers also return host pointers, so
// accesses through those skip the logs, the hooks and open_bus. The board type and the globals for
// battery RAM and ROM steer the later steps.
CpuState s_cpu_state;
// 128 KiB of work RAM and a zeroed guard so host-pointer word reads at the
// last byte stay inside the allocation.
alignas(16) uint8_t s_wram[kRtlWramSize + kRtlWramGuardBytes];
// What RomPtr hands out when no ROM is bound at all.
alignas(16) uint8_t s_no_rom[64];

CpuStageWindowStoreHook s_stage_window_hook = nullptr;
CpuBusWriteProbe s_bus_write_probe = nullptr;

inline Cart* bus_cart() { return g_snes ? g_snes->cart : nullptr; }

inline bool is_wram_bank(uint8_t bank) { return (bank & 0xFE) == 0x7E; }
inline bool is_system_bank(uint8_t bank) { return !(bank & 0x40); }  // $00-$3F, $80-$BF

// Charged once per call, so a word access to a register pair adds the same 256 as a byte access.
// Addresses $2140-$217F count in both totals.
inline void charge_register_access(uint16_t addr) {
  g_main_cpu_cycles_estimate += 256;
  if (addr >= 0x2140 && addr <= 0x217F) g_apu_pace_cycles_estimate += 256;
}

// The coprocessor windows that cart_read / cart_write serve for this board.
inline bool cart_window(const Cart* cart, uint8_t bank, uint16_t addr) {
  switch (cart->type) {
    case kCartSuperFx:
    case kCartSa1:
      // True for the whole address space works because callers have already dealt with work RAM
      // and $2000-$5FFF before they ask.
      return true;
    case kCartCx4:
      return is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      // Dropping bit 7 makes banks $80-$9F share the window of $00-$1F. The same addresses in
      // $20-$3F are battery RAM on these boards, see cpu_sram_offset.
      return ((bank & 0x7F) <= 0x1F) && addr >= 0x6000 && addr <= 0x7FFF;
    default:
      return false;
  }
}

inline bool whole_space_coprocessor(const Cart* cart) {
  return cart->type == kCartSuperFx || cart->type == kCartSa1;
}

// The cartridge-space byte (steps after work RAM and registers).
uint8_t cart_space_read8(CpuState* cpu, Cart* cart, uint8_t bank, uint16_t addr) {
  if (cart && cart_window(cart, bank, addr)) return cart_read(cart, bank, addr);
  int32_t off = cpu_sram_offset(bank, addr);
  if (off >= 0) return g_sram[off];
  // This range hands back the last bus byte and does not go on to RomPtr, which sets g_fail when
  // it finds nothing mapped.
  if (cart && cart->type == kCartLoRom && is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF)
    return cpu->open_bus;
  return *RomPtr((uint32_t)bank << 16 | addr);
}

// Both write functions call this before they store, so an observer that looks at memory still
// finds the old contents.
inline void log_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  if (s_bus_write_probe) s_bus_write_probe(bank, addr, value, width);
  if (g_wlog_active) wlog_scope_note_write(bank, addr, value, width);
  // A negative value means the setting has not been read yet. It is settled here, ahead of the
  // next test, so that the first store can be noted too.
  if (g_wlog_addr_enabled < 0) wlog_addr_lazy();
  if (g_wlog_addr_enabled > 0) wlog_addr_note_via(bank, addr, value, width, nullptr);
}

// The game's stage window: a fixed work-RAM range of the original program.
inline bool stage_window_armed() { return s_stage_window_hook && rtl_rom_is_game(); }

// Work-RAM index of a byte address, or -1 when the address is not work RAM.
inline int32_t wram_index(uint8_t bank, uint16_t addr) {
  // Bit 0 of the bank selects the upper 64 KiB: $7F:0010 gives 0x10010. The low 8 KiB seen from
  // system banks gives the plain address, so $80:0010 gives 0x0010.
  if (is_wram_bank(bank)) return (int32_t)((uint32_t)(bank & 1) << 16 | addr);
  if (is_system_bank(bank) && addr <= 0x1FFF) return addr;
  return -1;
}

// CORVANE_OFFRAILS_STDERR, read once.
bool offrails_report_on() {
  static int s_offrails = -1;
  if (s_offrails < 0) {
    const char* v = getenv("CORVANE_OFFRAILS_STDERR");
    // Unset, empty or starting with '0' counts as off.
    s_offrails = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_offrails == 1;
}

int pacelog_flag(int* cached) {
  // Only the presence of the variable counts, so a value of "0" turns the log on as well. The
  // caller owns the cache, where -1 means not asked yet.
  if (*cached < 0) *cached = getenv("CORVANE_PACELOG") ? 1 : 0;
  return *cached;
}

// Paced-access lines are capped per process so a long session cannot flood the log.
void pacelog(const char* kind, uint8_t bank, uint16_t addr, unsigned cost) {
  static unsigned s_lines = 0;
  if (s_lines >= 100000) return;
  s_lines++;
  fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", (int)snes_frame_counter, kind, bank, addr, cost);
}

// The two bytes are priced apart because a word can straddle regions: at $00:1FFF it costs 8 for
// work RAM plus 6 for $2000, 14 in all. The second address wraps inside the bank.
inline unsigned word_cost(uint8_t bank, uint16_t addr) {
  return cpu_region_speed((uint32_t)bank << 16 | addr) +
         cpu_region_speed((uint32_t)bank << 16 | (uint16_t)(addr + 1));
}

}  // namespace

extern "C" {

CpuState* g_cpu = &s_cpu_state;
uint8_t* g_ram = s_wram;
Cpu* g_snes_cpu = nullptr;
uint8_t* g_rom = nullptr;
uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;
uint8_t g_memsel = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint8_t g_fail = 0;

void cpu_state_init(CpuState* cpu, uint8_t* wram) {
  if (!cpu) return;
  memset(cpu, 0, sizeof *cpu);
  cpu->S = 0x01FF;
  // P packs the same state as the flags below: 0x20 is m, 0x10 is x and 0x04 is i. Emulation mode
  // has no bit of its own there, so flag_e alone holds it.
  cpu->P = 0x34;
  cpu->flag_m = 1;
  cpu->flag_x = 1;
  cpu->flag_e = 1;
  cpu->flag_i = 1;
  // The pointer is kept, not the contents, so the buffer must outlive the record.
  cpu->ram = wram;
}

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t addr) {
  Cart* cart = bus_cart();
  // The board is told of the access before routing, so it also hears of those that end in work RAM
  // or registers.
  if (cart) cart_note_cpu_bus(cart, bank, addr);
  uint8_t v;
  if (is_wram_bank(bank)) {
    v = cpu->ram[(uint32_t)(bank & 1) << 16 | addr];
  } else if (is_system_bank(bank) && addr <= 0x1FFF) {
    v = cpu->ram[addr];
  } else if (is_system_bank(bank) && addr <= 0x5FFF) {
    charge_register_access(addr);
    v = ReadRegOpenBus(addr, cpu->open_bus);
  } else {
    v = cart_space_read8(cpu, cart, bank, addr);
  }
  // Updated after the read, because the register and open-bus paths above need the value left by
  // the previous access.
  cpu->open_bus = v;
  return v;
}

uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t addr) {
  Cart* cart = bus_cart();
  if (cart) cart_note_cpu_bus(cart, bank, addr);
  // The second byte wraps inside the bank: $7E:FFFF pairs with $7E:0000, not with $7F:0000.
  const uint16_t next = (uint16_t)(addr + 1);
  uint8_t lo, hi;
  if (is_wram_bank(bank)) {
    const uint32_t base = (uint32_t)(bank & 1) << 16;
    lo = cpu->ram[base | addr];
    hi = cpu->ram[base | next];
  } else if (is_system_bank(bank) && addr <= 0x1FFF) {
    lo = cpu->ram[addr];
    if (addr < 0x1FFF) {
      hi = cpu->ram[next];
    } else {
      // The low byte must be on the bus before $2000 is read, since the register path passes
      // open_bus along as the value for undriven bits.
      cpu->open_bus = lo;
      hi = cpu_read8(cpu, bank, next);  // $2000: the register path
    }
  } else if (is_system_bank(bank) && addr <= 0x5FFF) {
    charge_register_access(addr);
    // Both port bytes come from one word read here; other registers are read byte by byte.
    if (addr >= 0x2140 && addr <= 0x217F) {
      uint16_t w = ReadRegWord(addr);
      lo = (uint8_t)w;
      hi = (uint8_t)(w >> 8);
    } else {
      lo = ReadRegOpenBus(addr, cpu->open_bus);
      // The low byte serves as the open-bus value for the high one, just as if two byte reads had
      // followed each other.
      hi = ReadRegOpenBus(next, lo);
    }
  } else if (cart && whole_space_coprocessor(cart)) {
    lo = cart_read(cart, bank, addr);
    hi = cart_read(cart, bank, next);
  } else if (cart && cart_window(cart, bank, addr)) {
    lo = cart_read(cart, bank, addr);
    cpu->open_bus = lo;
    // The window may end between the two bytes. With a CX4 board $7FFF is inside and $8000 is not,
    // so the high byte is routed afresh.
    hi = cart_window(cart, bank, next) ? cart_read(cart, bank, next) : cpu_read8(cpu, bank, next);
  } else {
    int32_t off = cpu_sram_offset(bank, addr);
    if (off >= 0) {
      lo = g_sram[off];
      cpu->open_bus = lo;
      // The offset is worked out again instead of adding 1, because the pair may leave battery RAM
      // ($70:7FFF is followed by $70:8000) or wrap at the size mask.
      int32_t off_hi = cpu_sram_offset(bank, next);
      hi = off_hi >= 0 ? g_sram[off_hi] : cpu_read8(cpu, bank, next);
    } else if (cart && cart->type == kCartLoRom && is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF) {
      // Byte reads are needed since $7FFF pairs with $8000, which lies outside this open range.
      // The first read returns open_bus and leaves it unchanged for the second.
      lo = cpu_read8(cpu, bank, addr);
      hi = cpu_read8(cpu, bank, next);
    } else {
      // Two consecutive image bytes; the image is followed by guard bytes.
      const uint8_t* p = RomPtr((uint32_t)bank << 16 | addr);
      lo = p[0];
      hi = p[1];
    }
  }
  cpu->open_bus = hi;
  return (uint16_t)(lo | hi << 8);
}

void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  Cart* cart = bus_cart();
  if (cart) cart_note_cpu_bus(cart, bank, addr);
  cpu->open_bus = value;
  log_write(bank, addr, value, 1);
  int32_t i = wram_index(bank, addr);
  if (i >= 0) {
    uint8_t old = cpu->ram[i];
    cpu->ram[i] = value;
    // Runs after the store, so the hook finds the new byte in place.
    if (i >= 0x1E72 && i <= 0x1E79 && stage_window_armed()) s_stage_window_hook((uint32_t)i, g_interp816_cur_pc);
    debug_on_wram_write_byte((uint32_t)i, old, value);
    return;
  }
  if (is_system_bank(bank) && addr >= 0x2000 && addr <= 0x5FFF) {
    charge_register_access(addr);
    WriteReg(addr, value);
    return;
  }
  if (cart && cart_window(cart, bank, addr)) {
    cart_write(cart, bank, addr, value);
    return;
  }
  int32_t off = cpu_sram_offset(bank, addr);
  // A negative offset must not reach the array; it marks an address outside battery RAM.
  if (off >= 0) g_sram[off] = value;
  // Anything else (ROM, unmapped) is dropped.
}

void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t addr, uint16_t value) {
  Cart* cart = bus_cart();
  if (cart) cart_note_cpu_bus(cart, bank, addr);
  const uint16_t next = (uint16_t)(addr + 1);
  const uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
  log_write(bank, addr, value, 2);
  int32_t i = wram_index(bank, addr);
  if (i >= 0) {
    // Asks whether ram[i + 1] is also the next guest byte. After $7E:FFFF the guest wraps to
    // $7E:0000 while index 0x10000 is $7F:0000, and after $00:1FFF comes register $2000. Those two
    // cases go out as separate byte writes.
    bool consecutive = is_wram_bank(bank) ? addr != 0xFFFF : addr != 0x1FFF;
    if (!consecutive) {
      cpu_write8(cpu, bank, addr, lo);
      cpu_write8(cpu, bank, next, hi);
      return;
    }
    uint16_t old = (uint16_t)(cpu->ram[i] | cpu->ram[i + 1] << 8);
    cpu->ram[i] = lo;
    cpu->ram[i + 1] = hi;
    cpu->open_bus = hi;
    // The range starts one lower than in cpu_write8 because a word at 0x1E71 also stores into
    // 0x1E72.
    if (i >= 0x1E71 && i <= 0x1E79 && stage_window_armed()) {
      // Words at 0x1E74 and 0x1E78 are reported by their high byte, as 0x1E75 and 0x1E79; the
      // others by their low byte.
      uint32_t at = (i == 0x1E74 || i == 0x1E78) ? (uint32_t)i + 1 : (uint32_t)i;
      s_stage_window_hook(at, g_interp816_cur_pc);
    }
    debug_on_wram_write_word((uint32_t)i, old, value);
    return;
  }
  cpu->open_bus = hi;
  if (is_system_bank(bank) && addr >= 0x2000 && addr <= 0x5FFF) {
    charge_register_access(addr);
    WriteRegWord(addr, value);
    // Set again so that the high byte is what remains on the bus whatever the register handler did
    // to the record.
    cpu->open_bus = hi;
    return;
  }
  if (cart && whole_space_coprocessor(cart)) {
    cart_write(cart, bank, addr, lo);
    cart_write(cart, bank, next, hi);
    return;
  }
  if (cart && cart_window(cart, bank, addr)) {
    cart_write(cart, bank, addr, lo);
    if (cart_window(cart, bank, next)) cart_write(cart, bank, next, hi);
    else cpu_write8(cpu, bank, next, hi);
    cpu->open_bus = hi;
    return;
  }
  int32_t off = cpu_sram_offset(bank, addr);
  if (off < 0) return;  // the low byte is not battery RAM: nothing is written
  g_sram[off] = lo;
  // With 2 KiB of battery RAM the mask is 0x7FF, so a word at $70:07FF puts its low byte at 0x7FF
  // and its high byte at 0.
  int32_t off_hi = cpu_sram_offset(bank, next);
  if (off_hi >= 0) g_sram[off_hi] = hi;
  else cpu_write8(cpu, bank, next, hi);
  cpu->open_bus = hi;
}

uint8_t cpu_read8_paced(CpuState* cpu, uint8_t bank, uint16_t addr) {
  static int s_log = -1;
  unsigned cost = cpu_region_speed((uint32_t)bank << 16 | addr);
  // The clock moves before the access, so anything the access sets off sees a master_clock that
  // already includes its cost. The other paced forms keep the same order.
  cpu->master_clock += cost;
  if (pacelog_flag(&s_log)) pacelog("r8", bank, addr, cost);
  return cpu_read8(cpu, bank, addr);
}

uint16_t cpu_read16_paced(CpuState* cpu, uint8_t bank, uint16_t addr) {
  static int s_log = -1;
  unsigned cost = word_cost(bank, addr);
  cpu->master_clock += cost;
  if (pacelog_flag(&s_log)) pacelog("r16", bank, addr, cost);
  return cpu_read16(cpu, bank, addr);
}

void cpu_write8_paced(CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  static int s_log = -1;
  unsigned cost = cpu_region_speed((uint32_t)bank << 16 | addr);
  cpu->master_clock += cost;
  if (pacelog_flag(&s_log)) pacelog("w8", bank, addr, cost);
  cpu_write8(cpu, bank, addr, value);
}

void cpu_write16_paced(CpuState* cpu, uint8_t bank, uint16_t addr, uint16_t value) {
  static int s_log = -1;
  unsigned cost = word_cost(bank, addr);
  cpu->master_clock += cost;
  if (pacelog_flag(&s_log)) pacelog("w16", bank, addr, cost);
  cpu_write16(cpu, bank, addr, value);
}

// Cost depends on the address alone, except in the upper half of $80-$BF and in $C0-$FF, where
// fastrom lowers 8 to 6. So $80:8000 costs 6 with it, while $00:8000 stays at 8.
unsigned cpu_region_speed_for(uint32_t addr24, bool fastrom) {
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t addr = (uint16_t)addr24;
  if (bank >= 0x40 && bank <= 0x7F) return 8;
  if (is_system_bank(bank) && addr < 0x8000) {
    if (addr < 0x2000) return 8;
    if (addr < 0x4000) return 6;
    if (addr < 0x4200) return 12;
    if (addr < 0x6000) return 6;
    return 8;
  }
  // Only addresses from $8000 up are left for these banks, the lower half having returned above.
  if (bank < 0x40) return 8;
  return fastrom ? 6 : 8;  // $80-$BF:8000+ and $C0-$FF
}

unsigned cpu_region_speed(uint32_t addr24) { return cpu_region_speed_for(addr24, g_memsel != 0); }

// A result of kCpuByteBus leaves *ptr null and means the caller has to use the bus functions. A
// kCpuByteRom pointer is for reading, because cpu_write8 drops stores to such addresses.
CpuByteRoute cpu_byte_route(const CpuState* cpu, uint8_t bank, uint16_t addr, uint8_t** ptr) {
  // The same decisions, in the same order, as cpu_read8 and cpu_write8.
  *ptr = nullptr;
  if (is_wram_bank(bank)) {
    if (!cpu || !cpu->ram) return kCpuByteBus;
    *ptr = cpu->ram + ((uint32_t)(bank & 1) << 16 | addr);
    return kCpuByteWram;
  }
  if (is_system_bank(bank) && addr <= 0x1FFF) {
    if (!cpu || !cpu->ram) return kCpuByteBus;
    *ptr = cpu->ram + addr;
    return kCpuByteWram;
  }
  if (is_system_bank(bank) && addr <= 0x5FFF) return kCpuByteBus;  // registers
  Cart* cart = bus_cart();
  if (!cart || cart_window(cart, bank, addr)) return kCpuByteBus;
  const int32_t off = cpu_sram_offset(bank, addr);
  if (off >= 0) {
    *ptr = g_sram + off;
    return kCpuByteSram;
  }
  // Reads here return open_bus, a value that changes with each access, so there is no host byte to
  // point at.
  if (cart->type == kCartLoRom && is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF) return kCpuByteBus;
  // ROM through RomPtr: plain only on a board whose map stays put, outside the
  // CX4's RAM window, and where something is mapped (RomPtr's fallback for an
  // unmapped address reports it and sets g_fail).
  if (!cart_rom_map_fixed(cart)) return kCpuByteBus;
  if (cart->type == kCartCx4 && is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF) return kCpuByteBus;
  // Asked directly and not through RomPtr, so that a mere query cannot set g_fail.
  uint8_t* p = cart_getRomPtr(cart, bank, addr);
  if (!p) return kCpuByteBus;
  *ptr = p;
  return kCpuByteRom;
}

bool cpu_state_watched(void) {
  // The address log's register dump and the off-rails report print CpuState
  // from inside a bus access; an unread address-log setting may turn out on.
  return s_bus_write_probe || g_wlog_addr_enabled != 0 || offrails_report_on();
}

bool cpu_write_unobserved(void) {
  if (s_bus_write_probe || g_wlog_active || g_wlog_addr_enabled != 0) return false;
  // An armed stage window rules out unobserved stores for all addresses, not just for those in its
  // range.
  return !stage_window_armed();
}

int32_t cpu_sram_offset(uint8_t bank, uint16_t addr) {
  Cart* cart = bus_cart();
  if (!g_sram || g_sram_size == 0 || !cart) return -1;
  // Masking wraps offsets correctly only when the size is a power of two: 0x2000 gives 0x1FFF.
  const uint32_t mask = g_sram_size - 1;
  switch (cart->type) {
    case kCartLoRom:
      // Each bank supplies 32 KiB, so $71:0010 is offset 0x8010, which an 8 KiB mask folds to
      // 0x0010. The ranges stop at $7D and $FD, which keeps work RAM out.
      if (((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)) && addr < 0x8000)
        return (int32_t)((((uint32_t)(bank & 0x0F) << 15) | addr) & mask);
      return -1;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      // The bank does not enter the offset, so these banks all show the same 8 KiB at most.
      if ((bank & 0x7F) >= 0x20 && (bank & 0x7F) <= 0x3F && addr >= 0x6000 && addr <= 0x7FFF)
        return (int32_t)(addr & mask & 0x1FFF);
      return -1;
    case kCartHiRom:
      // Each bank supplies 8 KiB: $01:6004 becomes 0x2000 + 0x0004 = 0x2004 before the mask.
      if (is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF)
        return (int32_t)((((uint32_t)(bank & 0x3F) << 13) | (addr & 0x1FFF)) & mask);
      return -1;
    default:
      return -1;
  }
}

uint8_t* RomPtr(uint32_t addr24) {
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t addr = (uint16_t)addr24;
  Cart* cart = bus_cart();
  if (cart && cart->type == kCartCx4 && cart->cx4 && is_system_bank(bank) && addr >= 0x6000 && addr <= 0x7FFF) {
    uint8_t* p = cx4_ram_ptr(cart->cx4, addr24 & 0xFFFFFF);
    if (p) return p;
  }
  uint8_t* p = cart ? cart_getRomPtr(cart, bank, addr) : nullptr;
  // Work-RAM banks go through the failure report even when the cartridge returns a pointer, and
  // that pointer is still returned further down.
  if (p && !is_wram_bank(bank)) return p;
  // g_fail doubles as the once-only latch: while it is set, later misses are neither recorded nor
  // printed.
  if (!g_fail) {
    if (offrails_report_on()) {
      const char* func = g_last_recomp_func ? g_last_recomp_func : "<none>";
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              addr24 & 0xFFFFFF, g_cpu->PB, g_cpu->DB, g_cpu->S, func, g_interp_wlog_pc24 & 0xFFFFFF);
    }
    g_fail = 1;
  }
  if (p) return p;
  return g_rom ? g_rom : s_no_rom;
}

uint8_t* SnesRomPtr(uint32_t addr24) { return RomPtr(addr24); }

static uint8_t* indirect_target(uint32_t a) {
  a &= 0xFFFFFF;
  const uint8_t bank = (uint8_t)(a >> 16);
  if (is_wram_bank(bank)) return &g_cpu->ram[a & 0x1FFFF];
  // One of these bits is set exactly when the address within the bank is $2000 or higher, past the
  // low work-RAM page.
  if (a & 0xE000) return RomPtr(a);
  return &g_cpu->ram[a & 0x11FFF];
}

uint8_t* IndirPtrDB(uint8_t dp, uint16_t index) {
  const uint8_t* ram = g_cpu->ram;
  uint16_t ptr = (uint16_t)(ram[dp] | ram[dp + 1] << 8);
  uint8_t db = g_snes_cpu ? g_snes_cpu->db : g_cpu->DB;
  // The index is added to the full 24-bit address, so it can carry into the next bank: $7E:FFFF
  // plus 1 is $7F:0000. The pointer itself is read from ram[dp] without adding D.
  return indirect_target(((uint32_t)db << 16 | ptr) + index);
}

uint8_t* IndirPtr_Slow(LongPtr p, uint16_t index) {
  return indirect_target(((uint32_t)p.bank << 16 | p.addr) + index);
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn) { s_stage_window_hook = fn; }
void cpu_set_bus_write_probe(CpuBusWriteProbe fn) { s_bus_write_probe = fn; }

// Changes the machine's record only and leaves the flags in g_cpu alone. Before g_snes_cpu is set
// it does nothing.
void SnesEnterNativeMode(void) {
  Cpu* c = g_snes_cpu;
  if (!c) return;
  c->e = 0;
  c->sp = 0x01FF;
  c->dp = 0;
  c->i = 1;
  c->d = 0;
  c->xf = 0;
  c->mf = 0;
}

void* MemCpy(void* dst, const void* src, int32_t length) {
  // memmove allows overlapping ranges, and the length test keeps a negative count from turning
  // into a huge size_t.
  if (length > 0 && dst && src) memmove(dst, src, (size_t)length);
  return dst;
}

int Unreachable(void) {
  printf("Unreachable!\n");
  // Stores straight into the last work-RAM byte, $7F:FFFF, without passing the bus or its logs.
  if (g_cpu && g_cpu->ram) g_cpu->ram[0x1FFFF] = 1;
  return 0;
}

void cpu_dbg_funcname(const char*) {}

}  // extern "C"
