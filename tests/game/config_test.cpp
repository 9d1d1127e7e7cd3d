// The configuration module against fixture trees: every message with its file
// and line, includes, the section and key rules, defaults and re-reads; and the
// host key scanner beside it where the two readers of one file differ.
#include <SDL3/SDL_keycode.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include <functional>
#include <vector>

#include "game/config_text.h"
#include "tests/game/config_fixture.h"

namespace {

// Runs the configuration module and the host key scanner on small fixture trees and compares what
// they store, return and print. Rules about single settings are rows of one table, and one test
// loops over it: reset the state, write the row's files, parse, compare stderr, then run the row's
// check. The longer tests take what needs several reads or folders: defaults, include limits,
// repeated reads, scanner rules and the text helpers. They share the global record g_config, and
// some of its fields survive a read, so a check can see an earlier file's value unless the state
// was reset.
class GameConfig : public cfgtest::ConfigDir {};

struct File {
  std::string name;
  std::string text;
};

// The stderr text is compared as a whole, so an unexpected extra message fails the row and an
// empty string demands silence. The check runs after the parse and reads the global record.
struct Case {
  const char* name;
  // An empty list is allowed and leaves no config.ini at all. A file name that is new to the table
  // must also join the list of stale files in the loop below, or it stays on disk for the rows
  // after it.
  std::vector<File> files;  // the first is config.ini unless named otherwise
  std::string expected_stderr;
  std::function<void()> check;
};

// Holds a NUL byte in the middle, so its length has to come from sizeof less the terminator;
// strlen would stop after 1024. The j after \0 is no octal digit, so it is not taken into the
// escape.
const char kNulText[] = "[Sound]\r\nVolume=40\r\nAudioSamples=1024\0junk\r\n[General]\r\nRunAhead=1";

std::vector<Case> cases() {
  return {
      {"every line message with file and line",
       {{"config.ini",
         "stray=1\n"                 // 1: before any header
         "[Graphics]\n"              // 2
         "[Bogus]\n"                 // 3
         "Fullscreen=1\n"            // 4: in an invalid section: silently ignored
         "noequals\n"                // 5
         "[Graphics] ; trailing\n"   // 6: a header with text after it is invalid
         "[graphics]\n"              // 7: another case is the same header
         "Nonsense=1\n"              // 8
         "# comment\n"               // 9
         "\n"                        // 10
         "!include missing.ini\n"    // 11
         "!Include other.ini\n"      // 12: not an include line
         "   Widescreen = maybe  \n" // 13: a bool key with a non-bool value
         "WindowScale=4 # note\n"}}, // 14
       "config.ini:1: Expecting [section]\n"
       "config.ini:3: Invalid .ini section [Bogus]\n"
       "config.ini:5: Expecting 'key=value'\n"
       "config.ini:6: Invalid .ini section [Graphics] ; trailing\n"
       "config.ini:8: Can't parse 'Nonsense'\n"
       "Warning: Unable to read missing.ini\n"
       "config.ini:12: Expecting 'key=value'\n"
       "config.ini:13: Can't parse 'Widescreen'\n",
       [] {
         EXPECT_EQ(g_config.fullscreen, 0);
         EXPECT_EQ(g_config.widescreen, 0);
         // The comment is cut before the value is read, which leaves 4.
         EXPECT_EQ(g_config.window_scale, 4);
       }},
      {"a missing config.ini",
       {},
       "Warning: Unable to read config file config.ini\n",
       [] { EXPECT_EQ(g_config.volume, 100); }},
      {"an included file starts with no section; the includer keeps its own",
       {{"config.ini", "[Sound]\n!include inc.ini\nVolume=30\n"},
        {"inc.ini", "Volume=5\n[General]\nRunAhead=2\n"}},
       "inc.ini:1: Expecting [section]\n",
       [] {
         // Volume=5 stands before any header in inc.ini and is refused. Volume=30 is then stored
         // because the includer is still in [Sound], although inc.ini ended in [General].
         EXPECT_EQ(g_config.volume, 30);
         EXPECT_EQ(g_config.run_ahead, 2);
       }},
      {"a quoted include name may hold blanks; text after it is ignored",
       {{"config.ini", "!include \"my settings.ini\" trailing words\n"},
        {"my settings.ini", "[Sound]\nVolume=12\n"}},
       "",
       [] { EXPECT_EQ(g_config.volume, 12); }},
      {"';Fullscreen' is a key the module refuses",
       {{"config.ini", "[Graphics]\n;Fullscreen=2\nFullscreen=1\n"}},
       "config.ini:2: Can't parse ';Fullscreen'\n",
       [] {
         EXPECT_EQ(g_config.fullscreen, 1);
         EXPECT_EQ(game_config_int("[Graphics]", "Fullscreen", 9), 1);  // the scanner skips the ';' line
       }},
      {"'#' in PlayerName: cut by the module, kept by the scanner",
       {{"config.ini", "[Netplay]\nPlayerName = Ann#1 and more\n"}},
       "",
       [] {
         // The module ends the line at '#', so "Ann#1 and more" becomes "Ann"; the scanner below
         // returns the whole value from the same line.
         EXPECT_STREQ(g_config.player_name, "Ann");
         char buf[64];
         EXPECT_EQ(game_config_str("[Netplay]", "PlayerName", buf, sizeof buf), 1);
         EXPECT_STREQ(buf, "Ann#1 and more");
       }},
      {"VSync adaptive: 2 for the module, 0 for the scanner",
       {{"config.ini", "[Graphics]\nVSync=0\n[Video]\nVsync=adaptive\n"}},
       "",
       [] {
         // [Graphics] and [Video] fill the same field and the later line wins, so the 0 is
         // replaced by 2.
         EXPECT_EQ(g_config.vsync, 2);
         // The key is present but its value has no digits, so the result is 0 and not the caller's
         // default of 1.
         EXPECT_EQ(game_config_int("[Video]", "Vsync", 1), 0);
       }},
      {"VSync words",
       {{"config.ini", "[Graphics]\nVSync=ADAPTIVE\n[Emulation]\nVsync=off\n"}},
       "",
       [] { EXPECT_EQ(g_config.vsync, 0); }},
      {"WindowSize: two numbers replace an earlier size, one number is refused",
       {{"config.ini", "[Graphics]\nWindowSize=640x480\nWindowSize = 1280x720\nWindowSize=800\nWindowSize=x9\n"}},
       "config.ini:4: Can't parse 'WindowSize'\nconfig.ini:5: Can't parse 'WindowSize'\n",
       [] {
         // The second size replaces 640x480. The two refused lines after it leave both numbers
         // alone: no half of a bad size is stored.
         EXPECT_EQ(g_config.window_width, 1280);
         EXPECT_EQ(g_config.window_height, 720);
       }},
      {"WindowSize Auto",
       {{"config.ini", "[Graphics]\nWindowSize=640x480\nWindowSize=auto\n"}},
       "",
       [] { EXPECT_EQ(g_config.window_width, 0); }},
      {"Volume is clamped to 0..100",
       {{"config.ini", "[Sound]\nVolume=150\n"}},
       "",
       [] { EXPECT_EQ(g_config.volume, 100); }},
      {"a negative Volume stores 0",
       {{"config.ini", "[Sound]\nVolume=-5\n"}},
       "",
       [] { EXPECT_EQ(g_config.volume, 0); }},
      {"SourceP3=5 refused, SourceP9 accepted without effect",
       {{"config.ini", "[Controller]\nSourceP3=5\nSourceP9=5\nSourceP2=2\nGuidP1=abc\n"}},
       "config.ini:2: Can't parse 'SourceP3'\n",
       [] {
         // Seats count from 1 in the file and from 0 in the array: SourceP3 is index 2. Its value
         // 5 is refused, so the default 0 stays.
         EXPECT_EQ(g_config.player_source[2], 0);
         EXPECT_EQ(g_config.player_source[1], 2);
         // A refused line does not count as a source given by the file, while the accepted
         // SourceP2=2 does.
         EXPECT_FALSE(ConfigHasPlayerSource(2));
         EXPECT_TRUE(ConfigHasPlayerSource(1));
         // Index 8 would be SourceP9, past the eight seats: its line gives no message, yet no
         // source is recorded for it.
         EXPECT_FALSE(ConfigHasPlayerSource(8));
       }},
      {"every [Features] key is refused",
       {{"config.ini", "[Features]\nAnything=1\nWidescreen=1\n"}},
       "config.ini:2: Can't parse 'Anything'\nconfig.ini:3: Can't parse 'Widescreen'\n",
       [] { EXPECT_EQ(g_config.widescreen, 0); }},
      {"GamepadDeadzone 10000 is read as 3277",
       {{"config.ini", "[GamepadMap]\nGamepadDeadzone=10000\n"}},
       "",
       [] {
         // Only the exact value 10000 is swapped for 3277, and the flag records that it happened;
         // the next row shows 5000 passing through with the flag clear.
         EXPECT_EQ(g_config.gamepad_deadzone, 3277);
         EXPECT_TRUE(ConfigDeadzoneMigrated());
       }},
      {"any other GamepadDeadzone is kept",
       {{"config.ini", "[GamepadMap]\nGamepadDeadzone=5000\nEnableGamepad3=yes\nEnableGamepad9=yes\nEnableGamepad3x=1\n"}},
       "config.ini:4: Can't parse 'EnableGamepad9'\nconfig.ini:5: Can't parse 'EnableGamepad3x'\n",
       [] {
         EXPECT_EQ(g_config.gamepad_deadzone, 5000);
         EXPECT_FALSE(ConfigDeadzoneMigrated());
         // EnableGamepad3 is index 2. A seat number above 8 or text after the digit makes the key
         // unknown, so neither of the last two lines stores anything.
         EXPECT_EQ(g_config.enable_gamepad[2], 1);
       }},
      {"[Diagnostics] wants a bool word before the key",
       {{"config.ini", "[Diagnostics]\nCoverageCapture=maybe\nCoverageCapture=on\nOther=1\nExposeCoverageMod=TRUE\n"}},
       "config.ini:2: Can't parse 'CoverageCapture'\nconfig.ini:4: Can't parse 'Other'\n",
       [] {
         // The default is -1, so a 1 here must come from the accepted second line; "maybe" stored
         // nothing.
         EXPECT_EQ(g_config.coverage_capture, 1);
         EXPECT_EQ(g_config.expose_coverage_mod, 1);
       }},
      {"[Video], [Emulation], [Rewind] and pad profiles accept keys the module does not know",
       {{"config.ini",
         "[Video]\nIntegerScale=1\nFrameBlend=1\nRenderer=2\nLinearFilter=on\n"
         "[Emulation]\nRunAhead=3\n[Rewind]\nDepth=90\nSomething=1\n[Controller.Pad 1]\nControls=A,B\n"}},
       "",
       [] {
         // Keys such as IntegerScale, Something and Controls pass without a message in these
         // sections, whereas an unknown key in [Graphics] is reported.
         EXPECT_EQ(g_config.frame_blend, 1);
         EXPECT_STREQ(g_config.renderer, "direct3d");  // the old numeric form
         EXPECT_EQ(g_config.linear_filtering, 1);
         EXPECT_EQ(g_config.run_ahead, 3);
         EXPECT_EQ(g_config.rewind_depth, 90);
       }},
      {"texts are cut to their fields",
       {{"config.ini", "[Graphics]\nRenderer=" + std::string(40, 'r') + "\nShader=shaders/crt.glsl\n[Controller]\nRewindGesture=" +
                           std::string(70, 'g') + "\n"}},
       "",
       [] {
         // 40 characters come back as 31 and 70 as 63, each one short of a power of two, which
         // leaves room for the terminating NUL. No message tells of the cut.
         EXPECT_EQ(std::string(g_config.renderer), std::string(31, 'r'));
         EXPECT_EQ(std::string(g_config.rewind_gesture), std::string(63, 'g'));
         // The shader is a pointer that may be null, unlike the fixed texts above, so the check
         // has to stop here before the string is compared. ASSERT leaves only this lambda; the
         // loop goes on with the next row.
         ASSERT_NE(g_config.shader, nullptr);
         EXPECT_STREQ(g_config.shader, "shaders/crt.glsl");
       }},
      {"aspect words and output methods",
       {{"config.ini", "[Graphics]\nDisplayAspect=squarepixels\nDisplayAspect=5:4\nOutputMethod=opengl\n"}},
       "config.ini:3: Can't parse 'DisplayAspect'\n",
       [] {
         // "squarepixels" stores 1 whatever its case, and the refused 5:4 does not put the field
         // back to 0.
         EXPECT_EQ(g_config.display_aspect, 1);
         EXPECT_EQ(g_config.output_method, 2);
       }},
      {"integers keep the field's low bits; text after the digits is ignored",
       {{"config.ini", "[Sound]\nAudioFreq=70000\nAudioChannels=258\n[General]\nAutosave=2x\nRunAhead=abc\n"}},
       "",
       [] {
         // The field has 16 bits: 70000 - 65536 = 4464 is stored.
         EXPECT_EQ(g_config.audio_freq, (uint16_t)70000);
         // The field has 8 bits: 258 - 256 = 2.
         EXPECT_EQ(g_config.audio_channels, 2);
         // The digits of "2x" give 2, which this on/off field holds as 1.
         EXPECT_EQ(g_config.autosave, 1);
         EXPECT_EQ(g_config.run_ahead, 0);
       }},
      {"CR LF line ends and a NUL byte inside a line",
       {{"config.ini", std::string(kNulText, sizeof kNulText - 1)}},
       "",
       [] {
         EXPECT_EQ(g_config.volume, 40);
         // The value ends at the NUL and "junk" is dropped without a message. The line itself
         // still ends at its line feed, or the [General] header after it would be lost.
         EXPECT_EQ(g_config.audio_samples, 1024);
         EXPECT_EQ(g_config.run_ahead, 1);
       }},
  };
}

TEST_F(GameConfig, EdgeCasesOfTheModule) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Needed before each row, since fields such as fullscreen and window_width keep their value
    // through a read and would carry over from the row before.
    cfgtest::reset_config_state();
    // The row about a missing config.ini depends on this, and a left-over inc.ini could satisfy an
    // include by mistake. A name that does not exist just makes unlink fail, which is ignored.
    for (const char* stale : {"config.ini", "inc.ini", "my settings.ini"}) unlink(dir_.file(stale).c_str());
    for (const File& f : c.files) put(f.name, f.text);
    EXPECT_EQ(parse(), c.expected_stderr);
    c.check();
  }
}

TEST_F(GameConfig, DefaultsAndFieldsThatAreNotReset) {
  EXPECT_EQ(parse_text(""), "");
  // A reference and not a copy, so each later read shows through the same name.
  const Config& c = g_config;
  EXPECT_EQ(c.display_aspect, 0);
  EXPECT_EQ(c.enable_audio, 1);
  EXPECT_EQ(c.audio_freq, 32040);
  EXPECT_EQ(c.audio_channels, 2);
  EXPECT_EQ(c.audio_samples, 512);
  EXPECT_EQ(c.skip_launcher, 0);
  // -1 stands apart from the 0 and 1 that a file can set.
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.rewind_enabled, 1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.rewind_interval, 6);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.enable_snes9x_oracle, 1);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  const uint8_t pads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  const int32_t sources[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(c.enable_gamepad[i], pads[i]) << i;
    EXPECT_EQ(c.player_source[i], sources[i]) << i;
  }
  EXPECT_EQ(c.players_with_keys, 1);  // the default Up key was offered for command 1
  EXPECT_EQ(c.shader, nullptr);
  EXPECT_NE(c.config_text, nullptr);

  // Set everything once, then read an empty file: the kept fields stay.
  parse_text(
      "[Graphics]\nWindowSize=640x480\nFullscreen=1\nWindowScale=2\nShader=a.glsl\nRenderer=opengl\n"
      "DisplayAspect=1:1\nVSync=0\n[Sound]\nVolume=7\nAudioFreq=48000\n[General]\nSkipLauncher=1\nRunAhead=2\n"
      "[Netplay]\nPlayerName=Bo\n[Rewind]\nDepth=9\n[Diagnostics]\nCoverageCapture=0\n");
  // Read without a reset in between. That is the point of the test: whatever differs from the file
  // above was put back by the read itself.
  parse_text("");
  EXPECT_EQ(c.window_width, 640);
  EXPECT_EQ(c.fullscreen, 1);
  EXPECT_EQ(c.window_scale, 2);
  ASSERT_NE(c.shader, nullptr);
  EXPECT_STREQ(c.shader, "a.glsl");
  EXPECT_STREQ(c.renderer, "opengl");
  EXPECT_STREQ(c.player_name, "Bo");
  EXPECT_EQ(c.run_ahead, 2);
  // From here on the fields return to their defaults at each read: the aspect goes from 1 back to
  // 0, the volume from 7 to 100 and the frequency from 48000 to 32040.
  EXPECT_EQ(c.display_aspect, 0);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.audio_freq, 32040);
  EXPECT_EQ(c.skip_launcher, 0);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.coverage_capture, -1);
  // An empty value is the way to clear a kept shader, and it gives a null pointer, not an empty
  // string.
  parse_text("[Graphics]\nShader=\n");
  EXPECT_EQ(c.shader, nullptr);
}

TEST_F(GameConfig, IncludeChainStopsAtTheTwelfthLevel) {
  std::string main = "[Sound]\nVolume=0\n!include l1.ini\n";
  put("config.ini", main);
  // Each file stores its own number as the volume and then includes the next, so the final volume
  // tells how deep the reading went.
  for (int level = 1; level <= 12; level++)
    put("l" + std::to_string(level) + ".ini",
        "[Sound]\nVolume=" + std::to_string(level) + "\n!include l" + std::to_string(level + 1) + ".ini\n");
  std::string err = parse();
  // l12.ini does exist, so it is the level limit that refuses it. Were it read, the warning would
  // name l13.ini, which is never written. config.ini and l1 to l11 make twelve files read.
  EXPECT_EQ(err, "Warning: Unable to read l12.ini\n");
  EXPECT_EQ(g_config.volume, 11);  // level 11 was read, level 12 was not
}

TEST_F(GameConfig, IncludesResolveBesideTheIncludingFile) {
  ASSERT_EQ(mkdir(dir_.file("run").c_str(), 0755), 0);
  put("config.ini", "[Sound]\n!include inc.ini\n[Video]\nFullscreen=2\n");
  put("inc.ini", "[Sound]\nVolume=42\n!include sub/deeper.ini\n");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  put("sub/deeper.ini", "[General]\nRunAhead=4\n!include /etc/hostname\n");
  ASSERT_EQ(chdir("run"), 0);
  // The run folder has no config.ini, so the lookup settles on the one in its parent.
  EXPECT_STREQ(game_config_resolved_path(), "../config.ini");
  // An absolute name is joined to the including file's folder as well.
  EXPECT_EQ(parse(game_config_resolved_path()), "Warning: Unable to read ../sub//etc/hostname\n");
  // Reaching 42 and 4 needs each name resolved against its own includer: inc.ini beside
  // ../config.ini, then sub/deeper.ini beside ../inc.ini. Resolved against the working folder,
  // neither would be found.
  EXPECT_EQ(g_config.volume, 42);
  EXPECT_EQ(g_config.run_ahead, 4);
  EXPECT_EQ(game_config_int("[Video]", "Fullscreen", 0), 2);  // the scanner reads ../config.ini too
}

TEST_F(GameConfig, UnreadableFilesAndRunawayIncludes) {
  // A folder, and a file above the reader's cap, count as unreadable.
  ASSERT_EQ(mkdir(dir_.file("config.ini").c_str(), 0755), 0);
  EXPECT_EQ(parse(), "Warning: Unable to read config file config.ini\n");
  int fd = open(dir_.file("big.ini").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Extends the file to one byte above the cap without writing any data.
  ASSERT_EQ(ftruncate(fd, (off_t)CONFIG_FILE_LIMIT + 1), 0);
  close(fd);
  EXPECT_EQ(parse("big.ini"), "Warning: Unable to read config file big.ini\n");

  // A file that includes itself many times ends: levels and a per-run budget
  // bound the reading.
  std::string text = "[Sound]\nVolume=7\n";
  // Twenty includes per file make the level limit alone too weak: twelve levels would still mean
  // 20^11 reads at the deepest one, about 200 trillion.
  for (int i = 0; i < 20; i++) text += "!include self.ini\n";
  put("self.ini", text);
  std::string err = parse("self.ini");
  EXPECT_EQ(g_config.volume, 7);
  // Looks for one warning instead of comparing the whole text, because the number of warnings
  // depends on the limits.
  EXPECT_NE(err.find("Warning: Unable to read self.ini\n"), std::string::npos);
}

TEST_F(GameConfig, SecondReadGivesTheSameTablesWithoutDuplicates) {
  const std::string text =
      "[KeyMap]\nControls = Up, Down, Left, Right, Right Shift, Return, x, z, s, a, c, v\n"
      "Reset = Ctrl+k\nPause = Alt+p\nLoad = F1, F2\n"
      "[GamepadMap]\nFullscreen = Back+Start\nControlsP2 = DpadUp\n";
  put("config.ini", text);
  parse();
  std::vector<uint16_t> first;
  const uint16_t mods[] = {0, SDL_KMOD_LSHIFT, SDL_KMOD_LCTRL, SDL_KMOD_LALT};
  // Probes 511 key codes with four modifier states, each also with bit 30 set, the bit SDL uses
  // for keys without a character such as arrows and F keys. Every gamepad button of every seat is
  // then tried with no button, bit 4 alone, and bits 0 to 16 held.
  auto snapshot = [&] {
    std::vector<uint16_t> out;
    for (uint32_t key = 1; key < 0x200; key++)
      for (uint16_t m : mods) {
        out.push_back(FindCmdForSdlKey(key, m));
        out.push_back(FindCmdForSdlKey(key | 0x40000000u, m));
      }
    for (int i = 0; i < kGamepadSeats * kGamepadButtons; i++)
      for (uint32_t held : {0u, 1u << 4, 0x1FFFFu}) out.push_back(FindCmdForGamepadButton(i, held));
    // A duplicate entry could leave every lookup unchanged, so the table sizes are compared as
    // well.
    out.push_back((uint16_t)KeyMapEntryCount());
    out.push_back((uint16_t)JoyMapEntryCount());
    return out;
  };
  first = snapshot();
  // The same file again without a reset: bindings left from the first read would show up as larger
  // counts or other commands.
  EXPECT_EQ(parse(), "");
  EXPECT_EQ(snapshot(), first);
}

TEST_F(GameConfig, ScannerRules) {
  put("config.ini",
      "[Graphics]\nVsync = 5\n"
      "   [VIDEO]\n"
      "Vsync = 1 ; x\n"
      "Vsync = 0\n"
      "\tRenderer\t=\t opengl \t\r\n"
      "Empty =   \n"
      "#Aspect=2\n"
      "Long=" + std::string(506, 'a') + "Fullscreen=2\n"
      "[Video] again\n"
      "IntegerScale = 99999999999\n"
      "Junk = words\n");
  // [VIDEO] matches in spite of its case and leading blanks, the number ends before " ; x", and
  // the first of the two Vsync lines wins. The 5 belongs to [Graphics].
  EXPECT_EQ(game_config_int("[Video]", "Vsync", 7), 1);
  char buf[64];
  EXPECT_EQ(game_config_str("[Video]", "vsync", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "1 ; x");
  EXPECT_EQ(game_config_str("[Video]", "Renderer", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "opengl");
  // A buffer of 4 holds three characters and the NUL; the cut value still counts as found.
  EXPECT_EQ(game_config_str("[Video]", "Renderer", buf, 4), 1);
  EXPECT_STREQ(buf, "ope");
  // A key with an empty value reports 0 like a missing one, and the buffer is emptied, so "opengl"
  // does not linger in it.
  EXPECT_EQ(game_config_str("[Video]", "Empty", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(game_config_int("[Video]", "Aspect", 3), 3);
  // The rest of a line longer than 511 bytes is not a line of its own.
  EXPECT_EQ(game_config_int("[Video]", "Fullscreen", -1), -1);
  // "[Video] again" opens the section for the scanner too.
  EXPECT_EQ(game_config_int("[Video]", "IntegerScale", 0), INT_MAX);
  // A present key without digits gives 0; the default 5 is for keys that are not found.
  EXPECT_EQ(game_config_int("[Video]", "Junk", 5), 0);
  EXPECT_EQ(game_config_int("[Sound]", "Vsync", 8), 8);
  EXPECT_EQ(game_config_int("[Graphics]", "Vsync", 8), 5);
  EXPECT_EQ(game_config_str("[Missing]", "Key", buf, sizeof buf), 0);

  unlink(dir_.file("config.ini").c_str());
  game_config_path_reset();
  // With the file gone, the number falls back to the caller's default and the text lookup reports
  // 0.
  EXPECT_EQ(game_config_int("[Video]", "Vsync", 7), 7);
  EXPECT_EQ(game_config_str("[Video]", "Renderer", buf, sizeof buf), 0);
}

TEST_F(GameConfig, TextUtilities) {
  // A writable array, because the helpers end their strings inside the buffer they are given.
  char line[] = "  key \t=\t value = more # comment \r\nsecond\n";
  char* cursor = line;
  char* end = line + strlen(line);
  char* l = NextLineStripComments(&cursor, end);
  char *k, *v;
  ASSERT_TRUE(SplitKeyValue(l, &k, &v));
  EXPECT_STREQ(k, "key");
  // The split is at the first '=', so a later one stays in the value; blanks around both parts are
  // gone.
  EXPECT_STREQ(v, "value = more");
  EXPECT_STREQ(NextLineStripComments(&cursor, end), "second");
  // The final line feed does not produce one more empty line: the end of the text is reported as
  // null.
  EXPECT_EQ(NextLineStripComments(&cursor, end), nullptr);

  char list[] = " a, b ,,c";
  char* c = list;
  std::vector<std::string> tokens;
  while (char* t = NextDelim(&c, ',')) tokens.push_back(t);
  // Blanks before a token are skipped but those after it stay, as in "b ". Two commas in a row
  // give an empty token and do not end the list.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b ", "", "c"}));

  struct Join {
    const char* path;
    const char* name;
    const char* joined;
  } joins[] = {{"dir/config.ini", "x.ini", "dir/x.ini"},
               {"a\\b\\c.ini", "x.ini", "a\\b\\x.ini"},
               {"config.ini", "x.ini", "x.ini"},
               {"dir/", "/abs", "dir//abs"}};
  for (const Join& j : joins) {
    // What follows the last slash or backslash is replaced by the name. The result is allocated,
    // and the caller has to free it.
    char* out = ReplaceFilenameWithNewPath(j.path, j.name);
    EXPECT_STREQ(out, j.joined);
    free(out);
  }
  // Starts as neither 0 nor 1, so the first accepted word must really store its result.
  uint8_t b = 9;
  for (const char* yes : {"1", "TRUE", "Yes", "on"}) EXPECT_TRUE(ParseBool(yes, &b) && b == 1) << yes;
  for (const char* no : {"0", "false", "NO", "Off"}) EXPECT_TRUE(ParseBool(no, &b) && b == 0) << no;
  // Only whole words count and blanks are not trimmed, so " on" and "onn" both fail. The refused
  // words are tried with no place for a result.
  for (const char* bad : {"", "2", "onn", " on", "y"}) EXPECT_FALSE(ParseBool(bad, nullptr)) << bad;
  EXPECT_STREQ(SkipPrefix("!include x", "!include "), "x");
  EXPECT_EQ(SkipPrefix("!Include x", "!include "), nullptr);
  char* owned = nullptr;
  StrSet(&owned, "one");
  StrSet(&owned, "two");
  EXPECT_STREQ(owned, "two");
  StrSet(&owned, nullptr);
  EXPECT_EQ(owned, nullptr);
}

}  // namespace
