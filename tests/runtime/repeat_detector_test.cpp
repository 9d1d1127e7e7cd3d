// The repeat detector against its rule written out the long way: the state
// compared with all 64 records in record order, records 0 or more than 256
// steps old skipped, and the first match deciding (idle when it has repeated
// once already). Random runs of states drawn from small sets, with the epochs
// mostly still, sometimes moving on and now and then coming back to an old
// pair (as a rollback load inside a run would make them), must stop at the
// same step with the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/interp_bridge_core.h"
#include "runtime/interp_idle_repeat.h"

namespace {

struct ModelRecord {
  uint8_t regs[kInterpRepeatRegisterBytes];  // A to e of the context, PB and PC among them
  uint64_t w, c;
  int step;  // 0 = empty
  int repeats;
};

// Answers true when the rule calls the program idle at this step.
bool model_step(ModelRecord ring[kInterpRepeatRecords], const Interp816& ctx, int s, uint64_t w, uint64_t c) {
  ModelRecord now{};
  memcpy(now.regs, &ctx.A, sizeof now.regs);
  now.w = w;
  now.c = c;
  now.step = s + 1;
  for (int i = 0; i < kInterpRepeatRecords; i++) {
    const ModelRecord& rec = ring[i];
    if (rec.step == 0 || now.step - rec.step > 256) continue;
    if (memcmp(rec.regs, now.regs, sizeof now.regs) != 0 || rec.w != w || rec.c != c) continue;
    if (rec.repeats >= 1) return true;
    now.repeats = 1;
    break;
  }
  ring[s % kInterpRepeatRecords] = now;
  return false;
}

struct Scenario {
  const char* name;
  int states;            // distinct register states the program moves between
  double epoch_moves;    // chance per step that an epoch grows
  double epoch_returns;  // chance per step that the epochs go back to an earlier pair
  double step_resets;    // chance per step that the step count starts again (progress)
};

const Scenario kScenarios[] = {
    {"tight loop", 2, 0.0, 0.0, 0.0},
    {"polling loop", 3, 0.3, 0.0, 0.3},
    {"busy program", 40, 0.05, 0.0, 0.05},
    {"rollback inside the run", 4, 0.1, 0.05, 0.02},
    {"long still stretch", 9, 0.002, 0.001, 0.0},
};

TEST(RepeatDetector, StopsWhereTheFullScanStops) {
  std::mt19937 rng(51);
  for (const Scenario& sc : kScenarios) {
    // The states: a register block each, differing in one or two fields.
    std::vector<Interp816> states(sc.states);
    for (int k = 0; k < sc.states; k++) {
      Interp816& st = states[k];
      memset(&st, 0, sizeof st);
      st.PB = 0x80;
      st.PC = (uint16_t)(0x8000 + (k % 5) * 3);
      st.A = (uint16_t)(k / 5);
      st.X = (uint16_t)((k * 7) & 3);
      st.z = (uint8_t)(k & 1);
      st.n = (uint8_t)((k >> 1) & 1);
      st.m = st.x = st.e = 1;
    }
    int runs = 0, idle_stops = 0;
    for (int run = 0; run < 200; run++) {
      InterpRun r;
      interp_run_clear(&r, false);
      r.cpu = g_cpu;
      r.sched_pc = kInterpSchedUntilQuiescent;
      ModelRecord ring[kInterpRepeatRecords] = {};
      uint64_t w = 1000, c = 2000;
      std::vector<std::pair<uint64_t, uint64_t>> seen{{w, c}};
      int s = 0;
      runs++;
      for (int step = 0; step < 3000; step++) {
        const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
        if (roll < sc.epoch_returns) {
          const auto& old = seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
          w = old.first;
          c = old.second;
        } else if (roll < sc.epoch_returns + sc.epoch_moves) {
          if (rng() & 1) w++;
          else c++;
          seen.push_back({w, c});
          if (std::uniform_real_distribution<double>(0, 1)(rng) < sc.step_resets) s = 0;
        }
        // Mostly the next state of a cycle, sometimes a jump.
        const int k = (rng() % 8) ? (step % sc.states) : (int)(rng() % sc.states);
        memcpy(&r.ctx.A, &states[k].A, kInterpRepeatRegisterBytes);
        g_interp_bridge_write_epoch = w;
        s_interp_continuous_read_epoch = c;
        r.s = s;
        const bool idle = model_step(ring, r.ctx, s, w, c);
        const InterpIdleAction got = interp_idle_repeat_detect(&r);
        ASSERT_EQ(got == kIdleReturn, idle) << sc.name << " run " << run << " step " << step;
        if (idle) {
          idle_stops++;
          break;
        }
        s++;
      }
    }
    EXPECT_GT(idle_stops, 0) << sc.name;
    EXPECT_EQ(runs, 200);
  }
  interp_bridge_reset_dynamic_cache();
}

}  // namespace
