// The bridge bus's page table against the rules it stands in for, on every
// board type: where it reads and writes plain memory straight through a host
// pointer, the guest bus would have reached the same byte; and a read through
// the bridge counts the epochs, the access cost, the bus note and the open-bus
// byte as the bridge bus's read rules say, whichever path it took. The boards
// follow each other on one machine, so each one is a new bus key that the
// table must notice.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/guest_bus_internal.h"
#include "runtime/interp_bridge_internal.h"
#include "snes/sa1.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

struct Board {
  const char* name;
  int type;
  uint32_t sram;
};

const Board kBoards[] = {
    {"LoROM", kCartLoRom, 0x8000},       {"LoROM 2 KiB SRAM", kCartLoRom, 0x800}, {"HiROM", kCartHiRom, 0x2000},
    {"SA-1", kCartSa1, 0x2000},          {"S-DD1", kCartSdd1, 0x2000},            {"SuperFX", kCartSuperFx, 0x10000},
    {"CX4", kCartCx4, 0},                {"DSP-1 LoROM", kCartDsp1LoRom, 0x800},  {"DSP-1 HiROM", kCartDsp1HiRom, 0x800},
    {"no battery RAM", kCartLoRom, 0},
};

bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }

// The bridge bus's read classes, from their rules.
bool model_tracked(uint32_t a, const Cart* cart) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t off = (uint16_t)a;
  if (!low_bank(bank)) return cart && cart->type == kCartSdd1;
  return off <= 0x1FFF || (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 ||
         off == 0x4017 || off == 0x4212;
}

bool model_volatile(uint32_t a, Cart* cart) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t off = (uint16_t)a;
  if (bank == 0x7E || bank == 0x7F) return false;
  if (low_bank(bank) && off <= 0x1FFF) return false;
  if (low_bank(bank) && off <= 0x7FFF) return true;
  if (!cart) return true;
  if (cart->type == kCartSdd1 && bank >= 0xC0) return true;
  return cart_getRomPtr(cart, bank, off) == nullptr;
}

// The first and last byte of every page of every bank (and the middle one
// when asked), the registers left out (a read there has effects of its own).
std::vector<uint32_t> sample_addresses(bool middle) {
  std::vector<uint32_t> out;
  for (uint32_t page = 0; page < 0x10000; page++) {
    const uint8_t bank = (uint8_t)(page >> 8);
    const uint16_t off = (uint16_t)(page << 8);
    if (low_bank(bank) && off >= 0x2000 && off <= 0x5FFF) continue;
    out.push_back(page << 8);
    if (middle) out.push_back(page << 8 | 0x80);
    out.push_back(page << 8 | 0xFF);
  }
  return out;
}

void bind_board(rtltest::Session& s, const Board& b) {
  Cart* cart = s.snes->cart;
  cart_load(cart, b.type, s.image.data(), (int)s.image.size(), (int)b.sram);
  g_rom = cart->rom;
  g_sram = cart->ram;
  g_sram_size = cart->ramSize;
  if (g_sram) for (uint32_t i = 0; i < g_sram_size; i++) g_sram[i] = (uint8_t)(i * 13 + 5);
}


TEST(BridgePages, PlainRoutesReachTheBytesTheGuestBusReaches) {
  rtltest::Session s;
  for (uint32_t i = 0; i < kRtlWramSize; i++) g_ram[i] = (uint8_t)(i * 11 + 1);
  const std::vector<uint32_t> addrs = sample_addresses(true);
  for (const Board& b : kBoards) {
    bind_board(s, b);
    int plain = 0;
    for (uint32_t a : addrs) {
      const uint8_t bank = (uint8_t)(a >> 16);
      const uint16_t off = (uint16_t)a;
      uint8_t* p = nullptr;
      const CpuByteRoute route = cpu_byte_route(g_cpu, bank, off, &p);
      if (route == kCpuByteBus) {
        EXPECT_EQ(p, nullptr);
        continue;
      }
      plain++;
      ASSERT_NE(p, nullptr) << b.name;
      ASSERT_EQ(cpu_read8(g_cpu, bank, off), *p) << b.name << " $" << std::hex << a;
      const uint8_t before = *p;
      cpu_write8(g_cpu, bank, off, (uint8_t)(before ^ 0x5A));
      if (route == kCpuByteRom) {
        ASSERT_EQ(*p, before) << b.name << " ROM store at $" << std::hex << a;
      } else {
        ASSERT_EQ(*p, (uint8_t)(before ^ 0x5A)) << b.name << " store at $" << std::hex << a;
        *p = before;
      }
    }
    EXPECT_GT(plain, 0) << b.name;  // work RAM at least
  }
}

TEST(BridgePages, ReadsCountWhatTheReadRulesSay) {
  rtltest::Session s;
  for (uint32_t i = 0; i < kRtlWramSize; i++) g_ram[i] = (uint8_t)(i * 11 + 1);
  const std::vector<uint32_t> addrs = sample_addresses(false);
  for (const Board& b : kBoards) {
    bind_board(s, b);
    Cart* cart = s.snes->cart;
    interp_bridge_reset_dynamic_cache();
    for (size_t n = 0; n < addrs.size(); n++) {
      const uint32_t a = addrs[n];
      const uint8_t bank = (uint8_t)(a >> 16);
      const uint16_t off = (uint16_t)a;
      const bool fastrom = (n & 1) != 0;
      g_memsel = fastrom ? 1 : 0;
      const uint64_t cont = s_interp_continuous_read_epoch, vol = s_interp_volatile_read_epoch;
      s_interp_bus_timing_active = 1;
      s_interp_bus_cycles = 0;
      s_interp_bus_master = 0;
      cart->lastCpuBusAddress = 0;
      const uint8_t v = bridge_bus_read(g_cpu, a);
      s_interp_bus_timing_active = 0;
      ASSERT_EQ(s_interp_bus_cycles, 1u) << b.name;
      ASSERT_EQ(s_interp_bus_master, cpu_region_speed_for(a, fastrom)) << b.name << " $" << std::hex << a;
      ASSERT_EQ(s_interp_continuous_read_epoch - cont, model_tracked(a, cart) ? 1u : 0u)
          << b.name << " $" << std::hex << a;
      ASSERT_EQ(s_interp_volatile_read_epoch - vol, model_volatile(a, cart) ? 1u : 0u)
          << b.name << " $" << std::hex << a;
      ASSERT_EQ(g_cpu->open_bus, v) << b.name;
      ASSERT_EQ(cart->lastCpuBusAddress, a) << b.name;
      ASSERT_EQ(cpu_read8(g_cpu, bank, off), v) << b.name << " $" << std::hex << a;
    }
  }
  g_memsel = 0;
}

std::vector<uint8_t> s_probed;
void probe(uint8_t, uint16_t, uint16_t value, int) { s_probed.push_back((uint8_t)value); }

TEST(BridgePages, StoresThroughTheTableAndWatchedStores) {
  rtltest::Session s;
  bind_board(s, kBoards[0]);  // LoROM with 32 KiB of battery RAM
  interp_bridge_reset_dynamic_cache();
  struct Store {
    uint32_t addr;
    uint8_t* host;
  };
  const Store stores[] = {{0x7E1234, &g_ram[0x1234]},
                          {0x7F0042, &g_ram[0x10042]},
                          {0x801FFF, &g_ram[0x1FFF]},
                          {0x700010, &g_sram[0x10]},
                          {0xF17FFF, &g_sram[0xFFFF & (g_sram_size - 1)]}};
  uint8_t v = 0x21;
  for (const Store& st : stores) {
    const uint64_t w = g_interp_bridge_write_epoch;
    bridge_bus_write(g_cpu, st.addr, v);
    EXPECT_EQ(*st.host, v) << std::hex << st.addr;
    EXPECT_EQ(g_interp_bridge_write_epoch, w + 1);
    EXPECT_EQ(g_cpu->open_bus, v);
    EXPECT_EQ(s.snes->cart->lastCpuBusAddress, st.addr);
    v += 0x11;
  }
  // ROM keeps its byte; the store still counts and sets the open bus.
  const uint8_t rom = *cart_getRomPtr(s.snes->cart, 0x80, 0x8000);
  bridge_bus_write(g_cpu, 0x808000, (uint8_t)~rom);
  EXPECT_EQ(*cart_getRomPtr(s.snes->cart, 0x80, 0x8000), rom);
  EXPECT_EQ(g_cpu->open_bus, (uint8_t)~rom);

  // A bus write probe sees every store, the plain ones included.
  s_probed.clear();
  cpu_set_bus_write_probe(probe);
  bridge_bus_write(g_cpu, 0x7E0100, 0x66);
  bridge_bus_write(g_cpu, 0x700000, 0x67);
  cpu_set_bus_write_probe(nullptr);
  EXPECT_EQ(s_probed, (std::vector<uint8_t>{0x66, 0x67}));
  EXPECT_EQ(g_ram[0x100], 0x66);
}

TEST(BridgePages, ANewBoardIsClassifiedAgain) {
  rtltest::Session s;
  bind_board(s, kBoards[0]);
  // $00:8000 is ROM on the LoROM board...
  const uint8_t rom = bridge_bus_read(g_cpu, 0x008000);
  EXPECT_EQ(rom, *cart_getRomPtr(s.snes->cart, 0x00, 0x8000));
  // ...and on an SA-1 board the chip serves it, whatever the ROM holds there.
  bind_board(s, kBoards[3]);
  EXPECT_EQ(bridge_bus_read(g_cpu, 0x008000), cpu_read8(g_cpu, 0x00, 0x8000));
  // Battery RAM that goes away is not read through a stale pointer.
  bind_board(s, kBoards[0]);
  EXPECT_EQ(bridge_bus_read(g_cpu, 0x700000), g_sram[0]);
  bind_board(s, kBoards[9]);
  EXPECT_EQ(bridge_bus_read(g_cpu, 0x700000), cpu_read8(g_cpu, 0x70, 0x0000));
}

}  // namespace

namespace {

// On a board whose map moves, what a read counts follows the map as it is at
// the read: the SA-1 serves the CPU's NMI vector itself (no ROM byte behind
// it, a volatile read) while its vector substitution is on, and the ROM's
// otherwise.
TEST(BridgePages, ReadClassesFollowABoardsRegisters) {
  rtltest::Session s;
  bind_board(s, kBoards[3]);  // SA-1
  Cart* cart = s.snes->cart;
  ASSERT_NE(cart->sa1, nullptr);
  interp_bridge_reset_dynamic_cache();
  for (uint8_t sub : {0, 1, 0, 1}) {
    cart->sa1->regs.cpu_nmi_vector_sub = sub;
    cart->sa1->regs.cpu_nmi_vector = 0x1234;
    for (uint32_t a : {0x00FFEAu, 0x00FFEBu, 0x00FFE0u}) {
      const uint64_t vol = s_interp_volatile_read_epoch;
      const uint8_t v = bridge_bus_read(g_cpu, a);
      EXPECT_EQ(s_interp_volatile_read_epoch - vol, model_volatile(a, cart) ? 1u : 0u)
          << "substitution " << (int)sub << " $" << std::hex << a;
      EXPECT_EQ(v, cpu_read8(g_cpu, (uint8_t)(a >> 16), (uint16_t)a));
    }
    EXPECT_EQ(model_volatile(0x00FFEA, cart), sub == 1);
  }
}

}  // namespace
