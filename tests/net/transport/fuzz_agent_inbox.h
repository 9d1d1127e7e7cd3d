// A stand-in ICE link for the session fuzz targets: sends vanish, receives take
// the next datagram the target queued in g_inbox.
#pragma once
#include <string.h>

#include <deque>
#include <vector>

#include "net/transport/vorn_session_internal.h"

namespace {

std::deque<std::vector<uint8_t>> g_inbox;

int fuzz_send(VornIceAgent*, const void*, size_t length) { return (int)length; }

int fuzz_recv(VornIceAgent*, void* buffer, size_t capacity, size_t* length_out) {
  if (g_inbox.empty()) return -1;
  std::vector<uint8_t>& d = g_inbox.front();
  size_t n = d.size() < capacity ? d.size() : capacity;
  if (n) memcpy(buffer, d.data(), n);  // an empty datagram has no data pointer
  *length_out = n;
  g_inbox.pop_front();
  return 0;
}

}  // namespace
