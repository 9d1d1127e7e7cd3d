// The rollback host binding: the snapshot depth setting, the input word of a
// run tick, input rows and the host's sync bytes, start and its refusals, the
// mod-set adopt guard; and on the fixture title's machine the snapshots
// through the ring, the re-simulation bracket and a driver admitting live
// ticks over a session on a scripted wire whose peer the test plays.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/game/snes_rb_host.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"
#include "snes/snes.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/net/game/np_test_match.h"

namespace {

using nptest::EnvGuard;
using nptest::GlueMatch;

// What the binding's two callbacks and the replay frame saw.
struct Seen {
  // One entry per publish call, and pads grows in the same call, so the same index in both
  // describes one tick. The sync and words lists grow on their own: a publish with no admitted
  // host record adds a tick but no sync entry.
  std::vector<uint32_t> ticks;
  std::vector<std::vector<uint16_t>> pads;
  std::vector<std::vector<uint8_t>> sync;
  std::vector<uint32_t> words;
};
// The callbacks are plain functions with no context argument, so what they see has to land in a
// global. Tests that loop over cases assign a fresh Seen each round to be able to expect exactly
// one entry.
Seen s_seen;

// The pads arrive as a pointer and a count, so the row is copied out here and can be compared
// after the call has returned.
void seen_publish(uint32_t tick, const uint16_t* pads, int count) {
  s_seen.ticks.push_back(tick);
  s_seen.pads.emplace_back(pads, pads + count);
}
void seen_apply_sync(const uint8_t* b) { s_seen.sync.push_back({b[0], b[1]}); }
void seen_frame(uint32_t word) { s_seen.words.push_back(word); }

// The binding takes the address of a session pointer. This one stays null, which is enough for
// snes_netplay_rb_start() to succeed and lets the snapshot and row callbacks be tried without a
// wire.
VornSession* s_no_session = nullptr;
// The binding stores the addresses of these, so they are globals that outlive any binding built
// from them. A test changes a setting by writing the variable; reset_host puts back only the slot
// and the seat count, the two it treats as variable.
int32_t s_slot = 0, s_slots = 2, s_delay = 2, s_prediction = 0;

// Passing a null slot_count builds a binding without a seat count, a case the run tick test needs.
SnesRbBinding binding(VornSession** session, int32_t* slot_count = &s_slots) {
  return SnesRbBinding{session, &s_slot, slot_count, &s_delay, &s_prediction, 0, seen_publish, seen_apply_sync};
}

// The host's state is shared by the whole process, so this runs both before and after a test. A
// shutdown drops the ring but keeps the driver, and the pads and the sync flag are cleared by hand
// so that no test sees an earlier one's input. The sync bytes may stay, as they count only while
// sync_valid is set.
void reset_host() {
  snes_netplay_rb_shutdown();
  snes_netplay_rb_bind(nullptr);
  snes_netplay_rb_set_replay_frame(nullptr);
  snes_netplay_rb_set_modset(nullptr, nullptr, nullptr);
  memset(g_rb.pads, 0, sizeof g_rb.pads);
  g_rb.sync_valid = 0;
  s_seen = Seen{};
  s_slot = 0;
  s_slots = 2;
}

class RbHost : public ::testing::Test {
 protected:
  void SetUp() override { reset_host(); }
  void TearDown() override { reset_host(); }
};

// The two aux bytes get different non-zero values so a test can tell which of them a callback
// clears: decode must zero aux[0] and leave aux[1] at 8.
VornInputFrame frame_of(uint16_t buttons, int8_t sx = 0, int8_t sy = 0) {
  VornInputFrame f;
  memset(&f, 0, sizeof f);
  f.buttons = buttons;
  f.stick_x = sx;
  f.stick_y = sy;
  f.aux[0] = 9;
  f.aux[1] = 8;
  f.valid = 1;
  return f;
}

// The bytes must fit the record's data array; the longest used here is 32. An empty vector may
// have a null data pointer, hence the check before the copy. The tick stays 0 unless the caller
// sets it.
VornInputRecord record_of(std::vector<uint8_t> bytes) {
  VornInputRecord r;
  memset(&r, 0, sizeof r);
  r.length = (uint16_t)bytes.size();
  if (!bytes.empty()) memcpy(r.data, bytes.data(), bytes.size());
  r.valid = 1;
  return r;
}

// ---- Settings and rows ----

TEST_F(RbHost, SnapshotDepthComesFromTheGameVariableFirst) {
  // The rows fix the accepted range at 16 to 240, both ends included, with 40 for anything else. A
  // game variable that is set but unusable does not fall through to the library's: "64x" with
  // "100" gives 40, and so does an empty string. Only an unset one lets the 100 through.
  struct Case {
    const char* game;  // SNES_RB_SNAP_DEPTH (null = unset)
    const char* lib;   // VORN_RB_SNAP_DEPTH
    uint32_t depth;
  } cases[] = {
      {"", "100", 40},     {nullptr, "100", 100}, {nullptr, nullptr, 40}, {"15", nullptr, 40},
      {"241", nullptr, 40}, {"16", "100", 16},     {"240", nullptr, 240},  {"64x", "100", 40},
      {"-20", nullptr, 40}, {" 64", nullptr, 40},  {nullptr, "99999999999999999999", 40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.game ? k.game : "(unset)") << " / " << (k.lib ? k.lib : "(unset)"));
    // Declared inside the loop so its destructor restores both variables before the next row sets
    // its own. A null value in the row unsets the variable.
    EnvGuard env;
    env.set("SNES_RB_SNAP_DEPTH", k.game);
    env.set("VORN_RB_SNAP_DEPTH", k.lib);
    EXPECT_EQ(snes_rb_snap_depth_setting(), k.depth);
  }
}

TEST_F(RbHost, RunTickWordCarriesTheSeatsItHasAndTheNetplayMarker) {
  // Pad 1 fills bits 0-11, pad 2 bits 12-23, and the top two bits are the marker. With 0xF123 and
  // 0x0456 the pads are cut to 0x123 and 0x456, giving 0x123 + 0x456000 + 0xC0000000 = 0xC0456123.
  // One seat leaves pad 2's bits at zero, and the third and fourth seats have no place in the
  // word.
  struct Case {
    const char* name;
    bool bound_count;
    int32_t seats;
    uint32_t word;
  } cases[] = {
      {"one seat", true, 1, 0xC0000123u},
      {"two seats", true, 2, 0xC0456123u},
      {"four seats", true, 4, 0xC0456123u},
      {"no seat count bound", false, 0, 0xC0456123u},
  };
  snes_netplay_rb_set_replay_frame(seen_frame);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s_seen = Seen{};
    s_slots = k.seats;
    // With a null seat count the word is expected to carry two pads, the same as for two seats.
    SnesRbBinding b = binding(&s_no_session, k.bound_count ? &s_slots : nullptr);
    snes_netplay_rb_bind(&b);
    const VornInputFrame rows[4] = {frame_of(0xF123), frame_of(0x0456), frame_of(0x0789), frame_of(0x0ABC)};
    // The publish has to come first, since the run tick builds its word from the pads stored here.
    // Where no count is bound, seats is 0 and two rows are passed instead.
    rb_host_publish(nullptr, 9, rows, (uint32_t)(k.seats > 0 ? k.seats : 2), 0);
    EXPECT_EQ(rb_host_run_tick(nullptr, 9), 1);
    ASSERT_EQ(s_seen.words.size(), 1u);
    EXPECT_EQ(s_seen.words[0], k.word);
  }
}

TEST_F(RbHost, PublishStoresTwelveBitPadsAndHandsOnTheHostsSyncBytes) {
  SnesRbBinding b = binding(&s_no_session);
  snes_netplay_rb_bind(&b);
  VornInputFrame rows[10];
  // Each row has its top four bits set as well, so storing it unmasked would show: row 7 goes in
  // as 0xF777 and must come out as 0x0777. Rows 8 and 9 are beyond the eight seats and must be
  // dropped.
  for (int i = 0; i < 10; i++) rows[i] = frame_of((uint16_t)(0xF000 | (i * 0x111)));
  rb_host_publish(nullptr, 3, rows, 10, 0);
  ASSERT_EQ(s_seen.pads.size(), 1u);
  ASSERT_EQ(s_seen.pads[0].size(), 8u) << "at most eight seats";
  for (int i = 0; i < 8; i++) EXPECT_EQ(s_seen.pads[0][i], (uint16_t)(i * 0x111)) << i;
  EXPECT_TRUE(s_seen.sync.empty()) << "no host record admitted yet";

  // The first two bytes of a record are the pad word and the next two are the sync bytes, so 0xAB
  // and 0xCD are what the apply hook must receive. Admission precedes the second publish because a
  // publish hands on only bytes already admitted.
  VornInputRecord host = record_of({0x01, 0x02, 0xAB, 0xCD});
  rb_host_admit_sample(nullptr, 0, 3, &host);
  rb_host_publish(nullptr, 4, rows, 2, 1);  // replayed ticks get the bytes too
  ASSERT_EQ(s_seen.sync.size(), 1u);
  EXPECT_EQ(s_seen.sync[0], (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(s_seen.ticks, (std::vector<uint32_t>{3, 4}));
}

TEST_F(RbHost, OnlyTheHostsLongRecordsCarrySyncBytes) {
  struct Case {
    const char* name;
    int slot;
    std::vector<uint8_t> bytes;
    bool taken;
  } cases[] = {
      {"slot 1", 1, {1, 2, 3, 4}, false},
      {"slot 0, two bytes", 0, {1, 2}, false},
      {"observer slot", 8, {1, 2, 3, 4}, false},
      {"slot 0, four bytes", 0, {1, 2, 3, 4}, true},
      {"slot 0, 32 bytes", 0, std::vector<uint8_t>(32, 7), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Reset for each case, with 0xEE as a marker found in none of the records, so a refused record
    // that still touched the bytes would be noticed.
    g_rb.sync_valid = 0;
    g_rb.sync_bytes[0] = g_rb.sync_bytes[1] = 0xEE;
    VornInputRecord r = record_of(k.bytes);
    rb_host_admit_sample(nullptr, k.slot, 0, &r);
    EXPECT_EQ(g_rb.sync_valid, k.taken ? 1 : 0);
    EXPECT_EQ(g_rb.sync_bytes[0], k.taken ? k.bytes[2] : 0xEE);
    EXPECT_EQ(g_rb.sync_bytes[1], k.taken ? k.bytes[3] : 0xEE);
  }
  // A null record must be tolerated; returning from the call is the whole check.
  rb_host_admit_sample(nullptr, 0, 0, nullptr);
}

TEST_F(RbHost, WireRecordsDecodeToTwelveBitPadsAndNeutralIsReleased) {
  // The pad word is little-endian and cut to twelve bits: bytes 0x34, 0x12 read as 0x1234 and give
  // 0x0234, and the bytes after them do not matter. An empty record gives released buttons.
  struct Case {
    std::vector<uint8_t> wire;
    uint16_t buttons;
  } decodes[] = {{{0xFF, 0xFF}, 0x0FFF}, {{0x34, 0x12, 9, 9}, 0x0234}, {{0x80, 0x00}, 0x0080}, {{}, 0x0000}};
  for (const Case& k : decodes) {
    // Starts with buttons and sticks already set, so a field that decode failed to write would
    // keep its old value and fail the comparison.
    VornInputFrame f = frame_of(0x5555, 11, -11);
    VornInputRecord r = record_of(k.wire);
    rb_host_decode(nullptr, 1, &r, &f);
    EXPECT_EQ(f.buttons, k.buttons);
    EXPECT_EQ(f.stick_x, 0);
    EXPECT_EQ(f.stick_y, 0);
    EXPECT_EQ(f.aux[0], 0);
    EXPECT_EQ(f.aux[1], 8) << "the other analog bytes are left alone";
  }
  // 0xFFFF is a case of its own and becomes no buttons at all, whereas 0xFFFE is merely masked to
  // 0x0FFE. Decode makes no such exception: the wire bytes FF FF above give 0x0FFF.
  struct Sanitize {
    uint16_t in, out;
  } sanitized[] = {{0xFFFF, 0}, {0xF123, 0x0123}, {0x0FFF, 0x0FFF}, {0xFFFE, 0x0FFE}};
  for (const Sanitize& k : sanitized) {
    VornInputFrame f = frame_of(k.in, 5, 6);
    rb_host_sanitize(nullptr, 0, &f);
    EXPECT_EQ(f.buttons, k.out) << std::hex << k.in;
    EXPECT_EQ(f.stick_x, 0);
    EXPECT_EQ(f.stick_y, 0);
    EXPECT_EQ(f.aux[0], 0);
  }
  VornInputFrame n = frame_of(0x0FFF);
  rb_host_neutral(nullptr, 3, &n);
  EXPECT_EQ(n.buttons, 0);
}

// ---- Start ----

TEST_F(RbHost, StartNeedsABindingAndClearsAPendingDrainRequest) {
  testing::internal::CaptureStderr();
  // Without a binding the start must fail before it creates anything, which the null ring below
  // confirms.
  EXPECT_EQ(snes_netplay_rb_start(), 0);
  const std::string unbound = testing::internal::GetCapturedStderr();
  EXPECT_NE(unbound.find("snes_netplay: RB start with no session binding \xE2\x80\x94 call snes_netplay_rb_bind() "
                         "before snes_netplay_rb_start().\n"),
            std::string::npos)
      << unbound;
  EXPECT_EQ(g_rb.ring, nullptr);

  EnvGuard env;
  env.set("SNES_RB_SNAP_DEPTH", "24");
  SnesRbBinding b = binding(&s_no_session);
  snes_netplay_rb_bind(&b);
  // Raised before the start on purpose: a request left over from an earlier match must not carry
  // into the new one, so start has to clear it.
  snes_netplay_rb_signal_quiesce();
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_rb_start(), 1);
  const std::string started = testing::internal::GetCapturedStderr();
  EXPECT_NE(started.find("snes_netplay: ROLLBACK start slot=0 slots=2 D=2 "), std::string::npos) << started;
  EXPECT_NE(started.find(" snap_depth=24 "), std::string::npos) << started;
  EXPECT_EQ(snes_netplay_rb_quiesce_signalled(), 0);
  ASSERT_NE(g_rb.ring, nullptr);
  EXPECT_EQ(rbe_snap_ring_depth(g_rb.ring), 24u);
  EXPECT_EQ(g_rb.depth, 24u);

  // A second start without a shutdown rebuilds the ring; the binding stays.
  g_rb.pads[0] = 0x0123;
  // The pad value planted just above must be gone after this start, while the bound session
  // address must survive it.
  EXPECT_EQ(snes_netplay_rb_start(), 1);
  EXPECT_EQ(g_rb.pads[0], 0);
  EXPECT_EQ(g_rb.bind.session, &s_no_session);

  snes_netplay_rb_shutdown();
  EXPECT_EQ(g_rb.ring, nullptr);
  EXPECT_NE(g_rb.driver, nullptr) << "the driver is kept for the next match";
  // With the ring gone, saving, loading and asking for the oldest tick all have to report 0,
  // though the driver still exists and could call them.
  EXPECT_EQ(rb_host_snap_save(nullptr, 1), 0) << "no ring, no snapshot";
  EXPECT_EQ(rb_host_snap_load(nullptr, 1), 0);
  uint32_t oldest = 7;
  EXPECT_EQ(rb_host_snap_oldest(nullptr, &oldest), 0);
  EXPECT_EQ(snes_netplay_rb_poll_admit(), 0);
}

TEST_F(RbHost, OnlyTheHostsModSetIsAdopted) {
  // Lambdas without captures convert to the plain function pointers the hooks take, and static
  // locals can be used in them without being captured. They are zeroed explicitly because a static
  // keeps its value if the test runs again in the same process.
  static int checks, adopts;
  checks = adopts = 0;
  // The 3 stands for any non-zero verdict; the guest's-set case below expects the same number
  // back, which shows that the check's own result is returned.
  auto check = [](const char*, char* message, uint32_t capacity) {
    checks++;
    snprintf(message, capacity, "features differ");
    return 3;
  };
  auto adopt = [](const char*, char*, uint32_t) {
    adopts++;
    return 0;
  };
  struct Case {
    const char* name;
    uint8_t slots, local, sender;
    bool adopted;
  } cases[] = {
      {"a guest, the host's set", 3, 1, 0, true},
      {"the host, a guest's set", 2, 0, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    checks = adopts = 0;
    GlueMatch m;
    m.open(k.slots, k.local);
    // The binding holds the address of this round's m.session, so every round binds again before
    // it calls the host.
    SnesRbBinding b = binding(&m.session);
    snes_netplay_rb_bind(&b);
    snes_netplay_rb_set_modset("pkg@1/feature\n", check, adopt);
    // The set travels as it would in a match: encoded, pushed onto the wire, received by the pump,
    // then taken from the session. Only after that is its text handed to the adopt callback.
    uint8_t buf[256];
    ASSERT_TRUE(m.wire.push(buf, vorn_proto_encode_modset(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId,
                                                          k.sender, "pkg@2/feature\n")));
    vorn_session_pump(m.session);
    char text[1100];
    ASSERT_EQ(vorn_session_take_modset(m.session, text, sizeof text), 1);
    char message[96] = "";
    const int r = rb_host_modset_adopt(text, message, sizeof message);
    EXPECT_EQ(adopts, k.adopted ? 1 : 0);
    EXPECT_EQ(r, k.adopted ? 0 : 3) << "anything but the host's set is only checked";
    // Called directly, the host's set is adopted without a check. In the driver run further down
    // both counts are 1, because there a failed check is what leads to the adoption.
    EXPECT_EQ(checks, k.adopted ? 0 : 1);
  }

  // Through the driver: a guest that cannot run the host's set adopts it once
  // and refuses the match.
  checks = adopts = 0;
  GlueMatch m;
  m.open(2, 1);
  // Points at the fields of g_np, not at m: m is destroyed when the test body ends, before
  // TearDown shuts the host down. Its close() zeroes g_np, so the binding then leads to a null
  // session and not to a destroyed one.
  SnesRbBinding b{&g_np.session, &g_np.local_slot, &g_np.slot_count, &g_np.input_delay, &g_np.prediction,
                  0,             seen_publish,     seen_apply_sync};
  snes_netplay_rb_bind(&b);
  snes_netplay_rb_set_modset("pkg@1/feature\n", check, adopt);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_netplay_rb_start(), 1);
  uint8_t buf[256];
  ASSERT_TRUE(m.wire.push(
      buf, vorn_proto_encode_modset(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId, 0, "pkg@2/feature\n")));
  vorn_session_pump(m.session);
  // Admits nothing, since the sets disagree; the refusal stands even though the adoption itself
  // returned success.
  EXPECT_EQ(snes_netplay_rb_poll_admit(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(adopts, 1);
  EXPECT_STREQ(snes_netplay_rb_refusal(), "mod_set_not_agreed");
  EXPECT_NE(log.find("Your settings have been changed to match the host"), std::string::npos) << log;
}

// ---- On the machine ----

class RbMachine : public nptest::Machine {
 protected:
  void SetUp() override {
    reset_host();
    nptest::Machine::SetUp();
  }
  void TearDown() override { reset_host(); }
  // Starts the host with a null session, for tests that use only the ring and the machine. The
  // capture keeps the start line out of the test output.
  void start_unconnected() {
    SnesRbBinding b = binding(&s_no_session);
    snes_netplay_rb_bind(&b);
    testing::internal::CaptureStderr();
    ASSERT_EQ(snes_netplay_rb_start(), 1);
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(RbMachine, ASnapshotThroughTheRingRestoresTheFrameAndTheMachine) {
  start_unconnected();
  run(10, 0x0001);
  ASSERT_EQ(rb_host_snap_save(nullptr, 10), 1);
  const uint32_t frame = snes_frame_counter;
  SnesStateDigest at10;
  snes_state_digest_parts(&at10);
  // The word splits into 0x0F0 for pad 1 and 0x00F for pad 2, different from the input before the
  // save. The two assertions after it make sure the machine really moved away, as otherwise the
  // load would prove nothing.
  run(30, 0x0F0F0);
  ASSERT_NE(snes_frame_counter, frame);
  ASSERT_NE(snes_state_digest(0), at10.master);
  ASSERT_EQ(rb_host_snap_load(nullptr, 10), 1);
  EXPECT_EQ(snes_frame_counter, frame);
  SnesStateDigest back;
  snes_state_digest_parts(&back);
  // The value for two equal digests is 7; a smaller one names the first part that differs.
  EXPECT_EQ(snes_state_digest_first_diff(&at10, &back), 7)
      << "first differing part: " << snes_state_digest_part_name(snes_state_digest_first_diff(&at10, &back));
  EXPECT_EQ(snes_state_digest(0), at10.master);

  uint32_t digests[4];
  // The order is fixed as master, work RAM, audio, picture; the CPU, DMA and cartridge parts are
  // not among the four.
  rb_host_digest_parts(nullptr, digests);
  EXPECT_EQ(digests[0], at10.master);
  EXPECT_EQ(digests[1], at10.wram);
  EXPECT_EQ(digests[2], at10.apu);
  EXPECT_EQ(digests[3], at10.ppu);
  EXPECT_EQ(rb_host_digest_master(nullptr), at10.master);

  EXPECT_EQ(rb_host_snap_has(nullptr, 10), 1);
  EXPECT_EQ(rb_host_snap_has(nullptr, 11), 0);
  EXPECT_EQ(rb_host_snap_load(nullptr, 11), 0);
  // The machine has not run since the load, so ticks 10 and 12 hold the same frame: the tick is
  // just the key the caller picks, and gaps such as 11 are allowed.
  ASSERT_EQ(rb_host_snap_save(nullptr, 12), 1);
  uint32_t oldest = 0;
  ASSERT_EQ(rb_host_snap_oldest(nullptr, &oldest), 1);
  EXPECT_EQ(oldest, 10u);
  // Drops what is newer than the given tick and keeps the tick itself, hence a count of 1
  // afterwards.
  rb_host_snap_drop_after(nullptr, 10);
  EXPECT_EQ(rb_host_snap_has(nullptr, 12), 0);
  EXPECT_EQ(rbe_snap_ring_count(g_rb.ring), 1u);
  EXPECT_GE(g_rb.scratch_size, RtlRollbackSnapshotBound()) << "one scratch buffer of the rollback bound";
}

TEST_F(RbMachine, AnObserverCatchesUpFromTheRingsBytesOfATick) {
  start_unconnected();
  run(10, 0x0001);
  ASSERT_EQ(rb_host_snap_save(nullptr, 10), 1);
  const uint32_t frame = snes_frame_counter;
  const uint32_t digest = snes_state_digest(0);

  // A null buffer with no capacity asks for the size. The same size comes back when the buffer is
  // too small, so a caller must compare the result with its capacity before using the bytes; 0
  // means the tick is not held.
  const size_t size = rb_host_catchup_export(nullptr, 10, nullptr, 0);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> bytes(size, 0xEE);
  EXPECT_EQ(rb_host_catchup_export(nullptr, 10, bytes.data(), size - 1), size);
  EXPECT_EQ(bytes, std::vector<uint8_t>(size, 0xEE)) << "nothing is written into a buffer too small";
  ASSERT_EQ(rb_host_catchup_export(nullptr, 10, bytes.data(), size), size);
  EXPECT_EQ(rb_host_catchup_export(nullptr, 11, bytes.data(), size), 0u) << "a tick the ring does not hold";

  run(30, 0x0F0F0);
  ASSERT_NE(snes_frame_counter, frame);
  // A truncated blob and a null pointer are both refused with 0, and the full import must still
  // work after these failures.
  EXPECT_EQ(rb_host_catchup_import(nullptr, bytes.data(), size / 2), 0);
  EXPECT_EQ(rb_host_catchup_import(nullptr, nullptr, size), 0);
  ASSERT_EQ(rb_host_catchup_import(nullptr, bytes.data(), size), 1);
  EXPECT_EQ(snes_frame_counter, frame);
  EXPECT_EQ(snes_state_digest(0), digest);
}

TEST_F(RbMachine, ResimulationDropsItsSoundAndRestoresThePictureFlag) {
  // Both starting values are needed: with 0 alone, an end that simply cleared the flag would pass
  // too.
  for (uint8_t before : {0, 1}) {
    SCOPED_TRACE((int)before);
    run(3);
    g_snes->pictureNotNeeded = before;
    const uint32_t cursor = RtlAudioProducerCursor();
    rb_host_resim_begin(nullptr);
    EXPECT_EQ(g_snes->pictureNotNeeded, 1);
    run(4);
    // Frames run with the picture switched off still produce sound, so the cursor has moved and
    // the end call has something to take back. If it had not, the equality below would hold
    // trivially.
    ASSERT_NE(RtlAudioProducerCursor(), cursor) << "the frames made sound";
    rb_host_resim_end(nullptr);
    EXPECT_EQ(RtlAudioProducerCursor(), cursor);
    EXPECT_EQ(g_snes->pictureNotNeeded, before);
  }
}

TEST_F(RbMachine, TheBootDigestLineNamesThePartsAndTheBeam) {
  run(2);
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  testing::internal::CaptureStderr();
  // Only a stand-alone argument: the expected parts come from the machine's digest d, not from
  // this zero.
  const uint32_t zero = 0;
  rb_host_boot_digest_noted(nullptr, 0, &zero);
  const std::string err = testing::internal::GetCapturedStderr();
  char parts[200];
  // The text comes to about 175 characters, so the buffer holds it whole. It stops at
  // "apu_catchup=" and is compared as a prefix, leaving the values after that unchecked; frame=2
  // follows from the two frames run above.
  snprintf(parts, sizeof parts,
           "snes_netplay: RB boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x\n"
           "snes_netplay: RB boot taken at frame=2 apu_catchup=",
           d.master, d.cpu, d.wram, d.apu, d.ppu, d.dma, d.cart);
  EXPECT_EQ(err.rfind(parts, 0), 0u) << err;
}

// The peer is the test: it sends its inputs ahead of our ticks and, for every
// tick we finish, the digest we reached (a peer that simulates as we do).
TEST_F(RbMachine, ADriverOverAScriptedWireAdmitsSixtyLiveTicks) {
  GlueMatch m;
  m.open(2, 0);
  // Must follow open(), which zeroes g_np and passes its delay to the session only. The value
  // equals open()'s default, so the session and the bound setting agree.
  g_np.input_delay = 2;
  SnesRbBinding b{&g_np.session, &g_np.local_slot, &g_np.slot_count, &g_np.input_delay, &g_np.prediction,
                  0,             seen_publish,     seen_apply_sync};
  snes_netplay_rb_bind(&b);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_netplay_rb_start(), 1);

  const uint16_t peer_pad = 0x0840;
  uint32_t inputs_sent = 0;  // the peer's next input tick
  uint32_t admitted = 0, saved_each = 0;
  // The iteration limit ends the loop if the driver stalls; the assertion after it then reports
  // the tick and the stall tag.
  for (int iteration = 0; iteration < 3000 && admitted < 60; iteration++) {
    const uint32_t sim = snes_netplay_rb_sim_tick();
    // Keeps the peer's inputs at least eight ticks ahead, in packets of four. At tick 0 two
    // packets cover ticks 0 to 7; at tick 1 the target is 9, so a third adds 8 to 11.
    while (inputs_sent < sim + 8) {
      VornInputRecord recs[4];
      for (uint32_t i = 0; i < 4; i++) {
        recs[i] = record_of({(uint8_t)peer_pad, (uint8_t)(peer_pad >> 8), 0, 0});
        recs[i].tick = inputs_sent + i;
      }
      uint8_t buf[1200];
      ASSERT_TRUE(m.wire.push(buf, vorn_proto_encode_input(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId, 1,
                                                           m.session->epoch, 0, recs, 4)));
      inputs_sent += 4;
    }
    // Delivers what was pushed before the driver is polled. If the poll admits nothing, the loop
    // goes round and pumps again without counting a tick.
    vorn_session_pump(m.session);
    if (snes_netplay_rb_poll_admit() != 1) continue;
    const uint32_t tick = snes_netplay_rb_sim_tick();
    // Looked up before the tick runs, because a rollback to this tick needs the state from before
    // it.
    if (rb_host_snap_has(nullptr, tick)) saved_each++;
    ASSERT_EQ(rb_host_run_tick(nullptr, tick), 1);
    snes_netplay_rb_finish_frame();
    // The commit names the tick read before the frame was finished, since finishing moves the sim
    // tick on, and carries the digest reached after it ran.
    uint8_t buf[64];
    ASSERT_TRUE(m.wire.push(buf,
                            vorn_proto_encode_rb_frame_commit(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId, 1,
                                                              tick, snes_state_digest(0)),
                            m.session->epoch));
    m.wire.outbox.clear();
    admitted++;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(admitted, 60u) << "stalled at " << snes_netplay_rb_sim_tick() << " ("
                           << (snes_netplay_rb_stall_tag() ? snes_netplay_rb_stall_tag() : "-") << ")\n"
                           << log;
  EXPECT_EQ(saved_each, 60u) << "every admitted tick was snapshotted before it ran";
  ASSERT_EQ(s_seen.ticks.size(), 60u);
  // Ticks 0 to 59 once each and in order, so none was skipped or published again by a replay. That
  // fits the episode count of 0 below: the peer's inputs came early and its digests matched.
  for (uint32_t t = 0; t < 60; t++) EXPECT_EQ(s_seen.ticks[t], t);
  EXPECT_EQ(s_seen.pads.back()[1], peer_pad);
  EXPECT_EQ(snes_netplay_rb_sim_tick(), 60u);
  EXPECT_EQ(rbe_snap_ring_count(g_rb.ring), 40u) << "the newest 40 ticks are kept";
  EXPECT_EQ(snes_netplay_rb_episode_count(), 0u);
  EXPECT_EQ(snes_netplay_rb_refusal(), nullptr);
  EXPECT_NE(log.find("snes_netplay: RB boot digest agreed"), std::string::npos) << log;
}

}  // namespace
