// Blob transfer over a dedicated ICE agent: "VORNXF1" data, acknowledgement and
// failure datagrams, a 16 KiB window with a 200 ms rewind, in-order reception.
#include "net/transport/ice_xfer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"
#include "platform/byte_order.h"

namespace {

constexpr uint64_t kRewindMs = 200;
constexpr uint64_t kConnectTimeoutMs = 25000;
constexpr char kMagic[] = "VORNXF1";
constexpr size_t kMagicLen = 7;
constexpr size_t kRecvBuffer = 2048;
constexpr size_t kFailHeader = 9;

uint64_t now_ms() { return vorn_os_monotonic_ms(); }

// Stops the transfer for good: nothing clears the flag, and the pump returns at once while it is
// set. Text beyond the error field is cut.
void set_failed(VornIceXfer* x, const char* text) {
  x->failed = 1;
  snprintf(x->error, sizeof x->error, "%s", text);
}

void put_header(uint8_t* p, uint8_t type) {
  memcpy(p, kMagic, kMagicLen);
  p[7] = type;
}

// Acknowledgements are cumulative: offset is the next byte wanted, so a later one makes up for
// those that were lost. The layout is 8 bytes of header, 4 of id and 8 of offset, 20 in total.
void send_ack(VornIceXfer* x, uint32_t id, uint64_t offset) {
  uint8_t p[VORN_ICE_XFER_ACK_SIZE];
  put_header(p, VORN_ICE_XFER_ACK);
  le_put32(p + 8, id);
  le_put64(p + 12, offset);
  vorn_ice_agent_send(x->agent, p, sizeof p);
}

// Needs at least one queued blob. The remaining entries move down one place, and the vacated last
// slot is zeroed so that no second copy of an owned pointer stays behind.
void drop_front(VornIceXfer* x) {
  free(x->out[0].data);
  memmove(&x->out[0], &x->out[1], size_t(x->out_count - 1) * sizeof x->out[0]);
  x->out_count--;
  memset(&x->out[x->out_count], 0, sizeof x->out[0]);
}

void drop_incoming(VornIceXfer* x) {
  free(x->in.data);
  memset(&x->in, 0, sizeof x->in);
}

// Handles one data chunk: picks the blob it belongs to, starting one if the id is new, then takes
// the bytes only when they continue exactly at the received count. A chunk left without an
// acknowledgement is not lost, because the sender's rewind repeats it.
void receive_chunk(VornIceXfer* x, uint32_t id, uint64_t total, uint64_t offset, const uint8_t* bytes,
                   uint16_t length) {
  // The peer names the size we allocate: anything above the largest blob is refused
  // before a byte is reserved.
  if (total > VORN_ICE_XFER_MAX_BLOB) {
    set_failed(x, "package too large");
    return;
  }
  uint64_t expected;
  if (x->in.active && x->in.id == id) {
    expected = x->in.received;
  } else {
    if (x->done_valid && x->done_id == id) {
      // Our acknowledgement of its end was lost; the blob is already here.
      send_ack(x, id, x->done_size);
      return;
    }
    if (x->limit_set) {
      // The owner has not said what may come next: the sender repeats the chunk.
      if (!x->limit_open) return;
      if (total > x->limit_bytes) {
        set_failed(x, "package too large");
        return;
      }
      // One call of vorn_ice_xfer_expect_blob admits one blob; its later chunks match in.id above
      // and skip this gate.
      x->limit_open = 0;
    }
    // A new id abandons whatever part of an earlier blob had arrived.
    drop_incoming(x);
    // At least one byte is requested so that a null result can only mean lack of memory.
    x->in.data = static_cast<uint8_t*>(malloc(total ? size_t(total) : 1));
    if (!x->in.data) {
      set_failed(x, "out of memory");
      return;
    }
    x->in.total = total;
    x->in.id = id;
    x->in.active = 1;
    expected = 0;
  }
  // With 2,048 bytes received, a chunk at 3,072 (one was lost) or at 1,024 (a repeat) is dropped
  // and answered with 2,048.
  if (offset != expected) {
    send_ack(x, id, expected);  // also tells a sender that rewound too far where to go on
    return;
  }
  // Written as a subtraction because received never exceeds total, so it cannot wrap whatever
  // length the peer sent.
  if (length > x->in.total - x->in.received) {
    set_failed(x, "chunk overrun");
    return;
  }
  const bool completes = x->in.received + length == x->in.total;
  // With every finished slot taken the last chunk stays unacknowledged, so the
  // sender repeats it until the owner has made room, and nothing is lost.
  if (completes && x->finished_count >= VORN_ICE_XFER_FINISHED) return;
  if (length) memcpy(x->in.data + x->in.received, bytes, length);
  x->in.received += length;
  send_ack(x, id, x->in.received);
  if (!completes) return;
  x->finished[x->finished_count].data = x->in.data;
  x->finished[x->finished_count].size = x->in.total;
  x->finished_count++;
  x->done_id = id;
  x->done_size = x->in.total;
  x->done_valid = 1;
  // The finished slot owns the buffer now; without this line drop_incoming would free it.
  x->in.data = nullptr;
  drop_incoming(x);
}

void handle_datagram(VornIceXfer* x, const uint8_t* p, size_t size) {
  if (size < 8 || memcmp(p, kMagic, kMagicLen) != 0) return;
  switch (p[7]) {
    case VORN_ICE_XFER_FAIL: {
      if (size < kFailHeader || x->failed) return;
      const size_t n = p[8];
      if (n == 0 || size - kFailHeader < n) {
        set_failed(x, "peer failed");
        return;
      }
      // The length byte is the peer's: never copy more than the error field holds.
      const size_t keep = n < sizeof x->error - 1 ? n : sizeof x->error - 1;
      x->failed = 1;
      memcpy(x->error, p + kFailHeader, keep);
      x->error[keep] = 0;
      return;
    }
    case VORN_ICE_XFER_ACK: {
      if (size < VORN_ICE_XFER_ACK_SIZE || x->out_count == 0) return;
      VornIceXferOut& o = x->out[0];
      const uint32_t id = le_get32(p + 8);
      const uint64_t offset = le_get64(p + 12);
      // Only the front blob is in flight, so an acknowledgement for another id is ignored, as is
      // an offset behind the one already known.
      if (id != o.id || offset < o.acked) return;
      o.acked = offset;
      // After a rewind an acknowledgement can overtake next_send; moving it up skips chunks the
      // peer already has.
      if (o.next_send < offset) o.next_send = offset;
      if (o.acked >= o.size) drop_front(x);
      return;
    }
    case VORN_ICE_XFER_DATA: {
      if (size < VORN_ICE_XFER_DATA_HEADER) return;
      const uint16_t length = le_get16(p + 28);
      if (size < size_t(VORN_ICE_XFER_DATA_HEADER) + length) return;
      receive_chunk(x, le_get32(p + 8), le_get64(p + 12), le_get64(p + 20), p + VORN_ICE_XFER_DATA_HEADER, length);
      return;
    }
    default:
      return;
  }
}

// Sends as much of the front blob as the window allows. Blobs go one at a time: the next starts
// only after an acknowledgement of this one's end has dropped it.
void send_front(VornIceXfer* x, uint64_t now) {
  if (x->out_count == 0) return;
  VornIceXferOut& o = x->out[0];
  if (o.acked >= o.size) return;
  if (o.next_send > o.acked + VORN_ICE_XFER_WINDOW) o.next_send = o.acked;
  // The first time test keeps the unsigned subtraction from wrapping. last_send_ms is refreshed by
  // each chunk sent, so the 200 ms count from the latest one.
  if (o.next_send > o.acked && now >= o.last_send_ms && now - o.last_send_ms >= kRewindMs) o.next_send = o.acked;
  uint8_t packet[VORN_ICE_XFER_DATA_HEADER + VORN_ICE_XFER_CHUNK];
  // A 2,500-byte blob goes out as 1,024, 1,024 and 452 bytes; a long one stops after 16 chunks
  // until the acknowledged offset moves.
  while (o.next_send < o.size && o.next_send < o.acked + VORN_ICE_XFER_WINDOW) {
    const uint64_t left = o.size - o.next_send;
    const uint16_t length = uint16_t(left < uint64_t(VORN_ICE_XFER_CHUNK) ? left : uint64_t(VORN_ICE_XFER_CHUNK));
    put_header(packet, VORN_ICE_XFER_DATA);
    le_put32(packet + 8, o.id);
    le_put64(packet + 12, o.size);
    le_put64(packet + 20, o.next_send);
    le_put16(packet + 28, length);
    memcpy(packet + VORN_ICE_XFER_DATA_HEADER, o.data + o.next_send, length);
    // A datagram the engine refuses is as good as lost: the rewind repeats it.
    vorn_ice_agent_send(x->agent, packet, VORN_ICE_XFER_DATA_HEADER + size_t(length));
    o.next_send += length;
    o.last_send_ms = now;
  }
}

}  // namespace

int vorn_ice_xfer_open(VornIceXfer** xfer, const VornIceConfig* config, VornIceEmitFn signal, void* user) {
  if (!xfer || !config) return -1;
  VornIceXfer* x = static_cast<VornIceXfer*>(calloc(1, sizeof(VornIceXfer)));
  if (!x) return -1;
  x->signal = signal;
  x->signal_user = user;
  x->opened_ms = now_ms();
  x->connect_timeout_ms = kConnectTimeoutMs;
  // The agent's signals go straight to the caller: the offer leaves while
  // gathering starts, before the transfer is handed back.
  x->agent = vorn_ice_agent_create_gathering(config, signal, user);
  if (!x->agent) {
    free(x);
    return -1;
  }
  *xfer = x;
  return 0;
}

void vorn_ice_xfer_close(VornIceXfer** xfer) {
  if (!xfer || !*xfer) return;
  VornIceXfer* x = *xfer;
  vorn_ice_agent_destroy(x->agent);
  for (int i = 0; i < x->out_count; ++i) free(x->out[i].data);
  free(x->in.data);
  for (int i = 0; i < x->finished_count; ++i) free(x->finished[i].data);
  free(x);
  *xfer = nullptr;
}

void vorn_ice_xfer_push_signal(VornIceXfer* x, const VornIceSignal* signal) {
  if (x) vorn_ice_agent_push_signal(x->agent, signal);
}

// Datagrams are handled before sending so that fresh acknowledgements open the window within the
// same call. After a failure the agent is no longer polled.
void vorn_ice_xfer_pump(VornIceXfer* x) {
  if (!x || !x->agent || x->failed) return;
  vorn_ice_agent_poll(x->agent);
  const uint64_t now = now_ms();
  const int state = vorn_ice_agent_state(x->agent);
  if (state == VORN_ICE_FAILED) {
    set_failed(x, "ICE failed");
    return;
  }
  if (state != VORN_ICE_CONNECTED && state != VORN_ICE_COMPLETED) {
    if (x->connect_timeout_ms && now >= x->opened_ms && now - x->opened_ms >= x->connect_timeout_ms)
      set_failed(x, "ICE connect timed out");
    return;
  }
  uint8_t buf[kRecvBuffer];
  size_t len = 0;
  while (!x->failed && vorn_ice_agent_recv(x->agent, buf, sizeof buf, &len) == 0) handle_datagram(x, buf, len);
  if (!x->failed) send_front(x, now);
}

int vorn_ice_xfer_queue_blob(VornIceXfer* x, void* data, uint64_t size) {
  // An empty blob would never be sent and would block every blob behind it.
  if (!x || x->failed || x->out_count >= VORN_ICE_XFER_QUEUE || !data || size == 0 ||
      size > VORN_ICE_XFER_MAX_BLOB) {
    free(data);
    return -1;
  }
  VornIceXferOut& o = x->out[x->out_count++];
  memset(&o, 0, sizeof o);
  o.data = static_cast<uint8_t*>(data);
  o.size = size;
  o.id = ++x->last_id;
  return 0;
}

// A blob leaves the queue when its end is acknowledged, so for a live transfer 1 means the peer
// has confirmed it, not merely that it was sent. Blobs left over by a failure keep this at 0.
int vorn_ice_xfer_send_idle(VornIceXfer* x) { return !x || x->out_count == 0 ? 1 : 0; }

// Freeing a slot lets receive_chunk accept a last chunk it was holding off, at the sender's next
// repeat.
int vorn_ice_xfer_take_blob(VornIceXfer* x, uint8_t** data, uint64_t* size) {
  if (!x || !data || !size || x->finished_count == 0) return 0;
  *data = x->finished[0].data;
  *size = x->finished[0].size;
  memmove(&x->finished[0], &x->finished[1], size_t(x->finished_count - 1) * sizeof x->finished[0]);
  x->finished_count--;
  memset(&x->finished[x->finished_count], 0, sizeof x->finished[0]);
  return 1;
}

int vorn_ice_xfer_progress(VornIceXfer* x) {
  if (!x) return -1;
  if (x->failed) return -2;
  // 1,536 of 2,048 bytes gives 75; the product fits 64 bits since blobs are capped at 256 MiB.
  if (x->in.active && x->in.total) return int(x->in.received * 100 / x->in.total);
  if (x->out_count) {
    const VornIceXferOut& o = x->out[0];
    return o.size ? int(o.acked * 100 / o.size) : 0;
  }
  return x->finished_count ? 0 : -1;
}

int vorn_ice_xfer_failed(VornIceXfer* x, char* out, size_t size) {
  if (!x || !x->failed) return 0;
  if (out && size) snprintf(out, size, "%s", x->error);
  return 1;
}

// Keeps the first error if the transfer has already failed, and sends that text. The datagram goes
// out here because the pump does nothing after a failure; it is sent once per call and not
// acknowledged.
void vorn_ice_xfer_fail(VornIceXfer* x, const char* text) {
  if (!x) return;
  if (!x->failed) set_failed(x, text && text[0] ? text : "transfer failed");
  uint8_t p[kFailHeader + VORN_ICE_XFER_FAIL_TEXT];
  size_t n = strlen(x->error);
  if (n > VORN_ICE_XFER_FAIL_TEXT) n = VORN_ICE_XFER_FAIL_TEXT;
  put_header(p, VORN_ICE_XFER_FAIL);
  p[8] = uint8_t(n);
  memcpy(p + kFailHeader, x->error, n);
  vorn_ice_agent_send(x->agent, p, kFailHeader + n);
}

int vorn_ice_xfer_state(VornIceXfer* x) { return x ? vorn_ice_agent_state(x->agent) : 0; }

void vorn_ice_xfer_path(VornIceXfer* x, char* out, size_t size) {
  if (!out || !size) return;
  char kind[16] = {0};
  if (x) vorn_ice_agent_selected_info(x->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
  snprintf(out, size, "%s", kind[0] ? kind : "unknown");
}

void vorn_ice_xfer_expect_blob(VornIceXfer* x, uint64_t max_bytes) {
  if (!x) return;
  x->limit_set = 1;
  x->limit_open = 1;
  x->limit_bytes = max_bytes;
}

void vorn_ice_xfer_set_connect_timeout(VornIceXfer* x, uint64_t ms) {
  if (x) x->connect_timeout_ms = ms;
}
