// WriteConfigFile: keys rewritten in place (commented ones too), other lines
// kept, missing sections appended in table order, the seat, rewind and key-map
// rows under their switches, and a written file read back by the module.
#include <SDL3/SDL_keycode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "game/config_writer.h"
#include "tests/game/config_fixture.h"

namespace {

// Checks the configuration writer by its text and by its effect: the written file is compared with
// expected lines, or read back and compared field by field. A test fills the global record
// g_config by parsing or by assignment, calls write(), and looks at what became of the lines
// already in the file. The writer's output also depends on the seat count, the rewind switch and
// the key-map migration flag, not on the record alone. The rewind switch stays on for the whole
// process, which fixes the place of the last test.
class ConfigWriter : public cfgtest::ConfigDir {
 protected:
  // Writes g_config into config.ini and returns the file.
  std::string write(const char* path = "config.ini") {
    // EXPECT and not ASSERT, since googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(WriteConfigFile(path), 1);
    return get(path);
  }
};

// What the writer makes of a default record when there is no file. Each appended section starts
// with a blank line, the first one included. [Rewind] and [KeyMap] are absent because they are
// written only under their own conditions. The lines for Shader and PlayerName end in a blank
// after the '='.
const char kDefaultSections[] =
    "\n[Graphics]\n"
    "WindowScale = 3\n"
    "Fullscreen = 0\n"
    "DisplayAspect = 4:3\n"
    "OutputMethod = SDL\n"
    "LinearFiltering = 0\n"
    "Shader = \n"
    "Widescreen = 0\n"
    "FrameBlend = 0\n"
    "VSync = 1\n"
    "Renderer = auto\n"
    "\n[Sound]\n"
    "EnableAudio = 1\n"
    "AudioFreq = 32040\n"
    "Volume = 100\n"
    "\n[GamepadMap]\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "GamepadDeadzone = 3277\n"
    "\n[General]\n"
    "SkipLauncher = 0\n"
    "RunAhead = 0\n"
    "\n[Netplay]\n"
    "PlayerName = \n"
    "\n[Controller]\n"
    "SourceP1 = 1\n"
    "SourceP2 = 0\n";

TEST_F(ConfigWriter, NoFileGivesTheSectionsInTableOrder) {
  parse();  // no config.ini: the defaults
  EXPECT_EQ(write(), kDefaultSections);
  EXPECT_EQ(write("other.ini"), kDefaultSections);
}

TEST_F(ConfigWriter, CommentedKeyBecomesLiveAndASecondOneStays) {
  parse_text("[Graphics]\n#  Fullscreen = 1\nFullscreen = 2\n  # fullscreen=3\n");
  EXPECT_EQ(g_config.fullscreen, 2);
  g_config.fullscreen = 1;
  std::string out = write();
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // the text. The first matching line, commented or not, takes the record's value; later ones stay
  // as they are, and the section's missing keys follow them.
  EXPECT_EQ(out.rfind("[Graphics]\nFullscreen = 1\nFullscreen = 2\n  # fullscreen=3\nWindowScale = 3\n", 0), 0u) << out;
}

TEST_F(ConfigWriter, LinesItDoesNotOwnStay) {
  // One character more than the writer keeps of a line: the expected text below holds the first
  // 2,047.
  const std::string long_line = "; " + std::string(2046, 'x');  // 2,048 characters
  const std::string before =
      "Fullscreen = 9\n"            // before the first header: never a key line
      "; top\n"
      "[Sound]\n"
      "Msu1Enabled = 1\n"           // dropped
      "  #Msu1Dir= /music\n"        // dropped, commented or not
      "Msu1DirOther = 3\n"          // another key
      "Volume=5\r\n"                // replaced
      "Custom = kept\n" +
      long_line + "\n"
      "[Graphics]\n"
      "Msu1Enabled = 1\n"           // only [Sound] loses these
      "Unknown = 1\n"
      "\n"
      "[Rewind]\n"
      "Enabled = 0\n"               // not owned without the rewind switch
      "[Extra]\n"
      "WindowScale = 7\n"           // the key of another section
      "[GamepadMap]\n"
      "EnableGamepad5 = true\n"     // seat 4: not owned with two seats
      "EnableGamepad1 = false";     // last line without a line feed
  put("config.ini", before);
  // Loads Volume 5 and EnableGamepad1 false into the record, which is why those values come back
  // in the rewritten lines. Messages are not checked here, since the text has lines the module
  // refuses.
  parse();
  std::string out = write();
  // Missing keys go at the end of their section, just before the next header, even when the
  // section ends in a blank line, as [Graphics] does. Sections the file lacks follow at the end,
  // each after a blank line. The replaced Volume line loses its CR, and the last line gains its
  // line feed.
  const std::string expected =
      "Fullscreen = 9\n"
      "; top\n"
      "[Sound]\n"
      "Msu1DirOther = 3\n"
      "Volume = 5\n"
      "Custom = kept\n" +
      long_line.substr(0, 2047) + "\n"
      "EnableAudio = 1\n"
      "AudioFreq = 32040\n"
      "[Graphics]\n"
      "Msu1Enabled = 1\n"
      "Unknown = 1\n"
      "\n"
      "WindowScale = 3\n"
      "Fullscreen = 0\n"
      "DisplayAspect = 4:3\n"
      "OutputMethod = SDL\n"
      "LinearFiltering = 0\n"
      "Shader = \n"
      "Widescreen = 0\n"
      "FrameBlend = 0\n"
      "VSync = 1\n"
      "Renderer = auto\n"
      "[Rewind]\n"
      "Enabled = 0\n"
      "[Extra]\n"
      "WindowScale = 7\n"
      "[GamepadMap]\n"
      "EnableGamepad5 = true\n"
      "EnableGamepad1 = false\n"
      "EnableGamepad2 = true\n"
      "GamepadDeadzone = 3277\n"
      "\n[General]\n"
      "SkipLauncher = 0\n"
      "RunAhead = 0\n"
      "\n[Netplay]\n"
      "PlayerName = \n"
      "\n[Controller]\n"
      "SourceP1 = 1\n"
      "SourceP2 = 0\n";
  EXPECT_EQ(out, expected);
}

TEST_F(ConfigWriter, ValuesAndSeatRows) {
  parse();
  // A scale of 0 is written as 3, and the aspect 7 below, which has no word of its own, as 4:3.
  g_config.window_scale = 0;
  g_config.vsync = 2;
  g_config.display_aspect = 7;
  g_config.output_method = 1;
  g_config.enable_gamepad[1] = 0;
  g_config.enable_gamepad[3] = 1;
  g_config.player_source[2] = 2;
  // Written as it stands, the name would put "Break" on a line of its own; the writer drops both
  // line-end characters.
  strcpy(g_config.player_name, "Line\r\nBreak");
  // Makes the writer own the rows of seats 3 and 4 too. Array index 3 is EnableGamepad4, and index
  // 2 is SourceP3.
  ConfigSetPadSeats(4);
  std::string out = write();
  EXPECT_NE(out.find("WindowScale = 3\n"), std::string::npos);
  EXPECT_NE(out.find("VSync = adaptive\n"), std::string::npos);
  EXPECT_NE(out.find("DisplayAspect = 4:3\n"), std::string::npos);
  EXPECT_NE(out.find("OutputMethod = SDL-Software\n"), std::string::npos);
  EXPECT_NE(out.find("PlayerName = LineBreak\n"), std::string::npos);
  // The rows of the extra seats come after GamepadDeadzone, not directly after the first two
  // seats.
  EXPECT_NE(out.find("[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\nGamepadDeadzone = 3277\n"
                     "EnableGamepad3 = false\nEnableGamepad4 = true\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[Controller]\nSourceP1 = 1\nSourceP2 = 0\nSourceP3 = 2\nSourceP4 = 0\n"), std::string::npos);
  EXPECT_EQ(out.find("EnableGamepad5"), std::string::npos);
  EXPECT_EQ(out.find("SourceP5"), std::string::npos);
  EXPECT_EQ(out.find("[Rewind]"), std::string::npos);
  EXPECT_EQ(out.find("[KeyMap]"), std::string::npos);
  // 5 is no known mode, so it is written as 1. This second write also replaces lines in the file
  // the first one made.
  g_config.vsync = 5;
  g_config.output_method = 2;
  out = write();
  EXPECT_NE(out.find("VSync = 1\n"), std::string::npos);
  EXPECT_NE(out.find("OutputMethod = OpenGL\n"), std::string::npos);
}

TEST_F(ConfigWriter, MigratedVolumeKeysAreWrittenInTheNewForm) {
  parse_text("[KeyMap]\n# keys\nVolumeUp = Shift+=\nReset = Ctrl+r\n[Sound]\nVolume = 80\n");
  // The rest of the test depends on this flag, so it stops here if the old VolumeUp form was not
  // recognised.
  ASSERT_TRUE(ConfigKeyMapMigrated());
  std::string out = write();
  // VolumeUp is replaced on its own line, while VolumeDown, which the file lacks, is added at the
  // end of [KeyMap] before [Sound]. The comment and the Reset binding are untouched.
  EXPECT_EQ(out.rfind("[KeyMap]\n# keys\nVolumeUp = Keypad +\nReset = Ctrl+r\nVolumeDown = Keypad -\n[Sound]\n", 0), 0u)
      << out;
  // Read again, the new form binds the same keys and needs no migration.
  parse();
  EXPECT_FALSE(ConfigKeyMapMigrated());
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, 0), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_MINUS, 0), kCmdVolumeDown);
}

// Every field of the record as text (pointers by what they point at).
std::string dump(const Config& c) {
  std::ostringstream o;
  // The unary plus turns byte-sized fields into int; streamed directly they would appear as
  // characters. A field added to the record must be added here too, or the round trip below cannot
  // notice its loss.
  o << c.window_width << ' ' << c.window_height << ' ' << +c.new_renderer << ' ' << +c.ignore_aspect_ratio << ' '
    << +c.display_aspect << ' ' << +c.fullscreen << ' ' << +c.window_scale << ' ' << +c.enable_audio << ' '
    << +c.linear_filtering << ' ' << +c.output_method << ' ' << c.audio_freq << ' ' << +c.audio_channels << ' '
    << c.audio_samples << ' ' << +c.autosave << ' ' << +c.no_sprite_limits << ' ' << +c.widescreen << ' '
    << +c.display_perf_in_title << ' ' << +c.disable_frame_delay << ' ' << +c.skip_launcher << ' '
    << +c.expose_coverage_mod << ' ' << c.coverage_capture << " [" << c.player_name << "] [" << c.rewind_gesture
    << "] [" << c.launcher_gesture << "] " << +c.frame_blend << ' ' << +c.vsync << ' ' << +c.rewind_enabled << ' '
    << c.rewind_depth << ' ' << c.rewind_interval << ' ' << c.run_ahead << " [" << c.renderer << "] " << c.volume
    << ' ' << +c.enable_snes9x_oracle << " [" << (c.shader ? c.shader : "(none)") << "]";
  for (int i = 0; i < 8; i++) o << ' ' << +c.enable_gamepad[i] << '/' << c.player_source[i];
  o << ' ' << c.gamepad_deadzone << ' ' << +c.players_with_keys;
  return o.str();
}

TEST_F(ConfigWriter, WrittenFileReadsBackToTheSameRecord) {
  // The empty text covers the defaults, the long one gives many fields another value, and the last
  // sets fields through [Video] and [Emulation], which the writer then also writes under its own
  // section names.
  const char* files[] = {
      "",
      "[Graphics]\nWindowSize=800x600\nNewRenderer=1\nIgnoreAspectRatio=yes\nDisplayAspect=SquareFrame\n"
      "Fullscreen=2\nOutputMethod=OpenGL\nLinearFiltering=on\nNoSpriteLimits=1\nWidescreen=1\n"
      "Shader=shaders/a b.glsl\nFrameBlend=1\nVSync=adaptive\nRenderer=vulkan\nWindowScale=5\n"
      "[Sound]\nVolume=55\nEnableAudio=0\nAudioFreq=44100\nAudioChannels=1\nAudioSamples=1024\n"
      "[General]\nRunAhead=2\nAutosave=1\nDisplayPerfInTitle=1\nDisableFrameDelay=1\nEnableSnes9xOracle=0\n"
      "SkipLauncher=1\n[GamepadMap]\nEnableGamepad1=no\nEnableGamepad2=no\nEnableGamepad4=yes\n"
      "GamepadDeadzone=9000\n[Netplay]\nPlayerName=Player One\n[Controller]\nRewindGesture=Select+L3\n"
      "LauncherGesture=Start+Back\nSourceP1=2\nSourceP2=1\nSourceP4=2\n[Rewind]\nEnabled=0\nDepth=120\n"
      "Interval=3\n[Diagnostics]\nExposeCoverageMod=1\nCoverageCapture=0\n[KeyMap]\nVolumeUp = Shift+=\n",
      "[Video]\nVsync=0\nRenderer=opengl\n[Emulation]\nRunAhead=1\n[Graphics]\nWindowScale=0\n",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    cfgtest::reset_config_state();
    EXPECT_EQ(parse_text(text), "");
    // The copy is shallow: its shader still points at the string of the global record. It is
    // therefore turned into text before the state is reset again.
    Config before = g_config;
    // The two values that do not come back as they were: the writer puts 3 for a scale of 0 and
    // "auto" for an empty renderer.
    if (before.window_scale == 0) before.window_scale = 3;
    if (!before.renderer[0]) strcpy(before.renderer, "auto");
    std::string expected = dump(before);
    // Keys the writer has no line for, such as AudioChannels and Depth, survive because it leaves
    // their lines in the file.
    write();
    // Without this, fields that a read does not reset would keep their old value and hide a key
    // missing from the written file.
    cfgtest::reset_config_state();
    EXPECT_EQ(parse(), "");
    EXPECT_EQ(dump(g_config), expected);
  }
}

TEST_F(ConfigWriter, UnreadableFilesAreLeftAloneAndLinksFollowed) {
  parse();
  ASSERT_EQ(mkdir(dir_.file("config.ini").c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  // Returning 0 with a message is required here: treating an unreadable file like a missing one
  // would replace it with defaults.
  EXPECT_EQ(WriteConfigFile("config.ini"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: unable to read config file config.ini; left unchanged\n");
  struct stat st;
  ASSERT_EQ(stat(dir_.file("config.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Through a symbolic link the file it names is rewritten and the link stays.
  put("real.ini", "[Sound]\nVolume = 1\n");
  ASSERT_EQ(symlink("real.ini", dir_.file("link.ini").c_str()), 0);
  EXPECT_EQ(WriteConfigFile("link.ini"), 1);
  // lstat looks at the link itself; stat would follow it and report the plain file.
  ASSERT_EQ(lstat(dir_.file("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The record holds the default volume of 100, so the changed line proves that the write reached
  // the link's target.
  EXPECT_EQ(get("real.ini").rfind("[Sound]\nVolume = 100\n", 0), 0u);

  // A folder that cannot be written: the message, the old file unchanged.
  if (geteuid() != 0) {
    ASSERT_EQ(mkdir(dir_.file("ro").c_str(), 0755), 0);
    put("ro/config.ini", "[Sound]\nVolume = 1\n");
    ASSERT_EQ(chmod(dir_.file("ro").c_str(), 0555), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WriteConfigFile("ro/config.ini"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: unable to write config file ro/config.ini\n");
    // Restores write permission, without which the file inside could not be removed later.
    chmod(dir_.file("ro").c_str(), 0755);
    EXPECT_EQ(get("ro/config.ini"), "[Sound]\nVolume = 1\n");
  }
}

// Last in this file: the rewind switch cannot be turned off again in a process.
TEST_F(ConfigWriter, RewindRowsUnderTheirSwitch) {
  parse_text("[Rewind]\nEnabled = 1\n");
  g_config.rewind_enabled = 0;
  g_config.rewind_depth = 30;
  // With the switch off, the changed record does not reach the file, and its "Enabled = 1" line
  // stays.
  EXPECT_EQ(write().find("Enabled = 0"), std::string::npos);
  ConfigEnableRewindKeys();
  EXPECT_TRUE(ConfigRewindKeysEnabled());
  // The first write appended a blank line and [Graphics] after "Enabled = 1". That blank line now
  // counts as the end of [Rewind], so Depth and Interval land behind it. Depth is the 30 set
  // above, and Interval is the default 6.
  std::string out = write();
  // The missing keys go at the end of their section, after its blank lines.
  EXPECT_EQ(out.rfind("[Rewind]\nEnabled = 0\n\nDepth = 30\nInterval = 6\n[Graphics]\n", 0), 0u) << out;
}

}  // namespace
