// The analog input contract's rules over two contract views.
#include "net/rollback/vorn_input_contract.h"

#include <string.h>

namespace {

// Magnitude of an 8-bit value as an unsigned byte: |-128| = 128.
int mag(int v) { return v < 0 ? -v : v; }

int sign(int v) { return (v > 0) - (v < 0); }

int max2(int a, int b) { return a > b ? a : b; }

// The result may refer to storage, so the caller's local must live as long as the reference is
// used. Storage is filled only when p is null.
const VornStickParams& params_or_defaults(const VornStickParams* p, VornStickParams& storage) {
  if (p) return *p;
  vorn_input_contract_params_init_defaults(&storage);
  return storage;
}

// The zone is a square, not a circle: with z = 12, (12, -12) is centred and (13, 0) is not.
bool centred_within(int x, int y, int z) { return mag(x) <= z && mag(y) <= z; }

// An axis exactly at plus or minus the digital deflection (never when it is 0).
bool digital_axis(int v, const VornStickParams& p) {
  const int d = p.digital_deflection;
  // With a deflection of 85 only 85 and -85 match; 84 does not. Without the zero test, a centred
  // axis would count as digital when the rule is disabled.
  return d != 0 && (v == d || v == -d);
}

bool stick_digital(int x, int y, const VornStickParams& p) { return digital_axis(x, p) || digital_axis(y, p); }

// Both values at least the threshold out, in opposite directions.
bool opposite_out(int a, int b, int threshold) {
  // With a threshold of 8, 8 against -8 is opposite but 8 against -7 is not.
  return (a >= threshold && b <= -threshold) || (a <= -threshold && b >= threshold);
}

bool looks_analog(int x, int y, const VornStickParams& p) {
  if (centred_within(x, y, p.analog_floor)) return false;
  return !stick_digital(x, y, p);
}

// Only direction is compared, axis by axis, not distance: with the defaults (20, 0) and (70, 7)
// share an intent, while (20, 0) and (-20, 0) do not.
bool same_intent(int x1, int y1, int x2, int y2, const VornStickParams& p) {
  if (!looks_analog(x1, y1, p) || !looks_analog(x2, y2, p)) return false;
  return !opposite_out(x1, x2, p.direction_threshold) && !opposite_out(y1, y2, p.direction_threshold);
}

// Disagrees when just one value reaches the gate, or both reach it on opposite sides. With a gate
// of 56, 60 against 50 disagrees, 60 against 70 does not, and 60 against -60 does. A gate of 0 or
// less turns the rule off.
bool dash_disagree(int x1, int x2, const VornStickParams& p) {
  const int g = p.dash_gate;
  if (g <= 0) return false;
  const bool r1 = mag(x1) >= g, r2 = mag(x2) >= g;
  if (r1 != r2) return true;
  return r1 && r2 && x2 != 0 && sign(x1) != sign(x2);
}

// The predicted stick was out and the actual one came back to (or much closer
// to) the centre: a release, which is always replayed.
bool is_release(const VornContractFrame& pr, const VornContractFrame& ac, const VornStickParams& p) {
  const int z = p.release_dead_zone;
  if (centred_within(pr.stick_x, pr.stick_y, z)) return false;
  if (centred_within(ac.stick_x, ac.stick_y, z)) return true;
  // Compares the larger axis of each stick. With a zone of 12, a predicted (80, 0) and an actual
  // (60, 0) give 72 < 80, a release; an actual (70, 0) gives 82 and is not.
  return z + max2(mag(ac.stick_x), mag(ac.stick_y)) < max2(mag(pr.stick_x), mag(pr.stick_y));
}

bool significant(const VornContractFrame& pr, const VornContractFrame& ac, uint8_t flag, const VornStickParams& p) {
  if (pr.buttons != ac.buttons) return true;
  const int px = pr.stick_x, py = pr.stick_y, ax = ac.stick_x, ay = ac.stick_y;
  if (flag && p.digital_deflection != 0) {
    // A digital direction predicted on one axis and an analog stick received
    // close to that axis' neutral band: the same intent through another path.
    if (digital_axis(py, p) && !digital_axis(ay, p) && mag(px) <= 14 && mag(ay) <= 25 && mag(ax) < 15) return false;
    // The same rule with the axes swapped: predicted (85, 0) and received (20, 5) is not
    // significant. It has to return before the gross difference test, which would reject the gap
    // of 65.
    if (digital_axis(px, p) && !digital_axis(ax, p) && mag(py) <= 14 && mag(ax) <= 25 && mag(ay) < 15) return false;
  }
  // By default this is 14 with the flag and 12 without, so the flag also makes the comparison more
  // tolerant.
  const int t = flag ? p.significance_dead_zone : p.release_dead_zone;
  if (centred_within(px, py, t))
    return mag(ax) > t || mag(ay) > t || mag(ax) >= 26 || mag(ay) >= 26;
  const int st = p.sign_threshold;
  // A flip on x counts even when the distance is small: with a sign threshold of 4, (5, 20)
  // against (-5, 20) differs by only 10 yet is significant.
  if (mag(px) > st && mag(ax) > st && sign(px) != sign(ax)) return true;
  const int dx = mag(px - ax), dy = mag(py - ay);
  // With the default values the last test would catch this too; it decides only when the dead zone
  // in use is larger than the gross difference.
  if (dx > p.gross_difference || dy > p.gross_difference) return true;
  if (t == 0) return px != ax || py != ay;
  return dx > t || dy > t;
}

}  // namespace

extern "C" {

void vorn_input_contract_params_init_defaults(VornStickParams* p) {
  if (!p) return;
  // Zeroing first gives the padding bytes a fixed value as well.
  memset(p, 0, sizeof *p);
  p->release_dead_zone = 12;
  p->significance_dead_zone = 14;
  p->jitter_tolerance = 3;
  p->drift_tolerance = 12;
  p->analog_floor = 12;
  p->direction_threshold = 8;
  p->reserved = 14;
  p->sign_threshold = 4;
  p->gross_difference = 40;
  p->dash_gate = 56;
  p->digital_deflection = 85;
}

bool vorn_input_contract_stick_looks_analog(int8_t x, int8_t y, const VornStickParams* params) {
  VornStickParams d;
  // The int8_t values widen to int on the way in, so the magnitude of -128 is 128 and does not
  // overflow.
  return looks_analog(x, y, params_or_defaults(params, d));
}

bool vorn_input_contract_stick_same_analog_intent(int8_t x1, int8_t y1, int8_t x2, int8_t y2,
                                                  const VornStickParams* params) {
  VornStickParams d;
  return same_intent(x1, y1, x2, y2, params_or_defaults(params, d));
}

bool vorn_input_contract_stick_dash_gate_disagree_x(int8_t x1, int8_t x2, const VornStickParams* params) {
  VornStickParams d;
  return dash_disagree(x1, x2, params_or_defaults(params, d));
}

bool vorn_input_contract_stick_replace_is_release(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                  const VornStickParams* params) {
  // Without both views no release can be shown, so the answer is false, whereas the significance
  // test answers true for the same input.
  if (!predicted || !actual) return false;
  VornStickParams d;
  return is_release(*predicted, *actual, params_or_defaults(params, d));
}

bool vorn_input_contract_correction_is_significant(const VornContractFrame* predicted,
                                                   const VornContractFrame* actual, uint8_t flag,
                                                   const VornStickParams* params) {
  if (!predicted || !actual) return true;
  VornStickParams d;
  return significant(*predicted, *actual, flag, params_or_defaults(params, d));
}

// The first matching class wins, so the order of the tests is part of the result. Jitter and drift
// are reached only by two analog sticks that do not point in opposite directions.
uint32_t vorn_input_contract_classify_correction(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                 const VornStickParams* params) {
  if (!predicted || !actual) return VORN_STICK_CLASS_BUTTONS;
  VornStickParams d;
  const VornStickParams& p = params_or_defaults(params, d);
  const VornContractFrame& pr = *predicted;
  const VornContractFrame& ac = *actual;
  if (pr.buttons != ac.buttons) return VORN_STICK_CLASS_BUTTONS;
  if (is_release(pr, ac, p)) return VORN_STICK_CLASS_RELEASE;
  const int px = pr.stick_x, py = pr.stick_y, ax = ac.stick_x, ay = ac.stick_y;
  const int z2 = p.significance_dead_zone;
  // Must precede the next test, which would report a predicted stick inside the analog floor as
  // not comparable. Predicted (0, 0) and actual (30, 0) is a push.
  if (centred_within(px, py, z2) && (mag(ax) > z2 || mag(ay) > z2)) return VORN_STICK_CLASS_PUSH;
  if (centred_within(px, py, p.analog_floor) || centred_within(ax, ay, p.analog_floor) || stick_digital(px, py, p) ||
      stick_digital(ax, ay, p) || opposite_out(px, ax, p.direction_threshold) ||
      opposite_out(py, ay, p.direction_threshold))
    return VORN_STICK_CLASS_NOT_COMPARABLE;
  const int dx = mag(px - ax), dy = mag(py - ay);
  // With the defaults a largest axis difference of 3 is jitter, 4 to 12 is drift, and 13 is not
  // comparable. A jitter tolerance of 0 disables this class, and even a zero difference then falls
  // to drift.
  if (p.jitter_tolerance != 0 && dx <= p.jitter_tolerance && dy <= p.jitter_tolerance) return VORN_STICK_CLASS_JITTER;
  if (p.jitter_tolerance < p.drift_tolerance && dx <= p.drift_tolerance && dy <= p.drift_tolerance)
    return VORN_STICK_CLASS_DRIFT;
  return VORN_STICK_CLASS_NOT_COMPARABLE;
}

// Rules run in order and the first one that settles the case returns its code. The flag picks the
// strict path, its absence the lenient one. Each hook is optional; with none given, only the
// frames and parameters decide.
uint32_t vorn_input_contract_stick_replace_decide(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                  uint8_t flag, const VornStickParams* params,
                                                  const VornStickHooks* hooks) {
  if (!predicted || !actual) return VORN_STICK_REPLACE;
  VornStickParams d;
  const VornStickParams& p = params_or_defaults(params, d);
  const VornContractFrame& pr = *predicted;
  const VornContractFrame& ac = *actual;
  const int px = pr.stick_x, py = pr.stick_y, ax = ac.stick_x, ay = ac.stick_y;
  void* user = hooks ? hooks->user : nullptr;

  // 1. Identical frames stand (a hook may still replay an identical guess).
  if (pr.tick == ac.tick && pr.buttons == ac.buttons && px == ax && py == ay) {
    // The hook is asked only about a prediction marked invented; an identical prediction without
    // that mark always stands.
    if (hooks && pr.invented && hooks->identical_invented && hooks->identical_invented(user, &ac, flag, &p))
      return VORN_STICK_REPLACE_IDENTICAL_INVENTED;
    return VORN_STICK_KEEP_IDENTICAL;
  }
  // 2. Same buttons: a hook may accept.
  if (pr.buttons == ac.buttons && hooks && hooks->same_buttons && hooks->same_buttons(user, &ac, flag, &p))
    return VORN_STICK_KEEP_SAME_BUTTONS_HOOK;
  // 3. Lenient path.
  if (!flag) {
    // Checked before the lenient hook, so that hook cannot hold on to a stick that was let go.
    if (is_release(pr, ac, p)) return VORN_STICK_REPLACE;
    if (hooks && hooks->lenient && hooks->lenient(user, &ac, p.release_dead_zone, &p))
      return VORN_STICK_KEEP_LENIENT_HOOK;
    // Passing 0 selects the release dead zone and leaves out the digital-to-analog exception.
    return significant(pr, ac, 0, p) ? VORN_STICK_REPLACE : VORN_STICK_KEEP_NOT_SIGNIFICANT;
  }
  // 4. Strict path: only two analog sticks with the same intent may stand.
  if (pr.buttons != ac.buttons) return VORN_STICK_REPLACE;
  if (is_release(pr, ac, p)) return VORN_STICK_REPLACE;
  if (centred_within(px, py, p.analog_floor) || stick_digital(px, py, p)) return VORN_STICK_REPLACE;
  // The dash gate can overrule a small difference: (50, 0) against (60, 0) is within the default
  // drift of 12, but only one side reaches 56, so the prediction is replaced.
  if (centred_within(ax, ay, p.analog_floor) || stick_digital(ax, ay, p) || !same_intent(px, py, ax, ay, p) ||
      dash_disagree(px, ax, p))
    return VORN_STICK_REPLACE;
  // 5. Hooks on the difference.
  const int dx = mag(ax - px), dy = mag(ay - py);
  // Runs ahead of the veto, so a difference accepted here stands without the veto hook being
  // asked.
  if (hooks && hooks->small_difference && hooks->small_difference(user, dx, dy, p.jitter_tolerance, pr.invented))
    return VORN_STICK_KEEP_SMALL_DIFFERENCE_HOOK;
  if (hooks && hooks->veto && hooks->veto(user, &pr)) return VORN_STICK_REPLACE;
  // 6. A real prediction within noise or small drift stands.
  if (!pr.invented) {
    // With the defaults, a predicted (40, 0) stands as jitter against (43, 0) and as drift against
    // (48, 0), while (53, 0) differs by 13 and is replaced.
    if (p.jitter_tolerance != 0 && dx <= p.jitter_tolerance && dy <= p.jitter_tolerance) return VORN_STICK_KEEP_JITTER;
    if (p.jitter_tolerance < p.drift_tolerance && dx <= p.drift_tolerance && dy <= p.drift_tolerance)
      return VORN_STICK_KEEP_DRIFT;
  } else if (dx <= p.drift_tolerance && dy <= p.drift_tolerance && hooks && hooks->invented_drift &&
             hooks->invented_drift(user, &pr)) {
    // 7. A guess is kept only when a hook vouches for it.
    return VORN_STICK_KEEP_INVENTED_DRIFT_HOOK;
  }
  // Reached by differences beyond the tolerances and by invented predictions that no hook
  // accepted; replaying is the default outcome.
  return VORN_STICK_REPLACE;
}

}  // extern "C"
