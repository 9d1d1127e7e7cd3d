// The analog input contract: the listed cases, hook precedence, and agreement
// with an independent Python model over a grid of stick pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/rollback/vorn_input_contract.h"
#include "net/rollback/vorn_input_history.h"
#include "tests/support/test_support.h"

namespace {

// Feeds pairs of predicted and actual frames to the contract functions and compares their numeric
// answers with expected ones. Fixed tables cover thresholds and hooks one at a time; the last test
// writes a large set of pairs to a file, runs the Python model on it and compares five answers per
// pair. Frames come from view(), whose default tick and buttons are equal on both sides, so a case
// differs only in what it spells out. The expected numbers rest on the default parameters, which
// the first test pins.
VornContractFrame view(int x, int y, uint8_t invented = 0, uint32_t tick = 1, uint16_t buttons = 0x0FFF) {
  VornContractFrame v{};
  v.tick = tick;
  v.buttons = buttons;
  v.stick_x = (int8_t)x;
  v.stick_y = (int8_t)y;
  v.invented = invented;
  return v;
}

VornStickParams defaults() {
  VornStickParams p;
  vorn_input_contract_params_init_defaults(&p);
  return p;
}

TEST(Contract, DefaultsInFieldOrder) {
  const VornStickParams p = defaults();
  const int got[] = {p.release_dead_zone, p.significance_dead_zone, p.jitter_tolerance, p.drift_tolerance,
                     p.analog_floor,      p.direction_threshold,    p.reserved,         p.sign_threshold,
                     p.gross_difference,  p.dash_gate,              p.digital_deflection};
  // Matched to got by position, and a failure counts from one: "field 10" is dash_gate, 56. The
  // cases below are worked out from these values, so changing a default means working them out
  // again.
  const int want[] = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
  for (size_t i = 0; i < 11; i++) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
  vorn_input_contract_params_init_defaults(nullptr);  // tolerated
}

TEST(Contract, StickPredicates) {
  const VornStickParams p = defaults();
  EXPECT_FALSE(vorn_input_contract_stick_looks_analog(85, 30, &p));  // digital x
  EXPECT_TRUE(vorn_input_contract_stick_looks_analog(30, 20, &p));
  // -12 lies exactly on the dead zone of 12 and still counts as centred.
  EXPECT_FALSE(vorn_input_contract_stick_looks_analog(5, -12, &p));  // centred
  EXPECT_FALSE(vorn_input_contract_stick_looks_analog(30, -85, nullptr));

  // With the gate at 56, 60 is past it and 50 is not; 60 and -60 are past it on opposite sides; 60
  // and 57 are past it on the same side and agree.
  EXPECT_TRUE(vorn_input_contract_stick_dash_gate_disagree_x(60, 50, &p));
  EXPECT_TRUE(vorn_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
  EXPECT_FALSE(vorn_input_contract_stick_dash_gate_disagree_x(60, 57, &p));
  // A gate of 0 switches the check off: the pair 60 and 50, which disagreed above, no longer does.
  VornStickParams no_gate = p;
  no_gate.dash_gate = 0;
  EXPECT_FALSE(vorn_input_contract_stick_dash_gate_disagree_x(60, 50, &no_gate));

  // Agreement needs both sticks out of the centre and pointing the same way: a flipped x or a
  // return to (5,5) breaks it.
  EXPECT_TRUE(vorn_input_contract_stick_same_analog_intent(30, 30, 40, 20, &p));
  EXPECT_FALSE(vorn_input_contract_stick_same_analog_intent(30, 30, -30, 30, &p));
  EXPECT_FALSE(vorn_input_contract_stick_same_analog_intent(30, 30, 5, 5, &p));

  const VornContractFrame out = view(40, 0), back = view(5, 0), closer = view(25, 0), centred = view(3, 3);
  EXPECT_TRUE(vorn_input_contract_stick_replace_is_release(&out, &back, &p));
  EXPECT_TRUE(vorn_input_contract_stick_replace_is_release(&out, &closer, &p));  // 12 + 25 < 40
  // A prediction that is itself centred has nothing to release.
  EXPECT_FALSE(vorn_input_contract_stick_replace_is_release(&centred, &back, &p));
  EXPECT_FALSE(vorn_input_contract_stick_replace_is_release(nullptr, &back, &p));
}

// Decision 0 means that no step accepted the difference; another number tells which step did.
// Classification is a separate scale: identical frames decide 2 but classify as 3.
struct Case {
  const char* name;
  VornContractFrame predicted, actual;
  uint32_t decision, classification;
};

TEST(Contract, DecisionAndClassificationCases) {
  const VornStickParams p = defaults();
  // (30,30) to (32,29) is 2 and 1 apart, within the jitter tolerance of 3, hence 5, but only for a
  // prediction that was not invented. (40,22) is 10 and 8 apart, past jitter but within the drift
  // tolerance of 12, hence 6. Closeness alone is not enough: 85 to 80 fails because 85 is digital,
  // and 50 to 58 because it crosses the gate at 56. Identical sticks one tick apart miss decision
  // 2 and fall to jitter, 5.
  const Case cases[] = {
      {"release (40,0) -> (5,0)", view(40, 0), view(5, 0), 0, 1},
      {"jitter of a real prediction", view(30, 30, 0, 1), view(32, 29, 0, 2), 5, 3},
      {"the same from an invented prediction", view(30, 30, 1, 1), view(32, 29, 0, 2), 0, 3},
      {"drift within 12", view(30, 30), view(40, 22, 0, 2), 6, 4},
      {"x direction flips", view(30, 30), view(-30, 30), 0, 5},
      {"identical frames", view(30, 30, 0, 7), view(30, 30, 0, 7), 2, 3},
      {"identical but a tick apart", view(30, 30, 0, 7), view(30, 30, 0, 8), 5, 3},
      {"buttons differ", view(30, 30, 0, 1, 1), view(30, 30, 0, 1, 2), 0, 0},
      {"push out of centre", view(0, 0), view(40, 0), 0, 2},
      {"digital prediction", view(85, 0), view(80, 0), 0, 5},
      {"across the dash gate", view(50, 20), view(58, 20), 0, 4},
  };
  for (const Case& c : cases) {
    // The 1 asks for the strict decision; 0, used further down, asks for the lenient one.
    EXPECT_EQ(vorn_input_contract_stick_replace_decide(&c.predicted, &c.actual, 1, &p, nullptr), c.decision) << c.name;
    EXPECT_EQ(vorn_input_contract_classify_correction(&c.predicted, &c.actual, &p), c.classification) << c.name;
  }
  EXPECT_EQ(vorn_input_contract_stick_replace_decide(nullptr, &cases[0].actual, 1, &p, nullptr), 0u);
}

TEST(Contract, Significance) {
  const VornStickParams p = defaults();
  // y differs by 65, far past the gross difference of 40, so only the flag decides between the two
  // answers.
  const VornContractFrame digital_y = view(10, 85), analog = view(12, 20);
  EXPECT_FALSE(vorn_input_contract_correction_is_significant(&digital_y, &analog, 1, &p));  // digital-y exemption
  EXPECT_TRUE(vorn_input_contract_correction_is_significant(&digital_y, &analog, 0, &p));
  // near is 5 and 2 away from a; far moves x by 45, past both the gross difference of 40 and the
  // gate at 56; flipped changes the direction of x.
  const VornContractFrame a = view(30, 30), near = view(35, 28), far = view(75, 30), flipped = view(-30, 30);
  EXPECT_FALSE(vorn_input_contract_correction_is_significant(&a, &near, 1, &p));
  EXPECT_TRUE(vorn_input_contract_correction_is_significant(&a, &far, 1, &p));
  EXPECT_TRUE(vorn_input_contract_correction_is_significant(&a, &flipped, 1, &p));
  // A missing prediction counts as significant.
  EXPECT_TRUE(vorn_input_contract_correction_is_significant(nullptr, &a, 1, &p));
  // Lenient decision: 9 when not significant, 0 for a release or a significant change.
  EXPECT_EQ(vorn_input_contract_stick_replace_decide(&a, &near, 0, &p, nullptr), 9u);
  EXPECT_EQ(vorn_input_contract_stick_replace_decide(&a, &far, 0, &p, nullptr), 0u);
}

// Every hook settles the decision at its own step, and only there.
struct HookLog {
  // The answers the hooks will give, not a record of calls. All start false, so a case switches on
  // just the hook it is about.
  bool identical = false, same_buttons = false, small = false, veto = false, drift = false, lenient = false;
};

// Installs all six hooks, each answering from its own field. The result keeps the pointer to log,
// which must therefore outlive it.
VornStickHooks hooks_for(HookLog* log) {
  VornStickHooks h{};
  h.user = log;
  h.identical_invented = [](void* u, const VornContractFrame*, uint8_t, const VornStickParams*) {
    return static_cast<HookLog*>(u)->identical;
  };
  h.same_buttons = [](void* u, const VornContractFrame*, uint8_t, const VornStickParams*) {
    return static_cast<HookLog*>(u)->same_buttons;
  };
  h.small_difference = [](void* u, int32_t, int32_t, int32_t, uint8_t) { return static_cast<HookLog*>(u)->small; };
  h.veto = [](void* u, const VornContractFrame*) { return static_cast<HookLog*>(u)->veto; };
  h.invented_drift = [](void* u, const VornContractFrame*) { return static_cast<HookLog*>(u)->drift; };
  h.lenient = [](void* u, const VornContractFrame*, int32_t, const VornStickParams*) {
    return static_cast<HookLog*>(u)->lenient;
  };
  return h;
}

TEST(Contract, HooksSettleTheirSteps) {
  const VornStickParams p = defaults();
  struct HookCase {
    const char* name;
    HookLog log;
    VornContractFrame predicted, actual;
    uint8_t flag;
    uint32_t want;
  };
  HookLog none;
  HookLog identical;
  identical.identical = true;
  HookLog same;
  same.same_buttons = true;
  HookLog small;
  small.small = true;
  HookLog veto;
  veto.veto = true;
  HookLog drift;
  drift.drift = true;
  HookLog lenient;
  lenient.lenient = true;
  // Each hook is shown at work and, for some, at its limit. Hook 1 is consulted only for an
  // invented prediction; a real identical frame gives 2. Hook 3 lets through a difference of 20,
  // which drift would not. The veto turns a jitter of 1 from 5, as in the last case, into 0. Hook
  // 5 accepts 8 apart but not 15, since drift ends at 12. Hook 6 works with flag 0 and turns a
  // significant change from 0 into 8, but a release stays 0.
  const HookCase cases[] = {
      {"identical guess replayed by hook 1", identical, view(30, 30, 1), view(30, 30), 1, 1},
      {"identical real frame ignores hook 1", identical, view(30, 30, 0), view(30, 30), 1, 2},
      {"same buttons accepted by hook 2", same, view(30, 30), view(-30, 30), 1, 3},
      {"small difference accepted by hook 3", small, view(30, 30), view(50, 30), 1, 4},
      {"veto by hook 4 beats jitter", veto, view(30, 30), view(31, 30), 1, 0},
      {"invented drift accepted by hook 5", drift, view(30, 30, 1), view(38, 30), 1, 7},
      {"hook 5 needs drift range", drift, view(30, 30, 1), view(45, 30), 1, 0},
      {"lenient accepted by hook 6", lenient, view(30, 30), view(75, 30), 0, 8},
      {"hook 6 never saves a release", lenient, view(40, 0), view(5, 0), 0, 0},
      {"no hook fires", none, view(30, 30), view(31, 30), 1, 5},
  };
  for (const HookCase& c : cases) {
    // A copy, because the cases are const and the hooks take a plain pointer; it lives until the
    // decision is made.
    HookLog log = c.log;
    const VornStickHooks h = hooks_for(&log);
    EXPECT_EQ(vorn_input_contract_stick_replace_decide(&c.predicted, &c.actual, c.flag, &p, &h), c.want) << c.name;
  }
}

TEST(Contract, FrameToContractView) {
  VornInputFrame f{};
  f.tick = 77;
  f.buttons = 0x0123;
  f.stick_x = -5;
  f.stick_y = 9;
  // Any nonzero value must arrive as exactly 1 in the view.
  f.invented = 7;
  f.valid = 1;
  f.aux[0] = 3;
  VornContractFrame v;
  // Fills the view with a pattern so that bytes the conversion leaves unwritten show up, the zero
  // bytes above all.
  memset(&v, 0xAA, sizeof v);
  vorn_ih_frame_to_contract(&f, &v);
  EXPECT_EQ(v.tick, 77u);
  EXPECT_EQ(v.buttons, 0x0123);
  EXPECT_EQ(v.stick_x, -5);
  EXPECT_EQ(v.stick_y, 9);
  EXPECT_EQ(v.invented, 1);
  EXPECT_EQ(v.zero[0] | v.zero[1] | v.zero[2], 0);
  // v still holds tick 77 and invented 1 here, so the zeros below prove that a null frame clears
  // the view.
  vorn_ih_frame_to_contract(nullptr, &v);
  EXPECT_EQ(v.tick, 0u);
  EXPECT_EQ(v.invented, 0);
}

// The Python model, written from the rules alone, must agree with every
// decision, classification and significance answer over a grid of stick pairs.
TEST(Contract, AgreesWithIndependentModel) {
  // Values on or next to the thresholds (12, 14, 40, 56, 85) and the ends of the int8_t range.
  // Seventeen values on four axes make 83521 pairs.
  const int values[] = {-128, -85, -57, -40, -26, -14, -12, -4, 0, 3, 5, 13, 15, 30, 56, 85, 127};
  struct Pair {
    VornContractFrame p, a;
  };
  std::vector<Pair> pairs;
  // The invented flag and the tick gap come from parities, so both vary without enlarging the
  // grid: px 3 with ay 0 gives an invented prediction, and ax 5 with py 0 puts the actual frame at
  // tick 6 instead of 5.
  for (int px : values)
    for (int py : values)
      for (int ax : values)
        for (int ay : values) pairs.push_back({view(px, py, (px + ay) & 1, 5), view(ax, ay, 0, 5 + ((ax ^ py) & 1))});
  // A fixed seed, so the generator yields the same sequence on each run.
  std::mt19937 rng(52);
  for (int i = 0; i < 20000; i++) {
    auto r8 = [&] { return (int)(int8_t)(rng() & 0xFF); };
    const int px = r8(), py = r8();
    // Mostly near the prediction, so the jitter and drift bands are exercised.
    const int ax = i % 3 ? std::clamp(px + (int)(rng() % 31) - 15, -128, 127) : r8();
    // The offset runs from -15 to 15. Without the clamp, 120 + 15 would wrap to -121 in view()'s
    // cast and no longer be near the prediction.
    const int ay = i % 3 ? std::clamp(py + (int)(rng() % 31) - 15, -128, 127) : r8();
    // Buttons agree in most pairs, because differing buttons alone lead to decision 0 and the
    // stick rules would hardly be tried.
    const uint16_t bp = (uint16_t)(rng() % 8 ? 0x0F0F : rng());
    pairs.push_back({view(px, py, rng() & 1, 9, bp), view(ax, ay, 0, 9 + (rng() & 1), rng() % 8 ? bp : 0x00F0)});
  }
  vtest::TempDir dir;
  {
    // The enclosing block closes the file, which flushes it, before the model reads it.
    std::ofstream in(dir.file("pairs.txt"));
    // Nine numbers a line. The sticks are cast to int because an int8_t would be written as a
    // character; the actual frame's invented flag is left out, as it is 0 in all pairs.
    for (const Pair& q : pairs)
      in << q.p.tick << ' ' << q.p.buttons << ' ' << (int)q.p.stick_x << ' ' << (int)q.p.stick_y << ' '
         << (int)q.p.invented << ' ' << q.a.tick << ' ' << q.a.buttons << ' ' << (int)q.a.stick_x << ' '
         << (int)q.a.stick_y << '\n';
  }
  const std::string model = std::string(VANTARIS_SOURCE_DIR) + "/tests/net/rollback/contract_model.py";
  ASSERT_EQ(vtest::run_command("python3 " + vtest::shell_quote(model) + " " + vtest::shell_quote(dir.file("pairs.txt")) +
                               " " + vtest::shell_quote(dir.file("model.txt"))),
            0);
  std::ifstream out(dir.file("model.txt"));
  const VornStickParams p = defaults();
  size_t line = 0, mismatches = 0;
  std::string text;
  // The second condition keeps the index inside pairs; output that ends early leaves line short,
  // which the check after the loop reports.
  while (std::getline(out, text) && line < pairs.size()) {
    std::istringstream ls(text);
    unsigned d0, d1, cls, s0, s1;
    ls >> d0 >> d1 >> cls >> s0 >> s1;
    const Pair& q = pairs[line++];
    // Same order as the model's columns: lenient decision, strict decision, classification, then
    // significance with flag 0 and 1. Both arrays must keep it, since they are compared as raw
    // memory.
    const unsigned got[] = {vorn_input_contract_stick_replace_decide(&q.p, &q.a, 0, &p, nullptr),
                            vorn_input_contract_stick_replace_decide(&q.p, &q.a, 1, &p, nullptr),
                            vorn_input_contract_classify_correction(&q.p, &q.a, &p),
                            (unsigned)vorn_input_contract_correction_is_significant(&q.p, &q.a, 0, &p),
                            (unsigned)vorn_input_contract_correction_is_significant(&q.p, &q.a, 1, &p)};
    const unsigned want[] = {d0, d1, cls, s0, s1};
    // Each mismatch is counted, but only the first ten are printed.
    if (memcmp(got, want, sizeof got) != 0 && ++mismatches <= 10)
      ADD_FAILURE() << "P(" << (int)q.p.stick_x << "," << (int)q.p.stick_y << " inv " << (int)q.p.invented << ") A("
                    << (int)q.a.stick_x << "," << (int)q.a.stick_y << ") model " << text << " got " << got[0] << ' '
                    << got[1] << ' ' << got[2] << ' ' << got[3] << ' ' << got[4];
  }
  EXPECT_EQ(line, pairs.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
