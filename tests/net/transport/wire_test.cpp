// The peer datagram protocol: every message type round-trips with its boundary
// cases, malformed datagrams are refused, single-byte corruption is always
// caught, and an independent Python encoder written from the layout tables
// produces the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/transport/vorn_proto.h"
#include "tests/support/test_support.h"

namespace {

// Builds peer datagrams with the encoders and holds them against the decoder, hand-counted lengths
// and the bytes printed by a Python script. An encoder call goes through enc, which yields a
// vector of the exact message length; tag can then add an epoch, and reseal repairs the check word
// after a deliberate edit so that the refusal comes from the edited field. The tests share these
// helpers and constants but no mutable state, so their order does not matter. fixed_message_list
// and the script describe the same messages in the same order and must change together.
constexpr uint32_t kMagic = VORN_PROTO_MAGIC;
// Four different bytes, sent as 78 56 34 12 at offset 6, so a wrong byte order cannot go
// unnoticed. The Python script spells out the same number as SID.
constexpr uint32_t kSid = 0x12345678u;

using Bytes = std::vector<uint8_t>;

// Runs an encoder into a 1,200-byte buffer; an empty result means it failed.
Bytes enc(const std::function<int(uint8_t*, size_t)>& f, size_t cap = VORN_PROTO_MAX_DATAGRAM) {
  // A zero capacity still allocates one byte, so data() points at real storage while the encoder
  // is told the true capacity of 0.
  Bytes b(cap > 0 ? cap : 1);
  int n = f(b.data(), cap);
  if (n < 0) return {};
  // Shrinking to the returned length matters because the decoder finds the check word from the end
  // of the datagram: leftover buffer bytes would be taken for it.
  b.resize((size_t)n);
  return b;
}

// Inserts a two-byte epoch between the body and the check word, which is recomputed over both: a
// 20-byte RESOLVED becomes 22 bytes. The old length is saved before the resize because the tagger
// takes the message length and the larger capacity separately.
Bytes tag(Bytes b, uint16_t epoch) {
  size_t len = b.size();
  b.resize(len + 2);
  int n = vorn_proto_tag_rb_epoch(b.data(), len, b.size(), epoch);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so only
  // compile in functions returning void.
  EXPECT_EQ(n, (int)len + 2);
  return b;
}

// Recomputes the check word after a test has edited a datagram on purpose.
void reseal(Bytes& b) {
  // Covers everything except the last four bytes, so b must hold at least four; a shorter vector
  // would make the subtraction wrap around.
  uint32_t c = vorn_proto_checksum(b.data(), b.size() - 4);
  // Lowest byte first: a check word of 0x811C9DC5 is stored as C5 9D 1C 81.
  for (int i = 0; i < 4; i++) b[b.size() - 4 + i] = (uint8_t)(c >> (8 * i));
}

// Fixed to the right magic; tests of another magic or of null arguments call the decoder directly.
bool decodes(const Bytes& b, VornMsg* m) { return vorn_proto_decode(b.data(), b.size(), kMagic, m) == 0; }

// Fills the whole 32-byte data array whatever len says, so bytes past the length are not zero and
// would show up if they were sent. A len of 33 only sets the length field, which lets a test offer
// an oversized record without writing past the array.
VornInputRecord rec(uint32_t tick, uint16_t len, uint8_t seed) {
  VornInputRecord r{};
  r.tick = tick;
  r.length = len;
  for (int i = 0; i < 32; i++) r.data[i] = (uint8_t)(seed + i * 3);
  r.valid = 1;
  return r;
}

// 21 is the largest record count the encoder takes; a 22nd is refused. Ticks run from 1000 to 1020
// and each record has its own seed, so swapped or repeated records would be noticed.
std::vector<VornInputRecord> full_records() {
  std::vector<VornInputRecord> v;
  for (uint32_t i = 0; i < 21; i++) v.push_back(rec(1000 + i, 32, (uint8_t)i));
  return v;
}

// Rows lie 10 bytes apart, the stride the seal-row encoder reads. With n = 0 the result still
// holds one row, so a caller that derives the count from size() / 10 gets 1, not 0.
std::vector<uint8_t> packed_rows(int n) {
  std::vector<uint8_t> v((size_t)(n ? n : 1) * 10);
  for (size_t i = 0; i < v.size(); i++) v[i] = (uint8_t)(i * 5 + 1);
  return v;
}

// length is the size of the whole datagram, check word included. check runs last, after the size,
// the magic and the decode have passed, so it can rely on a filled message.
struct RoundTrip {
  const char* name;
  std::function<Bytes()> make;
  size_t length;
  std::function<void(const VornMsg&)> check;
};

TEST(NetWire, EveryTypeRoundTripsWithItsBoundaries) {
  const auto recs = full_records();
  const uint32_t acks8[8] = {1, 2, 3, 4, 5, 6, 7, VORN_PROTO_ACK_NONE};
  // Deliberately six rows more than one message carries, despite the name, to show that the
  // encoder sends the first 24 instead of refusing the call.
  const auto rows24 = packed_rows(30);
  // Longer than both text limits, so the MODSET case is cut at 1023 characters and the MODSET_ACK
  // case at 95.
  const std::string long_text(1500, 'm');
  uint8_t chunk[1120];
  for (int i = 0; i < 1120; i++) chunk[i] = (uint8_t)(i * 7);

  // The lengths are counted by hand from the layout: 10 header bytes (magic 4, type 2, session 4),
  // the body, then 4 for the check word. HELLO has a 4-byte body, hence 18. Many of the lambdas
  // capture the arrays above by reference, so those must stay alive until the loop below has
  // finished.
  const std::vector<RoundTrip> cases = {
      {"hello", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_hello(o, c, kMagic, kSid, 3, 4, 5); }); },
       18, [](const VornMsg& m) {
         EXPECT_EQ(m.sender_slot, 3); EXPECT_EQ(m.hello_slot_count, 4); EXPECT_EQ(m.hello_delay, 5);
         // The wire version is not an argument: the encoder writes it as the fourth body byte, so
         // this line has to change whenever the version does.
         EXPECT_EQ(m.hello_wire_version, 2); EXPECT_EQ(m.session_id, kSid);
       }},
      {"ready", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_ready(o, c, kMagic, kSid, 6); }); },
       18, [](const VornMsg& m) { EXPECT_EQ(m.sender_slot, 6); }},
      {"bye", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_bye(o, c, kMagic, kSid, 7); }); },
       18, [](const VornMsg& m) { EXPECT_EQ(m.sender_slot, 7); }},
      {"start", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_start(o, c, kMagic, kSid, 0xA1B2C3D4); }); },
       18, [](const VornMsg& m) { EXPECT_EQ(m.start_tick, 0xA1B2C3D4u); EXPECT_EQ(m.sender_slot, 0); }},
      {"input one empty record", [] {
         // A record without data still takes 6 bytes (tick 4, length 1, a zero byte), so the
         // datagram has 22 + 6 = 28.
         VornInputRecord r = rec(42, 0, 0);
         return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_input(o, c, kMagic, kSid, 1, 9, 41, &r, 1); });
       }, 28, [](const VornMsg& m) {
         EXPECT_EQ(m.input_count, 1); EXPECT_EQ(m.inputs[0].tick, 42u); EXPECT_EQ(m.inputs[0].length, 0);
         // valid comes back as 0 although rec set it to 1: the record layout has no place for it,
         // so a decoded record is not marked valid. Without an ack vector the ack count reads as
         // 0.
         EXPECT_EQ(m.inputs[0].valid, 0); EXPECT_EQ(m.epoch, 9); EXPECT_EQ(m.ack_tick, 41u); EXPECT_EQ(m.ack_count, 0);
       }},
      {"largest input", [&] {
         // 22 fixed bytes, 21 records of 6 + 32, one ack count byte and 8 acks of 4 bytes: 22 +
         // 798 + 1 + 32 = 853.
         return enc([&](uint8_t* o, size_t c) {
           return vorn_proto_encode_input_acks(o, c, kMagic, kSid, 2, 0xBEEF, 999, recs.data(), 21, acks8, 8);
         });
       }, 853, [&](const VornMsg& m) {
         // Fatal, because the loop below indexes the decoded records up to 21 and a smaller count
         // would compare stale ones.
         ASSERT_EQ(m.input_count, 21);
         for (int i = 0; i < 21; i++) {
           EXPECT_EQ(m.inputs[i].tick, recs[i].tick);
           EXPECT_EQ(m.inputs[i].length, 32);
           EXPECT_EQ(0, memcmp(m.inputs[i].data, recs[i].data, 32));
         }
         ASSERT_EQ(m.ack_count, 8);
         for (int i = 0; i < 8; i++) EXPECT_EQ(m.acks[i], acks8[i]);
         EXPECT_EQ(m.epoch, 0xBEEF);
       }},
      {"input three acks", [&] {
         // Three is the smallest ack vector allowed; only the first three entries of acks8 are
         // sent, so the last decoded ack is 3.
         return enc([&](uint8_t* o, size_t c) {
           return vorn_proto_encode_input_acks(o, c, kMagic, kSid, 2, 1, 5, recs.data(), 2, acks8, 3);
         });
       }, 22 + 2 * 38 + 1 + 12, [](const VornMsg& m) { EXPECT_EQ(m.ack_count, 3); EXPECT_EQ(m.acks[2], 3u); }},
      {"delay sync", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_delay_sync(o, c, kMagic, kSid, 20, 777); }); },
       22, [](const VornMsg& m) { EXPECT_EQ(m.delay, 20); EXPECT_EQ(m.effective_tick, 777u); EXPECT_EQ(m.sender_slot, 0); }},
      {"input confirm", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_input_confirm(o, c, kMagic, kSid, 1, 0x1234, 88, 0xFEEDFACE); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.epoch, 0x1234); EXPECT_EQ(m.confirm_tick, 88u); EXPECT_EQ(m.confirm_hash, 0xFEEDFACEu); }},
      {"state begin", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_begin(o, c, kMagic, kSid, 0, 5, 11, 0x40000001, 8388608, 0xABCD); }); },
       30, [](const VornMsg& m) {
         EXPECT_EQ(m.state_op, 5); EXPECT_EQ(m.state_tag, 11); EXPECT_EQ(m.transfer_id, 0x40000001u);
         EXPECT_EQ(m.state_size, 8388608u); EXPECT_EQ(m.state_digest, 0xABCDu);
       }},
      {"smallest chunk", [&] { return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_chunk(o, c, kMagic, kSid, 0, 3, 0, chunk, 1); }); },
       31, [&](const VornMsg& m) { EXPECT_EQ(m.chunk_length, 1); EXPECT_EQ(m.chunk_data[0], chunk[0]); }},
      {"largest chunk", [&] { return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_chunk(o, c, kMagic, kSid, 0, 3, 0xFFFFFF00u, chunk, 1120); }); },
       1150, [&](const VornMsg& m) {
         // This offset plus 1120 runs past 32 bits, yet the datagram decodes: the codec carries
         // the offset as given and does not check where the chunk ends. Code that places the data
         // has to do so.
         EXPECT_EQ(m.chunk_length, 1120); EXPECT_EQ(m.chunk_offset, 0xFFFFFF00u); EXPECT_EQ(m.transfer_id, 3u);
         EXPECT_EQ(0, memcmp(m.chunk_data, chunk, 1120));
       }},
      {"state ack", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_ack(o, c, kMagic, kSid, 4, 9, 2240); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.sender_slot, 4); EXPECT_EQ(m.transfer_id, 9u); EXPECT_EQ(m.acked_bytes, 2240u); }},
      {"state probe with mask", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_ex(o, c, kMagic, kSid, 0, 1, 2, 300, 0x55, 0x06); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.probe_mask, 6); EXPECT_EQ(m.state_size, 300u); EXPECT_EQ(m.state_digest, 0x55u); }},
      {"state probe plain", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe(o, c, kMagic, kSid, 0, 1, 2, 300, 0x55); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.probe_mask, 0); EXPECT_EQ(m.type, VORN_MSG_STATE_PROBE); }},
      {"probe reply", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_reply(o, c, kMagic, kSid, 2, 1, 2, 17, 300, 0x55); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.probe_has, 1); EXPECT_EQ(m.state_op, 1); EXPECT_EQ(m.state_tag, 2); }},
      {"probe done", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_done(o, c, kMagic, kSid, 0, 3, 4, 301, 0x56); }); },
       26, [](const VornMsg& m) { EXPECT_EQ(m.type, VORN_MSG_STATE_PROBE_DONE); EXPECT_EQ(m.state_size, 301u); }},
      {"sio", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_sio_multi_xfer(o, c, kMagic, kSid, 1, 0xAB, 0x01020304, 0x0506, 0x0708); }); },
       24, [](const VornMsg& m) { EXPECT_EQ(m.sio_a, 0xAB); EXPECT_EQ(m.sio_b, 0x01020304u); EXPECT_EQ(m.sio_c, 0x0506); EXPECT_EQ(m.sio_d, 0x0708); }},
      {"rb sync tagged", [] { return tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_sync(o, c, kMagic, kSid, 1, 10, 20, 30, 40, 5, 7, 1); }), 0x0102); },
       36, [](const VornMsg& m) {
         // 34 bytes plus the 2-byte tag make 36. The encoder takes no epoch; the value checked
         // here comes from the tag alone, and an untagged control message decodes with epoch 0.
         EXPECT_EQ(m.sync_a, 10u); EXPECT_EQ(m.sync_b, 20u); EXPECT_EQ(m.sync_c, 30u); EXPECT_EQ(m.sync_d, 40u);
         EXPECT_EQ(m.sync_e, 5); EXPECT_EQ(m.sync_kind, 7); EXPECT_EQ(m.sync_flag, 1); EXPECT_EQ(m.epoch, 0x0102);
       }},
      {"seal rows none", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_seal_rows(o, c, kMagic, kSid, 1, 1, 2, 3, 4, 0, nullptr, 0); }); },
       34, [](const VornMsg& m) { EXPECT_EQ(m.seal_row_count, 0); EXPECT_EQ(m.seal_d, 4); EXPECT_EQ(m.epoch, 0); }},
      {"seal rows capped at 24, tagged", [&] {
         // The count is capped before the length is worked out: 34 + 24 * 9 + 2 = 252 bytes, not
         // the 306 that 30 rows would need.
         return tag(enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_seal_rows(o, c, kMagic, kSid, 2, 7, 8, 9, 1, 48, rows24.data(), 30); }), 3);
       }, 34 + 24 * 9 + 2, [&](const VornMsg& m) {
         ASSERT_EQ(m.seal_row_count, 24);
         EXPECT_EQ(m.seal_first_row, 48u); EXPECT_EQ(m.seal_a, 7u); EXPECT_EQ(m.seal_c, 9u); EXPECT_EQ(m.epoch, 3);
         for (int i = 0; i < 24; i++) {
           // Source rows are 10 bytes apart but only 9 of each are sent, so the stride is 10 and
           // the compared length 9.
           EXPECT_EQ(0, memcmp(m.seal_rows[i], rows24.data() + 10 * i, 9)) << "row " << i;
           // The unsent tenth byte must decode as 0 and not as the sender's value; in row 0 the
           // source holds 9 * 5 + 1 = 46 there.
           EXPECT_EQ(m.seal_rows[i][9], 0);
         }
       }},
      {"baseline", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_baseline(o, c, kMagic, kSid, 1, 5, 6, 0x11, 0x22, 0x33, 0x44); }); },
       40, [](const VornMsg& m) {
         EXPECT_EQ(m.baseline_a, 5u); EXPECT_EQ(m.baseline_b, 6u);
         EXPECT_EQ(m.baseline_digest[0], 0x11u); EXPECT_EQ(m.baseline_digest[3], 0x44u);
       }},
      {"post tagged", [] { return tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_post(o, c, kMagic, kSid, 1, 1, 2, 3, 4, 9); }), 0xFFFF); },
       34, [](const VornMsg& m) { EXPECT_EQ(m.post_flag, 1); EXPECT_EQ(m.post_d, 4u); EXPECT_EQ(m.epoch, 0xFFFF); }},
      {"frame commit", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_frame_commit(o, c, kMagic, kSid, 0, 500, 0x77); }); },
       24, [](const VornMsg& m) { EXPECT_EQ(m.commit_tick, 500u); EXPECT_EQ(m.commit_value, 0x77u); }},
      {"resolved untagged", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_resolved(o, c, kMagic, kSid, 2, 501); }); },
       20, [](const VornMsg& m) { EXPECT_EQ(m.resolved_tick, 501u); EXPECT_EQ(m.epoch, 0); }},
      {"resolved tagged", [] { return tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_resolved(o, c, kMagic, kSid, 2, 501); }), 9); },
       22, [](const VornMsg& m) { EXPECT_EQ(m.resolved_tick, 501u); EXPECT_EQ(m.epoch, 9); }},
      {"modset cut at 1023", [&] { return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_modset(o, c, kMagic, kSid, 1, long_text.c_str()); }); },
       18 + 1023, [&](const VornMsg& m) { EXPECT_EQ(m.modset_length, 1023); EXPECT_EQ(std::string(m.modset_text), long_text.substr(0, 1023)); }},
      {"modset absent text", [] { return enc([](uint8_t* o, size_t c) { return vorn_proto_encode_modset(o, c, kMagic, kSid, 1, nullptr); }); },
       18, [](const VornMsg& m) { EXPECT_EQ(m.modset_length, 0); EXPECT_EQ(m.modset_text[0], 0); }},
      {"modset ack cut at 95", [&] { return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_modset_ack(o, c, kMagic, kSid, 2, 3, long_text.c_str()); }); },
       18 + 95, [&](const VornMsg& m) {
         EXPECT_EQ(m.modset_ack_status, 3); EXPECT_EQ(m.modset_ack_length, 95);
         // Building a string from the field needs a zero after the text, so the decoder has to
         // terminate it even at the full 95 characters.
         EXPECT_EQ(std::string(m.modset_ack_text), long_text.substr(0, 95));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.make();
    // Fatal and first, because a failed encoder gives an empty vector and the next lines read
    // bytes 0 to 5.
    ASSERT_EQ(b.size(), c.length);
    // The magic is written out as bytes rather than taken from kMagic, so changing the constant or
    // its byte order fails here even though encoder and decoder would still agree.
    EXPECT_EQ(b[0], 0x4E); EXPECT_EQ(b[1], 0x52); EXPECT_EQ(b[2], 0x4F); EXPECT_EQ(b[3], 0x56);
    VornMsg m;
    ASSERT_TRUE(decodes(b, &m));
    // Compares the decoded type with the one on the wire, so the table needs no type column; the
    // numbers themselves are pinned by the Python comparison.
    EXPECT_EQ(m.type, (uint16_t)(b[4] | (b[5] << 8)));
    c.check(m);
  }
}

TEST(NetWire, EncodersRefuseBadArgumentsAndShortBuffers) {
  uint8_t buf[1200];
  VornInputRecord r = rec(1, 4, 0);
  const uint32_t acks[8] = {};
  // Capacities the encoders need beyond the message length.
  EXPECT_EQ(vorn_proto_encode_hello(buf, 19, kMagic, kSid, 1, 2, 2), -1);
  // The message is only 18 bytes long, yet 19 bytes of room are refused and 20 accepted. Callers
  // must size buffers by this requirement and not by the returned length.
  EXPECT_EQ(vorn_proto_encode_hello(buf, 20, kMagic, kSid, 1, 2, 2), 18);
  EXPECT_EQ(vorn_proto_encode_start(buf, 19, kMagic, kSid, 0), -1);
  // An untagged RB_SYNC is 34 bytes, so it would fit into 35 and is still refused.
  EXPECT_EQ(vorn_proto_encode_rb_sync(buf, 35, kMagic, kSid, 1, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(vorn_proto_encode_state_probe(buf, 27, kMagic, kSid, 1, 0, 0, 0, 0), -1);
  EXPECT_EQ(vorn_proto_encode_input(buf, 31, kMagic, kSid, 1, 0, 0, &r, 1), -1);
  EXPECT_EQ(vorn_proto_encode_ready(nullptr, 100, kMagic, kSid, 1), -1);
  // Input record rules.
  EXPECT_EQ(vorn_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, nullptr, 1), -1);
  // A record count of zero is an error, not an empty message: an INPUT carries at least one
  // record.
  EXPECT_EQ(vorn_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &r, 0), -1);
  auto recs = full_records();
  recs.push_back(rec(9, 1, 0));
  // The vector really holds 22 good records, so the count is the only thing left to refuse.
  EXPECT_EQ(vorn_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, recs.data(), 22), -1);
  VornInputRecord big = rec(1, 33, 0);
  EXPECT_EQ(vorn_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &big, 1), -1);
  // INPUT fits exactly, unlike the messages above: 22 + 6 + 4 data bytes = 32 is enough, and 31
  // was refused earlier.
  EXPECT_EQ(vorn_proto_encode_input(buf, 32, kMagic, kSid, 1, 0, 0, &r, 1), 32);
  VornInputRecord r32 = rec(1, 32, 0);
  EXPECT_EQ(vorn_proto_encode_input(buf, 59, kMagic, kSid, 1, 0, 0, &r32, 1), -1);  // record plus check word: 60
  EXPECT_EQ(vorn_proto_encode_input(buf, 60, kMagic, kSid, 1, 0, 0, &r32, 1), 60);
  // An ack vector holds 3 to 8 entries; 2 here and 9 on the next line are the nearest counts
  // outside. The array has only 8 elements, so 9 must be refused on the count alone.
  EXPECT_EQ(vorn_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &r, 1, acks, 2), -1);
  EXPECT_EQ(vorn_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &r, 1, acks, 9), -1);
  EXPECT_EQ(vorn_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &r, 1, nullptr, 3), -1);
  EXPECT_EQ(vorn_proto_encode_input_acks(buf, 32 + 12, kMagic, kSid, 1, 0, 0, &r, 1, acks, 3), -1);
  // The 32-byte input plus one count byte and three 4-byte acks gives 45, and one byte less is
  // refused above.
  EXPECT_EQ(vorn_proto_encode_input_acks(buf, 32 + 13, kMagic, kSid, 1, 0, 0, &r, 1, acks, 3), 45);
  // Chunks and rows.
  EXPECT_EQ(vorn_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, buf, 0), -1);
  EXPECT_EQ(vorn_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, buf, 1121), -1);
  EXPECT_EQ(vorn_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, nullptr, 10), -1);
  // Null rows are refused only together with a count; the round-trip table sends null with 0 rows
  // and succeeds.
  EXPECT_EQ(vorn_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, 0, 0, 0, 0, 0, 0, nullptr, 1), -1);
  // Epoch tag.
  EXPECT_EQ(vorn_proto_tag_rb_epoch(buf, 12, sizeof buf, 1), -1);
  int n = vorn_proto_encode_rb_resolved(buf, sizeof buf, kMagic, kSid, 1, 5);
  // Tagging grows the message in place, so the buffer needs two bytes beyond its length: for the
  // 20-byte RESOLVED, 21 is too small and 22 is enough.
  EXPECT_EQ(vorn_proto_tag_rb_epoch(buf, (size_t)n, (size_t)n + 1, 1), -1);
  EXPECT_EQ(vorn_proto_tag_rb_epoch(buf, (size_t)n, (size_t)n + 2, 1), n + 2);
  // Check word and the rest of the small interface.
  EXPECT_EQ(vorn_proto_checksum(nullptr, 0), 0x811C9DC5u);
  // One FNV-1a step from the start value, which is what an empty input returns: (0x811C9DC5 ^
  // 0x61) * 0x01000193, kept to 32 bits.
  EXPECT_EQ(vorn_checksum("a", 1), 0xE40C292Cu);
  // Types 20 to 25 are the ones that may carry an epoch tag. MODSET and MODSET_ACK follow directly
  // as 26 and 27 and must stay outside the range.
  for (int t = 0; t < 40; t++) EXPECT_EQ(vorn_proto_is_rb_control((uint16_t)t), t >= 20 && t <= 25) << t;
  EXPECT_STREQ(vorn_version_string(), "0.1.0");
}

TEST(NetWire, DecoderRefusesMalformedDatagrams) {
  VornInputRecord r = rec(1, 4, 0);
  const uint32_t acks[3] = {1, 2, 3};
  // 32 bytes, whose offsets the edits below rely on: count at 11, record tick at 18, record length
  // at 22 with a zero byte at 23, data at 24 to 27, check word at 28.
  Bytes input = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_input(o, c, kMagic, kSid, 1, 0, 0, &r, 1); });
  // The same input, but with the ack count at byte 28, where the plain form has its check word,
  // and the acks at 29 to 40.
  Bytes with_acks = enc([&](uint8_t* o, size_t c) {
    return vorn_proto_encode_input_acks(o, c, kMagic, kSid, 1, 0, 0, &r, 1, acks, 3);
  });
  // 20 bytes untagged or 22 with an epoch are the two good lengths, so 21 and 23 must be refused:
  // a control message's length tells whether it has a tag, and spare bytes would blur that.
  Bytes resolved = enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_resolved(o, c, kMagic, kSid, 2, 9); });
  uint8_t data[1120] = {};
  // 130 bytes: the data length sits at 22 and 23, low byte first, and the data starts at 26. The
  // edit to 0x61, 0x04 therefore reads as 0x0461 = 1121, one above the limit, and 101 claims one
  // byte more than is there.
  Bytes chunk = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_chunk(o, c, kMagic, kSid, 0, 1, 0, data, 100); });
  Bytes rows = enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_seal_rows(o, c, kMagic, kSid, 0, 0, 0, 0, 0, 0, nullptr, 0); });
  Bytes modset = enc([](uint8_t* o, size_t c) { return vorn_proto_encode_modset(o, c, kMagic, kSid, 1, "abc"); });
  Bytes mack = enc([](uint8_t* o, size_t c) { return vorn_proto_encode_modset_ack(o, c, kMagic, kSid, 1, 0, "abc"); });
  Bytes hello = enc([](uint8_t* o, size_t c) { return vorn_proto_encode_hello(o, c, kMagic, kSid, 1, 2, 2); });

  struct Bad {
    const char* name;
    std::function<Bytes()> make;
  };
  // Each entry edits its own copy of a good datagram and, apart from the nine-byte one, reseals
  // it; otherwise the check word would be refused first and the field's own rule would go
  // untested. For example, record length 5 at byte 22 would take data from 24 to 28, but 28
  // already belongs to the check word.
  const std::vector<Bad> bad = {
      {"input count 0", [&] { Bytes b = input; b[11] = 0; reseal(b); return b; }},
      {"input count 22", [&] { Bytes b = input; b[11] = 22; reseal(b); return b; }},
      {"input count beyond the records", [&] { Bytes b = input; b[11] = 2; reseal(b); return b; }},
      {"input record length 33", [&] { Bytes b = input; b[22] = 33; reseal(b); return b; }},
      {"input record length past the end", [&] { Bytes b = input; b[22] = 5; reseal(b); return b; }},
      {"input record length high byte", [&] { Bytes b = input; b[23] = 1; reseal(b); return b; }},
      {"ack count 2", [&] { Bytes b = with_acks; b[28] = 2; reseal(b); return b; }},
      {"ack count 9", [&] { Bytes b = with_acks; b[28] = 9; reseal(b); return b; }},
      {"ack vector one byte short", [&] { Bytes b = with_acks; b.erase(b.end() - 5); reseal(b); return b; }},
      {"ack vector one byte long", [&] { Bytes b = with_acks; b.insert(b.end() - 4, 0); reseal(b); return b; }},
      {"resolved 21 bytes", [&] { Bytes b = resolved; b.insert(b.end() - 4, 0); reseal(b); return b; }},
      {"resolved 23 bytes", [&] { Bytes b = resolved; b.insert(b.end() - 4, 3, 0); reseal(b); return b; }},
      {"chunk length 1121", [&] { Bytes b = chunk; b[22] = 0x61; b[23] = 0x04; reseal(b); return b; }},
      {"chunk length 0", [&] { Bytes b = chunk; b[22] = 0; b[23] = 0; reseal(b); return b; }},
      {"chunk datagram shorter than 30 + length", [&] { Bytes b = chunk; b[22] = 101; reseal(b); return b; }},
      {"chunk length near 64 Ki", [&] { Bytes b = chunk; b[22] = 0xFF; b[23] = 0xFF; reseal(b); return b; }},
      {"seal row count 25", [&] { Bytes b = rows; b[12] = 25; reseal(b); return b; }},
      {"seal rows beyond the datagram", [&] { Bytes b = rows; b[12] = 1; reseal(b); return b; }},
      {"seal row count high byte", [&] { Bytes b = rows; b[13] = 1; reseal(b); return b; }},
      {"modset length 1024", [&] { Bytes b = modset; b[12] = 0x00; b[13] = 0x04; reseal(b); return b; }},
      {"modset text past the end", [&] { Bytes b = modset; b[12] = 4; reseal(b); return b; }},
      {"modset ack length 96", [&] { Bytes b = mack; b[12] = 96; reseal(b); return b; }},
      {"wrong magic with a right check word", [&] { Bytes b = hello; b[0] = 'X'; reseal(b); return b; }},
      {"hello 17 bytes", [&] { Bytes b = hello; b.erase(b.begin() + 13); reseal(b); return b; }},
      {"type 0", [&] { Bytes b = hello; b[4] = 0; reseal(b); return b; }},
      {"type 15", [&] { Bytes b = hello; b[4] = 15; reseal(b); return b; }},
      {"type 19", [&] { Bytes b = hello; b[4] = 19; reseal(b); return b; }},
      {"type 28", [&] { Bytes b = hello; b[4] = 28; reseal(b); return b; }},
      {"type 0x0101", [&] { Bytes b = hello; b[5] = 1; reseal(b); return b; }},
      {"nine bytes", [&] { return Bytes(hello.begin(), hello.begin() + 9); }},
      {"header only", [&] { Bytes b(hello.begin(), hello.begin() + 14); reseal(b); return b; }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    Bytes b = c.make();
    VornMsg m;
    // The result is the same -1 whichever rule refused the datagram, so a new entry should break
    // just one thing, or it may pass for another reason.
    EXPECT_EQ(vorn_proto_decode(b.data(), b.size(), kMagic, &m), -1);
  }
  VornMsg m;
  EXPECT_EQ(vorn_proto_decode(nullptr, 18, kMagic, &m), -1);
  EXPECT_EQ(vorn_proto_decode(hello.data(), hello.size(), kMagic, nullptr), -1);
  // Here the datagram is intact and the caller expects another magic, the reverse of the table
  // entry that alters the magic bytes.
  EXPECT_EQ(vorn_proto_decode(hello.data(), hello.size(), kMagic ^ 1, &m), -1);
  // Bytes after a fixed body are ignored by the non-control types, and after a
  // MODSET text.
  Bytes longer = hello;
  // The extra bytes go in front of the check word, which has to stay last; appended behind it,
  // they would be read as the check word themselves.
  longer.insert(longer.end() - 4, 5, 0xEE);
  reseal(longer);
  EXPECT_TRUE(decodes(longer, &m));
  Bytes mod_tail = modset;
  mod_tail.insert(mod_tail.end() - 4, 3, 'z');
  reseal(mod_tail);
  ASSERT_TRUE(decodes(mod_tail, &m));
  // The text length field still says 3, so the three z bytes must not show up in the text.
  EXPECT_STREQ(m.modset_text, "abc");
}

// A random valid datagram of any type.
Bytes random_datagram(std::mt19937& rng) {
  // These draw from the caller's generator by reference. C++ does not fix the order in which
  // function arguments are evaluated, so one seed may give different field values under different
  // compilers; the test only needs the datagrams to be valid.
  auto u8 = [&] { return (uint8_t)rng(); };
  auto u16 = [&] { return (uint16_t)rng(); };
  auto u32 = [&] { return (uint32_t)rng(); };
  Bytes out;
  // 24 draws for 22 types: INPUT and MODSET have two cases each, since their lengths vary most.
  // Control types store into out and break so that they reach the tagging step at the end; the
  // others return at once.
  switch (rng() % 24) {
    case 0: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_hello(o, c, kMagic, u32(), u8(), u8(), u8()); });
    case 1: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_ready(o, c, kMagic, u32(), u8()); });
    case 2: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_start(o, c, kMagic, u32(), u32()); });
    case 3:
    case 4: {
      std::vector<VornInputRecord> recs(1 + rng() % 21);
      // Lengths 0 to 32, the full range allowed, where 33 would make the encoder fail and enc
      // return nothing.
      for (auto& r : recs) r = rec(u32(), (uint16_t)(rng() % 33), u8());
      uint32_t acks[8];
      for (auto& a : acks) a = u32();
      uint8_t n = (uint8_t)(3 + rng() % 6);
      return enc([&](uint8_t* o, size_t c) {
        // Either form at random; the acks and their count n (3 to 8) are used only by the second.
        return (rng() & 1) ? vorn_proto_encode_input(o, c, kMagic, u32(), u8(), u16(), u32(), recs.data(), (uint32_t)recs.size())
                           : vorn_proto_encode_input_acks(o, c, kMagic, u32(), u8(), u16(), u32(), recs.data(),
                                                          (uint32_t)recs.size(), acks, n);
      });
    }
    case 5: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_delay_sync(o, c, kMagic, u32(), u8(), u32()); });
    case 6: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_input_confirm(o, c, kMagic, u32(), u8(), u16(), u32(), u32()); });
    case 7: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_bye(o, c, kMagic, u32(), u8()); });
    case 8: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_begin(o, c, kMagic, u32(), u8(), u8(), u8(), u32(), u32(), u32()); });
    case 9: {
      Bytes data(1 + rng() % 1120);
      for (auto& x : data) x = u8();
      return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_chunk(o, c, kMagic, u32(), u8(), u32(), u32(), data.data(), (uint16_t)data.size()); });
    }
    case 10: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_ack(o, c, kMagic, u32(), u8(), u32(), u32()); });
    case 11: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_ex(o, c, kMagic, u32(), u8(), u8(), u8(), u32(), u32(), u8()); });
    case 12: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_reply(o, c, kMagic, u32(), u8(), u8(), u8(), (int)u8(), u32(), u32()); });
    case 13: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_sio_multi_xfer(o, c, kMagic, u32(), u8(), u8(), u32(), u16(), u16()); });
    case 14: return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_done(o, c, kMagic, u32(), u8(), u8(), u8(), u32(), u32()); });
    case 15: out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_sync(o, c, kMagic, u32(), u8(), u32(), u32(), u32(), u32(), u8(), u8(), u8()); }); break;
    case 16: {
      // A draw of 0 still yields one row, so the count passed below runs from 1 to 24.
      auto rows = packed_rows((int)(rng() % 25));
      for (auto& x : rows) x = u8();
      out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_seal_rows(o, c, kMagic, u32(), u8(), u32(), u32(), u32(), u8(), u32(), rows.data(), (uint16_t)(rows.size() / 10)); });
      break;
    }
    case 17: out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_baseline(o, c, kMagic, u32(), u8(), u32(), u32(), u32(), u32(), u32(), u32()); }); break;
    case 18: out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_post(o, c, kMagic, u32(), u8(), u32(), u32(), u32(), u32(), (int)u8()); }); break;
    case 19: out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_frame_commit(o, c, kMagic, u32(), u8(), u32(), u32()); }); break;
    case 20: out = enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_resolved(o, c, kMagic, u32(), u8(), u32()); }); break;
    case 21:
    case 22: {
      std::string text(rng() % 1100, 'x');
      // Values 1 to 255: the encoder gets a C string, so a zero byte would end the text early.
      // Lengths above 1023 are fine, as the encoder cuts them.
      for (auto& ch : text) ch = (char)(1 + rng() % 255);
      return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_modset(o, c, kMagic, u32(), u8(), text.c_str()); });
    }
    default: {
      std::string text(rng() % 120, 'y');
      return enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_modset_ack(o, c, kMagic, u32(), u8(), u8(), text.c_str()); });
    }
  }
  // Only the control types get here, and about half of them are tagged, so both of their lengths
  // are covered.
  return (rng() & 1) ? tag(out, u16()) : out;
}

TEST(NetWire, AnySingleByteChangeIsRefused) {
  // The seed is fixed and the standard defines this generator's output, so a failure can be
  // repeated with the same build.
  std::mt19937 rng(20261216);
  VornMsg m;
  for (int i = 0; i < 50; i++) {
    Bytes b = random_datagram(rng);
    ASSERT_GE(b.size(), 18u);
    // The untouched datagram must decode first; otherwise the refusals below would prove nothing
    // about the changed byte.
    ASSERT_TRUE(decodes(b, &m)) << "datagram " << i;
    for (size_t pos = 0; pos < b.size(); pos++) {
      Bytes c = b;
      // XOR with 1 to 255 always changes the byte, whereas a plain random value would sometimes
      // equal the old one.
      c[pos] ^= (uint8_t)(1 + rng() % 255);
      // Certain rather than merely likely: FNV-1a XORs in a byte and multiplies by an odd number,
      // and both steps can be undone modulo 2^32, so two inputs of equal length that differ in one
      // byte end in different check words. A change within the check word itself cannot match
      // either.
      ASSERT_EQ(vorn_proto_decode(c.data(), c.size(), kMagic, &m), -1) << "datagram " << i << " byte " << pos;
    }
  }
}

// An encoder written from the layout tables alone, to compare byte for byte.
const char* kPythonEncoder = R"PY(
import struct, sys

MAGIC = 0x564F524E
SID = 0x12345678

def fnv(b):
    h = 0x811C9DC5
    for x in b:
        h ^= x
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h

def msg(t, body):
    head = struct.pack('<IHI', MAGIC, t, SID) + body
    return head + struct.pack('<I', fnv(head))

def tag(m, epoch):
    body = m[:-4] + struct.pack('<H', epoch)
    return body + struct.pack('<I', fnv(body))

def records(recs):
    out = b''
    for tick, data in recs:
        out += struct.pack('<IBB', tick, len(data), 0) + bytes(data)
    return out

out = []
out.append(msg(1, struct.pack('<BBBB', 1, 2, 3, 2)))
out.append(msg(2, struct.pack('<BHB', 2, 0, 0)))
out.append(msg(3, struct.pack('<I', 0)))
recs = [(100, [1, 2, 3, 4]), (101, [])]
out.append(msg(4, struct.pack('<BBHI', 1, len(recs), 5, 99) + records(recs)))
recs = [(7, [9] * 32)]
acks = [1, 2, 0xFFFFFFFF]
out.append(msg(4, struct.pack('<BBHI', 2, 1, 0, 0xFFFFFFFF) + records(recs) + struct.pack('<B', 3) + struct.pack('<3I', *acks)))
out.append(msg(5, struct.pack('<BHBI', 4, 0, 0, 1000)))
out.append(msg(6, struct.pack('<BHBII', 1, 7, 0, 55, 0xDEADBEEF)))
out.append(msg(7, struct.pack('<BHB', 3, 0, 0)))
out.append(msg(8, struct.pack('<BBBBIII', 0, 2, 9, 0, 0x40000001, 8388608, 0xCAFEBABE)))
data = bytes((i * 7) & 255 for i in range(100))
out.append(msg(9, struct.pack('<BHBIIHH', 0, 0, 0, 77, 1120, len(data), 0) + data))
out.append(msg(10, struct.pack('<BHBII', 1, 0, 0, 77, 2240)))
out.append(msg(11, struct.pack('<BBBBII', 0, 1, 2, 6, 3000, 0x11223344)))
out.append(msg(12, struct.pack('<BBBBII', 2, 1, 2, 1, 3000, 0x11223344)))
out.append(msg(13, struct.pack('<BBIHH', 1, 0xAB, 0x01020304, 0x0506, 0x0708)))
out.append(msg(14, struct.pack('<BBBBII', 0, 1, 2, 0, 3000, 0x11223344)))
out.append(tag(msg(20, struct.pack('<BBBBIIII', 1, 9, 7, 1, 10, 20, 30, 40)), 0x0102))
rows = [bytes((r * 16 + k) & 255 for k in range(9)) for r in range(3)]
out.append(tag(msg(21, struct.pack('<BBBBIIII', 2, 1, 3, 0, 11, 12, 13, 24) + b''.join(rows)), 3))
out.append(msg(22, struct.pack('<BBII4I', 1, 0, 5, 6, 0x11, 0x22, 0x33, 0x44)))
out.append(tag(msg(23, struct.pack('<BBIIII', 1, 1, 1, 2, 3, 4)), 0xFFFF))
out.append(msg(24, struct.pack('<BBII', 0, 0, 500, 0x77)))
out.append(tag(msg(25, struct.pack('<BBI', 2, 0, 501)), 9))
text = b'pkg@1.0/feat opt=1\n'
out.append(msg(26, struct.pack('<BBH', 1, 0, len(text)) + text))
text = b'mismatch'
out.append(msg(27, struct.pack('<BBH', 2, 3, len(text)) + text))
for m in out:
    print(m.hex())
)PY";

// 23 messages for 22 types, INPUT being there with and without acks. They are compared by
// position, so a message added in the middle here belongs at the same place in the script.
std::vector<Bytes> fixed_message_list() {
  std::vector<Bytes> v;
  auto add = [&](const std::function<int(uint8_t*, size_t)>& f) { v.push_back(enc(f)); };
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_hello(o, c, kMagic, kSid, 1, 2, 3); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_ready(o, c, kMagic, kSid, 2); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_start(o, c, kMagic, kSid, 0); });
  VornInputRecord r2[2] = {rec(100, 4, 0), rec(101, 0, 0)};
  // Replaces rec's pattern 0, 3, 6, 9 with the script's 1, 2, 3, 4. The other 28 bytes keep the
  // pattern, but a length of 4 keeps them off the wire.
  r2[0].data[0] = 1; r2[0].data[1] = 2; r2[0].data[2] = 3; r2[0].data[3] = 4;
  add([&](uint8_t* o, size_t c) { return vorn_proto_encode_input(o, c, kMagic, kSid, 1, 5, 99, r2, 2); });
  VornInputRecord r1 = rec(7, 32, 0);
  memset(r1.data, 9, 32);
  const uint32_t acks[3] = {1, 2, 0xFFFFFFFF};
  add([&](uint8_t* o, size_t c) { return vorn_proto_encode_input_acks(o, c, kMagic, kSid, 2, 0, 0xFFFFFFFF, &r1, 1, acks, 3); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_delay_sync(o, c, kMagic, kSid, 4, 1000); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_input_confirm(o, c, kMagic, kSid, 1, 7, 55, 0xDEADBEEF); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_bye(o, c, kMagic, kSid, 3); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_state_begin(o, c, kMagic, kSid, 0, 2, 9, 0x40000001, 8388608, 0xCAFEBABE); });
  uint8_t data[100];
  for (int i = 0; i < 100; i++) data[i] = (uint8_t)(i * 7);
  add([&](uint8_t* o, size_t c) { return vorn_proto_encode_state_chunk(o, c, kMagic, kSid, 0, 77, 1120, data, 100); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_state_ack(o, c, kMagic, kSid, 1, 77, 2240); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_ex(o, c, kMagic, kSid, 0, 1, 2, 3000, 0x11223344, 6); });
  // Passes 5 where the script packs 1: a non-zero flag must be sent as exactly 1. The RB_POST
  // entry does the same with 7.
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_reply(o, c, kMagic, kSid, 2, 1, 2, 5, 3000, 0x11223344); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_sio_multi_xfer(o, c, kMagic, kSid, 1, 0xAB, 0x01020304, 0x0506, 0x0708); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_state_probe_done(o, c, kMagic, kSid, 0, 1, 2, 3000, 0x11223344); });
  // The last three arguments (9, 7, 1) are single bytes that travel directly after the slot, ahead
  // of the four 32-bit values, so the argument order is not the wire order.
  v.push_back(tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_sync(o, c, kMagic, kSid, 1, 10, 20, 30, 40, 9, 7, 1); }), 0x0102));
  uint8_t rows[30] = {};
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 10; k++) rows[r * 10 + k] = k < 9 ? (uint8_t)(r * 16 + k) : 0xEE;  // byte 10 is not sent
  // 34 + 3 * 9 + 2 = 63 bytes. On the wire the fourth value (1) and the row count (3) follow the
  // slot, and the first row (24) comes after 11, 12 and 13.
  v.push_back(tag(enc([&](uint8_t* o, size_t c) { return vorn_proto_encode_rb_seal_rows(o, c, kMagic, kSid, 2, 11, 12, 13, 1, 24, rows, 3); }), 3));
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_baseline(o, c, kMagic, kSid, 1, 5, 6, 0x11, 0x22, 0x33, 0x44); });
  v.push_back(tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_post(o, c, kMagic, kSid, 1, 1, 2, 3, 4, 7); }), 0xFFFF));
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_frame_commit(o, c, kMagic, kSid, 0, 500, 0x77); });
  v.push_back(tag(enc([](uint8_t* o, size_t c) { return vorn_proto_encode_rb_resolved(o, c, kMagic, kSid, 2, 501); }), 9));
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_modset(o, c, kMagic, kSid, 1, "pkg@1.0/feat opt=1\n"); });
  add([](uint8_t* o, size_t c) { return vorn_proto_encode_modset_ack(o, c, kMagic, kSid, 2, 3, "mismatch"); });
  return v;
}

// Two lowercase digits per byte, high half first and without separators, the format of Python's
// bytes.hex(), so the strings can be compared directly: 0x4E gives 4e.
std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

TEST(NetWire, MatchesAnIndependentEncoder) {
  std::string out;
  // A non-zero result stops the test, so it needs a working Python and does not skip itself
  // without one.
  ASSERT_EQ(vtest::run_python(kPythonEncoder, {}, &out), 0);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the output, and start moves
    // past the end to finish the loop.
    if (nl == std::string::npos) nl = out.size();
    if (nl > start) lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  auto mine = fixed_message_list();
  // Fatal, because the loop indexes lines by the positions in mine and a shorter script output
  // would be read out of range.
  ASSERT_EQ(lines.size(), mine.size());
  VornMsg m;
  for (size_t i = 0; i < mine.size(); i++) {
    EXPECT_EQ(hex(mine[i]), lines[i]) << "message " << i;
    // Matching bytes alone would not show that the decoder accepts them, so each message is
    // decoded too.
    EXPECT_TRUE(decodes(mine[i], &m)) << "message " << i;
  }
}

}  // namespace
