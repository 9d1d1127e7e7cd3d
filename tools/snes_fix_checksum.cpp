// Fills in the header checksum pair of a SNES ROM image built for tests: the
// 16-bit sum of all bytes, computed with the pair set to $FFFF/$0000, and its
// complement. The header is at $7FC0 (LoROM) or $FFC0 (HiROM, map byte bit 0).
#include <stdint.h>
#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: snes_fix_checksum image.sfc\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "r+b");
  if (!f) {
    fprintf(stderr, "snes_fix_checksum: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> rom;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
  if (rom.size() < 0x8000) {
    fprintf(stderr, "snes_fix_checksum: %s is smaller than 32 KiB\n", argv[1]);
    fclose(f);
    return 1;
  }
  size_t header = 0x7FC0;
  if (rom.size() >= 0x10000 && (rom[0xFFD5] & 0xEF) == 0x21) header = 0xFFC0;
  rom[header + 0x1C] = 0xFF;
  rom[header + 0x1D] = 0xFF;
  rom[header + 0x1E] = 0x00;
  rom[header + 0x1F] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : rom) sum += b;
  uint16_t checksum = (uint16_t)sum, complement = (uint16_t)~checksum;
  uint8_t pair[4] = {(uint8_t)complement, (uint8_t)(complement >> 8), (uint8_t)checksum, (uint8_t)(checksum >> 8)};
  if (fseek(f, (long)(header + 0x1C), SEEK_SET) != 0 || fwrite(pair, 1, 4, f) != 4 || fclose(f) != 0) {
    fprintf(stderr, "snes_fix_checksum: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
