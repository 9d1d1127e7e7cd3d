// Random rooms, seats and caps through the slot plan and the launch block:
// the plan stays inside its eight slots, and every filled block keeps its
// fields where the game reads them and in their ranges.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_bridge_slots.h"
#include "tests/support/fuzz_reader.h"

namespace {

struct Reader : vtest::FuzzReader {
  int32_t i32() { return (int32_t)u32(); }
  // The length is taken modulo cap, so at most cap - 1 bytes are written and the terminator always
  // fits; cap must not be 0. The bytes are raw input, so a zero among them can end the string
  // sooner.
  void text(char* dst, size_t cap) {
    size_t len = byte() % cap;
    size_t i = 0;
    for (; i < len; i++) dst[i] = (char)byte();
    dst[i] = 0;
  }
};
// The plan must be sound whatever the seats were. A local_slot of -1 is allowed and means no slot
// in the plan.
void check_plan(const SessionSlotPlan& plan) {
  if (plan.slot_count < 2 || plan.slot_count > 8 || plan.end != -1) __builtin_trap();
  if (plan.local_slot < -1 || plan.local_slot >= plan.slot_count) __builtin_trap();
  for (int32_t s : plan.slot_seat)
    if (s < -1 || s > 7) __builtin_trap();
  // No bit may stand for a slot past the count: with slot_count 2, a mask of 4 leaves 4 >> 2 = 1
  // and traps. The range check on slot_count above comes first and keeps the shift amount valid.
  if (plan.slot_mask >> plan.slot_count) __builtin_trap();
}

// The copies from raw offsets 0, 4 and 140 pin the layout: a field added or moved in the struct
// makes the bytes there differ from the named member. The remaining checks are on values.
void check_block(const RecompLauncherCNetplayLaunch& b) {
  const uint8_t* raw = (const uint8_t*)&b;
  int32_t v;
  memcpy(&v, raw + 0, 4);
  if (v != b.valid || v != 1) __builtin_trap();
  memcpy(&v, raw + 4, 4);
  if (v != b.local_slot) __builtin_trap();
  uint32_t id;
  memcpy(&id, raw + 140, 4);
  if (id != b.session_id) __builtin_trap();
  if (memchr(b.local_bind, 0, sizeof b.local_bind) == nullptr) __builtin_trap();
  if (memchr(b.peer_endpoint, 0, sizeof b.peer_endpoint) == nullptr) __builtin_trap();
  if (b.input_delay < 2 || b.input_delay > 20) __builtin_trap();
  // 0 is accepted beside the range 2 to 16, so a prediction of 1 traps.
  if (b.input_prediction != 0 && (b.input_prediction < 2 || b.input_prediction > 16)) __builtin_trap();
  // The caller fills the block with 0xEE before the call, so a reserved field that was never
  // written shows up here as nonzero.
  if (b.slot_plan_valid != 1 || b.slot_seat_end != -1 || b.reserved_176 || b.reserved_188) __builtin_trap();
  if (b.slot_count < b.player_count || b.slot_count < 2) __builtin_trap();
  for (int32_t s : b.slot_seat)
    if (s < -1 || s > 7) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{{data, size, 0}};
  static RecompNetplayHostConfig config;
  static const RecompNetplaySessionVariant kVariants[] = {{0, "Lockstep"}, {3, "Rollback"}};
  memset(&config, 0, sizeof config);
  config.title = "Vantaris";
  config.version = "1.0";
  config.lan_lobby_file = "/nonexistent/vantaris-fuzz-lan.txt";
  config.slots_are_seats = r.byte() & 1;
  config.max_online_slots = r.byte() % 10;
  config.session_variants = kVariants;
  // The remainder is 0, 1 or 2, so the count never runs past the two entries of kVariants.
  config.session_variant_count = r.byte() % 3;
  if (vurida_zazplay_host_init(&config) != 0) return 0;
  launch_reset_for_tests();

  int32_t seats[12];
  const int count = r.byte() % 12;
  // The cast makes seats run from -128 to 127, so the plan meets negative, too large and repeated
  // seats. At most 11 of the 12 entries are set, and count covers just those.
  for (int i = 0; i < count; i++) seats[i] = (int8_t)r.byte();
  SessionSlotPlan plan;
  plan_session_slots(seats, count, (int8_t)r.byte(), (int8_t)r.byte(), r.byte() & 1, &plan);
  check_plan(plan);

  RecompLauncherCNetplayLaunch out;
  if (r.byte() & 1) {
    // A LAN room, hosted or joined, started.
    g_hosting_lan = r.byte() & 1;
    // Exactly one of the two flags is set, so the room is either hosted or joined.
    g_joined_lan = !g_hosting_lan;
    memset(&g_lan_room, 0, sizeof g_lan_room);
    r.text(g_lan_room.host_endpoint, sizeof g_lan_room.host_endpoint);
    g_lan_room.host_seat = r.byte() % 3;
    // Delay and prediction take any 32-bit value here, while check_block accepts only 2 to 20 for
    // the delay, so the fill has to bring them into range.
    g_lan_room.input_delay = r.i32();
    g_lan_room.prediction = r.i32();
    g_lan_room.rollback = r.byte();
    g_lan_room.session_id = (uint32_t)r.i32();
    g_lan_room.session_variant = r.byte() % 4;
    arm_lan_launch();
    memset(&out, 0xEE, sizeof out);
    if (cb_fill_launch(nullptr, &out)) check_block(out);
    g_hosting_lan = g_joined_lan = 0;
  } else {
    // An online room with a pending launch.
    g_lc.in_room = 1;
    g_lc.launch_pending = 1;
    g_lc.is_host = r.byte() & 1;
    // Ids come from p0 to p3 only, so the local player is often the host, and members often share
    // an id or match neither.
    snprintf(g_lc.player_id, sizeof g_lc.player_id, "p%u", r.byte() % 4);
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "p%u", r.byte() % 4);
    // The + 1 lets the member list be completely full as well as empty.
    g_lc.member_count = r.byte() % (VORN_LOBBY_MAX_MEMBERS + 1);
    for (int i = 0; i < g_lc.member_count; i++) {
      VornLobbyMember& m = g_lc.members[i];
      memset(&m, 0, sizeof m);
      m.slot = (int8_t)r.byte();
      m.spectator = r.byte() & 1;
      snprintf(m.player_id, sizeof m.player_id, "p%u", r.byte() % 4);
    }
    VornLobbyJoinInfo& j = g_lc.join;
    memset(&j, 0, sizeof j);
    j.session_id = r.i32();
    j.local_slot = (int8_t)r.byte();
    snprintf(j.local_bind, sizeof j.local_bind, "0.0.0.0:%u", r.byte());
    r.text(j.peer_endpoint, sizeof j.peer_endpoint);
    j.ice_launch = r.byte() & 1;
    j.player_count = (int8_t)r.byte();
    j.max_slots = (int8_t)r.byte();
    j.local_spectator = r.byte() & 1;
    j.spectator_slot_base = r.byte();
    j.spectator_relay_base = (int8_t)r.byte();
    j.host_spectates = r.byte() & 1;
    j.input_relay = r.byte() & 1;
    VornMatchCaps& c = g_lc.caps;
    memset(&c, 0, sizeof c);
    c.valid = r.byte() & 1 ? 1 : 0;
    c.input_delay = r.i32();
    c.input_prediction = r.i32();
    c.session_variant = r.byte() % 4;
    memset(&out, 0xEE, sizeof out);
    if (cb_fill_launch(nullptr, &out)) {
      check_block(out);
      // check_block leaves local_slot's range open because a spectator may have no slot. A player
      // must have one inside the count.
      if (!out.spectator && (out.local_slot < 0 || out.local_slot >= out.slot_count)) __builtin_trap();
    }
    memset(&g_lc.join, 0, sizeof g_lc.join);
    // The lobby state is global and would leak into the next input. Members and caps may stay as
    // they are, since the next online input rewrites its caps and each member it counts.
    g_lc.in_room = g_lc.is_host = g_lc.launch_pending = g_lc.member_count = 0;
  }
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  vurida_zazplay_host_shutdown();
  return 0;
}
