// WebSocket framing and the capped send queue: frame layout, the accept value,
// the cap, partial flushes through a stream that takes a set number of bytes,
// a real socket pair with a small send buffer, and a WebSocket server library
// that must receive every masked frame intact.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/transport/vorn_stream.h"
#include "net/transport/vorn_ws.h"
#include "platform/digest.h"
#include "tests/net/transport/support/peer_process.h"

namespace {

std::string pattern_text(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Reads a frame written by vorn_ws_frame_text back: the payload, unmasked.
std::string unframe(const uint8_t* f, size_t n, size_t* header = nullptr) {
  size_t len = f[1] & 0x7F, h = 2;
  if (len == 126) {
    len = size_t(f[2]) << 8 | f[3];
    h = 4;
  }
  const uint8_t* key = (f[1] & 0x80) ? f + h : nullptr;
  if (key) h += 4;
  if (header) *header = h;
  std::string out;
  for (size_t i = 0; i < len && h + i < n; i++) out += char(f[h + i] ^ (key ? key[i & 3] : 0));
  return out;
}

// A stream that takes at most `room` bytes before it is full.
struct MeteredStream {
  size_t room = 0;
  int fail = 0;
  std::string taken;
  static ptrdiff_t write(void* self, const void* data, size_t len) {
    auto* m = static_cast<MeteredStream*>(self);
    if (m->fail) return VORN_STREAM_FAILED;
    size_t n = len < m->room ? len : m->room;
    if (n == 0) return VORN_STREAM_AGAIN;
    m->taken.append(static_cast<const char*>(data), n);
    m->room -= n;
    return ptrdiff_t(n);
  }
  VornByteStream stream() {
    static const VornByteStreamOps ops = {write, nullptr, nullptr};
    return VornByteStream{&ops, this};
  }
};

TEST(WebSocketFrame, AcceptValueOfTheRfcExample) {
  char out[29];
  ASSERT_EQ(vorn_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The key and the fixed suffix must fit 127 characters.
  EXPECT_EQ(vorn_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
  EXPECT_EQ(vorn_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
  EXPECT_EQ(vorn_ws_accept_key(nullptr, out), -1);
}

TEST(WebSocketFrame, HandshakeKeysAreFreshBase64OfSixteenBytes) {
  char a[25], b[25];
  ASSERT_EQ(vorn_ws_make_key(a), 0);
  ASSERT_EQ(vorn_ws_make_key(b), 0);
  EXPECT_EQ(strlen(a), 24u);
  EXPECT_EQ(std::string(a).substr(22), "==");
  EXPECT_STRNE(a, b);
  for (const char* p = a; p < a + 22; p++) EXPECT_TRUE(isalnum((unsigned char)*p) || *p == '+' || *p == '/') << a;
  EXPECT_EQ(vorn_ws_make_key(nullptr), -1);
}

TEST(WebSocketQueue, FramesOfOtherOpcodesCarryBinaryPayloads) {
  VornWsTxQueue q{};
  const uint8_t ping[] = {'p', 0, 'q'};
  ASSERT_EQ(vorn_ws_tx_queue_frame(&q, VORN_WS_OP_PONG, ping, sizeof ping, 1), 0);
  ASSERT_EQ(vorn_ws_tx_queue_frame(&q, VORN_WS_OP_PONG, nullptr, 0, 1), 0);
  ASSERT_EQ(q.write_end, (2u + 4u + 3u) + (2u + 4u));
  EXPECT_EQ(q.buf[0], 0x8A);
  EXPECT_EQ(q.buf[1], 0x80 | 3);
  EXPECT_EQ(unframe(q.buf, 9), std::string("p\0q", 3));
  EXPECT_EQ(q.buf[9], 0x8A);
  EXPECT_EQ(q.buf[10], 0x80);
  EXPECT_EQ(vorn_ws_tx_queue_frame(&q, 16, ping, 1, 1), -1);
  EXPECT_EQ(vorn_ws_tx_queue_frame(&q, VORN_WS_OP_PONG, nullptr, 1, 1), -1);
  vorn_ws_tx_free(&q);
}

TEST(WebSocketFrame, HeaderLayoutByPayloadLength) {
  struct Case {
    size_t payload;
    int mask;
    size_t header;
  } cases[] = {{0, 1, 6}, {1, 1, 6}, {125, 1, 6}, {126, 1, 8}, {127, 1, 8}, {65535, 1, 8},
               {0, 0, 2}, {125, 0, 2}, {126, 0, 4}, {65535, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payload) + " mask " + std::to_string(c.mask));
    std::string text = pattern_text(c.payload);
    std::vector<uint8_t> f(c.payload + 8);
    int n = vorn_ws_frame_text(text.c_str(), c.mask, f.data(), f.size());
    ASSERT_EQ(n, int(c.header + c.payload));
    EXPECT_EQ(f[0], 0x81);
    EXPECT_EQ(f[1] & 0x80, c.mask ? 0x80 : 0);
    if (c.payload <= 125) {
      EXPECT_EQ(f[1] & 0x7F, c.payload);
    } else {
      EXPECT_EQ(f[1] & 0x7F, 126);
      EXPECT_EQ(size_t(f[2]) << 8 | f[3], c.payload);
    }
    size_t h = 0;
    EXPECT_EQ(unframe(f.data(), size_t(n), &h), text);
    EXPECT_EQ(h, c.header);
  }
  // The empty masked text is 0x81, 0x80 and the key alone.
  uint8_t f[8];
  ASSERT_EQ(vorn_ws_frame_text("", 1, f, sizeof f), 6);
  EXPECT_EQ(f[0], 0x81);
  EXPECT_EQ(f[1], 0x80);
}

TEST(WebSocketFrame, OversizeTextsAndShortBuffersAreRefused) {
  std::string big = pattern_text(65536);
  std::vector<uint8_t> f(big.size() + 8);
  EXPECT_EQ(vorn_ws_frame_text(big.c_str(), 1, f.data(), f.size()), -1);
  VornWsTxQueue q{};
  EXPECT_EQ(vorn_ws_tx_queue_text(&q, big.c_str(), 1), -1);
  EXPECT_EQ(vorn_ws_tx_pending(&q), 0u);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(vorn_ws_write_text(VornSocket(sv[0]), big.c_str(), 1), -1);
  close(sv[0]);
  close(sv[1]);
  // One byte short of header + payload.
  std::string t = pattern_text(126);
  EXPECT_EQ(vorn_ws_frame_text(t.c_str(), 1, f.data(), 126 + 7), -1);
  EXPECT_EQ(vorn_ws_frame_text(t.c_str(), 1, f.data(), 126 + 8), 134);
  vorn_ws_tx_free(&q);
}

TEST(WebSocketQueue, CapRefusesTheFrameThatWouldPassItAndChangesNothing) {
  // Three 65,535-byte frames (65,543 bytes each) and one of 64,499 (64,507)
  // leave exactly 262,144 - 1,000 - 8 bytes pending.
  for (int over : {0, 1}) {
    SCOPED_TRACE(over ? "one byte more pending" : "exactly at the limit");
    VornWsTxQueue q{};
    std::string big = pattern_text(65535);
    for (int i = 0; i < 3; i++) ASSERT_EQ(vorn_ws_tx_queue_text(&q, big.c_str(), 1), 0);
    ASSERT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(64499 + over).c_str(), 1), 0);
    ASSERT_EQ(vorn_ws_tx_pending(&q), 262144u - 1000 - 8 + over);
    uint64_t frames = q.frames_queued, end = q.write_end;
    int rc = vorn_ws_tx_queue_text(&q, pattern_text(1000).c_str(), 1);
    if (over) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(q.frames_queued, frames);
      EXPECT_EQ(q.write_end, end);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(vorn_ws_tx_pending(&q), 262144u);
      EXPECT_EQ(vorn_ws_tx_queue_text(&q, "", 1), -2);  // even an empty frame has 6 bytes
    }
    vorn_ws_tx_free(&q);
  }
  // A set cap survives a free; the default applies when it is 0.
  VornWsTxQueue q{};
  q.cap = 100;
  EXPECT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(92).c_str(), 1), 0);
  EXPECT_EQ(vorn_ws_tx_queue_text(&q, "", 1), -2);
  vorn_ws_tx_free(&q);
  EXPECT_EQ(q.cap, 100u);
  EXPECT_EQ(q.buf, nullptr);
  EXPECT_EQ(q.frames_queued, 0u);
}

TEST(WebSocketQueue, BufferGrowsByDoublingFromFourKilobytes) {
  VornWsTxQueue q{};
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "x", 1), 0);
  EXPECT_EQ(q.capacity, 4096u);
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(5000).c_str(), 1), 0);
  EXPECT_EQ(q.capacity, 8192u);
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(20000).c_str(), 1), 0);
  EXPECT_EQ(q.capacity, 32768u);
  EXPECT_EQ(q.peak_pending, q.write_end);
  vorn_ws_tx_free(&q);
}

TEST(WebSocketQueue, PartialFlushesCountWouldBlockAndMidFrameStops) {
  VornWsTxQueue q{};
  MeteredStream m;
  VornByteStream st = m.stream();
  // Two masked 10-byte texts: 16 bytes each.
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "0123456789", 1), 0);
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "abcdefghij", 1), 0);
  struct Step {
    size_t room;
    int64_t result;
    uint64_t would_block, mid_frame;
  } steps[] = {
      {3, 29, 1, 1},   // stops 3 bytes into the first frame
      {13, 16, 2, 1},  // stops exactly at the frame boundary
      {0, 16, 3, 1},   // full at once, still at the boundary
      {100, 0, 3, 1},  // everything goes
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("room " + std::to_string(s.room));
    m.room = s.room;
    EXPECT_EQ(vorn_ws_tx_flush_stream(&q, &st), s.result);
    EXPECT_EQ(q.would_block, s.would_block);
    EXPECT_EQ(q.mid_frame, s.mid_frame);
  }
  ASSERT_EQ(m.taken.size(), 32u);
  EXPECT_EQ(unframe(reinterpret_cast<const uint8_t*>(m.taken.data()), 16), "0123456789");
  EXPECT_EQ(unframe(reinterpret_cast<const uint8_t*>(m.taken.data()) + 16, 16), "abcdefghij");
  EXPECT_EQ(vorn_ws_tx_pending(&q), 0u);
  EXPECT_EQ(q.write_end, 0u);

  // Bytes of frames already sent are dropped at the next queueing; a frame
  // cut in the middle is resumed where it stopped.
  m.taken.clear();
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "first", 1), 0);   // 11 bytes
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "second", 1), 0);  // 12 bytes
  m.room = 15;
  EXPECT_EQ(vorn_ws_tx_flush_stream(&q, &st), 8);
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "third", 1), 0);
  EXPECT_EQ(q.sent, 4u);  // the first frame's 11 bytes are gone from the buffer
  EXPECT_EQ(vorn_ws_tx_pending(&q), 8u + 11u);
  m.room = 1000;
  EXPECT_EQ(vorn_ws_tx_flush_stream(&q, &st), 0);
  const auto* b = reinterpret_cast<const uint8_t*>(m.taken.data());
  ASSERT_EQ(m.taken.size(), 34u);
  EXPECT_EQ(unframe(b, 11), "first");
  EXPECT_EQ(unframe(b + 11, 12), "second");
  EXPECT_EQ(unframe(b + 23, 11), "third");

  // An error or a closed stream is -1.
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "x", 1), 0);
  m.fail = 1;
  EXPECT_EQ(vorn_ws_tx_flush_stream(&q, &st), -1);
  vorn_ws_tx_free(&q);
}

// Reads everything waiting on fd into out.
void drain(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    out->append(buf, size_t(n));
  }
}

TEST(WebSocketQueue, SocketPairWithSmallSendBuffer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  VornSocket s = VornSocket(sv[0]);

  // A socket already full: the flush stops before its first frame, at a boundary.
  std::string junk;
  char fill[1024] = {0};
  while (send(sv[0], fill, sizeof fill, MSG_DONTWAIT) > 0) junk.append(fill, sizeof fill);
  VornWsTxQueue q{};
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, "hello", 1), 0);
  EXPECT_EQ(vorn_ws_tx_flush(&q, s), 11);
  EXPECT_EQ(q.would_block, 1u);
  EXPECT_EQ(q.mid_frame, 0u);
  std::string got;
  drain(sv[1], &got);
  ASSERT_EQ(got.size(), junk.size());
  got.clear();

  // Large frames: the socket takes part of one and the flush stops inside it.
  std::vector<std::string> texts = {pattern_text(65535), pattern_text(40001), pattern_text(65535)};
  for (const auto& t : texts) ASSERT_EQ(vorn_ws_tx_queue_text(&q, t.c_str(), 1), 0);
  int64_t left = vorn_ws_tx_flush(&q, s);
  ASSERT_GT(left, 0);
  EXPECT_EQ(q.would_block, 2u);
  EXPECT_EQ(q.mid_frame, q.sent != q.whole_frames ? 1u : 0u);
  EXPECT_NE(q.sent, q.whole_frames);
  for (int i = 0; i < 1000 && left > 0; i++) {
    drain(sv[1], &got);
    left = vorn_ws_tx_flush(&q, s);
    ASSERT_GE(left, 0);
  }
  ASSERT_EQ(left, 0);
  drain(sv[1], &got);
  // The peer sees the frames back to back, intact.
  const auto* b = reinterpret_cast<const uint8_t*>(got.data());
  size_t off = 0;
  std::vector<std::string> all = {"hello"};
  all.insert(all.end(), texts.begin(), texts.end());
  for (const auto& t : all) {
    size_t h = 0;
    ASSERT_LT(off, got.size());
    EXPECT_EQ(unframe(b + off, got.size() - off, &h), t);
    off += h + t.size();
  }
  EXPECT_EQ(off, got.size());
  vorn_ws_tx_free(&q);
  close(sv[0]);
  close(sv[1]);
}

// Connects a blocking TCP socket to 127.0.0.1:port.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one unmasked server text frame shorter than 126 bytes.
bool read_server_text(int fd, std::string* text) {
  uint8_t h[2];
  size_t got = 0;
  pollfd p{fd, POLLIN, 0};
  while (got < 2) {
    if (poll(&p, 1, 5000) != 1) return false;
    ssize_t n = recv(fd, h + got, 2 - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  if (h[0] != 0x81 || (h[1] & 0x80) || (h[1] & 0x7F) > 125) return false;
  size_t len = h[1] & 0x7F;
  text->assign(len, 0);
  got = 0;
  while (got < len) {
    if (poll(&p, 1, 5000) != 1) return false;
    ssize_t n = recv(fd, &(*text)[got], len - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

TEST(WebSocketPeer, ServerLibraryReceivesMaskedFramesIntact) {
  reachtest::PeerProcess server;
  ASSERT_EQ(server.start({"/usr/bin/python3", reachtest::peer_script("peers/ws_peer.py")}), "");
  std::string line;
  ASSERT_TRUE(server.read_line(&line, 10000)) << "the WebSocket server did not start (python3-websockets)";
  int fd = connect_loopback(std::stoi(line));
  ASSERT_GE(fd, 0);

  const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
  std::string req = std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1:") + line +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
  std::string resp;
  char c;
  while (resp.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) resp += c;
  ASSERT_NE(resp.find(" 101 "), std::string::npos) << resp;
  char accept[29];
  ASSERT_EQ(vorn_ws_accept_key(key, accept), 0);
  EXPECT_NE(resp.find(std::string("Sec-WebSocket-Accept: ") + accept), std::string::npos) << resp;

  // Two frames by the blocking write, two through the queue on a
  // non-blocking socket.
  const size_t sizes[] = {0, 125, 126, 65535};
  VornSocket s = VornSocket(fd);
  ASSERT_EQ(vorn_ws_write_text(s, pattern_text(sizes[0]).c_str(), 1), 0);
  ASSERT_EQ(vorn_ws_write_text(s, pattern_text(sizes[1]).c_str(), 1), 0);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  VornWsTxQueue q{};
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(sizes[2]).c_str(), 1), 0);
  ASSERT_EQ(vorn_ws_tx_queue_text(&q, pattern_text(sizes[3]).c_str(), 1), 0);
  int64_t left = vorn_ws_tx_flush(&q, s);
  for (int i = 0; i < 500 && left > 0; i++) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 10);
    left = vorn_ws_tx_flush(&q, s);
  }
  ASSERT_EQ(left, 0);
  fcntl(fd, F_SETFL, 0);
  for (size_t n : sizes) {
    std::string t = pattern_text(n), answer;
    uint8_t d[32];
    char hex[65];
    vorn_sha256_compute(t.data(), t.size(), d);
    digest_to_hex(d, 32, hex);
    ASSERT_TRUE(read_server_text(fd, &answer)) << "no answer for the " << n << "-byte frame";
    EXPECT_EQ(answer, "text " + std::to_string(n) + " " + hex);
  }
  vorn_ws_tx_free(&q);
  close(fd);
}

}  // namespace
