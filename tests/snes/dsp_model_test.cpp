// The generator against an independent Python model of the same integer rules:
// several voices (BRR filters 0-3, looping and ending samples, pitch modulation,
// noise, ADSR and GAIN envelopes, key-off), the main mix and the echo unit with
// FIR and feedback. Every output sample and the echo buffer must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "snes/dsp.h"
#include "tests/support/test_support.h"

namespace {

// Plays one timed script of register writes through a Python model and through the generator, then
// compares their text output. Both start from the same memory image: the model reads it from a
// file, while the generator works on the vector itself. For each sample the model applies the
// writes due, runs voices 0 to 7 in order so that pitch modulation sees the previous voice's new
// output, and then mixes and updates the echo. Each side prints one line per sample, then the echo
// buffer and the 128 registers in hex, and any change of format must be made on both sides.
const char* kModel = R"PY(
import sys
ram = bytearray(open(sys.argv[1], 'rb').read())
writes = {}
for line in open(sys.argv[2]):
    t, r, v = (int(x) for x in line.split())
    writes.setdefault(t, []).append((r, v))
samples = int(sys.argv[3])
gauss = [int(x) for x in open(sys.argv[4]).read().split()]
rates = [0, 2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
         64, 48, 40, 32, 24, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2, 1]

def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x
def s8(x):
    x &= 0xFF
    return x - 0x100 if x & 0x80 else x
def clamp(x):
    return max(-32768, min(32767, x))
def word(a):
    return ram[a & 0xFFFF] | (ram[(a + 1) & 0xFFFF] << 8)

class V: pass
vs = []
for i in range(8):
    v = V()
    v.pitch = 0; v.counter = 0; v.pmon = 0; v.buf = [0] * 19; v.srcn = 0; v.addr = 0
    v.flags = 0; v.old = 0; v.older = 0; v.noise = 0; v.ar = v.dr = v.sr = v.gr = 0
    v.rc = 0; v.state = 0; v.sl = 0; v.usegain = 0; v.mode = 0; v.direct = 0; v.gv = 0
    v.gain = 0; v.kon = 0; v.koff = 0; v.out = 0; v.vl = 0; v.vr = 0; v.echo = 0
    vs.append(v)
regs = [0] * 128
regs[0x7C] = 0xFF
g = dict(dir=0, phase=0, mute=1, reset=1, mvl=0, mvr=0, noise=-16384, nrate=0, ncnt=0,
         ewrite=0, evl=0, evr=0, efb=0, esa=0, edelay=1, eremain=1, eidx=0, firidx=0)
fir = [0] * 8
hl = [0] * 8
hr = [0] * 8

def write(r, val):
    x, low = r >> 4, r & 15
    v = vs[x]
    if low == 0: v.vl = s8(val)
    elif low == 1: v.vr = s8(val)
    elif low == 2: v.pitch = (v.pitch & 0x3F00) | val
    elif low == 3: v.pitch = ((val & 0x3F) << 8) | (v.pitch & 0xFF)
    elif low == 4: v.srcn = val
    elif low == 5:
        v.ar = rates[(val & 15) * 2 + 1]; v.dr = rates[((val >> 4) & 7) * 2 + 16]; v.usegain = 0 if val & 0x80 else 1
    elif low == 6:
        v.sr = rates[val & 31]; v.sl = ((val >> 5) + 1) * 0x100
    elif low == 7:
        v.direct = 0 if val & 0x80 else 1
        if v.direct: v.gv = val * 16
        else: v.mode = (val >> 5) & 3; v.gr = rates[val & 31]
    elif low == 15: fir[x] = s8(val)
    elif r == 0x0C: g['mvl'] = s8(val)
    elif r == 0x1C: g['mvr'] = s8(val)
    elif r == 0x2C: g['evl'] = s8(val)
    elif r == 0x3C: g['evr'] = s8(val)
    elif r == 0x0D: g['efb'] = s8(val)
    elif r == 0x4C:
        for i in range(8): vs[i].kon = (val >> i) & 1
    elif r == 0x5C:
        for i in range(8): vs[i].koff = (val >> i) & 1
    elif r == 0x6C:
        g['reset'] = (val >> 7) & 1; g['mute'] = (val >> 6) & 1; g['ewrite'] = 0 if val & 0x20 else 1
        g['nrate'] = rates[val & 31]
    elif r == 0x7C: val = 0
    elif r == 0x2D:
        for i in range(8): vs[i].pmon = (val >> i) & 1
    elif r == 0x3D:
        for i in range(8): vs[i].noise = (val >> i) & 1
    elif r == 0x4D:
        for i in range(8): vs[i].echo = (val >> i) & 1
    elif r == 0x5D: g['dir'] = val * 256
    elif r == 0x6D: g['esa'] = val * 256
    elif r == 0x7D: g['edelay'] = (val & 15) * 512 if val & 15 else 1
    regs[r] = val

def decode(i, v):
    v.buf[0:3] = v.buf[16:19]
    if v.flags & 1:
        v.addr = word(v.srcn * 4 + g['dir'] + 2)
        if v.flags == 1:
            v.state = 4; v.gain = 0
        regs[0x7C] |= 1 << i
    h = ram[v.addr]; v.addr = (v.addr + 1) & 0xFFFF
    shift, filt, v.flags = h >> 4, (h >> 2) & 3, h & 3
    for k in range(16):
        b = ram[v.addr]
        if k & 1:
            n = b & 15; v.addr = (v.addr + 1) & 0xFFFF
        else:
            n = b >> 4
        if n >= 8: n -= 16
        x = (n << shift) >> 1 if shift <= 12 else (-2048 if n < 0 else 0)
        o, q = v.old, v.older
        if filt == 1: x += o + ((-o) >> 4)
        elif filt == 2: x += 2 * o + ((-3 * o) >> 5) - q + (q >> 4)
        elif filt == 3: x += 2 * o + ((-13 * o) >> 6) - q + ((3 * q) >> 4)
        x = clamp(x)
        x = s16(x << 1) >> 1
        v.buf[3 + k] = x
        v.older, v.old = v.old, x

def envelope(v):
    if g['reset']:
        v.state = 4; v.gain = 0; return
    if v.state == 4:
        v.gain = 0 if v.gain < 8 else v.gain - 8; return
    if v.usegain and v.direct:
        v.gain = v.gv; return
    R = v.gr if v.usegain else [v.ar, v.dr, v.sr][v.state]
    if R == 0: return
    v.rc += 1
    if v.rc < R: return
    v.rc = 0
    e = v.gain
    expdec = lambda e: e - (((e - 1) >> 8) + 1)
    if v.usegain:
        if v.mode == 0: e = max(0, e - 32)
        elif v.mode == 1: e = expdec(e)
        elif v.mode == 2: e = min(e + 32, 0x7FF)
        else: e = min(e + (32 if e < 0x600 else 8), 0x7FF)
        if v.state == 0 and e >= 0x7E0: v.state = 1
        elif v.state == 1 and e < v.sl: v.state = 2
    elif v.state == 0:
        e = min(e + (0x400 if v.ar == 1 else 32), 0x7FF)
        if e >= 0x7E0: v.state = 1
    elif v.state == 1:
        e = expdec(e)
        if e < v.sl: v.state = 2
    else:
        e = expdec(e)
    v.gain = e

def firsum(h, j):
    s = 0
    for k in range(7): s += (h[(j + k + 1) & 7] * fir[k]) >> 6
    s = s16(s)
    return clamp(s + ((h[j] * fir[7]) >> 6)) & ~1

out = []
for t in range(samples):
    for r, val in writes.get(t, []): write(r, val)
    sl = sr = 0
    for i, v in enumerate(vs):
        s = v.pitch
        if i > 0 and v.pmon:
            m = s16((vs[i - 1].out >> 4) + 0x400)
            p = (m * v.pitch) & 0xFFFFFFFF
            s = 0x3FFF if p & 0x03000000 else (p >> 10) & 0xFFFF
        if v.counter + s >= 0x10000: decode(i, v)
        v.counter = (v.counter + s) & 0xFFFF
        if v.noise:
            smp = g['noise']
        else:
            idx, f = v.counter >> 12, (v.counter >> 4) & 0xFF
            b = v.buf[idx:idx + 4]
            x = ((gauss[255 - f] * b[0]) >> 10) + ((gauss[511 - f] * b[1]) >> 10) + ((gauss[256 + f] * b[2]) >> 10)
            x = clamp(s16(x) + ((gauss[f] * b[3]) >> 10))
            smp = x >> 1
        if g['phase']:
            if v.koff: v.state = 4
            elif v.kon:
                v.kon = 0; v.flags = 0; v.addr = word(v.srcn * 4 + g['dir']); v.buf = [0] * 19
                v.gain = 0; v.state = 0
        envelope(v)
        v.out = s16((v.gain * smp) >> 11)
        regs[(i << 4) | 8] = v.gain >> 4
        regs[(i << 4) | 9] = ((v.gain * smp) >> 18) & 0xFF
        sl = clamp(sl + ((v.out * v.vl) >> 6))
        sr = clamp(sr + ((v.out * v.vr) >> 6))
    ml = min((sl * g['mvl']) >> 7, 32767)
    mr = min((sr * g['mvr']) >> 7, 32767)
    a = (g['esa'] + g['eidx'] * 4) & 0xFFFF
    j = g['firidx']
    hl[j] = s16(word(a)) >> 1
    hr[j] = s16(word(a + 2)) >> 1
    el, er = firsum(hl, j), firsum(hr, j)
    ol = clamp(ml + ((el * g['evl']) >> 7))
    orr = clamp(mr + ((er * g['evr']) >> 7))
    il = ir = 0
    for v in vs:
        if v.echo:
            il = clamp(il + ((v.out * v.vl) >> 6)); ir = clamp(ir + ((v.out * v.vr) >> 6))
    if g['ewrite']:
        wl = clamp(il + ((el * g['efb']) >> 7)) & ~1
        wr = clamp(ir + ((er * g['efb']) >> 7)) & ~1
        for off, w in ((0, wl), (2, wr)):
            ram[(a + off) & 0xFFFF] = w & 0xFF; ram[(a + off + 1) & 0xFFFF] = (w >> 8) & 0xFF
    g['firidx'] = (j + 1) & 7
    g['eremain'] -= 1; g['eidx'] += 1
    if g['eremain'] == 0:
        g['eremain'] = g['edelay']; g['eidx'] = 0
    if g['mute']: ol = orr = 0
    if g['nrate']:
        g['ncnt'] += 1
        if g['ncnt'] >= g['nrate']:
            g['ncnt'] = 0
            n = g['noise']
            g['noise'] = s16((n & 0x7FFE) | ((((n >> 1) ^ n) & 1) << 15)) >> 1
    g['phase'] ^= 1
    out.append('%d %d' % (ol, orr))
print('\n'.join(out))
print('ram %s' % ram[0x6000:0x6000 + 2048].hex())
print('regs %s' % bytes(regs).hex())
)PY";

// Fills one 9-byte BRR block: the header, then eight data bytes derived from the seed, so a given
// seed gives the same block on every run. The header holds the shift in its high nibble, the
// filter in bits 2-3, LOOP in bit 1 and END in bit 0. The caller must leave room up to at + 8.
void brr_block(std::vector<uint8_t>& ram, uint16_t at, uint8_t header, uint32_t seed) {
  ram[at] = header;
  for (int i = 1; i <= 8; i++) {
    // Unsigned arithmetic wraps at 32 bits by definition. Bits 16-23 are used because the low bits
    // of such a generator repeat quickly: seed 1 becomes 0x41C67EA6 and yields 0xC6.
    seed = seed * 1103515245u + 12345u;
    ram[at + i] = (uint8_t)(seed >> 16);
  }
}

TEST(DspModel, MatchesTheIndependentModel) {
  std::vector<uint8_t> ram(65536, 0);
  // Directory at $0200: source 0 at $1000 looping at $1009, source 1 at $1100
  // (ends), source 2 at $1200 looping at $1200.
  const uint16_t dir[][2] = {{0x1000, 0x1009}, {0x1100, 0x1100}, {0x1200, 0x1200}};
  // An entry is four bytes, start then loop address, low byte first. Source 1 therefore puts 00 11
  // 00 11 at 0x0204. Register 0x5D below must name this page, 0x02.
  for (int s = 0; s < 3; s++) {
    ram[0x200 + 4 * s] = (uint8_t)dir[s][0];
    ram[0x201 + 4 * s] = (uint8_t)(dir[s][0] >> 8);
    ram[0x202 + 4 * s] = (uint8_t)dir[s][1];
    ram[0x203 + 4 * s] = (uint8_t)(dir[s][1] >> 8);
  }
  // Source 0 is four adjacent blocks, 9 bytes apart. Its loop address skips the first, so filter 1
  // is heard once per key-on and the loop repeats filters 2, 3 and 0.
  brr_block(ram, 0x1000, 0x94, 1);  // shift 9, filter 1
  brr_block(ram, 0x1009, 0xA8, 2);  // filter 2
  brr_block(ram, 0x1012, 0x7C, 3);  // filter 3
  // A shift above 12 takes a separate path in the model: negative nibbles become -2048 and the
  // others 0.
  brr_block(ram, 0x101B, 0xD3, 4);  // shift 13, END + LOOP
  brr_block(ram, 0x1100, 0xB8, 5);
  // The voice is cut when the block after this one is due: the model then sets the END bit, forces
  // release and zeroes the gain.
  brr_block(ram, 0x1109, 0xB1, 6);  // END without LOOP
  brr_block(ram, 0x1200, 0x63, 7);  // shift 6, one looping block

  // A write of val to reg, applied just before sample t is generated.
  struct W {
    int t;
    uint8_t reg, val;
  };
  // Entries must stay sorted by t, because the replay loop below stops at the first one that is
  // not due and an entry out of order would block all that follow. In the model keys are polled on
  // odd samples only, and key-off wins over key-on. So the key-off written at 1500 acts at 1501,
  // and it has to be cleared at 2500 before the key-on at 2501 can work.
  std::vector<W> writes = {
      {0, 0x6C, 0x1C},  {0, 0x0C, 0x70},  {0, 0x1C, 0x90},  {0, 0x2C, 0x50}, {0, 0x3C, 0xB0}, {0, 0x0D, 0x60},
      {0, 0x5D, 0x02},  {0, 0x6D, 0x60},  {0, 0x7D, 0x01},  {0, 0x4D, 0x07}, {0, 0x2D, 0x02}, {0, 0x3D, 0x08},
      {0, 0x0F, 0x30},  {0, 0x1F, 0xF0},  {0, 0x2F, 0x20},  {0, 0x3F, 0x10}, {0, 0x4F, 0xE8}, {0, 0x5F, 0x08},
      {0, 0x6F, 0x04},  {0, 0x7F, 0x40},
      // Voice 0: source 0, ADSR attack 10, decay 3, sustain level 5, rate 20.
      {0, 0x00, 0x60},  {0, 0x01, 0x40},  {0, 0x02, 0x80},  {0, 0x03, 0x0C}, {0, 0x04, 0x00}, {0, 0x05, 0xBA},
      {0, 0x06, 0xB4},
      // Voice 1: source 2, pitch-modulated by voice 0, GAIN bent increase.
      {0, 0x10, 0x50},  {0, 0x11, 0xD0},  {0, 0x12, 0x00}, {0, 0x13, 0x08}, {0, 0x14, 0x02}, {0, 0x15, 0x00},
      {0, 0x17, 0xFA},
      // Voice 2: source 1 (ends), direct gain.
      {0, 0x20, 0x7F},  {0, 0x21, 0x7F},  {0, 0x22, 0x34}, {0, 0x23, 0x12}, {0, 0x24, 0x01}, {0, 0x25, 0x00},
      {0, 0x27, 0x60},
      // Voice 3: noise, ADSR attack 15.
      {0, 0x30, 0x20},  {0, 0x31, 0x18},  {0, 0x34, 0x00}, {0, 0x35, 0x8F}, {0, 0x36, 0x2A},
      {0, 0x7C, 0x00},  {3, 0x4C, 0x0F},
      // Later: key-off voice 0, exponential GAIN decrease on voice 1, echo off and on.
      {1500, 0x5C, 0x01}, {1800, 0x17, 0xBC}, {2100, 0x6C, 0x3C}, {2400, 0x6C, 0x1C},
      {2500, 0x5C, 0x00}, {2501, 0x4C, 0x01}, {2700, 0x7D, 0x00},
  };
  // Long enough for the last write to matter. The model reloads the echo length only when a pass
  // ends; passes of 512 samples start at 1, 513 and so on up to 2561, so the length of one sample
  // set at 2700 takes hold at 3073.
  const int kSamples = 3200;

  vtest::TempDir dir_;
  const std::string ram_path = dir_.file("ram.bin"), writes_path = dir_.file("writes.txt");
  // The image has to be saved before the generator runs, since its echo unit changes this same
  // memory.
  ASSERT_TRUE(vtest::write_file(ram_path, ram.data(), ram.size()));
  std::ostringstream ws;
  // The casts make the stream print numbers; a uint8_t would come out as a character, which the
  // model's int() cannot parse.
  for (const W& w : writes) ws << w.t << " " << (int)w.reg << " " << (int)w.val << "\n";
  ASSERT_TRUE(vtest::write_file(writes_path, ws.str().data(), ws.str().size()));
  std::string model;
  // The order of the arguments is fixed by the model, which reads them as sys.argv[1] to
  // sys.argv[4].
  ASSERT_EQ(vtest::run_python(kModel,
                              {ram_path, writes_path, std::to_string(kSamples),
                               vtest::hwdata_file("sdsp_gauss_table.txt")},
                              &model),
            0);

  // Must come before dsp_init, so that a value inherited from the environment does not arm the
  // shadow mixer here.
  unsetenv("CORVANE_AUDIO_SHADOW");
  Dsp* dsp = dsp_init(ram.data());
  dsp_reset(dsp);
  std::ostringstream mine;
  size_t next = 0;
  int peak = 0;
  for (int t = 0; t < kSamples; t++) {
    // Writes go in ahead of the cycle with the same t, as in the model; applying them afterwards
    // would shift every effect by one sample.
    for (; next < writes.size() && writes[next].t == t; next++) dsp_write(dsp, writes[next].reg, writes[next].val);
    dsp_cycle(dsp);
    int16_t l, r;
    dsp_peek(dsp, 0, &l, &r);
    // Consuming one sample per cycle keeps the newest one at offset 0 for the next peek.
    dsp_advance(dsp, 1);
    peak = std::max({peak, std::abs((int)l), std::abs((int)r)});
    mine << l << " " << r << "\n";
  }
  static const char hex[] = "0123456789abcdef";
  mine << "ram ";
  // 0x6000 is the echo start set by register 0x6D (0x60 * 256). The delay value 1 gives 512
  // entries of 4 bytes, exactly these 2048 bytes.
  for (int a = 0x6000; a < 0x6000 + 2048; a++) mine << hex[ram[a] >> 4] << hex[ram[a] & 15];
  mine << "\nregs ";
  for (int i = 0; i < 128; i++) {
    // This also compares the registers that the generator updates itself: each voice's envelope
    // and output, and the END bits in 0x7C.
    const uint8_t b = dsp_read(dsp, (uint8_t)i);
    mine << hex[b >> 4] << hex[b & 15];
  }
  mine << "\n";
  // The scenario reaches what it is meant to exercise.
  EXPECT_GT(peak, 2000);
  EXPECT_TRUE(dsp_read(dsp, 0x7C) & 0x04);            // voice 2 reached its END block
  EXPECT_EQ(dsp->voices[2].envState, DSP_ENV_RELEASE);
  // Attack 10 adds 32 every 20 samples, so reaching 0x7E0 takes 63 steps or 1260 samples. Only 699
  // remain from 2501 on, so the voice must still be in attack.
  EXPECT_EQ(dsp->voices[0].envState, DSP_ENV_ATTACK);   // keyed on again at 2,501
  // Voice 3 keeps pitch 0 and so never decodes a block that could end it; its gain only decays
  // slowly, one small step every 64 samples.
  EXPECT_NE(dsp->voices[3].gain, 0);                    // the noise voice plays
  int echo_bytes = 0;
  // The buffer started as zeros, so each nonzero byte was written by the echo unit.
  for (int a = 0x6000; a < 0x6800; a++) echo_bytes += ram[a] != 0;
  EXPECT_GT(echo_bytes, 1000);
  // Freed before the comparison because a failing ASSERT returns from the test at once; the checks
  // since dsp_init are EXPECTs, which carry on.
  dsp_free(dsp);

  std::istringstream a(mine.str()), b(model);
  std::string la, lb;
  int line = 0;
  while (std::getline(a, la)) {
    ASSERT_TRUE(std::getline(b, lb)) << "model output ends at line " << line;
    ASSERT_EQ(la, lb) << "first difference at line " << line;
    line++;
  }
  // Guards against a comparison that covered too few lines: 3200 samples plus the two dumps make
  // 3202.
  EXPECT_EQ(line, kSamples + 2);
}

}  // namespace
