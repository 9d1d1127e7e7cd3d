// A helper program for the interpreter tests: the BRK report cap and the two
// environment switches are once-per-process state, so the tests run these
// scenarios in a fresh process and read its standard error.
//   interp816_diag_child brk     nine BRKs in native mode
//   interp816_diag_child phase   800 steps of a loop, then the PC-sampler dump
//   interp816_diag_child hist    6,400 steps of a loop, then the opcode-timer dump
#include <stdio.h>
#include <string.h>

#include "tests/snes/interp816_bus.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  i816test::Cpu cpu;
  i816test::FlatBus& bus = cpu.bus;
  if (!strcmp(argv[1], "brk")) {
    bus.load(0xFFE6, {0x00, 0x80});  // the BRK vector points back at the BRK
    bus.load(0x8000, {0x00, 0xEA});
    cpu.native(true, true);
    for (int k = 0; k < 9; k++) cpu.step();
    return 0;
  }
  // A two-instruction loop at $00:8000: INX; BRA -3.
  bus.load(0x8000, {0xE8, 0x80, 0xFD});
  cpu.native(true, true);
  int steps = !strcmp(argv[1], "phase") ? 800 : 6400;
  for (int k = 0; k < steps; k++) cpu.step();
  if (!strcmp(argv[1], "phase")) interp816_perf_dump();
  else interp816_opcode_hist_dump();
  return 0;
}
