// The settings block's bridge to config.ini: what the loader takes from the
// file (and what it leaves alone), and which keys the saver writes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/recomp_launcher.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Returns the bytes unchanged, line endings included, so the comparisons below are exact.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> data = vtest::read_file(path);
  return std::string(data.begin(), data.end());
}

// A failed ASSERT in here ends only this helper; the calling test goes on.
void spit(const std::string& path, const std::string& text) { ASSERT_TRUE(vtest::write_file(path, text.data(), text.size())); }

// One temporary config.ini with the config and settings blocks around it. The config starts
// zeroed, so every gate is closed until a test opens it.
struct Bridge {
  vtest::TempDir dir;
  // Built from dir, which therefore has to be declared first. The file itself does not exist until
  // a test writes it.
  std::string path = dir.file("config.ini");
  RecompLauncherCConfig config{};
  RecompLauncherCSettings settings{};

  Bridge() {
    // Load and save do nothing unless this names the supported console.
    config.console_name = "SUPER NINTENDO";
    config.config_path = path.c_str();
    // What the game program puts in before the launcher opens.
    settings.window_scale = 3;
    // Values other than zero let a test tell an ignored line, which leaves 100 here, from one that
    // was read.
    settings.volume = 100;
    settings.audio_freq = 32000;
    settings.enable_audio = 1;
    settings.vsync = 1;
  }
  // Covers the eight gates that the row table further down refers to.
  void all_gates(int on) {
    config.shader_offered = config.display_aspect_offered = config.frame_blend_offered = on;
    config.vsync_offered = config.renderer_offered = config.msu1_offered = on;
    config.run_ahead_offered = config.rewind_offered = on;
  }
  // Loads on top of the current block: a field whose line is missing or refused keeps its value.
  void load(const std::string& text) {
    spit(path, text);
    launcher_settings_load(&settings, &config);
  }
};

// One file text with the state it must lead to. The gates are set before loading, and check sees
// the finished block.
struct LoadCase {
  const char* name;
  std::function<void(RecompLauncherCConfig&)> gates;
  std::string text;
  std::function<void(const RecompLauncherCSettings&)> check;
};

TEST(LauncherSettings, LoaderTable) {
  const std::string long_shader(600, 's');
  // The value stands in front and the padding is an inline comment, so a reader that cut the line
  // short would still take a valid 7 and be caught.
  const std::string long_line = "Volume = 7 ;" + std::string(2035, 'x');  // 2,047 characters
  const std::string fitting_line = "Volume = 8 ;" + std::string(2034, 'x');  // 2,046 characters
  // For cases that need no gate, or that show a gated key being ignored.
  auto none = [](RecompLauncherCConfig&) {};
  // Where a bad line must be ignored, the expected value comes from an earlier good line or from
  // the Bridge defaults. With Volume = 40 followed by 101 the result is 40; with WindowScale 9 and
  // 3x it is the default 3.
  const std::vector<LoadCase> cases = {
      {"lower-case section and key, inline comment cut", none, "[graphics]\nwindowscale = 4 ; x\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 4); }},
      {"out of range or trailing letter ignored", none, "[Graphics]\nWindowScale = 9\nWindowScale = 3x\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 3); }},
      {"volume 100 kept", none, "[Sound]\nVolume = 40\nVolume = 100\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 100); }},
      {"volume 101 ignored", none, "[Sound]\nVolume = 40\nVolume = 101\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 40); }},
      {"text row keeps '#' and ';'", [](RecompLauncherCConfig& c) { c.shader_offered = 1; },
       "[Graphics]\nShader = shaders/crt#2;v.glslp\n",
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.shader, "shaders/crt#2;v.glslp"); }},
      {"600-character shader ignored, not cut", [](RecompLauncherCConfig& c) { c.shader_offered = 1; },
       "[Graphics]\nShader = short.glslp\nShader = " + long_shader + "\n",
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.shader, "short.glslp"); }},
      {"shader not read without its gate", none, "[Graphics]\nShader = a.glslp\n",
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.shader, ""); }},
      {"VSync false gives 2", [](RecompLauncherCConfig& c) { c.vsync_offered = 1; }, "[Graphics]\nVSync = FALSE\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 2); }},
      {"VSync 2 ignored", [](RecompLauncherCConfig& c) { c.vsync_offered = 1; }, "[Graphics]\nVSync = 2\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 1); }},
      {"DisplayAspect SquarePixels gives 1", [](RecompLauncherCConfig& c) { c.display_aspect_offered = 1; },
       "[Graphics]\nDisplayAspect = squarepixels\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.display_aspect, 1); }},
      {"rewind keys not read with rewind_offered 0", none, "[Rewind]\nEnabled = true\nDepth = 100\nInterval = 4\n",
       [](const RecompLauncherCSettings& s) {
         // The Bridge leaves these fields at zero, so zero means that the file's values were not
         // taken.
         EXPECT_EQ(s.rewind_enabled, 0);
         EXPECT_EQ(s.rewind_depth, 0);
         EXPECT_EQ(s.rewind_interval, 0);
       }},
      {"rewind keys read with rewind_offered 1", [](RecompLauncherCConfig& c) { c.rewind_offered = 1; },
       "[Rewind]\nEnabled = true\nDepth = 100\nInterval = 4\n",
       [](const RecompLauncherCSettings& s) {
         // One gate opens all three rewind rows.
         EXPECT_EQ(s.rewind_enabled, 1);
         EXPECT_EQ(s.rewind_depth, 100);
         EXPECT_EQ(s.rewind_interval, 4);
       }},
      {"MSU-1 keys not read with msu1_offered 0", none, "[Sound]\nMsu1Enabled = true\nMsu1Dir = msu\n",
       [](const RecompLauncherCSettings& s) {
         EXPECT_EQ(s.msu1_enabled, 0);
         EXPECT_STREQ(s.msu1_dir, "");
       }},
      {"a 2,047-character line is skipped whole, the next line read", none,
       "[Sound]\n" + long_line + "\nAudioFreq = 44100\n" + std::string(3000, 'x') + "Volume = 9\nEnableAudio = false\n",
       [](const RecompLauncherCSettings& s) {
         EXPECT_EQ(s.volume, 100);  // neither the long line nor the tail of the longer one
         // Reading resumes at the next line break after the skipped line, so this value arrives.
         EXPECT_EQ(s.audio_freq, 44100);
         EXPECT_EQ(s.enable_audio, 0);
       }},
      {"a 2,046-character line still fits", none, "[Sound]\n" + fitting_line + "\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 8); }},
      {"keys before any section and in other sections never match", none,
       "Volume = 5\n[Sound2]\nVolume = 6\n[Sound\nVolume = 7\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 100); }},
      {"section name trimmed; later lines win; CR LF and comment lines", none,
       "; comment\r\n[ Sound ]  \r\n# Volume = 1\r\nVolume = 10\r\nVolume=20\r\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 20); }},
      {"words ignore case; numbers only where listed", none,
       "[Graphics]\nOutputMethod = sdl-software\nFullscreen = +2\nIgnoreAspectRatio = TRUE\nLinearFiltering = 1\n",
       [](const RecompLauncherCSettings& s) {
         // The word was given in lower case and is stored as its number.
         EXPECT_EQ(s.output_method, 1);
         // A leading plus sign is accepted for an integer.
         EXPECT_EQ(s.fullscreen, 2);
         EXPECT_EQ(s.ignore_aspect_ratio, 1);
         EXPECT_EQ(s.linear_filtering, 1);
       }},
      {"output method given as a number ignored", none, "[Graphics]\nOutputMethod = 2\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.output_method, 0); }},
      {"booleans other than 0/1/true/false ignored", none, "[Sound]\nEnableAudio = yes\nEnableAudio = 2\n",
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.enable_audio, 1); }},
      {"players 1 and 2 only", none,
       "[Controller]\nSourceP1 = 2\nSourceP2 = 2\nSourceP3 = 2\nGuidP2 = ABC0ef19\n[GamepadMap]\nDeadzone = 15\nDeadzoneP2 = 101\n",
       [](const RecompLauncherCSettings& s) {
         EXPECT_EQ(s.source[0], 2);
         EXPECT_EQ(s.source[1], 2);
         // There is no row for a third player, so the key is passed over.
         EXPECT_EQ(s.source[2], 0);
         // The text keeps the case it has in the file.
         EXPECT_STREQ(s.guid[1], "ABC0ef19");
         EXPECT_EQ(s.deadzone[0], 15);
         // 101 is out of range, so the field stays at zero.
         EXPECT_EQ(s.deadzone[1], 0);
       }},
      // A GUID names a [Controller.<GUID>] section: only SDL's hexadecimal
      // text is taken, never one that would break that header.
      {"GUIDs that are not hexadecimal ignored", none,
       "[Controller]\nGuidP1 = 0300ab]cd\nGuidP2 = abc#1\nGuidP2 = 12 34\n",
       [](const RecompLauncherCSettings& s) {
         EXPECT_STREQ(s.guid[0], "");
         // Both lines for player 2 are refused whole. "abc#1" is not shortened to "abc", although
         // '#' can start a comment elsewhere.
         EXPECT_STREQ(s.guid[1], "");
       }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh block and folder for every case, so no value carries over from the one before.
    Bridge b;
    c.gates(b.config);
    b.load(c.text);
    c.check(b.settings);
  }
}

TEST(LauncherSettings, OtherConsolesReadAndWriteNothing) {
  // The cast is needed because all elements of the braced list must have one type. The name with a
  // trailing space shows that the whole string has to match.
  for (const char* console : {"NINTENDO 64", "SUPER NINTENDO ", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(console ? console : "(null)");
    Bridge b;
    b.config.console_name = console;
    b.load("[Graphics]\nWindowScale = 5\n");
    EXPECT_EQ(b.settings.window_scale, 3);
    RecompLauncherCSettings edited = b.settings;
    edited.window_scale = 6;
    // The arguments are the edited block, the block as loaded, and the config. On the supported
    // console this call would write 6.
    launcher_settings_save(&edited, &b.settings, &b.config);
    EXPECT_EQ(slurp(b.path), "[Graphics]\nWindowScale = 5\n");
    EXPECT_EQ(launcher_settings_supported(&b.config), 0);
  }
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  RecompLauncherCConfig lower{};
  lower.console_name = "super nintendo";
  // The console name is compared without regard to case.
  EXPECT_EQ(launcher_settings_supported(&lower), 1);
  launcher_settings_load(nullptr, &lower);  // no block: nothing happens
}

// Every bridged row, through the file in both directions: the loader maps the
// key to its field (only with the row's gate), and a changed field is written
// back as the word or number shown.
struct RowCase {
  const char* section;
  const char* key;
  const char* text;     // value in the file, as read
  int32_t number;       // expected field value (integer rows)
  const char* written;  // what the saver writes for that value
  // Returns the field's address untyped, so one table can hold both kinds of row: an int32_t for
  // numbers and the start of the character array for texts.
  std::function<void*(RecompLauncherCSettings&)> field;
  // Names the config member that opens the row; null means that the row has no gate.
  int32_t RecompLauncherCConfig::*gate;
};

TEST(LauncherSettings, EveryRowReadsAndWritesItsField) {
  using S = RecompLauncherCSettings;
  using C = RecompLauncherCConfig;
  // Thirty-two hexadecimal digits, the form in which SDL writes a joystick GUID.
  const char* guid = "030000005e0400008e02000010010000";
  // Must stand in the same order as kSettings, since the two are compared by index. The text read
  // and the text written may differ: "true" comes back as "1", and "SquareFrame" as "1:1".
  const std::vector<RowCase> rows = {
      {"Graphics", "WindowScale", "5", 5, "5", [](S& s) -> void* { return &s.window_scale; }, nullptr},
      {"Graphics", "Fullscreen", "2", 2, "2", [](S& s) -> void* { return &s.fullscreen; }, nullptr},
      {"Graphics", "IgnoreAspectRatio", "true", 1, "1", [](S& s) -> void* { return &s.ignore_aspect_ratio; }, nullptr},
      {"Graphics", "LinearFiltering", "1", 1, "1", [](S& s) -> void* { return &s.linear_filtering; }, nullptr},
      {"Graphics", "OutputMethod", "opengl", 2, "OpenGL", [](S& s) -> void* { return &s.output_method; }, nullptr},
      {"Graphics", "Shader", "presets/crt 1.glslp", 0, "presets/crt 1.glslp", [](S& s) -> void* { return s.shader; },
       &C::shader_offered},
      {"Graphics", "DisplayAspect", "SquareFrame", 2, "1:1", [](S& s) -> void* { return &s.display_aspect; },
       &C::display_aspect_offered},
      {"Graphics", "FrameBlend", "true", 1, "1", [](S& s) -> void* { return &s.frame_blend; }, &C::frame_blend_offered},
      {"Graphics", "VSync", "Adaptive", 3, "adaptive", [](S& s) -> void* { return &s.vsync; }, &C::vsync_offered},
      {"Graphics", "Renderer", "opengl", 0, "opengl", [](S& s) -> void* { return s.renderer; }, &C::renderer_offered},
      {"Sound", "EnableAudio", "TRUE", 1, "1", [](S& s) -> void* { return &s.enable_audio; }, nullptr},
      {"Sound", "AudioFreq", "48000", 48000, "48000", [](S& s) -> void* { return &s.audio_freq; }, nullptr},
      {"Sound", "Volume", "55", 55, "55", [](S& s) -> void* { return &s.volume; }, nullptr},
      {"Sound", "Msu1Enabled", "true", 1, "1", [](S& s) -> void* { return &s.msu1_enabled; }, &C::msu1_offered},
      {"Sound", "Msu1Dir", "msu/tracks", 0, "msu/tracks", [](S& s) -> void* { return s.msu1_dir; }, &C::msu1_offered},
      {"General", "SkipLauncher", "1", 1, "1", [](S& s) -> void* { return &s.skip_launcher; }, nullptr},
      {"General", "RunAhead", "3", 3, "3", [](S& s) -> void* { return &s.run_ahead; }, &C::run_ahead_offered},
      {"Rewind", "Enabled", "true", 1, "1", [](S& s) -> void* { return &s.rewind_enabled; }, &C::rewind_offered},
      {"Rewind", "Depth", "600", 600, "600", [](S& s) -> void* { return &s.rewind_depth; }, &C::rewind_offered},
      {"Rewind", "Interval", "60", 60, "60", [](S& s) -> void* { return &s.rewind_interval; }, &C::rewind_offered},
      {"Controller", "SourceP1", "2", 2, "2", [](S& s) -> void* { return &s.source[0]; }, nullptr},
      {"Controller", "SourceP2", "1", 1, "1", [](S& s) -> void* { return &s.source[1]; }, nullptr},
      {"GamepadMap", "Deadzone", "25", 25, "25", [](S& s) -> void* { return &s.deadzone[0]; }, nullptr},
      {"GamepadMap", "DeadzoneP2", "30", 30, "30", [](S& s) -> void* { return &s.deadzone[1]; }, nullptr},
      {"Controller", "GuidP1", guid, 0, guid, [](S& s) -> void* { return s.guid[0]; }, nullptr},
      {"Controller", "GuidP2", guid, 0, guid, [](S& s) -> void* { return s.guid[1]; }, nullptr},
  };
  // A row added to kSettings fails here until it gets a case. It has to be ASSERT, because the
  // loop indexes kSettings by the size of this table.
  ASSERT_EQ(rows.size(), (size_t)LAUNCHER_SETTING_ROWS);
  for (size_t i = 0; i < rows.size(); i++) {
    const RowCase& r = rows[i];
    SCOPED_TRACE(r.key);
    EXPECT_STREQ(kSettings[i].section, r.section);
    EXPECT_STREQ(kSettings[i].key, r.key);
    bool text = kSettings[i].kind == LAUNCHER_SETTING_TEXT;
    std::string file = std::string("[") + r.section + "]\n" + r.key + " = " + r.text + "\n";
    for (int gate_on : {0, 1}) {
      // A row without a gate is run once only; a gated row is run closed and then open.
      if (!r.gate && !gate_on) continue;
      Bridge b;
      // Drops the Bridge defaults, so that a row that was not read shows as 0 or as empty text.
      b.settings = RecompLauncherCSettings{};
      // Member access binds tighter than the pointer-to-member operator, so this sets the gate
      // inside b.config.
      if (r.gate) b.config.*r.gate = gate_on;
      b.load(file);
      void* f = r.field(b.settings);
      if (text) {
        EXPECT_STREQ(static_cast<char*>(f), gate_on || !r.gate ? r.text : "");
      } else {
        int32_t v;
        // The address is untyped, so the four bytes of the int32_t are copied out.
        std::memcpy(&v, f, 4);
        EXPECT_EQ(v, gate_on || !r.gate ? r.number : 0);
      }
    }
    // Saving: only the changed field, into a file that does not exist yet.
    for (int gate_on : {0, 1}) {
      if (!r.gate && !gate_on) continue;
      Bridge b;
      // Both blocks are all zero and only one field of edited is then set, so exactly one table
      // row differs. This works because every integer case has a number other than 0.
      RecompLauncherCSettings loaded{}, edited{};
      if (r.gate) b.config.*r.gate = gate_on;
      void* f = r.field(edited);
      if (text) std::strcpy(static_cast<char*>(f), r.written);
      else std::memcpy(f, &r.number, 4);
      launcher_settings_save(&edited, &loaded, &b.config);
      std::string expect = std::string("[") + r.section + "]\n" + r.key + " = " + r.written + "\n";
      // A changed source also writes the player's gamepad switch: 2, the gamepad, gives true, and
      // 1, the keyboard, gives false. A new section is set off by a blank line.
      if (std::string(r.key) == "SourceP1") expect += "\n[GamepadMap]\nEnableGamepad1 = true\n";
      if (std::string(r.key) == "SourceP2") expect += "\n[GamepadMap]\nEnableGamepad2 = false\n";
      if (r.gate && !gate_on) {
        // With its gate closed the change is not written at all, so not even an empty file
        // appears.
        EXPECT_FALSE(plat_file_exists(b.path.c_str())) << "gated row written";
      } else {
        EXPECT_EQ(slurp(b.path), expect);
      }
    }
  }
}

TEST(LauncherSettings, SaverWritesOnlyChangedInRangeValues) {
  // Mixes CR LF, a comment line, an inline comment and a blank line, each of which a needless
  // rewrite could disturb.
  const std::string original =
      "; Vantaris settings\r\n[Graphics]\r\nWindowScale = 3   # default\r\nDisplayAspect = 4:3\r\n\r\n"
      "[Controller]\r\nSourceP2 = 1\r\n";
  {
    SCOPED_TRACE("nothing changed: the file stays byte-identical (CR LF and all)");
    Bridge b;
    b.all_gates(1);
    b.load(original);
    // An exact copy of the loaded block, so no row counts as changed even with every gate open.
    RecompLauncherCSettings edited = b.settings;
    launcher_settings_save(&edited, &b.settings, &b.config);
    EXPECT_EQ(slurp(b.path), original);
  }
  {
    SCOPED_TRACE("aspect 1 is written as 8:7, VSync 2 as 0, out-of-range scale not at all");
    Bridge b;
    // The aspect and VSync rows have gates and would otherwise be neither read nor written.
    b.all_gates(1);
    b.load("[Graphics]\nDisplayAspect = 4:3\nVSync = 1\n");
    RecompLauncherCSettings edited = b.settings;
    edited.display_aspect = 1;
    edited.vsync = 2;
    edited.window_scale = 9;
    edited.volume = -1;
    launcher_settings_save(&edited, &b.settings, &b.config);
    // The two bad values leave no trace: there is no WindowScale line and no [Sound] section.
    EXPECT_EQ(slurp(b.path), "[Graphics]\nDisplayAspect = 8:7\nVSync = 0\n");
  }
  {
    SCOPED_TRACE("player 2 from keyboard to gamepad and back");
    Bridge b;
    b.load("[Controller]\nSourceP2 = 1\n");
    ASSERT_EQ(b.settings.source[1], 1);
    RecompLauncherCSettings edited = b.settings;
    edited.source[1] = 2;
    launcher_settings_save(&edited, &b.settings, &b.config);
    EXPECT_EQ(slurp(b.path), "[Controller]\nSourceP2 = 2\n\n[GamepadMap]\nEnableGamepad2 = true\n");
    // Starts from the block just saved, which then serves as the loaded side of the second call,
    // so only the source differs.
    RecompLauncherCSettings back = edited;
    back.source[1] = 1;
    launcher_settings_save(&back, &edited, &b.config);
    // Both existing lines are changed in place; no second key or section is added.
    EXPECT_EQ(slurp(b.path), "[Controller]\nSourceP2 = 1\n\n[GamepadMap]\nEnableGamepad2 = false\n");
  }
  {
    SCOPED_TRACE("texts with a line break, or without a terminator, are not written");
    Bridge b;
    b.load("[Controller]\nGuidP1 = old\n");
    RecompLauncherCSettings edited = b.settings;
    // Written as it stands, the part after the break would become a section header of its own in
    // the file.
    std::strcpy(edited.guid[0], "0300\n[Graphics]");
    // Fills the whole array and leaves no terminator, so the saver has to bound its search by the
    // size of the field.
    std::memset(edited.guid[1], 'g', sizeof edited.guid[1]);
    launcher_settings_save(&edited, &b.settings, &b.config);
    // A lone carriage return is refused like a line feed.
    std::strcpy(edited.guid[0], "0300\r");
    launcher_settings_save(&edited, &b.settings, &b.config);
    EXPECT_EQ(slurp(b.path), "[Controller]\nGuidP1 = old\n");
  }
  {
    SCOPED_TRACE("gated rows are not written with the gate off");
    Bridge b;
    // The gate is closed here, so Depth stays 0 in the block although the file says 100.
    b.load("[Rewind]\nDepth = 100\n");
    RecompLauncherCSettings loaded = b.settings, edited = b.settings;
    edited.rewind_depth = 200;
    edited.rewind_enabled = 1;
    launcher_settings_save(&edited, &loaded, &b.config);
    EXPECT_EQ(slurp(b.path), "[Rewind]\nDepth = 100\n");
    // The same pair of blocks is saved again; only the gate has changed.
    b.config.rewind_offered = 1;
    launcher_settings_save(&edited, &loaded, &b.config);
    // Depth is replaced where it stands and the new key goes to the end of the section, although
    // Enabled comes first in the row table.
    EXPECT_EQ(slurp(b.path), "[Rewind]\nDepth = 200\nEnabled = 1\n");
  }
}

TEST(LauncherSettings, UnreadableOrMissingFilesLeaveTheBlockAlone) {
  {
    Bridge b;  // no file at all
    RecompLauncherCSettings before = b.settings;
    launcher_settings_load(&b.settings, &b.config);
    // Compares the whole block, so a change to any field would show.
    EXPECT_EQ(std::memcmp(&before, &b.settings, sizeof before), 0);
  }
  {
    SCOPED_TRACE("config.ini is a folder");
    Bridge b;
    // Makes a folder at the file's own path, so reading and replacing config.ini both fail without
    // relying on permissions.
    ASSERT_TRUE(plat_mkdirs(b.path.c_str()));
    RecompLauncherCSettings before = b.settings;
    launcher_settings_load(&b.settings, &b.config);
    EXPECT_EQ(std::memcmp(&before, &b.settings, sizeof before), 0);
    RecompLauncherCSettings edited = b.settings;
    edited.window_scale = 5;
    launcher_settings_save(&edited, &before, &b.config);
    // The failed save must not have put a file in the folder's place.
    EXPECT_TRUE(plat_is_dir(b.path.c_str()));
  }
  {
    SCOPED_TRACE("no config_path: config.ini in the working folder");
    Bridge b;
    b.config.config_path = "";
    std::string cwd(4096, '\0');
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    // The working folder belongs to the whole process, so it has to be restored further down.
    // Between the two calls this test has no ASSERT of its own that could leave early.
    ASSERT_EQ(chdir(b.dir.path().c_str()), 0);
    spit("config.ini", "[Sound]\nVolume = 42\n");
    launcher_settings_load(&b.settings, &b.config);
    RecompLauncherCSettings edited = b.settings;
    edited.volume = 43;
    launcher_settings_save(&edited, &b.settings, &b.config);
    // Go back before checking. The buffer is longer than the path, and c_str() ends at the first
    // zero byte.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(b.settings.volume, 42);
    EXPECT_EQ(slurp(b.path), "[Sound]\nVolume = 43\n");
  }
}

// A write that fails (here: config.ini's folder is gone; the tests run as a
// user whom permissions do not stop) leaves the row unsaved, so the next call
// writes it; a row that is never written (out of range) is never pending.
TEST(LauncherSettings, AFailedWriteStaysUnsavedAndIsTriedAgain) {
  Bridge b;
  // Only the name is made here; the folder is created halfway through the test to let the retry
  // succeed.
  std::string folder = b.dir.file("gone"), path = folder + "/config.ini";
  b.config.config_path = path.c_str();
  // saved is the record of what the file holds. The saving call compares edited with it and
  // updates it for the rows it wrote.
  RecompLauncherCSettings saved = b.settings, edited = b.settings;
  edited.volume = 50;
  edited.source[1] = 2;
  edited.window_scale = 9;
  EXPECT_EQ(launcher_settings_unsaved(&edited, &saved, &b.config), 3);  // Volume, SourceP2, EnableGamepad2
  // Starts at -1 so that both the error and the later 0 must come from the call.
  int err = -1;
  EXPECT_EQ(launcher_settings_save_changes(&edited, &saved, &b.config, &err), 0);
  EXPECT_EQ(err, ENOENT);
  // After a failure the record must not move, or the changes would no longer count as pending.
  EXPECT_EQ(std::memcmp(&saved, &b.settings, sizeof saved), 0) << "nothing counts as saved";
  EXPECT_EQ(launcher_settings_unsaved(&edited, &saved, &b.config), 3);

  ASSERT_TRUE(plat_mkdirs(folder.c_str()));
  EXPECT_EQ(launcher_settings_save_changes(&edited, &saved, &b.config, &err), 1);
  EXPECT_EQ(err, 0);
  // The sections appear in the order of the row table, with the gamepad switch last.
  EXPECT_EQ(slurp(path), "[Sound]\nVolume = 50\n\n[Controller]\nSourceP2 = 2\n\n[GamepadMap]\nEnableGamepad2 = true\n");
  EXPECT_EQ(saved.volume, 50);
  EXPECT_EQ(saved.source[1], 2);
  // The out-of-range 9 was not written, so the record keeps 3, and yet nothing is pending
  // afterwards.
  EXPECT_EQ(saved.window_scale, 3);
  EXPECT_EQ(launcher_settings_unsaved(&edited, &saved, &b.config), 0);
  // Saved once, not again.
  ASSERT_TRUE(vtest::write_file(path, "", 0));
  // The file was emptied behind the saver's back. Pending rows are found by comparing the two
  // blocks, not by reading the file, so there is nothing to write and the call reports success.
  EXPECT_EQ(launcher_settings_save_changes(&edited, &saved, &b.config, &err), 1);
  EXPECT_EQ(slurp(path), "");

  // A config.ini that is a folder cannot be replaced: a reason, not success.
  Bridge d;
  ASSERT_TRUE(plat_mkdirs(d.path.c_str()));
  RecompLauncherCSettings was = d.settings, now = d.settings;
  now.volume = 7;
  EXPECT_EQ(launcher_settings_save_changes(&now, &was, &d.config, &err), 0);
  // Which error is reported is left open; it only has to be set.
  EXPECT_NE(err, 0);
  EXPECT_EQ(was.volume, 100);
  // Another console's block has nothing to save.
  d.config.console_name = "NINTENDO 64";
  EXPECT_EQ(launcher_settings_unsaved(&now, &was, &d.config), 0);
  // Having nothing to save is a success, even for a console that is not supported.
  EXPECT_EQ(launcher_settings_save_changes(&now, &was, &d.config, &err), 1);
}

TEST(LauncherSettings, WordTablesAndEqual) {
  // kind selects the word table, and value is what the settings field holds for that text.
  struct Word {
    int kind;
    const char* text;
    int32_t value;
  };
  for (const Word& w : std::vector<Word>{{LAUNCHER_SETTING_OUTPUT_METHOD, "sdl", 0},
                                         {LAUNCHER_SETTING_OUTPUT_METHOD, "SDL-SOFTWARE", 1},
                                         {LAUNCHER_SETTING_VSYNC, "True", 1},
                                         {LAUNCHER_SETTING_VSYNC, "0", 2},
                                         {LAUNCHER_SETTING_ASPECT, "crt", 0},
                                         {LAUNCHER_SETTING_ASPECT, "2", 2}}) {
    // A call that returned 1 without storing anything would leave -1 and fail the next check.
    int32_t v = -1;
    EXPECT_EQ(launcher_setting_word_value(w.kind, w.text, &v), 1) << w.text;
    EXPECT_EQ(v, w.value) << w.text;
  }
  int32_t v = -1;
  // 2 is a value of the field, not a spelling in the file: switched off is written as "0" and
  // stored as 2.
  EXPECT_EQ(launcher_setting_word_value(LAUNCHER_SETTING_VSYNC, "2", &v), 0);
  EXPECT_EQ(launcher_setting_word_value(LAUNCHER_SETTING_OUTPUT_METHOD, "1", &v), 0);
  // Plain integer rows have no word table, so even a valid number is refused here.
  EXPECT_EQ(launcher_setting_word_value(LAUNCHER_SETTING_INT, "1", &v), 0);
  // The reverse of reading: the text for 2 is "0", and "0" reads back as 2.
  EXPECT_STREQ(launcher_setting_word_text(LAUNCHER_SETTING_VSYNC, 2), "0");
  EXPECT_STREQ(launcher_setting_word_text(LAUNCHER_SETTING_VSYNC, 1), "1");
  EXPECT_STREQ(launcher_setting_word_text(LAUNCHER_SETTING_ASPECT, 0), "4:3");
  EXPECT_STREQ(launcher_setting_word_text(LAUNCHER_SETTING_OUTPUT_METHOD, 1), "SDL-Software");
  // A VSync field of 0 has no text, so the caller must be ready for null.
  EXPECT_EQ(launcher_setting_word_text(LAUNCHER_SETTING_VSYNC, 0), nullptr);

  EXPECT_EQ(equal("Graphics", "gRAPHICS"), 1);
  EXPECT_EQ(equal("Graphics", "Graphic"), 0);
  EXPECT_EQ(equal("", ""), 1);
  // The two bytes differ by 0x20, just as ASCII letters of different case do, and must still not
  // be folded together.
  EXPECT_EQ(equal("\xC9", "\xE9"), 0);  // ASCII case only
  // Null does not even equal the empty string.
  EXPECT_EQ(equal(nullptr, ""), 0);
}

}  // namespace
