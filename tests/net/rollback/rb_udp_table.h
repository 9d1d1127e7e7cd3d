// Rollback drivers in one process, each over its own UDP session on 127.0.0.1
// with a toy host and seeded random inputs, on the test clock (the link
// simulator's delays follow it). Seat 0 hosts: a plain UDP session for two
// seats, a LAN hub for more seats or with observers. Seat i tunes through
// SEATiRB_ variables, so one seat at a time can carry a knob.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace rbtoy {

struct TableOptions {
  uint8_t seats = 2;
  uint8_t observers = 0;  // nodes after the seats, each an observer of the match
  uint8_t delay = 4;
  bool incremental = false;
  uint32_t ring_depth = 0;  // the toy host's snapshot ring; 0 keeps its default
};

struct Table {
  std::vector<std::unique_ptr<ToyNode>> nodes;  // the seats, then the observers
  std::vector<std::string> prefixes;
  uint8_t seats = 0;
  // Per node: the longest time (test clock) between two live admissions while
  // `measuring` is set, and the time of the last one.
  std::vector<uint64_t> longest_freeze_ms, last_live_ms;
  bool measuring = false;

  void open(const TableOptions& o) {
    seats = o.seats;
    const uint8_t total = (uint8_t)(o.seats + o.observers);
    for (uint8_t i = 0; i < total; i++) {
      nodes.emplace_back(new ToyNode);
      prefixes.push_back("SEAT" + std::to_string(i) + "RB");
      ToyNode& n = *nodes.back();
      // An observer's local slot is the seat count.
      ASSERT_TRUE(n.create_session(o.seats, i < o.seats ? i : o.seats, o.delay));
      n.input_seed = 0x51u + 0x1000u * i;
      n.change_every = 2 + i;
      if (o.ring_depth) n.host.resize_ring(o.ring_depth);
    }
    ToyNode& host = *nodes[0];
    if (o.seats == 2 && o.observers == 0) {
      ASSERT_EQ(vorn_session_start_lan(host.session, "127.0.0.1:0", ""), 0);
    } else {
      ASSERT_EQ(vorn_session_start_lan_hub(host.session, "127.0.0.1:0"), 0);
    }
    const std::string at = endpoint_of(host.session);
    for (uint8_t i = 1; i < total; i++)
      ASSERT_EQ(vorn_session_start_lan(nodes[i]->session, "127.0.0.1:0", at.c_str()), 0);
    for (uint8_t i = 0; i < total; i++) {
      nodes[i]->default_config(prefixes[i].c_str());
      nodes[i]->cfg.incremental_replay = o.incremental ? 1 : 0;
      if (o.ring_depth) nodes[i]->cfg.snap_depth = o.ring_depth;
    }
    for (auto& n : nodes) ASSERT_EQ(n->start(), 1) << n->host.all();
    longest_freeze_ms.assign(nodes.size(), 0);
    last_live_ms.assign(nodes.size(), 0);
  }
  // Frame loops in 2 ms steps of the test clock until done() or max_ms.
  bool run(const std::function<bool()>& done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms; t += 2) {
      vorn_os_test_clock_advance(2);
      for (size_t i = 0; i < nodes.size(); i++) {
        if (nodes[i]->step() == 1) note_live(i);
      }
      if (done()) return true;
    }
    return false;
  }
  void note_live(size_t i) {
    const uint64_t now = vorn_os_monotonic_ms();
    if (measuring && last_live_ms[i] && now - last_live_ms[i] > longest_freeze_ms[i])
      longest_freeze_ms[i] = now - last_live_ms[i];
    last_live_ms[i] = now;
  }
  bool all(const std::function<bool(ToyNode&)>& f) {
    for (auto& n : nodes)
      if (!f(*n)) return false;
    return true;
  }
  std::string sims() const {
    std::string s;
    for (const auto& n : nodes)
      s += std::to_string(n->sim()) + "/" + (vorn_rb_driver_stall_tag(n->driver) ?: "-") + " ";
    return s;
  }
  std::vector<ToyNode*> seat_nodes() {
    std::vector<ToyNode*> out;
    for (uint8_t i = 0; i < seats; i++) out.push_back(nodes[i].get());
    return out;
  }
  // Runs the seats to a hold at `ticks` (or a little later) that every seat
  // reaches settled; returns its tick, 0 on failure. Freezes are measured
  // from the first tick until the hold is set.
  uint32_t play_to(uint32_t ticks) {
    measuring = true;
    const bool reached = run(
        [&] {
          for (ToyNode* n : seat_nodes())
            if (n->sim() < ticks - 10) return false;
          return true;
        },
        ticks * 400);
    measuring = false;
    if (!reached) {
      ADD_FAILURE() << "stalled at " << sims();
      return 0;
    }
    const uint32_t hold = settle_at_hold(seat_nodes(), ticks,
                                         [&](const std::function<bool()>& done, uint32_t ms) { return run(done, ms); });
    if (!hold) ADD_FAILURE() << "never settled: " << sims();
    for (ToyNode* n : seat_nodes()) EXPECT_EQ(n->sim(), hold);
    return hold;
  }
};

// The same digest for every tick from..ticks-1 of `b` as of `a` (the last run
// of a tick counting); the first tick that differs in the message.
inline ::testing::AssertionResult same_digests(const ToyNode& a, const ToyNode& b, uint32_t ticks,
                                               uint32_t from = 0) {
  const std::map<uint32_t, uint32_t>& x = a.host.digest_of;
  const std::map<uint32_t, uint32_t>& y = b.host.digest_of;
  uint32_t differing = 0, first = 0;
  for (uint32_t t = from; t < ticks; t++) {
    auto i = x.find(t), j = y.find(t);
    if (i == x.end() || j == y.end() || i->second != j->second) {
      if (!differing) first = t;
      differing++;
    }
  }
  if (!differing) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << ticks - from << " ticks differ, the first " << first;
}

// Every tick below `ticks` that `b` ran (the last run counting) ended on the
// digest `a` ran it to: for an observer, which skips what a catch-up jumps over.
inline ::testing::AssertionResult agrees_where_run(const ToyNode& a, const ToyNode& b, uint32_t ticks) {
  uint32_t differing = 0, first = 0, run = 0;
  for (const auto& [t, digest] : b.host.digest_of) {
    if (t >= ticks) break;
    run++;
    auto i = a.host.digest_of.find(t);
    if (i == a.host.digest_of.end() || i->second != digest) {
      if (!differing) first = t;
      differing++;
    }
  }
  if (!differing) return ::testing::AssertionSuccess() << run << " ticks agree";
  return ::testing::AssertionFailure() << differing << " of " << run << " ticks differ, the first " << first;
}

// Environment variables a test sets, unset again when it ends.
struct EnvScope {
  std::vector<std::string> vars;
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    vars.push_back(name);
  }
  ~EnvScope() {
    for (const std::string& v : vars) unsetenv(v.c_str());
  }
};

}  // namespace rbtoy
