// The glue's and the host front end's questions to the rollback driver, each
// passed to the driver of the rollback host state.
#include "net/game/snes_rb_host.h"

extern "C" {

// Thin C wrappers hand g_rb.driver to the matching driver call on each use, so nothing is cached
// here and an answer follows whatever driver the table holds at that moment. The two quiesce
// questions reduce the driver's state to 0 or 1, while the hold setters change the driver instead
// of asking it. The pointer goes through as it stands, with no null test here.
uint32_t snes_netplay_rb_sim_tick(void) { return vorn_rb_driver_sim_tick(g_rb.driver); }
int snes_netplay_rb_draining(void) {
  return vorn_rb_driver_quiesce_state(g_rb.driver) == VORN_RB_QUIESCE_DRAINING ? 1 : 0;
}
int snes_netplay_rb_quiesced(void) {
  // The state is read once so both comparisons judge the same value. A drain that timed out counts
  // as quiesced just like a finished one: 1 means the drain is over, not that it succeeded.
  const int state = vorn_rb_driver_quiesce_state(g_rb.driver);
  return state == VORN_RB_QUIESCE_DONE || state == VORN_RB_QUIESCE_TIMED_OUT ? 1 : 0;
}
void snes_netplay_rb_set_hold(uint32_t tick) { vorn_rb_driver_set_hold(g_rb.driver, tick); }
void snes_netplay_rb_clear_hold(void) { vorn_rb_driver_clear_hold(g_rb.driver); }
int snes_netplay_rb_hold_settled(void) { return vorn_rb_driver_hold_settled(g_rb.driver); }
uint32_t snes_netplay_rb_episode_count(void) { return vorn_rb_driver_episode_count(g_rb.driver); }
uint32_t snes_netplay_rb_invent_count(void) { return vorn_rb_driver_invent_count(g_rb.driver); }
uint32_t snes_netplay_rb_promote_count(void) { return vorn_rb_driver_promote_count(g_rb.driver); }
uint64_t snes_netplay_rb_resim_ticks(void) { return vorn_rb_driver_resim_ticks(g_rb.driver); }
uint32_t snes_netplay_rb_desync_count(void) { return vorn_rb_driver_desync_count(g_rb.driver); }
uint32_t snes_netplay_rb_rtt_estimate_ms(void) { return vorn_rb_driver_rtt_estimate_ms(g_rb.driver); }
uint32_t snes_netplay_rb_confirmed_through(void) { return vorn_rb_driver_confirmed_through(g_rb.driver); }
uint32_t snes_netplay_rb_confirmed_remaining(void) { return vorn_rb_driver_confirmed_remaining(g_rb.driver); }
int snes_netplay_rb_episode_active(void) { return vorn_rb_driver_episode_active(g_rb.driver); }
const char* snes_netplay_rb_stall_tag(void) { return vorn_rb_driver_stall_tag(g_rb.driver); }
const char* snes_netplay_rb_refusal(void) { return vorn_rb_driver_refusal(g_rb.driver); }
// Both pointers go straight to the driver, which alone decides what is written.
int snes_netplay_rb_last_fork(uint32_t* tick, const char** partition) {
  return vorn_rb_driver_last_fork(g_rb.driver, tick, partition);
}
int snes_netplay_rb_fork_digests(uint32_t* local_digest, uint32_t* peer_digest) {
  return vorn_rb_driver_fork_digests(g_rb.driver, local_digest, peer_digest);
}

}  // extern "C"
