// The sending side of the lobby's WebSocket: the handshake's accept value,
// single-frame text messages (always final, at most 65,535 payload bytes,
// masked by a client), and a capped send queue that keeps unsent bytes between
// pumps. Everything is written through a byte stream (vorn_stream.h); the
// functions taking a socket wrap it in the plain socket stream.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_WS_MAX_PAYLOAD 65535u
#define VORN_WS_MAX_HEADER 8u
#define VORN_WS_DEFAULT_CAP 262144u

// Frame opcodes.
#define VORN_WS_OP_CONTINUATION 0x0
#define VORN_WS_OP_TEXT 0x1
#define VORN_WS_OP_BINARY 0x2
#define VORN_WS_OP_CLOSE 0x8
#define VORN_WS_OP_PING 0x9
#define VORN_WS_OP_PONG 0xA

// Zeroed means empty with the default cap.
typedef struct VornWsTxQueue {
  uint8_t* buf;             // owned
  uint64_t write_end;       // bytes queued so far
  uint64_t sent;            // bytes already handed to the stream
  uint64_t whole_frames;    // end of the last frame sent completely
  uint64_t capacity;        // of buf
  uint64_t cap;             // most bytes pending at once; 0 means the default
  uint64_t frames_queued;   // since the last free
  uint64_t would_block;     // flushes that stopped because the stream was full
  uint64_t mid_frame;       // ... of them, those that stopped inside a frame
  uint64_t peak_pending;    // most bytes pending at once
} VornWsTxQueue;

// The Sec-WebSocket-Accept value for a client key (out: at least 29 bytes).
// 0, or -1 for null arguments or a key longer than 91 characters.
int vorn_ws_accept_key(const char* client_key, char* out);
// A fresh Sec-WebSocket-Key: 16 bytes from the cryptographic source in base64,
// 24 characters (out: at least 25 bytes). 0, or -1 without random bytes.
int vorn_ws_make_key(char* out);
// One final text frame of the NUL-terminated text: its length, or -1 (null
// arguments, payload above 65,535 bytes, buffer too small, no random key).
int vorn_ws_frame_text(const char* text, int mask, uint8_t* out, size_t size);
// Frames one message and writes it whole, waiting while the stream is full.
// 0, or -1.
int vorn_ws_write_text(VornSocket sock, const char* text, int mask);
int vorn_ws_write_text_stream(const VornByteStream* st, const char* text, int mask);
// Appends one frame: 0, -1 (null arguments, payload above 65,535 bytes or no
// random key), -2 (the cap would be exceeded), -3 (the buffer failed to grow).
// The queue is unchanged on every failure.
int vorn_ws_tx_queue_text(VornWsTxQueue* q, const char* text, int mask);
// The same for one final frame of any opcode (0..15) with size payload bytes
// (a pong answering a ping, say).
int vorn_ws_tx_queue_frame(VornWsTxQueue* q, int opcode, const void* data, size_t size, int mask);
// Writes what the stream takes: 0 when the queue became empty, the count still
// pending when the stream is full, -1 on an error or a closed stream.
int64_t vorn_ws_tx_flush(VornWsTxQueue* q, VornSocket sock);
int64_t vorn_ws_tx_flush_stream(VornWsTxQueue* q, const VornByteStream* st);
uint64_t vorn_ws_tx_pending(const VornWsTxQueue* q);
// Frees the buffer and zeroes every field but the cap.
void vorn_ws_tx_free(VornWsTxQueue* q);

#ifdef __cplusplus
}
#endif
