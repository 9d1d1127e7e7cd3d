// The S-DD1: its registers, the ROM bank mapping, the decoder (Golomb-code bit
// generators, an adaptive probability estimator over 32 contexts and the
// bitplane output stage) and the two ways decoded bytes reach the console:
// through an armed DMA channel and through CPU reads of a watched address.
#include "snes/sdd1.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One state of the probability estimator. code_num selects the run length used while a context is
// in this state; next_mps is taken when a run finishes without an LPS, next_lps when an LPS ends
// it.
struct Evolution {
  uint8_t code_num, next_mps, next_lps;
};

// Contexts start in state 0, which no entry leads back to. Either outcome there goes to 25, and
// unbroken MPS runs then climb 25 to 32 with code_num rising by one each time, a quick start. An
// LPS on that path, or the end of it, drops the context into states 1 to 24, where it stays.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22},
};

// Entry i >= 1, with k the position of i's highest set bit: the k-bit reversal
// of 2^(k+1) - 1 - i (the run length an escaped codeword of k + 1 bits encodes).
struct RunCountTable {
  uint8_t v[256];
  constexpr RunCountTable() : v() {
    // Entry 0 is left at 0: it has no set bit, so the search for k would run below zero.
    for (int i = 1; i < 256; i++) {
      int k = 7;
      while (!((i >> k) & 1)) k--;
      // For i = 6 the top bit is k = 2, x is 7 - 6 = 1, or 01 in two bits, and its reversal 10
      // gives a run of 2.
      const int x = (1 << (k + 1)) - 1 - i;
      int r = 0;
      for (int b = 0; b < k; b++)
        if ((x >> b) & 1) r |= 1 << (k - 1 - b);
      v[i] = (uint8_t)r;
    }
  }
};
constexpr RunCountTable kRunCount;
static_assert(kRunCount.v[1] == 0 && kRunCount.v[2] == 1 && kRunCount.v[4] == 3 && kRunCount.v[6] == 2 &&
              kRunCount.v[255] == 0);

// The longest input a decode of at most 65,536 output bytes can touch: every
// output bit costs at most one codeword of eight bits, plus the header and the
// look-ahead byte.
constexpr uint32_t kMaxStreamInput = 8u * 65536 + 2;

// CORVANE_SDD1_DEBUG counts when it exists at all; CORVANE_MMC_MAP when it is
// non-empty and does not start with "0".
bool debug_on() {
  // The environment is read on the first call only; changing the variable later in the process has
  // no effect.
  static const bool on = getenv("CORVANE_SDD1_DEBUG") != nullptr;
  return on;
}

bool mmc_map_on() {
  static const bool on = [] {
    const char* v = getenv("CORVANE_MMC_MAP");
    return v && v[0] && v[0] != '0';
  }();
  return on;
}

// Lines printed so far for the capped debug messages. They are shared by all chips in the process
// and a chip reset does not clear them. The per-bit decoder traces and the bank map trace have no
// such cap.
int s_write_lines, s_decomp_test_lines, s_dma_decomp_lines, s_ch_write_lines, s_cpu_read_lines,
    s_cpu_decomp_lines, s_mmc_read_lines;

void print_first16(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; i++) fprintf(stderr, "%02X ", p[i]);
  fputc('\n', stderr);
}

// Where the decoder takes its bytes: a caller's buffer by index, or the ROM
// through the bank mapping by 24-bit address.
struct Source {
  Sdd1* chip = nullptr;  // ROM source when set
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool truncated = false;  // a needed byte lay beyond the buffer
  // When set, a needed byte past the buffer marks the source truncated; otherwise it just reads as
  // 0.
  bool refuse_short = false;

  uint8_t at(uint32_t pos, bool needed) {
    // A ROM source does not set truncated: addresses that map past the ROM read as 0.
    if (chip) return sdd1_mmc_read_byte(chip, pos & 0xFFFFFF);
    if (pos < length) return data[pos];
    if (needed && refuse_short) truncated = true;
    return 0;
  }
  // ROM addresses wrap at 24 bits and pass through the bank registers for every byte, so a stream
  // can run from one mapped bank into the next.
  uint32_t next(uint32_t pos) const { return chip ? (pos + 1) & 0xFFFFFF : pos + 1; }
};

struct Decoder {
  Source* src;
  bool dbg = debug_on();
  uint32_t pos;
  // Bits already used of the byte at pos, 0 to 7 between codewords.
  uint8_t bit_count = 4;  // the first four bits are the header
  // The unfinished run of each code number: how many zeros are left and, in lps_ind, whether a one
  // closes it. These are kept per code number, not per context, so contexts whose states share a
  // code_num draw from the same run.
  uint8_t mps_count[8] = {};
  uint8_t lps_ind[8] = {};
  // Index into kEvolution for each context; current_mps holds the bit value that context currently
  // expects.
  uint8_t curr_status[32] = {};
  uint8_t current_mps[32] = {};
  uint8_t bitplane_type = 0;
  uint8_t context_bits_info = 0;
  uint8_t curr_bitplane = 0;
  // The last 16 output bits of each plane, newest in bit 0.
  uint16_t prev_bits[8] = {};
  // Wraps after 65,536 bits without effect, since only its low seven bits are looked at.
  uint16_t bit_number = 0;

  Decoder(Source* s, uint32_t start) : src(s), pos(start) {
    const uint8_t header = src->at(pos, true);
    bitplane_type = header & 0xC0;
    context_bits_info = header & 0x30;
    // Each start value is one step before plane 0, because get_bit moves on before it decodes. For
    // type 0x40, 7 becomes 6 by the toggle, then 0 by the +2 taken at bit 0. Type 0xC0 computes
    // the plane afresh, so its entry does not matter.
    static const uint8_t kFirstPlane[4] = {1, 7, 3, 0};
    curr_bitplane = kFirstPlane[bitplane_type >> 6];
  }

  // The bit generator of code_num: an MPS run, or its final LPS.
  uint8_t generator_bit(uint8_t code_num, bool* end_of_run) {
    // A codeword is read only when the previous run of this code number is used up, so codewords
    // lie in the input in the order in which runs are first needed.
    const bool fetch = mps_count[code_num] == 0 && lps_ind[code_num] == 0;
    if (dbg)
      fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
              code_num, mps_count[code_num], lps_ind[code_num], fetch ? 1u : 0u);
    if (fetch) {
      const uint8_t b0 = src->at(pos, true);
      const unsigned shift = bit_count;
      bit_count++;
      // Moves the unread bits to the top of the byte, so bit 7 is the next one in the stream.
      unsigned codeword = (unsigned)(b0 << shift) & 0xFF;
      if (dbg)
        fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                pos, b0, bit_count, code_num, codeword);
      // A leading 0 is a complete codeword by itself, standing for a full run of zeros. A leading
      // 1 is followed by code_num more bits that give the length of a shorter run closed by a one.
      const bool escape = codeword & 0x80;
      if (escape) {
        // The look-ahead byte only matters when the codeword runs into it.
        const uint8_t b1 = src->at(src->next(pos), shift + code_num >= 8);
        // Fills the low bits emptied by the shift above. With shift 0 this is a shift by 8, which
        // adds nothing.
        codeword |= (unsigned)b1 >> (8 - shift);
        bit_count = (uint8_t)(bit_count + code_num);
        if (dbg)
          fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", b0, b1,
                  bit_count, code_num, codeword);
      } else if (dbg) {
        fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", b0, bit_count, code_num,
                codeword);
      }
      // One step is enough: the count is at most 7 before a codeword, and the longest codeword is
      // 8 bits, giving 15.
      if (bit_count >= 8) {
        pos = src->next(pos);
        bit_count = (uint8_t)(bit_count - 8);
      }
      if (escape) {
        lps_ind[code_num] = 1;
        // Keeps the leading 1 and the code_num bits after it. With code_num 2 and codeword C0, the
        // index is C0 >> 5 = 6, so two zeros come out before the one.
        const unsigned index = codeword >> (7 - code_num);
        mps_count[code_num] = kRunCount.v[index];
        if (dbg)
          fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", code_num,
                  codeword, mps_count[code_num], index);
      } else {
        lps_ind[code_num] = 0;
        // At most 128, for code_num 7, which still fits the byte counter.
        mps_count[code_num] = (uint8_t)(1u << code_num);
        if (dbg)
          fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", code_num, codeword,
                  mps_count[code_num]);
      }
    }
    if (dbg)
      fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", code_num,
              mps_count[code_num], lps_ind[code_num]);
    uint8_t bit;
    // Zeros come out before the closing one. The last zero of an escaped run is not its end,
    // because lps_ind is still set; in a full run it is. Each run therefore reports its end
    // exactly once.
    if (mps_count[code_num] > 0) {
      mps_count[code_num]--;
      bit = 0;
    } else {
      lps_ind[code_num] = 0;
      bit = 1;
    }
    *end_of_run = mps_count[code_num] == 0 && lps_ind[code_num] == 0;
    if (dbg) {
      fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", code_num, mps_count[code_num],
              lps_ind[code_num], bit);
      fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", code_num,
              mps_count[code_num], lps_ind[code_num], bit, *end_of_run ? 1u : 0u);
    }
    return bit;
  }

  uint8_t get_bit() {
    switch (bitplane_type) {
      case 0x00: curr_bitplane ^= 1; break;
      case 0x40:
        curr_bitplane ^= 1;
        // Moves to the next plane pair every 128 bits, which is 16 output bytes: planes 0 and 1
        // first, then 2 and 3, and after 6 and 7 back to 0 and 1.
        if (!(bit_number & 0x7F)) curr_bitplane = (uint8_t)((curr_bitplane + 2) & 7);
        break;
      case 0x80:
        curr_bitplane ^= 1;
        // Switches between pair 0/1 and pair 2/3 every 128 bits.
        if (!(bit_number & 0x7F)) curr_bitplane ^= 2;
        break;
      default: curr_bitplane = bit_number & 7; break;
    }
    const uint16_t p = prev_bits[curr_bitplane];
    // Even and odd planes get separate halves of the 32 contexts; the history bits chosen below
    // fill the low four bits.
    unsigned context = (unsigned)(curr_bitplane & 1) << 4;
    switch (context_bits_info) {
      // Uses the plane's newest bit and its bits 6 to 8, which surround the bit eight steps back.
      // With p = 0x0081 that gives 1 | 4 = 5. The other modes pick a different four-bit or
      // three-bit subset.
      case 0x00: context |= (p & 1) | ((p >> 5) & 0x0E); break;
      case 0x10: context |= (p & 1) | ((p >> 5) & 0x0C); break;
      case 0x20: context |= (p & 1) | ((p >> 5) & 0x06); break;
      default: context |= (p & 3) | ((p >> 5) & 0x0C); break;
    }
    const uint8_t s = curr_status[context];
    // Copied before the toggle below, so this bit is decoded against the old expectation and a
    // flip counts from the context's next bit.
    const uint8_t mps = current_mps[context];
    const uint8_t code_num = kEvolution[s].code_num;
    bool end_of_run;
    const uint8_t bit = generator_bit(code_num, &end_of_run);
    // The estimate adapts only when a run ends, not on each bit. An LPS in states 0 or 1, the
    // least certain ones, also flips the expected bit.
    if (end_of_run) {
      if (bit) {
        if (s < 2) current_mps[context] ^= 1;
        curr_status[context] = kEvolution[s].next_lps;
      } else {
        curr_status[context] = kEvolution[s].next_mps;
      }
    }
    // The generator only says whether the bit matches the expected value; the XOR turns that into
    // the real bit.
    const uint8_t out = mps ^ bit;
    if (dbg) {
      fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, s,
              code_num, mps, bit, end_of_run ? 1u : 0u);
      fprintf(stderr,
              "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> "
              "bit=%u\n",
              bitplane_type, context_bits_info, bit_number, curr_bitplane, context, out);
    }
    prev_bits[curr_bitplane] = (uint16_t)(prev_bits[curr_bitplane] << 1 | out);
    bit_number++;
    return out;
  }

  // The output stage: exactly length bytes into out.
  void run(uint8_t* out, uint32_t length) {
    // Here the plane is bit_number & 7, so each byte takes one bit from each of the eight planes,
    // lowest bit first.
    if (bitplane_type == 0xC0) {
      for (uint32_t i = 0; i < length; i++) {
        uint8_t b = 0;
        for (int k = 0; k < 8; k++) b |= (uint8_t)(get_bit() << k);
        out[i] = b;
      }
      return;
    }
    for (uint32_t i = 0; i < length; i += 2) {
      uint8_t first = 0, second = 0;
      // Planes alternate on each call, so the even plane's byte and the odd plane's byte are built
      // together, highest bit first. Calling get_bit in any other order would mix the two planes.
      for (int k = 7; k >= 0; k--) {
        first |= (uint8_t)(get_bit() << k);
        second |= (uint8_t)(get_bit() << k);
      }
      out[i] = first;
      // With an odd length the last second byte is still decoded but dropped, so nothing is
      // written past out.
      if (i + 1 < length) out[i + 1] = second;
    }
  }
};

// Decodes the stream at start into length bytes; returns the decoder's final position.
uint32_t decode(Source* src, uint32_t start, uint8_t* out, uint32_t length) {
  Decoder d(src, start);
  d.run(out, length);
  return d.pos;
}

uint32_t mmc_offset_of(const Sdd1* s, uint32_t address24) {
  // Address bits 20 and 21 choose a bank register, whose low four bits supply the 1 MiB page; bits
  // 22 and 23 are ignored. With mmc_bank[1] = 5, address D12345 gives offset 512345. The result
  // may lie past the ROM, so callers compare it with rom_size.
  return (uint32_t)(s->mmc_bank[(address24 >> 20) & 3] & 0x0F) << 20 | (address24 & 0xFFFFF);
}

void free_channel_buffer(Sdd1Channel* ch) {
  free(ch->buffer);
  ch->buffer = nullptr;
  ch->buffer_size = 0;
  ch->buffer_pos = 0;
}

void free_watch_buffer(Sdd1Watch* w) {
  free(w->buffer);
  w->buffer = nullptr;
  w->buffer_size = 0;
  w->buffer_pos = 0;
}

// A channel counts as armed only when its bit is set in both enable registers.
inline bool channel_enabled(const Sdd1* s, int i) { return ((s->dma_enable & s->decomp_enable) >> i) & 1; }

void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

extern "C" {

Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  (void)sram;
  (void)sram_size;  // the chip does not touch the cartridge RAM
  // The zeroed memory matters: sdd1_reset frees the buffer pointers, which have to be null the
  // first time.
  Sdd1* s = (Sdd1*)calloc(1, sizeof(Sdd1));
  if (!s) return nullptr;
  // The ROM is referenced, not copied, so it has to outlive the chip.
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  sdd1_reset(s);
  return s;
}

void sdd1_destroy(Sdd1* s) {
  if (!s) return;
  for (int i = 0; i < kSdd1Channels; i++) {
    free(s->channels[i].buffer);
    free(s->watch[i].buffer);
  }
  free(s);
}

void sdd1_reset(Sdd1* s) {
  if (!s) return;
  s->dma_enable = s->decomp_enable = 0;
  // Each register starts by mapping its own 1 MiB page.
  for (int i = 0; i < 4; i++) s->mmc_bank[i] = (uint8_t)i;
  for (int i = 0; i < kSdd1Channels; i++) {
    free(s->channels[i].buffer);
    free(s->watch[i].buffer);
    // The buffers are freed first because clearing the struct loses their pointers.
    memset(&s->channels[i], 0, sizeof s->channels[i]);
    memset(&s->watch[i], 0, sizeof s->watch[i]);
  }
}

void sdd1_sync(Sdd1*, uint64_t) {}  // the chip has no time base

uint8_t sdd1_read(Sdd1* s, uint16_t address) {
  if (!s) return 0;
  const unsigned reg = address & 0x0F;
  if (reg == 0) return s->dma_enable;
  if (reg == 1) return s->decomp_enable;
  if (reg >= 4 && reg <= 7) return s->mmc_bank[reg - 4];
  return 0;
}

void sdd1_write(Sdd1* s, uint16_t address, uint8_t value) {
  if (!s) return;
  const unsigned reg = address & 0x0F;
  if (reg & 8) return;
  if (reg <= 1 && debug_on() && s_write_lines < 30) {
    s_write_lines++;
    fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", (int)reg, value, address);
  }
  switch (reg) {
    case 0: s->dma_enable = value; break;
    case 1:
      s->decomp_enable = value;
      // The new value has to be stored before this loop, since channel_enabled reads it. Watches
      // are brought up to date here only, not on a write to dma_enable.
      for (int i = 0; i < kSdd1Channels; i++) {
        Sdd1Watch& w = s->watch[i];
        if (channel_enabled(s, i)) {
          w.cpu_stream = 1;
        } else if (w.cpu_stream || w.buffer) {
          // A stream half read when its channel is switched off starts over
          // from its first byte when the channel comes back.
          free_watch_buffer(&w);
          w.cpu_stream = 0;
        }
      }
      break;
    case 4:
    case 5:
    case 6:
    // Keeps the four page bits and bit 7, the fold flag that sdd1_lorom_window_offset tests.
    case 7: s->mmc_bank[reg - 4] = value & 0x8F; break;
    default: break;
  }
}

uint8_t sdd1_mmc_read_byte(Sdd1* s, uint32_t address24) {
  if (!s || !s->rom) return 0;
  const uint32_t off = mmc_offset_of(s, address24);
  const bool inside = off < s->rom_size;
  const uint8_t byte = inside ? s->rom[off] : 0;
  if (debug_on() && s_mmc_read_lines < 50) {
    s_mmc_read_lines++;
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X r4806=%02X "
            "r4807=%02X)\n",
            address24 & 0xFFFFFF, off, s->rom_size, inside ? byte : 0xFF, s->mmc_bank[0], s->mmc_bank[1],
            s->mmc_bank[2], s->mmc_bank[3]);
  }
  return byte;
}

uint8_t sdd1_mmc_read(Sdd1* s, uint32_t address24) { return s ? sdd1_mmc_read_byte(s, address24) : 0; }

uint32_t sdd1_mmc_offset(Sdd1* s, uint32_t address24) {
  if (!s || !s->rom || !s->rom_size) return 0xFFFFFFFFu;
  const uint32_t off = mmc_offset_of(s, address24);
  if (mmc_map_on()) {
    const uint32_t page = address24 & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address24 & 0xFFFFFF, off,
              s->mmc_bank[0], s->mmc_bank[1], s->mmc_bank[2], s->mmc_bank[3]);
  }
  return off < s->rom_size ? off : 0xFFFFFFFFu;
}

uint32_t sdd1_lorom_window_offset(Sdd1* s, uint8_t bank, uint16_t address) {
  if (!s || !s->rom || !s->rom_size || (bank & 0x40) || address < 0x8000) return 0xFFFFFFFFu;
  uint32_t b = bank & 0x7F;
  // Banks below $80 take the fold flag from register 1, the others from register 3. With the flag
  // set, bank $25 address $9000 folds to bank 5 and offset 0x29000; with it clear the offset is
  // 0x129000.
  const uint8_t fold = bank < 0x80 ? s->mmc_bank[1] : s->mmc_bank[3];
  if (b >= 0x20 && (fold & 0x80)) b = bank & 0x1F;
  const uint32_t off = b * 0x8000 + (address & 0x7FFF);
  return off < s->rom_size ? off : 0xFFFFFFFFu;
}

void sdd1_dma_channel_write(Sdd1* s, uint32_t address, uint8_t value) {
  if (!s || address < 0x4300 || address > 0x437F) return;
  // $4325, for example, is channel 2, register 5. The values are only noted here; sdd1_cpu_read
  // uses them as the watched address and stream length.
  const int ch = (address >> 4) & 7;
  Sdd1Watch& w = s->watch[ch];
  switch (address & 0x0F) {
    case 2: w.address = (w.address & 0xFFFF00) | value; break;
    case 3: w.address = (w.address & 0xFF00FF) | (uint32_t)value << 8; break;
    case 4: w.address = (w.address & 0x00FFFF) | (uint32_t)value << 16; break;
    case 5: w.size = (uint16_t)((w.size & 0xFF00) | value); break;
    case 6: w.size = (uint16_t)((w.size & 0x00FF) | value << 8); break;
    default: return;
  }
  if (debug_on() && s_ch_write_lines < 30) {
    s_ch_write_lines++;
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", ch, address, value);
  }
}

uint32_t sdd1_dma_init(Sdd1* s, int channel, uint32_t source24, uint32_t count) {
  if (!s || channel < 0 || channel > 7 || !channel_enabled(s, channel) || !s->rom) return 0;
  Sdd1Channel& ch = s->channels[channel];
  free_channel_buffer(&ch);
  ch.active = 1;
  ch.source = ch.current = source24 & 0xFFFFFF;
  // A count of 0 means 65,536 bytes. Nothing is decoded yet: the first sdd1_dma_get_byte does
  // that.
  ch.remaining = count ? count : 0x10000;
  ch.buffer_valid = 0;
  return ch.remaining;
}

bool sdd1_dma_active(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return false;
  return s->channels[channel].active && s->channels[channel].remaining != 0;
}

uint8_t sdd1_dma_get_byte(Sdd1* s, int channel) {
  if (!sdd1_dma_active(s, channel)) return 0;
  Sdd1Channel& ch = s->channels[channel];
  if (!ch.buffer_valid) {
    const uint32_t size = ch.remaining < 0x10000 ? ch.remaining : 0x10000;
    uint8_t* buf = (uint8_t*)malloc(size);
    // Without memory the transfer is abandoned and the channel disarmed, as if it had finished.
    if (!buf) {
      ch.active = 0;
      s->decomp_enable &= (uint8_t)~(1u << channel);
      return 0;
    }
    Source src;
    src.chip = s;
    // current moves to where the decoder stopped, which is not a place to resume from: a decode
    // always begins with a header byte.
    ch.current = decode(&src, ch.current, buf, size);
    free(ch.buffer);
    ch.buffer = buf;
    ch.buffer_size = size;
    ch.buffer_pos = 0;
    ch.buffer_valid = 1;
    if (debug_on() && s_dma_decomp_lines < 10) {
      s_dma_decomp_lines++;
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, ch.source, ch.remaining,
              size);
      print_first16(buf, ch.remaining < size ? ch.remaining : size);
    }
  }
  uint8_t byte = 0;
  // The buffer holds at most 65,536 bytes, so a transfer started with a larger count gets zeros
  // after that.
  if (ch.buffer && ch.buffer_pos < ch.buffer_size) byte = ch.buffer[ch.buffer_pos++];
  // The last byte disarms the channel, so decomp_enable has to be written again before the next
  // transfer. The buffer itself stays until a later start, load, reset or destroy.
  if (--ch.remaining == 0) {
    ch.active = 0;
    s->decomp_enable &= (uint8_t)~(1u << channel);
  }
  return byte;
}

uint32_t sdd1_dma_src_addr(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return 0;
  return s->channels[channel].source;
}

bool sdd1_cpu_read(Sdd1* s, uint32_t address24, uint8_t* out) {
  if (!s || !out) return false;
  const uint8_t e = s->dma_enable & s->decomp_enable;
  if (debug_on() && s_cpu_read_lines < 20) {
    s_cpu_read_lines++;
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address24 & 0xFFFFFF, e,
            s->dma_enable, s->decomp_enable);
  }
  if (!e) return false;
  address24 &= 0xFFFFFF;
  for (int i = 0; i < kSdd1Channels; i++) {
    Sdd1Watch& w = s->watch[i];
    // The address itself does not advance: repeated reads of the same address return successive
    // bytes of the stream. If several armed channels watch it, the lowest one answers.
    if (!((e >> i) & 1) || w.address != address24) continue;
    if (!w.buffer) {
      const uint32_t size = w.size ? w.size : 0x10000;
      uint8_t* buf = (uint8_t*)malloc(size);
      if (!buf) return false;
      Source src;
      src.chip = s;
      decode(&src, address24, buf, size);
      w.buffer = buf;
      w.buffer_size = size;
      w.buffer_pos = 0;
      if (debug_on() && s_cpu_decomp_lines < 10) {
        s_cpu_decomp_lines++;
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, address24, size);
        print_first16(buf, size);
      }
    }
    if (w.buffer_pos < w.buffer_size) {
      *out = w.buffer[w.buffer_pos++];
      // Once the last byte is out, the channel is disarmed, so a further read of the address no
      // longer matches it.
      if (w.buffer_pos == w.buffer_size) {
        free_watch_buffer(&w);
        s->decomp_enable &= (uint8_t)~(1u << i);
        w.cpu_stream = 0;
      }
      return true;
    }
  }
  return false;
}

bool sdd1_decompress(uint8_t* out, const uint8_t* in, size_t in_length, uint32_t length) {
  if (!out) return false;
  // A length of 0 means 65,536, and out has to have room for that many.
  const uint32_t n = length ? length : 0x10000;
  Source src;
  src.data = in;
  src.length = in ? in_length : 0;
  src.refuse_short = true;
  decode(&src, 0, out, n);
  if (debug_on() && s_decomp_test_lines < 10) {
    s_decomp_test_lines++;
    fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", (int)n);
    print_first16(out, n);
  }
  // Truncation is checked after the whole decode, and the output is cleared so that no partly
  // decoded data remains. A missing look-ahead byte that no codeword ran into does not count.
  if (src.truncated) {
    memset(out, 0, n);
    return false;
  }
  return true;
}

uint32_t sdd1_decompress_to_buf(Sdd1* s, uint32_t address24, uint32_t max_len, uint8_t* out, uint32_t out_len) {
  if (!s || !out || !max_len || !out_len || !s->rom || !s->rom_size) return 0;
  uint32_t n = max_len < out_len ? max_len : out_len;
  // A stream that runs past the ROM continues on zero bytes, so the return value is always this n,
  // not a sign of where the data ended.
  if (n > 65535) n = 65535;
  Source src;
  src.chip = s;
  decode(&src, address24 & 0xFFFFFF, out, n);
  return n;
}

uint32_t sdd1_test_decompress(Sdd1* s, uint32_t address24, uint32_t max_len, uint8_t* out, uint32_t out_len) {
  if (!s || !out || !max_len || !out_len || !s->rom || !s->rom_size) return 0;
  const uint32_t off = sdd1_mmc_offset(s, address24);
  if (off == 0xFFFFFFFFu) return 0;
  const uint32_t n = max_len < out_len ? max_len : out_len;
  // The copy holds n + 256 bytes of ROM; past kMaxStreamInput the decoder can
  // never look, so a larger n does not make it bigger.
  const uint32_t copy_len = (n < kMaxStreamInput ? n : kMaxStreamInput) + 256;
  // Works on a flat copy starting at the stream, so a stream that crosses a 1 MiB page goes on in
  // linear ROM order rather than through the bank registers. Zeroed memory supplies the bytes
  // after the ROM end.
  uint8_t* copy = (uint8_t*)calloc(copy_len, 1);
  if (!copy) return 0;
  // Cannot underflow: sdd1_mmc_offset returned an offset below rom_size.
  const uint32_t avail = s->rom_size - off;
  memcpy(copy, s->rom + off, avail < copy_len ? avail : copy_len);
  const uint32_t written = n < 65535 ? n : 65535;
  Source src;
  src.data = copy;
  src.length = copy_len;  // reads past the copy give zeros, as past the ROM end
  decode(&src, 0, out, written);
  free(copy);
  return written;
}

void sdd1_saveload(Sdd1* s, SaveLoadInfo* sli) {
  if (!s || !sli) return;
  uint8_t b[kSdd1StreamSize];
  b[0] = s->dma_enable;
  b[1] = s->decomp_enable;
  memcpy(b + 2, s->mmc_bank, 4);
  // Six bytes of registers come first, then 14 bytes per channel, with the 32-bit values
  // little-endian on any host.
  for (int i = 0; i < kSdd1Channels; i++) {
    const Sdd1Channel& ch = s->channels[i];
    uint8_t* p = b + 6 + 14 * i;
    p[0] = ch.active;
    put32(p + 1, ch.source);
    put32(p + 5, ch.current);
    put32(p + 9, ch.remaining);
    p[13] = ch.buffer_valid;
  }
  // Saving reads b and loading overwrites it, so both directions share one layout. The chip is
  // changed only after a load that did not fail; a counting or digest stream leaves it alone.
  sli_transfer(sli, b, sizeof b);
  if (!sli_is_loading(sli) || sli_failed(sli)) return;
  s->dma_enable = b[0];
  s->decomp_enable = b[1];
  // Stored values get the same masks and limits as live ones, so a damaged stream cannot set a
  // bank bit or a length the chip itself would not use.
  for (int k = 0; k < 4; k++) s->mmc_bank[k] = b[2 + k] & 0x8F;
  for (int i = 0; i < kSdd1Channels; i++) {
    Sdd1Channel& ch = s->channels[i];
    const uint8_t* p = b + 6 + 14 * i;
    ch.active = p[0] ? 1 : 0;
    ch.source = get32(p + 1) & 0xFFFFFF;
    ch.current = get32(p + 5) & 0xFFFFFF;
    ch.remaining = get32(p + 9);
    if (ch.remaining > 0x10000) ch.remaining = 0x10000;
    ch.buffer_valid = p[13] ? 1 : 0;
    // Decoded bytes are not part of the stream, and whatever this object holds
    // belongs to the machine before the load: a channel in the middle of its
    // transfer decodes again from where it started.
    free_channel_buffer(&ch);
    if (ch.active && ch.buffer_valid) {
      ch.buffer_valid = 0;
      ch.current = ch.source;
    }
    Sdd1Watch& w = s->watch[i];
    free_watch_buffer(&w);
    // The flag is not streamed but worked out from the enable registers, which therefore have to
    // be restored before this loop.
    w.cpu_stream = channel_enabled(s, i) ? 1 : 0;
  }
}

}  // extern "C"
