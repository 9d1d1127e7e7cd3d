// PLACEHOLDER until automatch lands: there is never a latency probe to collect.
#include "net/lobby/lobby_internal.h"

void automatch_probe_poll(void) {}
