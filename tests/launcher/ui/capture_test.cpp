// Capture event routing with synthetic SDL events on bare models: Escape and
// Backspace, key and hotkey captures, the PlayStation map-all walk, assist
// shortcuts from a virtual gamepad (chords, axes, Select alone), and which pad
// a player's capture listens to.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;

SDL_Event key_down(SDL_Keycode key, SDL_Keymod mods = SDL_KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.mod = mods;
  e.key.down = true;
  e.key.repeat = repeat;
  return e;
}

SDL_Event pad_button(SDL_JoystickID which, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = which;
  e.gbutton.button = (Uint8)button;
  e.gbutton.down = down;
  return e;
}

SDL_Event pad_axis(SDL_JoystickID which, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = which;
  e.gaxis.axis = (Uint8)axis;
  e.gaxis.value = (Sint16)value;
  return e;
}

class LauncherCapture : public ::testing::Test {
 protected:
  void TearDown() override {
    launcher_input_shutdown();
    g_pad_count = 0;
    for (SDL_Joystick* j : handles_) SDL_CloseJoystick(j);
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    if (sdl_) SDL_Quit();
  }
  LauncherModel* load(RecompLauncherCConfig config) {
    config.player_count = 2;
    LauncherModel* m = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    larkspur_keybinds_reset_player(1);
    larkspur_keybinds_reset_player(2);
    ::testing::internal::CaptureStdout();
    launcher_binds_load(m, nullptr, nullptr);
    ::testing::internal::GetCapturedStdout();
    return m;
  }
  LauncherModel* snes() {
    RecompLauncherCConfig c{};
    c.console_name = "SUPER NINTENDO";
    return load(c);
  }
  void route(LauncherModel* m, const SDL_Event& e) {
    ::testing::internal::CaptureStdout();
    launcher_capture_route_event(m, &e);
    ::testing::internal::GetCapturedStdout();
  }
  // A virtual gamepad, opened by a poll and listed in g_pads.
  SDL_JoystickID attach() {
    if (!sdl_) {
      SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
      EXPECT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
      sdl_ = true;
    }
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.name = "Virtual Pad";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids_.push_back(id);
    SDL_Joystick* j = SDL_OpenJoystick(id);
    handles_.push_back(j);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    poll();
    return id;
  }
  void hold(size_t pad, int button, bool down) {
    SDL_SetJoystickVirtualButton(handles_[pad], button, down);
    poll();
  }
  void poll() {
    SDL_UpdateJoysticks();
    ::testing::internal::CaptureStderr();
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, false);
    ::testing::internal::GetCapturedStderr();
  }
  lmtest::Sandbox box_;
  bool sdl_ = false;
  std::vector<SDL_JoystickID> ids_;
  std::vector<SDL_Joystick*> handles_;
};

TEST_F(LauncherCapture, EscapeCancelsEveryCaptureAndStoresNothing) {
  LauncherModel* m = snes();
  std::string keys = get(box_.work("keybinds.ini"));
  struct Start {
    const char* what;
    void (*begin)(LauncherModel*);
  } starts[] = {
      {"key", [](LauncherModel* m) { launcher_model_begin_capture(m, 4); }},
      {"pad", [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 4); }},
      {"hotkey", [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 1); }},
      {"camera", [](LauncherModel* m) { launcher_model_begin_camera_capture(m, 0); }},
  };
  for (const Start& s : starts) {
    s.begin(m);
    ASSERT_TRUE(launcher_capture_running(m)) << s.what;
    route(m, key_down(SDLK_ESCAPE));
    EXPECT_FALSE(launcher_capture_running(m)) << s.what;
  }
  EXPECT_EQ(get(box_.work("keybinds.ini")), keys);
  EXPECT_FALSE(lmtest::exists(box_.work("config.ini")));
  EXPECT_STREQ(m->key_labels[0][4], "X");
  EXPECT_STREQ(m->hotkey_labels[1], "Ctrl+R");
}

TEST_F(LauncherCapture, KeysBackspaceAndTheirRanges) {
  LauncherModel* m = snes();
  // An input equal to the button count starts nothing and returns the count.
  EXPECT_EQ(launcher_model_begin_capture(m, 12), 12);
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(launcher_model_begin_capture(m, 4), 12);
  route(m, pad_button(5, 0));  // a key capture takes no pad input
  EXPECT_TRUE(m->capture_active);
  route(m, key_down(SDLK_J));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->key_labels[0][4], "J");
  EXPECT_NE(get(box_.work("keybinds.ini")).find("[player1]\na       = J\n"), std::string::npos);
  // Backspace unbinds; the file says "None".
  m->config_player = 1;
  launcher_model_begin_capture(m, 10);
  route(m, key_down(SDLK_BACKSPACE));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->key_labels[1][10], "(unbound)");
  EXPECT_NE(get(box_.work("keybinds.ini"))
                .find("[player2]\na       = X\nb       = Z\nx       = S\ny       = A\n"
                      "l       = C\nr       = V\nstart   = None\n"),
            std::string::npos);
  // A pad capture's Backspace clears the pad binding of the SNES layout.
  m->config_player = 0;
  launcher_model_begin_pad_capture(m, 5);
  route(m, key_down(SDLK_BACKSPACE));
  EXPECT_STREQ(m->pad_labels[0][5], "(unbound)");
  EXPECT_NE(get(box_.work("config.ini")).find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, , "),
            std::string::npos);
}

TEST_F(LauncherCapture, HotkeysWaitForTheKeyAModifierIsHeldWith) {
  LauncherModel* m = snes();
  launcher_model_begin_hk_capture(m, 1);
  route(m, key_down(SDLK_LCTRL, SDL_KMOD_LCTRL));
  route(m, key_down(SDLK_LSHIFT, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT));
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_FALSE(lmtest::exists(box_.work("config.ini")));
  route(m, key_down(SDLK_R, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT));
  EXPECT_FALSE(m->hotkey_capture_active);
  EXPECT_NE(get(box_.work("config.ini")).find("[KeyMap]\nReset = Ctrl+Shift+R\n"), std::string::npos);
  EXPECT_STREQ(m->hotkey_labels[1], "Ctrl+Shift+R");
  launcher_model_begin_hk_capture(m, 1);
  route(m, key_down(SDLK_BACKSPACE));
  EXPECT_NE(get(box_.work("config.ini")).find("Reset = None\n"), std::string::npos);
  EXPECT_STREQ(m->hotkey_labels[1], "(unbound)");
}

TEST_F(LauncherCapture, KeyboardMapAllWalksThePlayStationOrder) {
  RecompLauncherCConfig c{};
  c.console_name = "PLAYSTATION";
  LauncherModel* m = load(c);
  m->settings.source[0] = 1;
  launcher_model_begin_map_all(m);
  ASSERT_TRUE(m->map_all_active);
  EXPECT_FALSE(m->capture_pad);
  std::vector<int> visited;
  for (int step = 0; step < 24 && m->capture_active; step++) {
    visited.push_back(m->capture_index);
    EXPECT_FALSE(m->map_all_wait_rest);
    if (step == 3) {
      // A held key's repeats bind nothing more.
      route(m, key_down(SDLK_K, SDL_KMOD_NONE, true));
      EXPECT_EQ(m->capture_index, visited.back());
    }
    if (step == 5) route(m, key_down(SDLK_BACKSPACE));  // unbinds and moves on
    else route(m, key_down(SDLK_A + step));
  }
  EXPECT_EQ(visited, std::vector<int>(kZorGamepadBindOrder, kZorGamepadBindOrder + 24));
  EXPECT_FALSE(m->capture_active);
  EXPECT_FALSE(m->map_all_active);
  EXPECT_EQ(m->map_all_step, 0);
  // Escape during map-all ends the whole sequence.
  launcher_model_begin_map_all(m);
  route(m, key_down(SDLK_A));
  EXPECT_EQ(m->capture_index, kZorGamepadBindOrder[1]);
  route(m, key_down(SDLK_ESCAPE));
  EXPECT_FALSE(m->map_all_active);
  EXPECT_FALSE(m->capture_active);
}

TEST_F(LauncherCapture, AssistShortcutsFromAPad) {
  static const char* const kActions[] = {"Save", "Load", "Warp"};
  RecompLauncherCConfig c{};
  c.console_name = "SUPER NINTENDO";
  c.binds_in_settings = 1;
  c.assist_action_count = 3;
  c.assist_action_names = kActions;
  c.assist_chord_action = 3;  // the third action (1-based) takes chords from single buttons
  LauncherModel* m = load(c);
  SDL_JoystickID pad = attach();
  struct Case {
    int action;
    std::vector<int> held;  // buttons down before the event
    SDL_Event event;
    int stored;  // 0: nothing stored, the capture still runs
  } cases[] = {
      {0,
       {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
       pad_button(pad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER),
       1000 + (1 << 9) + (1 << 10)},
      {0, {}, pad_button(pad, SDL_GAMEPAD_BUTTON_BACK), 0},  // Select alone
      {0, {}, pad_axis(pad, SDL_GAMEPAD_AXIS_RIGHTX, 25000), 100 + 2 * 2 + 1},
      {1, {}, pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTY, -20000), 100 + 2 * 1},
      {1, {}, pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 19999), 0},
      {1, {}, pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH), 1},
      {2, {}, pad_button(pad, SDL_GAMEPAD_BUTTON_EAST), 1000 + (1 << 1)},
      {2, {}, key_down(SDLK_J), 0},  // keys do not reach a pad capture
  };
  for (const Case& k : cases) {
    for (int b : k.held) hold(0, b, true);
    m->settings.assist_pad_binds[k.action] = -7;
    launcher_model_begin_assist_capture(m, k.action, 1);
    route(m, k.event);
    if (k.stored) {
      EXPECT_EQ(m->settings.assist_pad_binds[k.action], k.stored) << k.action;
      EXPECT_FALSE(m->capture_active);
    } else {
      EXPECT_EQ(m->settings.assist_pad_binds[k.action], -7) << k.action;
      EXPECT_TRUE(m->capture_active);
    }
    launcher_model_cancel_capture(m);
    for (int b : k.held) hold(0, b, false);
  }
  // The keyboard column of a shortcut: the scancode; Backspace clears it.
  launcher_model_begin_assist_capture(m, 1, 0);
  route(m, key_down(SDLK_F2));
  EXPECT_EQ(m->settings.assist_key_binds[1], (int)SDL_SCANCODE_F2);
  launcher_model_begin_assist_capture(m, 1, 0);
  route(m, key_down(SDLK_BACKSPACE));
  EXPECT_EQ(m->settings.assist_key_binds[1], 0);
}

TEST_F(LauncherCapture, WhichPadAPlayerCaptureListensTo) {
  LauncherModel* m = snes();
  SDL_JoystickID a = attach();
  SDL_JoystickID b = attach();
  // With no pad known, the SNES capture takes the first pad that sends something.
  launcher_model_begin_pad_capture(m, 4);
  route(m, pad_axis(b, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->pad_labels[0][4], "L2");
  // A player with a GUID listens to the pad with that GUID only.
  launcher_model_set_source(m, 0, 2, 0, "Virtual Pad", g_pads[0].guid);
  m->pad_ids[0] = 0;
  ASSERT_STREQ(g_pads[0].guid, g_pads[1].guid);  // two of the same model: the first listed one
  launcher_model_begin_pad_capture(m, 5);
  route(m, pad_button(b, SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_TRUE(m->capture_active);
  route(m, pad_button(a, SDL_GAMEPAD_BUTTON_NORTH));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->pad_labels[0][5], "Y");
  // The assigned id wins; while waiting for release nothing binds until the pad rests.
  m->pad_ids[0] = (int32_t)b;
  launcher_model_begin_pad_capture(m, 6);
  m->map_all_wait_rest = true;
  hold(1, SDL_GAMEPAD_BUTTON_WEST, true);
  route(m, pad_button(b, SDL_GAMEPAD_BUTTON_WEST));
  EXPECT_TRUE(m->map_all_wait_rest);
  launcher_capture_frame_checks(m);
  EXPECT_TRUE(m->map_all_wait_rest);
  hold(1, SDL_GAMEPAD_BUTTON_WEST, false);
  launcher_capture_frame_checks(m);
  EXPECT_FALSE(m->map_all_wait_rest);
  // A stick is no SNES binding: the step ends with nothing stored.
  route(m, pad_axis(b, SDL_GAMEPAD_AXIS_LEFTX, 32000));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->pad_labels[0][6], "Y");
  EXPECT_EQ(get(box_.work("config.ini")).find("LeftX"), std::string::npos);
  launcher_model_begin_pad_capture(m, 6);
  route(m, pad_button(b, SDL_GAMEPAD_BUTTON_WEST));
  EXPECT_FALSE(m->capture_active);
  EXPECT_STREQ(m->pad_labels[0][6], "X");
}

TEST_F(LauncherCapture, PlayStationPadsAreNeverGuessed) {
  RecompLauncherCConfig c{};
  c.console_name = "PLAYSTATION";
  LauncherModel* m = load(c);
  SDL_JoystickID pad = attach();
  launcher_model_begin_pad_capture(m, 6);
  route(m, pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_TRUE(m->capture_active);  // no pad assigned: every pad is ignored
  m->pad_ids[0] = (int32_t)pad;
  route(m, pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 30000));  // a stick outside inputs 16..23
  route(m, pad_button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));   // a d-pad button above input 3
  EXPECT_TRUE(m->capture_active);
  route(m, pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_FALSE(m->capture_active);
  // Inputs 0..3 take only their own d-pad direction, also from the per-frame check.
  launcher_model_begin_pad_capture(m, 1);
  route(m, pad_button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP));
  EXPECT_TRUE(m->capture_active);
  hold(0, SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
  launcher_capture_frame_checks(m);
  EXPECT_FALSE(m->capture_active);
}

}  // namespace
