// The queue behind the background disk writers (traces, replays): one producer
// copies length-prefixed records into a byte ring of a power-of-two size and
// never blocks; one writer thread takes them out and writes them. Either side
// may set a sticky error, which stops the producer from queueing more.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

enum class DiskRingStep { kEmpty, kDone, kFatal };

template <uint32_t Bytes>
struct DiskRing {
  static_assert(Bytes != 0 && (Bytes & (Bytes - 1)) == 0, "the ring size is a power of two");
  static constexpr uint32_t kMask = Bytes - 1;

  std::thread thread;
  std::atomic<uint32_t> stop{0};
  std::atomic<uint32_t> error{0};
  std::atomic<uint32_t> read_pos{0};   // published by the writer thread
  std::atomic<uint32_t> write_pos{0};  // published by the producer
  uint32_t producer_pos = 0;           // the producer's own copy of write_pos
  uint8_t ring[Bytes];

  // The first error stays: later failures are consequences of it.
  void set_error(uint32_t code) {
    uint32_t none = 0;
    error.compare_exchange_strong(none, code, std::memory_order_acq_rel);
  }
  // False once the writer is stopping or has failed.
  bool accepting() const {
    return !stop.load(std::memory_order_acquire) && !error.load(std::memory_order_acquire);
  }
  // Whether a record of n bytes fits at the producer's position; one byte stays
  // free so that a full ring never reads as empty.
  bool has_room(uint64_t n) const {
    const uint32_t used = (producer_pos - read_pos.load(std::memory_order_acquire)) & kMask;
    return (uint64_t)Bytes - used >= n + 1;
  }
  void put(uint32_t pos, const void* data, size_t n) {
    if (n == 0) return;
    const uint32_t at = pos & kMask;
    const size_t first = Bytes - at;
    if (first >= n) {
      memcpy(ring + at, data, n);
    } else {
      memcpy(ring + at, data, first);
      memcpy(ring, (const uint8_t*)data + first, n - first);
    }
  }
  // Publishes what was put up to pos (the position after the record).
  void publish(uint32_t pos) {
    producer_pos = pos & kMask;
    write_pos.store(producer_pos, std::memory_order_release);
  }
  // Calls fn(piece, length) for the one or two pieces of n ring bytes at pos;
  // stops at the first false.
  template <typename Fn>
  bool pieces(uint32_t pos, size_t n, Fn fn) const {
    if (n == 0) return true;
    const uint32_t at = pos & kMask;
    const size_t first = Bytes - at;
    if (first >= n) return fn(ring + at, n);
    return fn(ring + at, first) && fn(ring, n - first);
  }
  void get(uint32_t pos, void* out, size_t n) const {
    uint8_t* dst = (uint8_t*)out;
    pieces(pos, n, [&](const uint8_t* p, size_t len) {
      memcpy(dst, p, len);
      dst += len;
      return true;
    });
  }
  // The writer thread's side of an empty ring.
  bool empty(uint32_t* tail) const {
    *tail = read_pos.load(std::memory_order_relaxed);
    return *tail == write_pos.load(std::memory_order_acquire);
  }
  void release(uint32_t pos) { read_pos.store(pos & kMask, std::memory_order_release); }

  // The writer thread's loop: takes records until one fails, or, once the
  // writer is stopping or has failed and the ring reads empty, takes what is
  // left and ends. While *stall is set the ring is left alone (a test seam for
  // a disk that stopped answering). after() runs after every pass that did not
  // end the loop; false from it ends the loop.
  template <typename Take, typename After>
  void run(const std::atomic<int>& stall, uint64_t idle_us, Take take, After after) {
    for (;;) {
      if (stall.load(std::memory_order_acquire)) {
        plat_sleep_us(idle_us);
        continue;
      }
      DiskRingStep s = take();
      if (s == DiskRingStep::kFatal) break;
      if (s == DiskRingStep::kEmpty) {
        if (!accepting()) {
          while (take() == DiskRingStep::kDone) {
          }
          break;
        }
        plat_sleep_us(idle_us);
      }
      if (!after()) break;
    }
  }
  // The producer's end: stops the thread after it has taken what is queued.
  uint32_t finish() {
    stop.store(1, std::memory_order_release);
    if (thread.joinable()) thread.join();
    return error.load(std::memory_order_acquire);
  }
};
