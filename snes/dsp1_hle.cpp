// The DSP-1's firmware-free command set: the host protocol and the fixed-point
// routines. Words are 16-bit two's complement; x (*) y is (x * y) >> 15 on the
// 32-bit product, kept to 16 bits; sums are kept to 16 bits.
#include "snes/dsp1_hle.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "snes/dsp1.h"
#include "snes/int_math.h"

namespace {

// Takes a command byte and its parameter bytes from the host, runs the matching routine and hands
// the result words back a byte at a time. The block in Dsp1 holds the phase, which moves from idle
// through receiving and sending back to idle, or to stopped when a command is refused. Work is
// finished at once; the busy count, with RQM held low, only stands for the time the chip would
// take. Command 0x02 fills the shared projection state, so it must succeed before 0x06 or 0x0A
// can. Values of wide range travel as a coefficient and a power-of-two exponent, and clip turns
// such a pair back into a plain word.
constexpr double kAngleToRadians = 9.587379924285257e-05;  // pi / 32768

inline int16_t w16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }
// The one product that does not fit is -32768 by -32768: 32768 wraps back to -32768. neg has the
// same edge, returning -32768 unchanged.
inline int16_t mul(int16_t x, int16_t y) { return w16(((int32_t)x * (int32_t)y) >> 15); }
inline int16_t neg(int16_t x) { return w16(-(int32_t)x); }

// Turns coefficient c with exponent e into a word. A positive exponent saturates to plus or minus
// 0x7FFF instead of shifting, and a negative one shifts right: 0x4000 with -2 gives 0x1000. From
// -16 down the result is 0 even for a negative c, which a plain arithmetic shift would leave at
// -1.
int16_t clip(int16_t c, int32_t e) {
  if (e > 0) return c > 0 ? (int16_t)0x7FFF : c < 0 ? w16(0x8001) : (int16_t)0;
  if (e < 0) return -e < 16 ? (int16_t)(c >> -e) : (int16_t)0;
  return c;
}

// Bits above top are ignored, and -1 means no bit was found at or below it.
int highest_bit(uint32_t f, int top) {
  for (int b = top; b >= 0; b--)
    if (f & (1u << b)) return b;
  return -1;
}

// The upper clamp matters at a quarter turn, where a sine of 1.0 scales to 32768, one more than a
// word holds.
int16_t quantize(double v) {
  const double s = v * 32768.0;
  if (s >= 32767.0) return 32767;
  if (s <= -32768.0) return -32768;
  return (int16_t)s;  // truncation toward zero
}

// The table value S and the quarter-turn-ahead value C of a 256-unit step k.
void sine_pair(int32_t k, int16_t* s, int16_t* c) {
  *s = quantize(sin((double)k * kAngleToRadians));
  // The wrap to a negative angle is harmless because 65,536 units make a full turn: 0x7F00 becomes
  // 0xBF00, whose sine is still the cosine of 0x7F00.
  const int16_t w = w16(k + 0x4000);
  *c = quantize(sin((double)w * kAngleToRadians));
}

using dsp1_hle::inverse;
using dsp1_hle::normalize;
using dsp1_hle::normalize_double;

// Counts are in words, so the host moves twice as many bytes. They may not exceed 7 parameters and
// 4 results, the sizes of the arrays that hold them.
struct Shape {
  uint8_t command;
  uint8_t params;
  uint8_t results;
};
constexpr Shape kShapes[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
                             {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};

// Sets up the view from a point f, two distances and two angles. The vector n is the viewing axis;
// c lies lfe along it from f, and g lies les back from c. project_point measures from g, and
// raster_line uses the height of c.
bool projection_parameters(Dsp1HleProjection* st, const int16_t* p, int16_t* r) {
  const int16_t fx = p[0], fy = p[1], fz = p[2], lfe = p[3], les = p[4], aas = p[5], azs = p[6];
  // Tested before anything is stored, so a refused call leaves the earlier projection usable.
  if (azs < -0x3800 || azs > 0x3800) return false;
  st->valid = 0;
  st->sin_aas = dsp1_sin(aas);
  st->cos_aas = dsp1_cos(aas);
  st->sin_azs = dsp1_sin(azs);
  st->cos_azs = dsp1_cos(azs);
  st->nx = mul(st->sin_azs, neg(st->sin_aas));
  st->ny = mul(st->sin_azs, st->cos_aas);
  st->nz = mul(st->cos_azs, 0x7FFF);
  const int16_t cx = w16(fx + mul(lfe, st->nx));
  const int16_t cy = w16(fy + mul(lfe, st->ny));
  const int16_t cz = w16(fz + mul(lfe, st->nz));
  st->gx = w16(cx - mul(les, st->nx));
  st->gy = w16(cy - mul(les, st->ny));
  st->gz = w16(cz - mul(les, st->nz));
  st->g_les = les;
  normalize(les, 0, &st->c_les, &st->e_les);
  normalize(cz, 0, &st->vplane_c, &st->vplane_e);
  // Dividing the height of c by the cosine gives the distance along the axis to the plane z = 0.
  // Its sideways part, n below, moves c to the point where the axis meets that plane, returned in
  // r[2] and r[3].
  int16_t s, se, c, e;
  inverse(st->cos_azs, 0, &s, &se);
  normalize(mul(st->vplane_c, s), st->vplane_e, &c, &e);
  c = clip(c, (int32_t)e + se);
  st->voffset = mul(st->cos_azs, les);
  // r[1] is -les * cos / sin, the line at which the divisor in raster_line reaches zero. When the
  // sine is 0, inverse returns exponent 47, which survives both normalizations as a positive
  // value, so clip saturates.
  int16_t is, ep, c2, c3;
  inverse(st->sin_azs, 0, &is, &ep);
  normalize(mul(st->cos_azs, les), ep, &c2, &ep);
  normalize(mul(c2, is), ep, &c3, &ep);
  const int16_t n = mul(st->sin_azs, c);
  r[0] = 0;
  r[1] = clip(neg(c3), ep);
  r[2] = w16(cx + mul(st->sin_aas, n));
  r[3] = w16(cy - mul(n, st->cos_aas));
  inverse(st->cos_azs, 0, &st->secazs_c, &st->secazs_e);
  st->valid = 1;
  return true;
}

// Projects a point by scaling its offset from g by les / depth. r[0] and r[1] are the screen
// coordinates and r[2] is the scale in 1/256 units: with les 256 and the point at g, it comes out
// as 255 after truncation.
bool project_point(const Dsp1HleProjection* st, const int16_t* p, int16_t* r) {
  if (!st->valid) return false;
  int16_t pc[3], pe[3];
  normalize_double((int32_t)p[0] - st->gx, &pc[0], &pe[0]);
  normalize_double((int32_t)p[1] - st->gy, &pc[1], &pe[1]);
  normalize_double((int32_t)p[2] - st->gz, &pc[2], &pe[2]);
  // The smallest exponent belongs to the largest offset, so aligning the three to it keeps the
  // most bits. Exponents 20, 18 and 30 give ref 17 and right shifts of 2, 0 and 12. The halving in
  // h leaves headroom for summing products.
  int32_t ref = pe[0] - 1;
  if (pe[1] - 1 < ref) ref = pe[1] - 1;
  if (pe[2] - 1 < ref) ref = pe[2] - 1;
  int16_t q[3];
  for (int k = 0; k < 3; k++) {
    const int16_t h = (int16_t)(pc[k] >> 1);
    const int32_t s = (pe[k] - 1) - ref;
    if (s <= 0) q[k] = w16(((int32_t)h * 0x7FFF) >> 15);
    else if (s <= 15) q[k] = (int16_t)(h >> s);
    else q[k] = 0;
  }
  const int16_t px = q[0], py = q[1], pz = q[2];
  const int16_t t = neg(w16(mul(st->nx, px) + mul(st->ny, py) + mul(st->nz, pz)));
  // Undoes the alignment: t carries a factor of 2^(ref - 15), so shifting by 16 - ref and then
  // halving returns it to the units of the input. A value of -1 would stay -1 under the halving,
  // so it is made 0 first.
  int32_t a;
  if (16 - ref >= 0) a = (int32_t)((uint32_t)(int32_t)t << (16 - ref));
  else a = (int32_t)t >> (ref - 16);
  a = a == -1 ? 0 : a >> 1;
  int16_t c10, e2;
  normalize_double((int32_t)((uint32_t)a + (uint16_t)st->g_les), &c10, &e2);
  int16_t c4, e4;
  inverse(c10, 0, &c4, &e4);
  // k is les / depth as a coefficient only; its exponent is spread over e_les, e2 and e4 and is
  // put back in the clip calls.
  const int16_t k = mul(c4, st->c_les);
  const int32_t x = (int32_t)e2 - ref + 1;
  const int16_t cos_f = w16(((int32_t)st->cos_aas * 0xFFFE) >> 16);
  const int16_t sin_f = w16(((int32_t)st->sin_aas * 0xFFFE) >> 16);
  int16_t c, e;
  normalize(mul(w16(mul(px, cos_f) + mul(py, sin_f)), k), 0, &c, &e);
  r[0] = clip(c, st->e_les + x + e);
  const int16_t zs = w16(((int32_t)neg(st->sin_azs) * 0xFFFE) >> 16);
  const int16_t sum =
      w16(mul(py, mul(st->cos_aas, st->cos_azs)) + mul(pz, zs) + mul(px, mul(st->cos_azs, neg(st->sin_aas))));
  normalize(mul(k, sum), 0, &c, &e);
  r[1] = clip(c, st->e_les + x + e);
  normalize(k, e4, &c, &e);
  r[2] = clip(c, (int32_t)e2 + e + st->e_les - 22);
  return true;
}

// Computes the four matrix terms for screen line p[0]. Height over divisor gives t, the same times
// the secant gives v, and each is then split by the sine and cosine of aas.
bool raster_line(const Dsp1HleProjection* st, const int16_t* p, int16_t* r) {
  if (!st->valid) return false;
  int16_t c, e;
  // The exponent 7 makes the quotient come out in 1/256 units: a divisor of 256 with a height of
  // 256 yields 255 after truncation.
  inverse(w16(mul(p[0], st->sin_azs) + st->voffset), 7, &c, &e);
  e = w16(e + st->vplane_e);
  const int16_t e1 = w16(e + st->secazs_e);
  const int16_t c1 = mul(c, st->vplane_c);
  int16_t cn, en;
  normalize(c1, e, &cn, &en);
  const int16_t t = clip(cn, en);
  r[0] = mul(st->cos_aas, t);
  r[2] = mul(t, st->sin_aas);
  normalize(mul(st->secazs_c, c1), e1, &cn, &en);
  const int16_t v = clip(cn, en);
  r[1] = mul(v, neg(st->sin_aas));
  r[3] = mul(v, st->cos_aas);
  return true;
}

// Square root of a sum of squares by table interpolation. For 3, 4, 0 the sum 25 normalizes to
// 25600 with exponent 25, u is 12800, the interpolated value is 20074, and shifting by 12 gives 4,
// as the fraction is dropped.
bool distance(const int16_t* p, int16_t* r) {
  const uint32_t s = (uint32_t)((int32_t)p[0] * p[0]) + (uint32_t)((int32_t)p[1] * p[1]) +
                     (uint32_t)((int32_t)p[2] * p[2]);
  if (s == 0) {
    r[0] = 0;
    return true;
  }
  int16_t c, e;
  normalize_double((int32_t)s, &c, &e);
  // An odd exponent costs one extra halving here, so the rest is even and its root is an exact
  // shift by e >> 1.
  const int16_t u = (int16_t)(c >> (e & 1));
  // A sum below 2^30 normalizes to at least 0x4000 and is halved at most once, so it never fails
  // this test. The input -32768, 0, 0 gives exactly 2^30 and is refused.
  if (u < 8192) return false;
  const int32_t i = u >> 9;
  const int16_t w = dsp1_hle::distance_node(i);
  const int16_t d = w16(dsp1_hle::distance_node(i + 1) - w);
  // In odd-numbered segments a whole step d is taken off again, so the result there is lower than
  // plain interpolation would give.
  const int32_t sum = (int32_t)w + (((int32_t)d * (u & 0x1FF)) >> 9) - ((u & 0x200) ? d : 0);
  r[0] = w16(sum >> (e >> 1));
  return true;
}

// Dispatches on the command; a false return makes the host protocol stop. The projection commands
// also fail when st is null.
bool compute(Dsp1HleProjection* st, uint8_t command, const int16_t* p, int16_t* r) {
  switch (command) {
    case 0x00:
    case 0x20: {
      int16_t v = mul(p[0], p[1]);
      if (command == 0x20) v = (int16_t)(v | 1);
      r[0] = v;
      return true;
    }
    case 0x04:
      r[0] = mul(p[1], dsp1_sin(p[0]));
      r[1] = mul(p[1], dsp1_cos(p[0]));
      return true;
    case 0x0C: {
      // Rotates the pair p[1], p[2] by the angle p[0].
      const int16_t s = dsp1_sin(p[0]), c = dsp1_cos(p[0]);
      r[0] = w16(mul(s, p[2]) + mul(c, p[1]));
      r[1] = w16(mul(c, p[2]) - mul(s, p[1]));
      return true;
    }
    case 0x08: {
      const uint32_t sq = (uint32_t)((int32_t)p[0] * p[0]) + (uint32_t)((int32_t)p[1] * p[1]) +
                          (uint32_t)((int32_t)p[2] * p[2]);
      // Twice the sum of squares, returned low word first: 256, 0, 0 gives 0x20000, so r[0] is 0
      // and r[1] is 2. Unsigned arithmetic keeps an oversized sum a defined wrap.
      const uint32_t R = 2u * sq;
      r[0] = (int16_t)(uint16_t)R;
      r[1] = (int16_t)(uint16_t)(R >> 16);
      return true;
    }
    case 0x18: {
      const uint32_t v = (uint32_t)((int32_t)p[0] * p[0]) + (uint32_t)((int32_t)p[1] * p[1]) +
                         (uint32_t)((int32_t)p[2] * p[2]) - (uint32_t)((int32_t)p[3] * p[3]);
      // The arithmetic shift keeps the sign of a slight negative difference, which comes out as -1
      // rather than 0.
      r[0] = w16((int32_t)v >> 15);
      return true;
    }
    case 0x10:
      inverse(p[0], p[1], &r[0], &r[1]);
      return true;
    case 0x28:
      return distance(p, r);
    case 0x02:
      return st && projection_parameters(st, p, r);
    case 0x06:
      return st && project_point(st, p, r);
    case 0x0A:
      return st && raster_line(st, p, r);
    case 0x80:
      return true;
    default:
      return false;
  }
}

// DRC goes to 1 for the single command byte and RQM stays low for three cycles. The projection is
// kept, so later 0x06 and 0x0A commands can use it.
void go_idle(Dsp1* d) {
  Dsp1HleBlock& h = d->hle;
  h.phase = kDsp1HleIdle;
  h.param_count = h.result_count = 0;
  h.input_index = h.output_index = 0;
  d->drc = 1;
  d->drs = 0;
  h.busy = 3;
  d->rqm = 0;
}

// The last parameter is in: compute, then send the results or go idle.
void finish_parameters(Dsp1* d) {
  Dsp1HleBlock& h = d->hle;
  // Kept for the busy time of later 0x06 commands, which depends on the last 0x02 as well as on
  // the point.
  if (h.command == 0x02) memcpy(h.saved02, h.params, sizeof h.saved02);
  int count = 0;
  if (!dsp1_hle_execute_state(&h.projection, h.command, h.params, h.param_count, h.results, 4, &count)) {
    dsp1_hle_fail(d, h.command);
    return;
  }
  h.result_count = (uint8_t)count;
  h.output_index = 0;
  if (count > 0) {
    h.phase = kDsp1HleSending;
    d->drc = 0;
  } else {
    h.phase = kDsp1HleIdle;
    h.param_count = 0;
    h.input_index = 0;
    d->drc = 1;
  }
  d->drs = 0;
  h.busy = dsp1_hle_busy_cycles(h.command, h.params, h.saved02);
  d->rqm = 0;
}

// Serves the next line without a new command by stepping the stored line number, which wraps from
// 32767 to -32768. It is charged 121 cycles, against 130 for the first line.
void raster_continue(Dsp1* d) {
  Dsp1HleBlock& h = d->hle;
  h.params[0] = w16(h.params[0] + 1);
  int count = 0;
  if (!dsp1_hle_execute_state(&h.projection, 0x0A, h.params, 1, h.results, 4, &count)) {
    dsp1_hle_fail(d, 0x0A);
    return;
  }
  h.result_count = (uint8_t)count;
  h.output_index = 0;
  h.phase = kDsp1HleSending;
  d->drc = 0;
  d->drs = 0;
  h.busy = 121;
  d->rqm = 0;
}

}  // namespace

namespace dsp1_hle {

// Shifts v left until the bit below the sign is significant and lowers the exponent to match:
// 0x0100 with exponent 0 becomes 0x4000 with -6. The XOR folds negatives so one bit search serves
// both signs; 0 and -1 have no bit to find and shift by 15.
void normalize(int16_t v, int16_t e, int16_t* out_c, int16_t* out_e) {
  const uint32_t f = (uint16_t)(v ^ (v >> 15));
  const int hb = highest_bit(f, 14);
  const int n = hb < 0 ? 15 : 14 - hb;
  *out_c = w16((int32_t)((uint32_t)(int32_t)v << n));
  *out_e = w16(e - n);
}

// Reduces a 32-bit value to a 16-bit coefficient. Unlike normalize, it returns the left shift
// itself as a positive exponent: 256 gives 0x4000 with 21. Callers must subtract it where
// normalize's exponent would be added.
void normalize_double(int32_t v, int16_t* out_c, int16_t* out_e) {
  const uint32_t f = (uint32_t)(v ^ (v >> 31));
  const int hb = highest_bit(f, 29);
  const int n = hb < 0 ? 30 : 29 - hb;
  uint16_t c = (uint16_t)(((uint32_t)v << n) >> 15);
  // Only a shift of exactly 4 loses the low four bits of the coefficient; this shows in the low
  // bits of 0x06 and 0x28 results.
  if (n == 4) c &= 0xFFF0;
  *out_c = (int16_t)c;
  *out_e = (int16_t)n;
}

// Finds the reciprocal of c * 2^e, with c read as a fraction of 32768: 0x4000, or 0.5, with
// exponent 0 gives 0x7FFF with exponent 1, just under 2. Zero yields the largest coefficient with
// exponent 47 and ignores e; it must return early, as the loop below would never end on it.
void inverse(int16_t c, int16_t e, int16_t* out_c, int16_t* out_e) {
  if (c == 0) {
    *out_c = 0x7FFF;
    *out_e = 0x002F;
    return;
  }
  int32_t m = c == -32768 ? 0x7FFF : (c < 0 ? -c : c);
  int32_t ex = e;
  while (m < 0x4000) {
    m <<= 1;
    ex -= 1;
  }
  int16_t coef;
  // Exactly one half is handled apart because its coefficient would be 0x8000. The positive case
  // settles for 0x7FFF; the negative one is exact as 0xC000 with the exponent one higher.
  if (m == 0x4000) {
    if (c > 0) {
      coef = 0x7FFF;
    } else {
      coef = w16(0xC000);
      ex -= 1;
    }
  } else {
    // g is a first guess at half the reciprocal, from m with its low seven bits cleared; for m =
    // 0x6000 it is 21845. The two lines after it are Newton steps that refine it against the full
    // m, and the 1 in the returned exponent restores the halving.
    const int32_t mp = m & ~0x7F;
    int32_t g = (mp / 2 + 0x20000000) / mp;
    if (g > 0x7FFF) g = 0x7FFF;
    const int16_t i1 = w16(2 * (g + ((-g * ((m * g) >> 15)) >> 15)));
    const int16_t i2 = w16(2 * (i1 + ((-(int32_t)i1 * ((m * i1) >> 15)) >> 15)));
    coef = c < 0 ? neg(i2) : i2;
  }
  *out_c = coef;
  *out_e = w16(1 - ex);
}

// Node i is about 32767 * sqrt(i / 64). distance asks for nodes up to 64, which is 32767 and so
// still fits a word.
int16_t distance_node(int32_t i) {
  const uint64_t v = ((uint64_t)(int64_t)i * 0x3FFF0005ull) >> 6;
  return w16((int32_t)snes_isqrt64(v));
}

}  // namespace dsp1_hle

extern "C" {

int16_t dsp1_sin(int16_t a) {
  // Negating -32768 gives -32768 again, so without this line the next one would recurse forever.
  if (a == -32768) return 0;
  if (a < 0) return neg(dsp1_sin(neg(a)));
  int16_t s, c;
  sine_pair(a & 0x7F00, &s, &c);
  // First-order correction for the low byte of the angle: 102944 / 32768 is about pi, turning the
  // byte into a small arc that the cosine scales. Angle 0x80 gives an arc of 402 and a result of
  // 401. Near a quarter turn the sum can overshoot, reaching 32777 at 0x3FFF, hence the cap.
  const int32_t r = s + (((int32_t)c * ((((int32_t)a & 0xFF) * 102944) >> 15)) >> 15);
  return r > 32767 ? (int16_t)32767 : w16(r);
}

int16_t dsp1_cos(int16_t a) {
  // The one angle whose absolute value does not fit a word; the others are folded to positive, as
  // cosine is even.
  if (a == -32768) return -32768;
  if (a < 0) a = neg(a);
  int16_t s, c;
  sine_pair(a & 0xFF00, &s, &c);
  const int32_t r = c - (((int32_t)s * ((((int32_t)a & 0xFF) * 102944) >> 15)) >> 15);
  return r < -32768 ? w16(0x8001) : w16(r);
}

// Either output pointer may be null, and neither is written for an unsupported command.
bool dsp1_hle_command_shape(uint8_t command, int* out_param_count, int* out_result_count) {
  for (const Shape& s : kShapes) {
    if (s.command != command) continue;
    if (out_param_count) *out_param_count = s.params;
    if (out_result_count) *out_result_count = s.results;
    return true;
  }
  return false;
}

void dsp1_hle_state_reset(Dsp1HleProjection* state) {
  if (state) memset(state, 0, sizeof *state);
}

// Checks the counts against the command's shape and computes on local copies. On failure results
// is untouched and the count is 0, and params and results may overlap.
bool dsp1_hle_execute_state(Dsp1HleProjection* state, uint8_t command, const int16_t* params, int param_count,
                            int16_t* results, int result_capacity, int* out_result_count) {
  if (out_result_count) *out_result_count = 0;
  int want_params = 0, want_results = 0;
  if (!dsp1_hle_command_shape(command, &want_params, &want_results)) return false;
  if (param_count != want_params || (want_params && !params)) return false;
  if (result_capacity < want_results || (want_results && !results)) return false;
  int16_t in[7] = {0};
  int16_t out[4] = {0};
  if (want_params) memcpy(in, params, sizeof(int16_t) * (size_t)want_params);
  if (!compute(state, command, in, out)) return false;
  if (want_results) memcpy(results, out, sizeof(int16_t) * (size_t)want_results);
  if (out_result_count) *out_result_count = want_results;
  return true;
}

bool dsp1_hle_execute(uint8_t command, const int16_t* params, int param_count, int16_t* results,
                      int result_capacity, int* out_result_count) {
  return dsp1_hle_execute_state(nullptr, command, params, param_count, results, result_capacity, out_result_count);
}

// The parameters are read only for 0x02 and 0x06, and saved only for 0x06. Those two times are
// looked up by particular values: after a 0x02 with words 0x0EE0 and 0x00C0, the point 0x0EE0,
// 0x0A50 takes 342 cycles. Unlisted values fall to a common figure.
uint32_t dsp1_hle_busy_cycles(uint8_t command, const int16_t* p, const int16_t* saved) {
  switch (command) {
    case 0x00: case 0x20: case 0x04: case 0x0C: return 4;
    case 0x08: case 0x18: return 6;
    case 0x0A: return 130;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x80: return 2;
    case 0x02: {
      const uint16_t p0 = (uint16_t)p[0], p5 = (uint16_t)p[5];
      if (p0 == 0x0EE0) return p5 == 0x8000 ? 505 : p5 == 0x00C0 ? 517 : 521;
      if (p0 == 0x0880) return 529;
      if (p0 == 0x0800) return 483;
      return 503;
    }
    case 0x06: {
      const uint16_t sp0 = (uint16_t)saved[0], sp5 = (uint16_t)saved[5];
      const uint16_t x = (uint16_t)p[0], y = (uint16_t)p[1];
      if (sp0 == 0x0EE0) {
        if (x <= 0x0430) return sp5 == 0x00C0 ? 327 : sp5 == 0x8000 ? 339 : 334;
        if (x == 0x0EE0) {
          if (sp5 == 0x8000) return 321;
          if (sp5 == 0x00C0) return y == 0x0A50 ? 342 : (y == 0x0B10 || y == 0x0BD0) ? 346 : 344;
          return y == 0x0BD0 ? 298 : 338;
        }
        if (x == 0x0E60) {
          if (sp5 == 0x00C0) return (y & 0x80) ? 351 : 353;
          return sp5 == 0x8000 ? 353 : 356;
        }
        return 338;
      }
      if (sp0 == 0x0800) return y < 0x0B10 ? 336 : 334;
      return 338;
    }
    default: return 2;
  }
}

// Clearing the whole block also drops the projection, so 0x06 and 0x0A are refused until a new
// 0x02. The busy count is then zero, so RQM can be high at once.
void dsp1_hle_ready(Dsp1* d) {
  memset(&d->hle, 0, sizeof d->hle);
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

void dsp1_hle_note_access(Dsp1* d) {
  Dsp1HleBlock& h = d->hle;
  // An unchanged master clock means no time has passed since the last access, so a host polling in
  // a loop would wait forever. Six cycles are taken off instead: a wait of 130 ends at the 22nd
  // repeat.
  if (h.access_seen && h.last_access_master == d->last_master && h.busy) {
    h.busy = h.busy > 6 ? h.busy - 6 : 0;
    if (h.busy == 0) d->rqm = 1;
  }
  h.last_access_master = d->last_master;
  h.access_seen = 1;
}

uint8_t dsp1_hle_read_data(Dsp1* d) {
  Dsp1HleBlock& h = d->hle;
  uint8_t value = 0;
  // A read in another phase or while RQM is low returns 0 and moves nothing.
  if (h.phase == kDsp1HleSending && d->rqm) {
    const uint32_t total = 2u * h.result_count;
    if (h.output_index < total) {
      const uint16_t word = (uint16_t)h.results[h.output_index >> 1];
      value = (h.output_index & 1) ? (uint8_t)(word >> 8) : (uint8_t)word;
      h.output_index++;
      d->drs = h.output_index & 1;
    }
    // Only a completed word changes the protocol state; between the low and high byte RQM stays
    // high and DRS is 1.
    if (!(h.output_index & 1)) {
      if (h.output_index >= total) {
        // Command 0x0A repeats with the next line until the host writes during the results.
        if (h.command == 0x0A && !h.written) raster_continue(d);
        else go_idle(d);
      } else {
        h.busy = 2;
        d->rqm = 0;
      }
    }
  }
  dsp1_log_host(d, value, 0);
  return value;
}

// Acts by phase and does not test RQM, so a byte written while busy is still taken.
void dsp1_hle_write_data(Dsp1* d, uint8_t value) {
  Dsp1HleBlock& h = d->hle;
  dsp1_log_host(d, value, 1);
  switch (h.phase) {
    case kDsp1HleIdle: {
      // Counts unsupported bytes too, since the shape is looked up afterwards.
      d->command_counts[value]++;
      int params = 0, results = 0;
      if (!dsp1_hle_command_shape(value, &params, &results)) {
        dsp1_hle_fail(d, value);
        return;
      }
      h.command = value;
      h.param_count = (uint8_t)params;
      h.result_count = (uint8_t)results;
      h.input_index = h.output_index = 0;
      h.written = 0;
      memset(h.params, 0, sizeof h.params);
      if (params) {
        h.phase = kDsp1HleReceiving;
        d->drc = 0;
        d->drs = 0;
        h.busy = 2;
        d->rqm = 0;
      } else {
        finish_parameters(d);
        // A stopped block gets no busy count, because one running out would raise RQM again.
        if (h.phase != kDsp1HleStopped) h.busy = 2;
      }
      return;
    }
    case kDsp1HleReceiving: {
      const uint32_t total = 2u * h.param_count;
      if (h.input_index >= total) {  // only a corrupted block gets here
        dsp1_hle_fail(d, h.command);
        return;
      }
      uint16_t word = (uint16_t)h.params[h.input_index >> 1];
      // The low byte comes first: 0x34 then 0x12 builds 0x1234. The final byte of the last word
      // starts the computation.
      word = (h.input_index & 1) ? (uint16_t)((word & 0x00FF) | value << 8) : (uint16_t)((word & 0xFF00) | value);
      h.params[h.input_index >> 1] = (int16_t)word;
      h.input_index++;
      d->drs = h.input_index & 1;
      if (h.input_index >= total) {
        finish_parameters(d);
      } else if (!(h.input_index & 1)) {
        h.busy = 2;
        d->rqm = 0;
      }
      return;
    }
    case kDsp1HleSending: {
      // The value is dropped, but the write advances the output as a read would. Setting written
      // lets the host end a 0x0A run once the current four words are through.
      h.written = 1;
      const uint32_t total = 2u * h.result_count;
      if (h.output_index < total) h.output_index++;
      d->drs = h.output_index & 1;
      if (!(h.output_index & 1)) {
        if (h.output_index >= total) {
          go_idle(d);
        } else {
          h.busy = 2;
          d->rqm = 0;
        }
      }
      return;
    }
    default:
      return;  // stopped
  }
}

// Reads then return 0 and writes are ignored until dsp1_hle_ready clears the block. The stop count
// lives outside that block, so it survives the clearing.
void dsp1_hle_fail(Dsp1* d, uint8_t command) {
  Dsp1HleBlock& h = d->hle;
  h.phase = kDsp1HleStopped;
  h.failed_command = command;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
  // A host that keeps resetting and re-sending a bad command must not flood
  // the output: the report is thinned to stop counts 1, 2, 4, 8, ...
  const uint32_t count = ++d->stop_reports;
  // Nonzero unless count is a power of two: 4 & 3 is 0, while 6 & 5 is 4.
  if (count & (count - 1)) return;
  const uint64_t n = d->host_log_count < (uint64_t)kDsp1HostLogSize ? d->host_log_count : (uint64_t)kDsp1HostLogSize;
  for (uint64_t k = 0; k < n; k++) {
    // Walks the ring from oldest to newest: with 40 events logged, it starts at slot 8 and ends at
    // slot 7.
    const Dsp1HostEvent& e = d->host_log[(d->host_log_count - n + k) % kDsp1HostLogSize];
    fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            (unsigned long long)e.master, e.direction ? 'W' : 'R', e.value, e.status, e.phase, e.command,
            e.input_index, e.output_index);
  }
  fprintf(stderr, "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
          command);
}

// The counts must be limited first, since the index limits are derived from them.
void dsp1_hle_sanitise(Dsp1HleBlock* h) {
  if (!h) return;
  h->projection.valid &= 1;
  if (h->phase > kDsp1HleStopped) h->phase = kDsp1HleStopped;
  if (h->param_count > 7) h->param_count = 7;
  if (h->result_count > 4) h->result_count = 4;
  if (h->input_index > 2 * h->param_count) h->input_index = (uint8_t)(2 * h->param_count);
  if (h->output_index > 2 * h->result_count) h->output_index = (uint8_t)(2 * h->result_count);
  // A receiving block must have a byte left to take: one that claims to have
  // taken every byte (or expects none) starts over from idle.
  if (h->phase == kDsp1HleReceiving && h->input_index >= 2 * h->param_count) {
    // Left as it was, such a block would stop the mode on the next byte written.
    h->phase = kDsp1HleIdle;
    h->input_index = 0;
    h->param_count = 0;
  }
  h->written &= 1;
  h->access_seen &= 1;
  // The longest busy time any command has is 529 cycles.
  if (h->busy > 1024) h->busy = 1024;
}

}  // extern "C"
