// Emoji clusters in UTF-8 text: keycaps, regional-indicator pairs, emoji bases
// with their variation selector, skin tone and tag sequence, text-default
// symbols followed by U+FE0F, and zero-width-joiner sequences of those.
#include <cstddef>
#include <cstdint>

#include "launcher/emoji/recomp_emoji.h"

namespace {

// Finds the next emoji cluster in a text by decoding its UTF-8 bytes on the spot.
// recomp_emoji_scan tries scan_element at each code point in turn, and after a hit keeps adding
// elements for as long as a zero-width joiner links them. scan_element classifies the first code
// point by table or range and looks ahead through peek, whose 0 past the end matches none of the
// values tested for. No state survives a call, so a caller walks a text by passing the last offset
// plus length as the next start.
struct Range {
  uint32_t lo, hi;
};

// Code points drawn as emoji by default.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};
// Pins the number of ranges, so an entry lost or added by accident stops the build.
static_assert(sizeof kPresentation / sizeof kPresentation[0] == 48);

// Symbols that are text unless U+FE0F asks for the emoji form.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};
static_assert(sizeof kTextDefault / sizeof kTextDefault[0] == 72);

constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;

// Linear search with both ends inclusive, so the ranges need no particular order.
template <size_t N>
bool in(const Range (&set)[N], uint32_t cp) {
  for (const Range& r : set)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

bool cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Bytes consumed (0 only for an empty text); U+FFFD for a byte that does not
// start a whole sequence.
size_t utf8_decode(const char* s, size_t n, uint32_t* cp) {
  *cp = 0;
  if (n == 0) return 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  unsigned char c = u[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // The length test comes before the continuation bytes are read, so a sequence cut off by the end
  // of the text is never read past n.
  if (c >= 0xC0 && c <= 0xDF && n >= 2 && cont(u[1])) {
    *cp = ((uint32_t)(c & 0x1F) << 6) | (u[1] & 0x3F);
    return 2;
  }
  // Example: E2 98 83 gives 0x2000 | 0x600 | 0x03 = U+2603.
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && cont(u[1]) && cont(u[2])) {
    *cp = ((uint32_t)(c & 0x0F) << 12) | ((uint32_t)(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF7 && n >= 4 && cont(u[1]) && cont(u[2]) && cont(u[3])) {
    *cp = ((uint32_t)(c & 0x07) << 18) | ((uint32_t)(u[1] & 0x3F) << 12) | ((uint32_t)(u[2] & 0x3F) << 6) |
          (u[3] & 0x3F);
    return 4;
  }
  *cp = 0xFFFD;
  // Consuming a single byte lets decoding resume right after a bad lead byte, so a whole character
  // following a broken one is still found.
  return 1;
}

bool is_skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
// Stops short of U+E007F, so the loop over a tag run halts on the cancel tag and it can be tested
// separately.
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

int is_emoji_text_default(uint32_t cp) { return in(kTextDefault, cp) ? 1 : 0; }

// The code point at pos (0 past the end) and its length.
uint32_t peek(const char* s, size_t n, size_t pos, size_t* len) {
  uint32_t cp = 0;
  *len = pos < n ? utf8_decode(s + pos, n - pos, &cp) : 0;
  return cp;
}

// Length of one emoji element at the start of the text, or 0.
size_t scan_element(const char* s, size_t n) {
  uint32_t base = 0;
  size_t pos = utf8_decode(s, n, &base), len = 0;
  if (pos == 0) return 0;
  // A digit, # or * is plain text unless U+20E3 follows, with or without U+FE0F between. "1" FE0F
  // 20E3 measures 1 + 3 + 3 = 7 bytes.
  if (base == '#' || base == '*' || (base >= '0' && base <= '9')) {
    if (peek(s, n, pos, &len) == kVs16) pos += len;
    if (peek(s, n, pos, &len) != kKeycap) return 0;
    return pos + len;
  }
  if (is_regional(base)) {
    // At most two indicators are taken: three in a row give an 8-byte pair and then a 4-byte
    // single, which counts as an element too.
    if (is_regional(peek(s, n, pos, &len))) pos += len;
    return pos;
  }
  // Must be tested before the text-default table, because some of its ranges overlap this one:
  // U+2693 also lies in 0x2692-0x2697, yet needs no U+FE0F.
  if (in(kPresentation, base)) {
    if (peek(s, n, pos, &len) == kVs16) pos += len;
    // The skin tones themselves fall within 0x1F300-0x1F64F, so a lone one is a base; it does not
    // take a second tone.
    if (!is_skin_tone(base) && is_skin_tone(peek(s, n, pos, &len))) pos += len;
    // The run is measured with its own cursor, which leaves pos before the tags when no cancel tag
    // ends them.
    size_t tags = pos;
    while (is_tag(peek(s, n, tags, &len))) tags += len;
    // A tag run belongs to the element only when the cancel tag closes it.
    if (tags > pos && peek(s, n, tags, &len) == kCancelTag) pos = tags + len;
    return pos;
  }
  if (is_emoji_text_default(base)) {
    // Without the selector the symbol stays text, and the scan moves on past it.
    if (peek(s, n, pos, &len) != kVs16) return 0;
    pos += len;
    if (is_skin_tone(peek(s, n, pos, &len))) pos += len;
    return pos;
  }
  return 0;
}

}  // namespace

// The out values are written on success alone; a start at or beyond length returns 0.
extern "C" int recomp_emoji_scan(const char* text, size_t length, size_t from, size_t* out_offset,
                                 size_t* out_length) {
  if (!text || !out_offset || !out_length) return 0;
  size_t pos = from;
  while (pos < length) {
    size_t e = scan_element(text + pos, length - pos);
    if (e == 0) {
      uint32_t cp;
      size_t step = utf8_decode(text + pos, length - pos, &cp);
      pos += step ? step : 1;
      continue;
    }
    size_t end = pos + e, zl = 0;
    // A joiner is taken only together with a complete element after it, so a trailing one stays
    // outside the cluster. U+1F468, joiner, U+1F469 gives 4 + 3 + 4 = 11 bytes.
    while (peek(text, length, end, &zl) == kZwj) {
      size_t next = end + zl < length ? scan_element(text + end + zl, length - end - zl) : 0;
      if (next == 0) break;
      end += zl + next;
    }
    *out_offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}
