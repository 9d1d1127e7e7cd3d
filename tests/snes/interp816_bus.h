// A flat 16 MiB bus for interpreter tests and benchmarks (banks allocated on
// first write, unwritten memory reads 0), with an optional log of every
// callback and optional 16-bit hooks.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "snes/interp816.h"

namespace i816test {

struct Access {
  char kind;  // 'r' read8, 'w' write8, 'R' read16 hook, 'W' write16 hook
  uint32_t addr;
  uint32_t value;  // the byte, or the word for the hooks
  uint32_t addr2;  // hooks: the address of the high byte
  bool high_first;
  bool operator==(const Access& o) const {
    return kind == o.kind && addr == o.addr && value == o.value;
  }
};

struct FlatBus {
  std::unique_ptr<uint8_t[]> banks[256];
  bool logging = false;
  std::vector<Access> log;
  // 16-bit hooks answer (true) when these are set.
  bool hook16_read_answers = false;
  bool hook16_write_answers = false;
  int read16_calls = 0, write16_calls = 0;

  uint8_t& at(uint32_t a) {
    std::unique_ptr<uint8_t[]>& b = banks[(a >> 16) & 0xFF];
    if (!b) b.reset(new uint8_t[65536]());
    return b[a & 0xFFFF];
  }
  uint8_t peek(uint32_t a) const {
    const std::unique_ptr<uint8_t[]>& b = banks[(a >> 16) & 0xFF];
    return b ? b[a & 0xFFFF] : 0;
  }
  void load(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) at(addr++) = b;
  }
  std::vector<Access> writes() const {
    std::vector<Access> w;
    for (const Access& a : log)
      if (a.kind == 'w' || a.kind == 'W') w.push_back(a);
    return w;
  }
  std::vector<uint32_t> read_addrs() const {
    std::vector<uint32_t> r;
    for (const Access& a : log)
      if (a.kind == 'r') r.push_back(a.addr);
    return r;
  }

  static uint8_t read8(void* u, uint32_t a) {
    FlatBus* b = (FlatBus*)u;
    uint8_t v = b->peek(a);
    if (b->logging) b->log.push_back({'r', a, v, 0, false});
    return v;
  }
  static void write8(void* u, uint32_t a, uint8_t v) {
    FlatBus* b = (FlatBus*)u;
    b->at(a) = v;
    if (b->logging) b->log.push_back({'w', a, v, 0, false});
  }
  static bool read16(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
    FlatBus* b = (FlatBus*)u;
    b->read16_calls++;
    if (!b->hook16_read_answers) return false;
    *out = (uint16_t)(b->peek(lo) | (b->peek(hi) << 8));
    if (b->logging) b->log.push_back({'R', lo, *out, hi, false});
    return true;
  }
  static bool write16(void* u, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
    FlatBus* b = (FlatBus*)u;
    b->write16_calls++;
    if (!b->hook16_write_answers) return false;
    b->at(lo) = (uint8_t)v;
    b->at(hi) = (uint8_t)(v >> 8);
    if (b->logging) b->log.push_back({'W', lo, v, hi, high_first});
    return true;
  }
};

// A context on a FlatBus, freed with the object.
struct Cpu {
  FlatBus bus;
  Interp816* ctx;
  Cpu() : ctx(interp816_init(&bus, FlatBus::read8, FlatBus::write8)) {}
  ~Cpu() { interp816_free(ctx); }
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;
  Interp816* operator->() { return ctx; }
  int step() { return interp816_runOpcode(ctx); }
  void hooks() {
    ctx->read16 = FlatBus::read16;
    ctx->write16 = FlatBus::write16;
  }
  // Native mode with the given widths, program at $00:8000.
  void native(bool m8, bool x8) {
    ctx->e = 0;
    ctx->m = m8;
    ctx->x = x8;
    ctx->SP = 0x1FF0;
    ctx->PB = 0;
    ctx->PC = 0x8000;
    ctx->i = 1;
  }
};

}  // namespace i816test
