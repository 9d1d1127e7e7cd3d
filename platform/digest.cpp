/*
 * Computes CRC-32, SHA-1, SHA-256, HMAC-SHA256 and FNV-1a over byte ranges and converts digests to
 * and from hex. The one-shot SHA functions seed a state array, let md_hash feed whole blocks and
 * then the padded tail to a block function, and store the state words big-endian. The streaming
 * SHA-256 calls use the same block function but keep unfinished input in the caller's context, so
 * they must run as init, updates, then final. HMAC runs two such streams in turn through one
 * context. Apart from the CRC tables, built once and then only read, nothing is kept between
 * calls.
 */
#include "platform/digest.h"

#include <string.h>

namespace {

// t[s][i] is what byte i contributes to the register once s further zero bytes have followed it,
// which lets eight lookups be XORed into one step.
struct Crc32Table {
  uint32_t t[8][256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // Divides one byte bit by bit, lowest bit first. For i = 128 seven plain shifts bring c to
      // 1, and the eighth step gives 0xEDB88320.
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      // This table must be complete before the loop below, which looks it up at arbitrary low
      // bytes.
      t[0][i] = c;
    }
    // Slicing-by-8 tables: ROMs and snapshots are hashed often enough to matter.
    for (uint32_t i = 0; i < 256; i++)
      for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const Crc32Table& crc_table() {
  static const Crc32Table table;  // built on first use; thread-safe initialisation
  return table;
}

inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Shared Merkle-Damgard padding for the two hashes (both big-endian length).
template <typename Block, size_t Words>
void md_hash(uint32_t (&state)[Words], Block block, const uint8_t* data, size_t length) {
  size_t full = length / 64;
  for (size_t i = 0; i < full; i++) block(state, data + i * 64);
  uint8_t tail[128] = {0};
  size_t rest = length % 64;
  // Skipped when nothing is left over, so a null data pointer with length 0 never reaches memcpy.
  if (rest) memcpy(tail, data + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte length must fit after the rest: 55 left-over bytes fill exactly
  // one block, 56 need a second.
  size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = (uint64_t)length * 8;
  // The message length in bits goes big-endian into the last 8 bytes; 3 message bytes give 24, so
  // the final byte is 0x18.
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = (uint8_t)(bits >> (8 * i));
  block(state, tail);
  if (tail_len == 128) block(state, tail + 64);
}

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const Crc32Table& tb = crc_table();
  const uint8_t* p = (const uint8_t*)data;
  while (length >= 8) {
    // The register is folded into the first four bytes, lowest byte first because the CRC is
    // reflected. Building the word from single bytes makes host byte order and alignment
    // irrelevant.
    uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    // Each byte uses the table for the number of bytes after it in the group: p[0] has seven, so
    // t[7]; p[7] has none, so t[0].
    crc = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^ tb.t[4][lo >> 24] ^
          tb.t[3][p[4]] ^ tb.t[2][p[5]] ^ tb.t[1][p[6]] ^ tb.t[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_compute(const void* data, size_t length) {
  if (length == 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

uint32_t larkspur_crc32_compute(const void* data, size_t length) { return crc32_compute(data, length); }

void sha256_block(uint32_t s[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  // Each later word mixes the words 2, 7, 15 and 16 places back; the sums are meant to wrap at 32
  // bits.
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
  for (int i = 0; i < 64; i++) {
    uint32_t S1 = rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + kSha256K[i] + w[i];
    uint32_t S0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    // The order matters: every variable is copied onward before it is overwritten, and e takes the
    // old d.
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

void sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  uint32_t st[8];
  memcpy(st, kSha256Init, sizeof st);
  md_hash(st, sha256_block, (const uint8_t*)data, length);
  for (int i = 0; i < 8; i++) store_be32(out + 4 * i, st[i]);
}

void larkspur_sha256_compute(const void* data, size_t length, uint8_t out[32]) { sha256_compute(data, length, out); }
void vorn_sha256_compute(const void* data, size_t length, uint8_t out[32]) { sha256_compute(data, length, out); }

void vorn_sha256_init(VornSha256Ctx* ctx) {
  memcpy(ctx->state, kSha256Init, sizeof ctx->state);
  ctx->bytes = 0;
  ctx->buffered = 0;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void vorn_sha256_update(VornSha256Ctx* ctx, const void* data, size_t length) {
  const uint8_t* p = (const uint8_t*)data;
  // Counts buffered bytes too, because final derives the padded length from this total.
  ctx->bytes += length;
  if (ctx->buffered) {
    // Tops up a partial block first. With 60 bytes buffered and 10 arriving, 4 complete the block
    // and the other 6 end up in the emptied buffer.
    size_t take = 64 - ctx->buffered;
    if (take > length) take = length;
    memcpy(ctx->buffer + ctx->buffered, p, take);
    ctx->buffered += (uint32_t)take;
    p += take;
    length -= take;
    // The input ran out before the block was full, so the bytes wait for the next update or final.
    if (ctx->buffered < 64) return;
    sha256_block(ctx->state, ctx->buffer);
    ctx->buffered = 0;
  }
  while (length >= 64) {
    sha256_block(ctx->state, p);
    p += 64;
    length -= 64;
  }
  // The buffer is empty here and fewer than 64 bytes remain, so they go to its start.
  if (length) {
    memcpy(ctx->buffer, p, length);
    ctx->buffered = (uint32_t)length;
  }
}

// Pads as md_hash does, but from the buffered bytes and running total. The state is advanced in
// place, so the context needs a fresh init before another message.
void vorn_sha256_final(VornSha256Ctx* ctx, uint8_t out[32]) {
  uint8_t tail[128] = {0};
  uint32_t rest = ctx->buffered;
  memcpy(tail, ctx->buffer, rest);
  tail[rest] = 0x80;
  size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = ctx->bytes * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = (uint8_t)(bits >> (8 * i));
  sha256_block(ctx->state, tail);
  if (tail_len == 128) sha256_block(ctx->state, tail + 64);
  for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
}

void sha1_block(uint32_t s[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    // The mixing function changes every 20 rounds: b selects between c and d, then parity, then
    // majority, then parity again.
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t t = rotl32(a, 5) + f + e + k + w[i];
    e = d; d = c; c = rotl32(b, 30); b = a; a = t;
  }
  s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e;
}

void sha1_process(uint32_t state[5], const uint8_t block[64]) { sha1_block(state, block); }

void larkspur_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
  uint32_t st[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  md_hash(st, sha1_block, (const uint8_t*)data, length);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, st[i]);
}

void vorn_sha1(const void* data, size_t length, uint8_t out[20]) { larkspur_sha1_compute(data, length, out); }

// Writes the high nibble first, so 0xA7 becomes "a7"; with n = 0 only the NUL is written.
void digest_to_hex(const uint8_t* bytes, size_t n, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

namespace {
int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int digest_from_hex(const char* text, uint8_t* out, size_t n) {
  if (!text || !out || strlen(text) != 2 * n) return 0;
  // The whole text is checked before the first write, which keeps out unchanged on failure and
  // lets the conversion below ignore the -1 result.
  for (size_t i = 0; i < 2 * n; i++)
    if (hex_nibble(text[i]) < 0) return 0;
  for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(hex_nibble(text[2 * i]) << 4 | hex_nibble(text[2 * i + 1]));
  return 1;
}

void larkspur_sha1_hex(const uint8_t digest[20], char out[41]) { digest_to_hex(digest, 20, out); }

void hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len, uint8_t out[32]) {
  uint8_t k[64] = {0};
  // The key must fill one 64-byte block: a longer one is replaced by its 32-byte hash, a shorter
  // one keeps the zeros behind it.
  if (key_len > 64) sha256_compute(key, key_len, k);
  else if (key_len) memcpy(k, key, key_len);
  uint8_t pad[64];
  VornSha256Ctx ctx;
  // The inner hash covers the key block XORed with 0x36, then the message; the outer hash covers
  // the key block XORed with 0x5c, then the inner digest.
  for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
  vorn_sha256_init(&ctx);
  vorn_sha256_update(&ctx, pad, 64);
  vorn_sha256_update(&ctx, msg, msg_len);
  uint8_t inner[32];
  vorn_sha256_final(&ctx, inner);
  for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
  vorn_sha256_init(&ctx);
  vorn_sha256_update(&ctx, pad, 64);
  vorn_sha256_update(&ctx, inner, 32);
  vorn_sha256_final(&ctx, out);
}

// A null key or message counts as empty text.
void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
  uint8_t mac[32];
  hmac_sha256(key, key ? strlen(key) : 0, message, message ? strlen(message) : 0, mac);
  digest_to_hex(mac, 32, out);
}

// Passing the result back in as hash continues over the next piece, giving the same value as one
// call over the joined bytes.
uint32_t fnv1a32_update(uint32_t hash, const void* data, size_t length) {
  const uint8_t* p = (const uint8_t*)data;
  for (size_t i = 0; i < length; i++) hash = (hash ^ p[i]) * FNV1A32_PRIME;
  return hash;
}

uint32_t fnv1a32(const void* data, size_t length) { return fnv1a32_update(FNV1A32_OFFSET, data, length); }

}  // extern "C"
