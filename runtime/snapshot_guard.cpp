// The "RSGUARD" envelope: binds a snapshot to the game's identity and guards it
// with a CRC-32 over header and payload.
//   0  8   "RSGUARD" $01
//   8  8   payload length n
//   16 32  identity, NUL-padded (1-31 characters)
//   48 n   payload
//   48+n 4 CRC-32 of bytes 0 .. 48+n-1
#include <string.h>

#include "platform/digest.h"
#include "runtime/snapshot.h"

namespace {

const uint8_t kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

// Least significant byte first on any host: 1,000 is stored as E8 03 and six zero bytes.
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

extern "C" {

// The scan stops after 32 characters, so an overlong text isn't read to its end. The limit of 31
// leaves at least one NUL in the 32-byte field.
bool snes_snapshot_guard_identity_valid(const char* text) {
  if (!text) return false;
  const size_t n = strnlen(text, kRtlGuardIdentityMax + 1);
  return n >= 1 && n <= kRtlGuardIdentityMax;
}

// The payload must already be in place, because the CRC is computed over it here.
uint64_t snes_snapshot_guard_finish(uint8_t* buffer, uint64_t capacity, uint64_t payload_length,
                                    const char* identity) {
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  // Refuses lengths where adding 52 would wrap: the largest one accepted gives a total of exactly
  // UINT64_MAX.
  if (payload_length >= UINT64_MAX - kRtlGuardOverhead + 1) return 0;
  const uint64_t total = payload_length + kRtlGuardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  memcpy(buffer, kMagic, sizeof kMagic);
  put_u64(buffer + 8, payload_length);
  // Zeroed before the copy, since the whole field is compared on opening and old bytes behind the
  // name would cause a mismatch.
  memset(buffer + 16, 0, 32);
  memcpy(buffer + 16, identity, strlen(identity));
  // Comes last, because the CRC covers the magic, length and identity written above as well as the
  // payload.
  put_u32(buffer + kRtlGuardHeaderSize + payload_length,
          crc32_compute(buffer, (size_t)(kRtlGuardHeaderSize + payload_length)));
  return total;
}

bool snes_snapshot_guard_open(const uint8_t* buffer, uint64_t length, const char* identity,
                              const uint8_t** out_payload, uint64_t* out_payload_length) {
  // Cleared first, so each refusal leaves a null payload and length 0 for callers that passed
  // outputs.
  if (out_payload) *out_payload = nullptr;
  if (out_payload_length) *out_payload_length = 0;
  if (!buffer) return false;
  // Fewer than 8 bytes can't hold the magic and count as a bare buffer.
  const bool guarded = length >= 8 && memcmp(buffer, kMagic, sizeof kMagic) == 0;
  if (!guarded) {
    if (identity) return false;  // a game with an identity takes only its own envelopes
    if (out_payload) *out_payload = buffer;
    if (out_payload_length) *out_payload_length = length;
    return true;
  }
  // A guarded buffer is refused when there is no identity to compare. The length test must precede
  // the subtraction below, which would wrap for less than 52 bytes.
  if (!snes_snapshot_guard_identity_valid(identity) || length < kRtlGuardOverhead) return false;
  const uint64_t n = get_u64(buffer + 8);
  // The stored length must match exactly: 1,052 bytes need n = 1,000, so cut or extended buffers
  // fail. This also keeps the CRC's position inside the buffer.
  if (n != length - kRtlGuardOverhead) return false;
  uint8_t expected[32] = {};
  memcpy(expected, identity, strlen(identity));
  if (memcmp(buffer + 16, expected, sizeof expected) != 0) return false;
  // Done after the cheaper tests, as it has to read the whole buffer.
  if (get_u32(buffer + kRtlGuardHeaderSize + n) != crc32_compute(buffer, (size_t)(kRtlGuardHeaderSize + n)))
    return false;
  if (out_payload) *out_payload = buffer + kRtlGuardHeaderSize;
  if (out_payload_length) *out_payload_length = n;
  return true;
}

}  // extern "C"
