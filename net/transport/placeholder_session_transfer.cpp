// Placeholder for the session's state transfer and its control queues (rollback
// control, SIO multi transfer, mod-set messages). Until they are built, no
// transfer or probe is ever active and every message of theirs is dropped.
#include "net/transport/vorn_session_internal.h"

int session_transfer_active(const VornSession*) { return 0; }
int session_transfer_receiving(const VornSession*) { return 0; }
int state_probe_active(const VornSession*) { return 0; }
int state_transfer_pending(const VornSession*) { return 0; }
void state_drive_probe(VornSession*) {}
void state_drive_sender(VornSession*) {}
void session_transfer_init(VornSession* s) { s->transfer_flag = 0; }
void session_transfer_free(VornSession*) {}
void session_on_state_message(VornSession*, const VornMsg*, uint32_t) {}
void session_on_control_message(VornSession*, const VornMsg*, uint32_t) {}
void session_transfer_stats(VornSession*, VornSessionStats*) {}

extern "C" {

void vorn_session_set_input_send_suppress(VornSession* s, int on) {
  if (s) s->input_suppressed = on ? 1 : 0;
}

int vorn_session_state_busy(VornSession*) { return 0; }

}  // extern "C"
