// The console's general DMA timing, as tests hold the machine and the frame
// drivers to it. Beam positions are line x 1,364 + dot (counted on past a
// frame's end); the DRAM refresh takes dots 538-577 of every line, in which a
// general DMA moves nothing. A DMA spends 12 clocks setting up, then 8 for each
// channel and 8 for each of its bytes.
#pragma once

#include <algorithm>

namespace vtest {

// Refresh clocks between beam positions from and to.
inline long dram_refresh_within(long from, long to) {
  long clocks = 0;
  for (long line = from / 1364; line <= to / 1364; line++) {
    const long lo = std::max(from, line * 1364 + 538), hi = std::min(to, line * 1364 + 578);
    if (hi > lo) clocks += hi - lo;
  }
  return clocks;
}

// The beam clocks, from position from, of a DMA whose own clocks are work:
// the refresh windows it meets are added, and it ends with its last clock.
inline long dma_span(long from, long work) {
  long span = work;
  for (;;) {
    const long next = work + dram_refresh_within(from, from + span);
    if (next == span) return span;
    span = next;
  }
}

// The bytes of one channel's DMA, begun at position from, that have moved when
// HDMA takes the channel at position to.
inline long dma_bytes_until(long from, long to) {
  return (to - from - dram_refresh_within(from, to) - 20) / 8;
}

}  // namespace vtest
