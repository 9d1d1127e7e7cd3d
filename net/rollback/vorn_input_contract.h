// The analog input contract: when a remote input arrives for a tick that was
// already simulated with a prediction, these pure functions say whether the
// difference matters. Buttons are exact; sticks are noisy, and an input path may
// fake a stick with a fixed digital deflection, so small analog drift between
// two analog sticks may stand while releases, direction flips and digital
// deflections are always replayed.
//
// No state, no allocation, no logging; callable from any thread. Null views are
// treated as "different" (replace); a null parameter record means the defaults.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 12-byte view of an input frame the contract compares.
typedef struct VornContractFrame {
  uint32_t tick;
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t invented;  // 0 or 1
  uint8_t zero[3];
} VornContractFrame;

typedef struct VornStickParams {
  int32_t release_dead_zone;       // centred within it on both axes counts as released
  int32_t significance_dead_zone;  // used instead by the significance test with its flag set
  int32_t jitter_tolerance;        // per-axis difference that is noise
  int32_t drift_tolerance;         // per-axis difference that is small drift
  int32_t analog_floor;            // centred within it on both axes is not analog
  int32_t direction_threshold;     // values at least this far out in opposite directions disagree
  int32_t reserved;                // carried, not read by any rule
  int32_t sign_threshold;          // sign test of the significance rule (x axis)
  int32_t gross_difference;        // a per-axis difference above it is always significant
  int32_t dash_gate;               // dash gate on the x axis
  int8_t digital_deflection;       // exact value a digital direction produces; 0 disables digital rules
  uint8_t pad[3];
} VornStickParams;

// Optional hooks; each gets the user word first. A hook returning true settles
// the decision (see vorn_input_contract_stick_replace_decide).
typedef struct VornStickHooks {
  void* user;
  bool (*identical_invented)(void* user, const VornContractFrame* actual, uint8_t flag, const VornStickParams* params);
  bool (*same_buttons)(void* user, const VornContractFrame* actual, uint8_t flag, const VornStickParams* params);
  bool (*small_difference)(void* user, int32_t dx, int32_t dy, int32_t jitter_tolerance, uint8_t predicted_invented);
  bool (*veto)(void* user, const VornContractFrame* predicted);
  bool (*invented_drift)(void* user, const VornContractFrame* predicted);
  bool (*lenient)(void* user, const VornContractFrame* actual, int32_t release_dead_zone,
                  const VornStickParams* params);
} VornStickHooks;

// Decision codes of vorn_input_contract_stick_replace_decide: 0 and 1 replace
// the prediction (replay), 2 to 9 let it stand.
enum {
  VORN_STICK_REPLACE = 0,
  VORN_STICK_REPLACE_IDENTICAL_INVENTED = 1,
  VORN_STICK_KEEP_IDENTICAL = 2,
  VORN_STICK_KEEP_SAME_BUTTONS_HOOK = 3,
  VORN_STICK_KEEP_SMALL_DIFFERENCE_HOOK = 4,
  VORN_STICK_KEEP_JITTER = 5,
  VORN_STICK_KEEP_DRIFT = 6,
  VORN_STICK_KEEP_INVENTED_DRIFT_HOOK = 7,
  VORN_STICK_KEEP_LENIENT_HOOK = 8,
  VORN_STICK_KEEP_NOT_SIGNIFICANT = 9,
};

// Classification codes of vorn_input_contract_classify_correction.
enum {
  VORN_STICK_CLASS_BUTTONS = 0,
  VORN_STICK_CLASS_RELEASE = 1,
  VORN_STICK_CLASS_PUSH = 2,
  VORN_STICK_CLASS_JITTER = 3,
  VORN_STICK_CLASS_DRIFT = 4,
  VORN_STICK_CLASS_NOT_COMPARABLE = 5,
};

void vorn_input_contract_params_init_defaults(VornStickParams* params);
bool vorn_input_contract_stick_looks_analog(int8_t x, int8_t y, const VornStickParams* params);
bool vorn_input_contract_stick_same_analog_intent(int8_t x1, int8_t y1, int8_t x2, int8_t y2,
                                                  const VornStickParams* params);
bool vorn_input_contract_stick_dash_gate_disagree_x(int8_t x1, int8_t x2, const VornStickParams* params);
bool vorn_input_contract_stick_replace_is_release(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                  const VornStickParams* params);
bool vorn_input_contract_correction_is_significant(const VornContractFrame* predicted,
                                                   const VornContractFrame* actual, uint8_t flag,
                                                   const VornStickParams* params);
uint32_t vorn_input_contract_classify_correction(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                 const VornStickParams* params);
uint32_t vorn_input_contract_stick_replace_decide(const VornContractFrame* predicted, const VornContractFrame* actual,
                                                  uint8_t flag, const VornStickParams* params,
                                                  const VornStickHooks* hooks);

#ifdef __cplusplus
}
static_assert(sizeof(VornContractFrame) == 12, "VornContractFrame is 12 bytes");
static_assert(offsetof(VornContractFrame, invented) == 8, "VornContractFrame layout");
static_assert(sizeof(VornStickHooks) == 7 * sizeof(void*), "VornStickHooks is 7 words");
#endif
