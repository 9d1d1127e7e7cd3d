// Whole files (blobs) between two players over a dedicated ICE agent whose signals
// travel through the lobby: mod packages a room member lacks. A small reliable
// protocol on ICE datagrams ("VORNXF1"): the sender cuts the front blob of its
// queue into chunks of at most 1,024 bytes and keeps at most 16 KiB in flight past
// the acknowledged offset; the receiver takes chunks only in order and acknowledges
// each with the next offset it expects; the sender rewinds to the acknowledged
// offset when nothing was sent for 200 ms while data was in flight. Either side can
// fail the transfer and tell the other with a text. Up to 16 blobs wait to be sent
// and up to 4 received blobs wait to be taken.
//
// Blob memory is malloc'd: queueing hands it to the transfer, taking hands it to
// the caller, who frees it with free(). Single-threaded (the lobby's pump).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"

enum {
  VORN_ICE_XFER_QUEUE = 16,
  VORN_ICE_XFER_FINISHED = 4,
  VORN_ICE_XFER_CHUNK = 1024,
  VORN_ICE_XFER_WINDOW = 16384,
  VORN_ICE_XFER_DATA_HEADER = 30,
  VORN_ICE_XFER_ACK_SIZE = 20,
  VORN_ICE_XFER_FAIL_TEXT = 80,  // longest failure text sent
};

// The largest blob either side takes: a peer naming a larger total is refused
// before anything is allocated.
#define VORN_ICE_XFER_MAX_BLOB (256ull * 1024 * 1024)

enum VornIceXferType : uint8_t { VORN_ICE_XFER_DATA = 1, VORN_ICE_XFER_ACK = 2, VORN_ICE_XFER_FAIL = 3 };

struct VornIceXferOut {
  uint8_t* data;  // owned
  uint64_t size;
  uint32_t id;
  uint64_t acked;
  uint64_t next_send;
  uint64_t last_send_ms;
};

struct VornIceXferFinished {
  uint8_t* data;  // owned until taken
  uint64_t size;
};

struct VornIceXfer {
  VornIceAgent* agent;  // owned
  VornIceEmitFn signal;  // the agent's outgoing signals, unchanged
  void* signal_user;
  uint64_t opened_ms;
  int32_t failed;
  char error[96];
  VornIceXferOut out[VORN_ICE_XFER_QUEUE];
  int32_t out_count;
  uint32_t last_id;  // ids start at 1
  struct {
    uint8_t* data;  // owned
    uint64_t total;
    uint64_t received;
    uint32_t id;
    int32_t active;
  } in;
  VornIceXferFinished finished[VORN_ICE_XFER_FINISHED];
  int32_t finished_count;
  // The last blob completed here: a repeat of its chunks (our acknowledgement was
  // lost) is answered as complete instead of starting the blob over.
  uint32_t done_id;
  uint64_t done_size;
  int32_t done_valid;
  // Set by vorn_ice_xfer_expect_blob: the largest next incoming blob, and whether
  // the owner has named one since the last blob began (0: chunks of a new blob
  // wait unanswered).
  int32_t limit_set;
  int32_t limit_open;
  uint64_t limit_bytes;
  // 0: the owner keeps its own time-out; the default is 25 s.
  uint64_t connect_timeout_ms;
};

int vorn_ice_xfer_open(VornIceXfer** xfer, const VornIceConfig* config, VornIceEmitFn signal, void* user);
void vorn_ice_xfer_close(VornIceXfer** xfer);
void vorn_ice_xfer_push_signal(VornIceXfer* xfer, const VornIceSignal* signal);
void vorn_ice_xfer_pump(VornIceXfer* xfer);
// Takes ownership of data (malloc'd) and queues it: 0, or -1 with the data freed
// (failed transfer, 16 blobs queued, empty or null data, or above the largest blob).
int vorn_ice_xfer_queue_blob(VornIceXfer* xfer, void* data, uint64_t size);
int vorn_ice_xfer_send_idle(VornIceXfer* xfer);
// 1 and the oldest finished blob (now the caller's), or 0.
int vorn_ice_xfer_take_blob(VornIceXfer* xfer, uint8_t** data, uint64_t* size);
// Percent of the incoming blob, else of the front outgoing one; with nothing
// queued 0 while finished blobs wait, else -1; -2 once failed; -1 for null.
int vorn_ice_xfer_progress(VornIceXfer* xfer);
int vorn_ice_xfer_failed(VornIceXfer* xfer, char* out, size_t size);
void vorn_ice_xfer_fail(VornIceXfer* xfer, const char* text);
int vorn_ice_xfer_state(VornIceXfer* xfer);
void vorn_ice_xfer_path(VornIceXfer* xfer, char* out, size_t size);
// For an owner that knows what it should receive: the next blob the peer starts
// may be at most max_bytes long (a larger one fails the transfer with "package
// too large" before anything is allocated). Once that blob has begun, chunks of a
// further blob are left unanswered, so the sender repeats them, until the owner
// names the next size. Without a call every blob up to the largest is taken.
void vorn_ice_xfer_expect_blob(VornIceXfer* xfer, uint64_t max_bytes);
// How long the link may take to connect before it fails with "ICE connect timed
// out"; 0 leaves the time-out to the owner.
void vorn_ice_xfer_set_connect_timeout(VornIceXfer* xfer, uint64_t ms);

