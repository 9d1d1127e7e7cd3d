// The launcher's gamepads against SDL's virtual joysticks: listing and opening
// (eight at most), unplugging and plugging back in, the gyroscope, the button
// mask and the at-rest test.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/binds/launcher_input.h"

namespace {

// Starts SDL afresh for each test and takes it down again. The ids in ids_ and the joysticks in
// handles_ are what TearDown must undo, and pads_ is the list the last poll filled, from index 0
// up to the count it returned.
class LauncherPads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before SDL_Init, which starts the joystick drivers and reads the hint as it does
    // so.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
  }
  void TearDown() override {
    // Users go before what they use: the launcher lets go of its gamepads, then the test's own
    // handles close, then the virtual devices go, and SDL itself last. SDL_Quit first would leave
    // the later calls without a joystick subsystem.
    launcher_input_shutdown();
    for (SDL_Joystick* j : handles_) SDL_CloseJoystick(j);
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  // A virtual gamepad with every standard button, six axes and a gyroscope.
  SDL_JoystickID attach(const char* name = "Virtual Pad") {
    SDL_VirtualJoystickSensorDesc gyro{SDL_SENSOR_GYRO, 100.0f};
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    // One bit for each index below the count: with six axes the mask below is (1 << 6) - 1 = 63,
    // bits 0 to 5.
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.nsensors = 1;
    d.sensors = &gyro;
    d.name = name;
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids_.push_back(id);
    return id;
  }
  // The tests write axes, buttons and sensor data through this second handle, apart from the
  // gamepad the launcher opens. It belongs to handles_ and closes in TearDown, so a test must not
  // close it.
  SDL_Joystick* handle(SDL_JoystickID id) {
    SDL_Joystick* j = SDL_OpenJoystick(id);
    handles_.push_back(j);
    return j;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    // Forgets the id so that TearDown does not detach the same device a second time. Instance ids
    // are unique, so at most one entry matches.
    for (size_t i = 0; i < ids_.size(); i++)
      if (ids_[i] == id) ids_.erase(ids_.begin() + (long)i);
  }
  int poll(bool sensors = false) {
    // Lets SDL take in plugged and unplugged devices and new input first, so the launcher's poll
    // sees the changes the test has just made.
    SDL_UpdateJoysticks();
    return launcher_input_poll(pads_, LAUNCHER_MAX_PADS, sensors);
  }
  LauncherPadInfo pads_[LAUNCHER_MAX_PADS];
  std::vector<SDL_JoystickID> ids_;
  std::vector<SDL_Joystick*> handles_;
};

TEST_F(LauncherPads, EightOfNineAreListedAndOpened) {
  for (int i = 0; i < 9; i++) attach();
  testing::internal::CaptureStderr();
  EXPECT_EQ(poll(), 8);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(launcher_input_open_count(), 8);
  size_t opened = 0;
  // Each search starts one past the last hit, so every opening line is counted once.
  for (size_t at = log.find("[launcher] gamepad opened: id="); at != std::string::npos;
       at = log.find("[launcher] gamepad opened: id=", at + 1))
    opened++;
  EXPECT_EQ(opened, 8u);
  EXPECT_NE(log.find("name=\"Virtual Pad\""), std::string::npos) << log;
  for (int i = 0; i < 8; i++) {
    // The list keeps the order of attaching, so the ninth pad is the one left out.
    EXPECT_EQ(pads_[i].instance_id, ids_[i]);
    EXPECT_STREQ(pads_[i].name, "Virtual Pad");
    EXPECT_EQ(std::string(pads_[i].guid).size(), 32u);
  }
  // A capacity below 8 lists fewer; null or zero lists none.
  EXPECT_EQ(launcher_input_poll(pads_, 3, false), 3);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, false), 0);
  EXPECT_EQ(launcher_input_poll(pads_, 0, false), 0);
}

TEST_F(LauncherPads, UnplugClosesAndReplugReopens) {
  SDL_JoystickID a = attach();
  // This pad stays plugged in throughout, so the counts go 2, 1, 2 and show that only the
  // unplugged one was closed.
  attach("Second");
  EXPECT_EQ(poll(), 2);
  EXPECT_EQ(launcher_input_open_count(), 2);
  detach(a);
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(launcher_input_open_count(), 1);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(a));  // not open: at rest, no buttons
  EXPECT_EQ(launcher_input_gamepad_button_mask(a), 0u);
  // SDL gives a replugged device a new instance id, so the log is searched for this id and not for
  // the old one.
  SDL_JoystickID back = attach();
  testing::internal::CaptureStderr();
  EXPECT_EQ(poll(), 2);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[launcher] gamepad opened: id=" + std::to_string(back)), std::string::npos) << log;
  EXPECT_EQ(launcher_input_open_count(), 2);
}

TEST_F(LauncherPads, GyroFollowsTheMotionSwitch) {
  SDL_JoystickID id = attach();
  SDL_Joystick* j = handle(id);
  EXPECT_EQ(poll(true), 1);
  // SDL returns a gamepad here only if it is already open, so a non-null result also shows that
  // the poll opened it.
  SDL_Gamepad* g = SDL_GetGamepadFromID(id);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO));
  const float rate[3] = {0.25f, -0.5f, 1.75f};
  // SDL passes on sensor data only while the sensor is enabled, so the sample must follow the
  // first poll(true). The second poll then reads it.
  SDL_SendJoystickVirtualSensorData(j, SDL_SENSOR_GYRO, SDL_GetTicksNS(), rate, 3);
  EXPECT_EQ(poll(true), 1);
  EXPECT_EQ(pads_[0].has_gyro, 1);
  // The reported rate is the third of the three values, the turn about the z axis.
  EXPECT_FLOAT_EQ(pads_[0].gyro_rate, 1.75f);
  // The pad is still listed with motion off; only its gyroscope is switched off and reported as
  // absent.
  EXPECT_EQ(poll(false), 1);
  EXPECT_FALSE(SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO));
  EXPECT_EQ(pads_[0].has_gyro, 0);
}

// Sets the right trigger so that the gamepad reads exactly `want`; the virtual
// joystick's axis runs -32768..32767 and the gamepad's trigger 0..32767.
bool set_trigger(SDL_Joystick* j, SDL_Gamepad* g, int want) {
  // Climbs from the released end until the reading matches. A reading beyond the target returns
  // false, so the caller's ASSERT_TRUE stops the test instead of testing a neighbouring value.
  for (int v = -32768; v <= 32767; v++) {
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, (Sint16)v);
    SDL_UpdateJoysticks();
    int got = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    if (got == want) return true;
    if (got > want) return false;
    // The skip cannot overshoot, because the reading rises by only half the steps taken. For 8000
    // from a reading of 0, v moves on by 7999 plus the loop's 1, and the next reading is about
    // 4000. The last 64 units go step by step.
    if (got < want - 64) v += (want - got) - 1;  // skip ahead, about two steps per unit
  }
  return false;
}

TEST_F(LauncherPads, ButtonMaskAndRest) {
  SDL_JoystickID id = attach();
  SDL_Joystick* j = handle(id);
  // A released trigger lies at the joystick axis's minimum.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
  // An axis at 0 would read as a trigger pulled half way, about 16383, and the pad would not be at
  // rest.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
  // Opens the pad; the mask and rest checks below answer for open pads.
  poll();
  SDL_Gamepad* g = SDL_GetGamepadFromID(id);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_UpdateJoysticks();
  // The south button is number 0, so it sets bit 0.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u);
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  SDL_UpdateJoysticks();
  // The right shoulder is button 10, and 1 << 10 is 1024. South was released first; with both held
  // the mask would be 1025.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1024u);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
  SDL_UpdateJoysticks();
  // The limit lies between these two readings: 7999 still counts as rest, 8000 does not.
  ASSERT_TRUE(set_trigger(j, g, 7999));
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  ASSERT_TRUE(set_trigger(j, g, 8000));
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
  // The trigger goes back to its released end, so only the stick can break the rest. At -8000 it
  // does, so the limit holds for the negative direction too.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -8000);
  SDL_UpdateJoysticks();
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
}

}  // namespace
