// WebSocket accept value, text frames and the capped send queue.
#include "net/transport/vorn_ws.h"

#include <stdlib.h>
#include <string.h>

#include "platform/digest.h"

namespace {

const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// How long the whole-message write waits for a full stream before giving up.
const int kWriteStallMs = 10000;

// The largest case is 2 + 2 + 4 = 8 bytes, which is VORN_WS_MAX_HEADER. The 64-bit length form is
// not needed because callers refuse payloads above 65,535 bytes.
size_t header_size(size_t payload, int mask) { return 2u + (payload > 125 ? 2u : 0u) + (mask ? 4u : 0u); }

// Standard base64 of n bytes into out (4 * ceil(n / 3) characters and a NUL).
void base64(const uint8_t* d, size_t n, char* out) {
  char* o = out;
  // Missing bytes of the last group count as zero bits and show as '='. A 20-byte digest gives 28
  // characters with one '=', a 16-byte key 24 with two.
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = (uint32_t)d[i] << 16;
    if (i + 1 < n) v |= (uint32_t)d[i + 1] << 8;
    if (i + 2 < n) v |= d[i + 2];
    *o++ = kB64[(v >> 18) & 63];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    *o++ = i + 2 < n ? kB64[v & 63] : '=';
  }
  *o = 0;
}

// Writes a final frame of len payload bytes at dst, which holds header + payload.
void write_frame(uint8_t* dst, int opcode, const uint8_t* payload, size_t len, int mask, const uint8_t key[4]) {
  uint8_t* p = dst;
  *p++ = (uint8_t)(0x80 | (opcode & 0x0F));
  uint8_t mbit = mask ? 0x80 : 0x00;
  // Above 125 the length byte holds the marker 126 and two bytes follow, high byte first: 300 is
  // written as 126, 0x01, 0x2C.
  if (len <= 125) {
    *p++ = (uint8_t)(mbit | len);
  } else {
    *p++ = (uint8_t)(mbit | 126);
    *p++ = (uint8_t)(len >> 8);
    *p++ = (uint8_t)(len & 0xFF);
  }
  if (!mask) {
    memcpy(p, payload, len);
    return;
  }
  memcpy(p, key, 4);
  p += 4;
  // Whole words at a time (the key repeats every four bytes), then the tail.
  uint32_t k32;
  // memcpy avoids unaligned access and keeps key and payload in the same memory order, so the XOR
  // gives the same bytes on any host.
  memcpy(&k32, key, 4);
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t w;
    memcpy(&w, payload + i, 4);
    w ^= k32;
    memcpy(p + i, &w, 4);
  }
  // i is a multiple of four here, so i & 3 carries on at the right key byte.
  for (; i < len; i++) p[i] = payload[i] ^ key[i & 3];
}

// Total size of the frame at p (which holds a complete frame written above).
uint64_t frame_size_at(const uint8_t* p) {
  // Must mirror the header layout of write_frame. The marker 127 is not handled because
  // write_frame does not produce it.
  uint64_t len = p[1] & 0x7Fu;
  uint64_t h = 2;
  if (len == 126) {
    len = ((uint64_t)p[2] << 8) | p[3];
    h += 2;
  }
  if (p[1] & 0x80) h += 4;
  return h + len;
}

}  // namespace

extern "C" {

int vorn_ws_accept_key(const char* client_key, char* out) {
  if (!client_key || !out) return -1;
  size_t klen = strlen(client_key);
  char joined[128];
  // The GUID has 36 characters, so a key of 91 is the longest that fits with the NUL in 128 bytes.
  if (klen + sizeof kGuid - 1 > 127) return -1;
  memcpy(joined, client_key, klen);
  // This copies the GUID's NUL too, but the hash below leaves it out.
  memcpy(joined + klen, kGuid, sizeof kGuid);
  uint8_t d[20];
  vorn_sha1(joined, klen + sizeof kGuid - 1, d);
  base64(d, sizeof d, out);
  return 0;
}

int vorn_ws_make_key(char* out) {
  if (!out) return -1;
  uint8_t raw[16];
  if (vorn_os_random_bytes(raw, sizeof raw) != 0) return -1;
  base64(raw, sizeof raw, out);
  return 0;
}

int vorn_ws_frame_text(const char* text, int mask, uint8_t* out, size_t size) {
  if (!text || !out) return -1;
  size_t len = strlen(text);
  if (len > VORN_WS_MAX_PAYLOAD) return -1;
  size_t total = header_size(len, mask) + len;
  if (size < total) return -1;
  uint8_t key[4] = {0, 0, 0, 0};
  // The key is drawn before anything is written, so a failure leaves out untouched.
  if (mask && vorn_os_random_bytes(key, 4) != 0) return -1;
  write_frame(out, VORN_WS_OP_TEXT, (const uint8_t*)text, len, mask, key);
  return (int)total;
}

int vorn_ws_write_text_stream(const VornByteStream* st, const char* text, int mask) {
  if (!st || !text) return -1;
  size_t len = strlen(text);
  if (len > VORN_WS_MAX_PAYLOAD) return -1;
  uint8_t local[2048];
  uint8_t* buf = local;
  // Payloads up to 2040 bytes are framed on the stack; longer ones go to the heap.
  if (len + VORN_WS_MAX_HEADER > sizeof local) {
    buf = (uint8_t*)malloc(len + VORN_WS_MAX_HEADER);
    if (!buf) return -1;
  }
  int rc = -1;
  int n = vorn_ws_frame_text(text, mask, buf, len + VORN_WS_MAX_HEADER);
  if (n > 0) {
    size_t off = 0;
    rc = 0;
    // A write may take part of the frame, so off moves on by what was accepted. The stall limit
    // applies to each wait, not to the whole message.
    while (off < (size_t)n) {
      ptrdiff_t w = vorn_stream_write(st, buf + off, (size_t)n - off);
      if (w > 0) {
        off += (size_t)w;
        continue;
      }
      // A non-blocking stream that is full: wait for room, but not forever.
      if (w == VORN_STREAM_AGAIN && vorn_stream_wait(st, 1, kWriteStallMs) == 1) continue;
      // Bytes already written stay written: after a failure the stream may end inside a frame, and
      // another message on it would be read as the rest of this one.
      rc = -1;
      break;
    }
  }
  if (buf != local) free(buf);
  return rc;
}

int vorn_ws_write_text(VornSocket sock, const char* text, int mask) {
  VornByteStream st = vorn_stream_socket(&sock);
  return vorn_ws_write_text_stream(&st, text, mask);
}

int vorn_ws_tx_queue_text(VornWsTxQueue* q, const char* text, int mask) {
  if (!text) return -1;
  return vorn_ws_tx_queue_frame(q, VORN_WS_OP_TEXT, text, strlen(text), mask);
}

// The offsets keep the order whole_frames <= sent <= write_end <= capacity, and whole_frames lies
// on a frame's first byte; vorn_ws_tx_flush_stream relies on both.
int vorn_ws_tx_queue_frame(VornWsTxQueue* q, int opcode, const void* data, size_t size, int mask) {
  // Null data is accepted with size 0, for a frame without a payload.
  if (!q || (!data && size) || opcode < 0 || opcode > 15) return -1;
  uint64_t len = size;
  if (len > VORN_WS_MAX_PAYLOAD) return -1;
  uint64_t cap = q->cap ? q->cap : VORN_WS_DEFAULT_CAP;
  uint64_t pending = q->write_end - q->sent;
  // Counts the largest header whatever this frame needs, so a short unmasked frame can be refused
  // up to 6 bytes before the cap. Sent bytes still in the buffer do not count.
  if (pending + len + VORN_WS_MAX_HEADER > cap) return -2;
  uint8_t key[4] = {0, 0, 0, 0};
  if (mask && vorn_os_random_bytes(key, 4) != 0) return -1;
  // Growth is checked against the compacted size but applied before moving
  // anything, so a failed allocation leaves the queue exactly as it was.
  uint64_t keep_from = q->whole_frames;
  uint64_t need = q->write_end - keep_from + len + VORN_WS_MAX_HEADER;
  if (q->capacity < need) {
    // Doubles from 4096 until the frame fits: a need of 10,000 bytes gives 16,384.
    uint64_t c = q->capacity ? q->capacity : 4096;
    while (c < need) c *= 2;
    uint8_t* nb = (uint8_t*)realloc(q->buf, (size_t)c);
    if (!nb) return -3;
    q->buf = nb;
    q->capacity = c;
  }
  // Drops the frames sent completely. A partly sent frame stays from its header on, since the
  // flush reads its size there. All offsets move alike: whole_frames 100, sent 130, write_end 300
  // become 0, 30, 200, with 170 bytes pending before and after.
  if (keep_from) {
    memmove(q->buf, q->buf + keep_from, (size_t)(q->write_end - keep_from));
    q->write_end -= keep_from;
    q->sent -= keep_from;
    q->whole_frames = 0;
  }
  size_t h = header_size((size_t)len, mask);
  write_frame(q->buf + q->write_end, opcode, (const uint8_t*)data, (size_t)len, mask, key);
  q->write_end += h + len;
  q->frames_queued++;
  uint64_t now_pending = q->write_end - q->sent;
  if (now_pending > q->peak_pending) q->peak_pending = now_pending;
  return 0;
}

int64_t vorn_ws_tx_flush_stream(VornWsTxQueue* q, const VornByteStream* st) {
  if (!q || !st) return -1;
  while (q->sent < q->write_end) {
    ptrdiff_t w = vorn_stream_write(st, q->buf + q->sent, (size_t)(q->write_end - q->sent));
    if (w == VORN_STREAM_AGAIN) {
      q->would_block++;
      // Unequal offsets mean that the stream has taken the start of a frame but not its end.
      if (q->sent != q->whole_frames) q->mid_frame++;
      return (int64_t)(q->write_end - q->sent);
    }
    // The offsets stay as they are, so the unsent bytes still count as pending after an error.
    if (w <= 0) return -1;
    q->sent += (uint64_t)w;
    // One write may finish several frames or none. With frames of 10 and 20 bytes, a write of 15
    // moves whole_frames to 10 and stops there, as 10 + 20 exceeds 15.
    while (q->whole_frames < q->sent) {
      uint64_t fs = frame_size_at(q->buf + q->whole_frames);
      if (q->whole_frames + fs > q->sent) break;
      q->whole_frames += fs;
    }
  }
  // With everything sent, the offsets return to the start and the buffer is kept for the next
  // frames.
  q->write_end = 0;
  q->sent = 0;
  q->whole_frames = 0;
  return 0;
}

int64_t vorn_ws_tx_flush(VornWsTxQueue* q, VornSocket sock) {
  VornByteStream st = vorn_stream_socket(&sock);
  return vorn_ws_tx_flush_stream(q, &st);
}

uint64_t vorn_ws_tx_pending(const VornWsTxQueue* q) { return q ? q->write_end - q->sent : 0; }

void vorn_ws_tx_free(VornWsTxQueue* q) {
  if (!q) return;
  free(q->buf);
  // The cap is the owner's setting, not queue state, so it survives the memset. buf becomes null,
  // which makes a second call harmless and leaves the queue ready for use.
  uint64_t cap = q->cap;
  memset(q, 0, sizeof *q);
  q->cap = cap;
}

}  // extern "C"
