// Checksums and digests shared by every subsystem: CRC-32 (reflected 0xEDB88320),
// SHA-1 and SHA-256 (FIPS 180-4), HMAC-SHA256 and FNV-1a 32. One implementation,
// exported under each name the subsystems call it by.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32. crc32_update advances a raw register with no inversion on entry or
// exit (callers start at 0xFFFFFFFF and invert at the end); crc32_compute is the
// standard value zlib's crc32 gives, 0 for an empty buffer.
uint32_t crc32_update(uint32_t state, const void* data, size_t length);
uint32_t crc32_compute(const void* data, size_t length);
uint32_t larkspur_crc32_compute(const void* data, size_t length);

// SHA-256.
typedef struct VornSha256Ctx {
  uint32_t state[8];
  uint64_t bytes;       // total message bytes fed so far
  uint8_t buffer[64];
  uint32_t buffered;    // bytes waiting in buffer (0..63)
} VornSha256Ctx;

void sha256_block(uint32_t state[8], const uint8_t block[64]);
void sha256_compute(const void* data, size_t length, uint8_t out[32]);
void larkspur_sha256_compute(const void* data, size_t length, uint8_t out[32]);
void vorn_sha256_init(VornSha256Ctx* ctx);
void vorn_sha256_update(VornSha256Ctx* ctx, const void* data, size_t length);
void vorn_sha256_final(VornSha256Ctx* ctx, uint8_t out[32]);
void vorn_sha256_compute(const void* data, size_t length, uint8_t out[32]);

// SHA-1.
void sha1_block(uint32_t state[5], const uint8_t block[64]);
void sha1_process(uint32_t state[5], const uint8_t block[64]);
void larkspur_sha1_compute(const void* data, size_t length, uint8_t out[20]);
void vorn_sha1(const void* data, size_t length, uint8_t out[20]);
// 40 lower-case hex digits and a NUL.
void larkspur_sha1_hex(const uint8_t digest[20], char out[41]);

// HMAC-SHA256 over NUL-terminated texts, written as 64 lower-case hex digits + NUL.
void hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len, uint8_t out[32]);
void hmac_sha256_hex(const char* key, const char* message, char out[65]);

// FNV-1a 32 (offset basis 0x811C9DC5, prime 0x01000193).
#define FNV1A32_OFFSET 0x811C9DC5u
#define FNV1A32_PRIME 0x01000193u
uint32_t fnv1a32_update(uint32_t hash, const void* data, size_t length);
uint32_t fnv1a32(const void* data, size_t length);

// Lower-case hex of any byte string; out needs 2*n+1 bytes.
void digest_to_hex(const uint8_t* bytes, size_t n, char* out);
// The n bytes written as exactly 2*n hex digits (either case) in text: 1 with
// the bytes in out, 0 (out untouched) for a null text, another length or any
// other character.
int digest_from_hex(const char* text, uint8_t* out, size_t n);

#ifdef __cplusplus
}
#endif
