// The host command line: the edge cases as rows, the exact usage text, absolute
// paths and what reaches the coverage-capture switch.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/host_args.h"
#include "runtime/tier2_capture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The options text the program documents, line by line.
const char* const kOptionLines[] = {
    "  <rom>                 ROM to run. Optional: the launcher or a",
    "                        cached rom.cfg supplies one otherwise.",
    "  --rom <path>          the same thing under a flag, for callers",
    "                        that build a command line programmatically.",
    "  --no-launcher         boot straight into the game.",
    "  --launcher            force the launcher even with a ROM given.",
    "  --config <path>       use this config.ini instead of anchoring to",
    "                        the executable's directory.",
    "  --expose-coverage-mod show the optional Coverage Capture mod.",
    "  --coverage-capture=on|off override capture for this run.",
    "  --paused              start paused.",
    "  --script <path>       run an input script.",
    "  --framedump <dir>     write frames to this directory.",
    "  --resume-state <path> load this save state before the first frame,",
    "                        then delete it (the in-game launcher's restart).",
    "  --help, -h            this message.",
};

// Builds the whole expected message, so the captured output can be compared for equality rather
// than searched. For "game" it starts with "usage: game [options] [<rom>]", then a blank line,
// then each option line with its own newline.
std::string usage(const std::string& program) {
  std::string s = "usage: " + program + " [options] [<rom>]\n\n";
  for (const char* line : kOptionLines) s += std::string(line) + "\n";
  return s;
}

// Gives an empty string when getcwd fails, because building a std::string from its null result
// would be undefined.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Owns a mutable argument vector ended by a null entry, as main receives it.
struct Argv {
  // The store is filled completely before any pointer is taken, since push_back can move the
  // strings and leave earlier pointers dangling. A null argument still takes an empty slot there,
  // which keeps store[i] in step with args[i].
  explicit Argv(std::vector<const char*> args) {
    for (const char* a : args) store.push_back(a ? std::string(a) : std::string());
    for (size_t i = 0; i < args.size(); i++) ptrs.push_back(args[i] ? &store[i][0] : nullptr);
    // The closing null is not counted in argc, just as with main.
    ptrs.push_back(nullptr);
    argc = (int)args.size();
    argv = ptrs.data();
  }
  // Reads argc and argv as the parser left them, not the store, so it shows what remains after the
  // recognised arguments are taken out. It also checks that the null terminator moved up to the
  // end of the shortened vector.
  std::vector<std::string> rest() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; i++) out.push_back(argv[i] ? argv[i] : "<null>");
    EXPECT_EQ(argv[argc], nullptr);
    return out;
  }
  // The pointers in ptrs lead into these strings and argv leads into ptrs, so an Argv has to stay
  // in place while the parser's results are in use; a copy would still point into the original.
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  int argc;
  char** argv;
};

// Each row gets a fresh vector and goes through the parse, then through the check for unknown
// options. When a row expects a result of 0, just the message and the result are compared; its
// remaining fields are placeholders.
TEST(HostArgs, EdgeCases) {
  const std::string here = cwd();
  // Rows worth tracing: with "a.sfc b.sfc" the first becomes the ROM and the second stays, yet the
  // reject call still returns 1 because it is no option. A lone dash and an empty argument pass
  // the same way, while the null entry is dropped. In the "coverage value" row parsing stops at
  // the bad value, so the trailing --rom never reports its own missing path, and no usage text
  // follows.
  struct Row {
    const char* what;
    std::vector<const char*> args;
    int result;
    std::string err;
    std::vector<std::string> rest;
    const char* rom;  // expected (absolute) ROM, or null
    int reject;       // corvane_host_args_reject_unknown on what is left
  } rows[] = {
      {"only help", {"game", "--help"}, 1, "", {"game"}, nullptr, 1},
      {"-h continues parsing", {"game", "-h", "--paused", "x.sfc"}, 1, "", {"game"}, "x.sfc", 1},
      {"--rom last", {"game", "--rom"}, 0, "--rom requires a path\n\n" + usage("game"), {}, nullptr, 1},
      {"second positional stays", {"game", "a.sfc", "b.sfc"}, 1, "", {"game", "b.sfc"}, "a.sfc", 1},
      {"coverage value", {"game", "--coverage-capture=maybe", "--rom"}, 0, "--coverage-capture requires on or off\n",
       {}, nullptr, 1},
      {"--rom overrides", {"game", "--rom", "x.sfc", "y.sfc"}, 1,
       "note: --rom x.sfc overrides the positional ROM y.sfc\n", {"game"}, "x.sfc", 1},
      {"positional first, then --rom", {"game", "y.sfc", "--rom", "x.sfc"}, 1,
       "note: --rom x.sfc overrides the positional ROM y.sfc\n", {"game"}, "x.sfc", 1},
      {"same ROM twice, no note", {"game", "--rom", "x.sfc", "x.sfc"}, 1, "", {"game"}, "x.sfc", 1},
      {"unknown option stays", {"game", "--frobnicate", "z.sfc"}, 1, "", {"game", "--frobnicate"}, "z.sfc", 0},
      {"lone dash and empty stay", {"game", "-", "", nullptr, "r.sfc"}, 1, "", {"game", "-", ""}, "r.sfc", 1},
      {"both launcher switches", {"game", "--launcher", "--no-launcher"}, 0,
       "--launcher and --no-launcher are mutually exclusive\n\n" + usage("game"), {"game"}, nullptr, 1},
      {"no program name", {}, 1, "", {}, nullptr, 1},
  };
  for (const Row& r : rows) {
    Argv a(r.args);
    HostArgs h;
    // Each capture is closed by GetCapturedStderr right after the call, so rows with an empty err
    // also prove that the parser printed nothing.
    CaptureStderr();
    int got = corvane_host_args_parse(&a.argc, &a.argv, &h);
    EXPECT_EQ(GetCapturedStderr(), r.err) << r.what;
    EXPECT_EQ(got, r.result) << r.what;
    if (got) {
      EXPECT_EQ(a.rest(), r.rest) << r.what;
      if (r.rom) {
        // This must end the test on null, since the next check builds a string from h.rom.
        ASSERT_NE(h.rom, nullptr) << r.what;
        // Made absolute only when the parse ran to its end (not for help).
        EXPECT_EQ(std::string(h.rom), h.help ? std::string(r.rom) : here + "/" + r.rom) << r.what;
      } else {
        EXPECT_EQ(h.rom, nullptr) << r.what;
      }
      CaptureStderr();
      // The name is passed as a literal because the last row leaves no argv[0] to take it from.
      EXPECT_EQ(corvane_host_args_reject_unknown(a.argc, a.argv, "game", nullptr), r.reject) << r.what;
      std::string err = GetCapturedStderr();
      if (!r.reject) {
        EXPECT_EQ(err, "unknown option: --frobnicate\n\n" + usage("game"));
      }
    }
  }
}

TEST(HostArgs, OnlyHelpFillsNothingElse) {
  Argv a({"game", "--help"});
  HostArgs h;
  ASSERT_EQ(corvane_host_args_parse(&a.argc, &a.argv, &h), 1);
  EXPECT_EQ(h.help, 1);
  EXPECT_EQ(h.rom, nullptr);
  EXPECT_EQ(h.config, nullptr);
  // Joining the flags with a bitwise or lets one comparison show that all four are 0.
  EXPECT_EQ(h.paused | h.launcher | h.no_launcher | h.expose_coverage_mod, 0);
  // -1 stands for no choice made on the command line, distinct from an explicit off.
  EXPECT_EQ(h.coverage_capture, -1);
  EXPECT_STREQ(h.rom_abs, "");
  EXPECT_EQ(tier2_capture_exposed(), 0);  // the switch is not touched for help
}

TEST(HostArgs, FlagsAndAbsolutePaths) {
  const std::string here = cwd();
  // At 1101 characters this path is meant not to fit the buffer for absolute paths.
  std::string too_long = "/" + std::string(1100, 'p');
  Argv a({"game", "--paused", "--launcher", "--config", "cfg/config.ini", "--script", "../in.txt", "--framedump",
          "/abs/frames", "--resume-state", "s/./state.bin", "--script", "later.txt", "--rom", too_long.c_str()});
  HostArgs h;
  ASSERT_EQ(corvane_host_args_parse(&a.argc, &a.argv, &h), 1);
  EXPECT_EQ(h.paused, 1);
  EXPECT_EQ(h.launcher, 1);
  EXPECT_EQ(h.no_launcher, 0);
  EXPECT_EQ(std::string(h.config), here + "/cfg/config.ini");
  // The pointer is compared, not the text: the result lives inside h itself, so h must outlive
  // each use of the path.
  EXPECT_EQ(h.config, h.config_abs);
  EXPECT_EQ(std::string(h.script), here + "/later.txt");  // the later one wins
  EXPECT_EQ(std::string(h.framedump), "/abs/frames");
  // A path that is already absolute is also copied into the buffer instead of staying a pointer to
  // the argument.
  EXPECT_EQ(h.framedump, h.framedump_abs);
  // The "." segment is dropped while the path is made absolute.
  EXPECT_EQ(std::string(h.resume_state), here + "/s/state.bin");
  EXPECT_EQ(h.resume_state, h.resume_state_abs);
  // Too long to make absolute: the argument itself.
  EXPECT_EQ(std::string(h.rom), too_long);
  // Index 14 is the value after the final --rom, counting the program name as 0.
  EXPECT_EQ(h.rom, a.store[14].c_str());
  // Flags and their values are both removed, which leaves just the program name.
  EXPECT_EQ(a.argc, 1);
}

TEST(HostArgs, UsageText) {
  // Pins the length of the constant itself; the captured output below pins its wording.
  EXPECT_EQ(strlen(kHostArgsOptionsText), 941u);
  CaptureStderr();
  corvane_host_args_usage("/opt/game/VantarisCorvane", nullptr);
  EXPECT_EQ(GetCapturedStderr(), usage("/opt/game/VantarisCorvane"));
  CaptureStderr();
  // The second argument is appended as it stands after the options, and a null program name is
  // shown as "<game>".
  corvane_host_args_usage(nullptr, "\nmore help\n");
  EXPECT_EQ(GetCapturedStderr(), usage("<game>") + "\nmore help\n");
  CaptureStderr();
  corvane_host_args_usage("", "");
  EXPECT_EQ(GetCapturedStderr(), usage("<game>"));
  // The program name of a failed parse is the first argument, or "<game>".
  Argv a({"", "--config"});
  HostArgs h;
  CaptureStderr();
  EXPECT_EQ(corvane_host_args_parse(&a.argc, &a.argv, &h), 0);
  EXPECT_EQ(GetCapturedStderr(), "--config requires a path\n\n" + usage("<game>"));
}

TEST(HostArgs, CoverageSwitchesReachTheCaptureSetting) {
  // The source tells an explicit off from no choice at all: both leave capture disabled, but the
  // first reports "launch" and the second "default".
  struct Row {
    std::vector<const char*> args;
    int exposed, enabled;
    const char* source;
  } rows[] = {
      {{"game", "--expose-coverage-mod", "--coverage-capture=on"}, 1, 1, "launch"},
      {{"game", "--coverage-capture=off"}, 0, 0, "launch"},
      {{"game", "--expose-coverage-mod"}, 1, 0, "default"},  // configured value -1, no launch value
      {{"game"}, 0, 0, "default"},
  };
  // The setting outlives each parse, so the order of rows matters: the third and fourth expect
  // "default" although earlier rows set a launch value, which shows that a parse without the
  // switch clears it.
  for (const Row& r : rows) {
    Argv a(r.args);
    HostArgs h;
    ASSERT_EQ(corvane_host_args_parse(&a.argc, &a.argv, &h), 1);
    EXPECT_EQ(tier2_capture_exposed(), r.exposed) << r.args.size();
    EXPECT_EQ(tier2_capture_enabled(), r.enabled) << r.args.size();
    EXPECT_STREQ(tier2_capture_setting_source(), r.source);
  }
  // A mod selection turning capture on does not outweigh a launch value of off.
  Argv off({"game", "--coverage-capture=off"});
  HostArgs h;
  ASSERT_EQ(corvane_host_args_parse(&off.argc, &off.argv, &h), 1);
  // The selection comes after the parse, so the launch value is already in place to outweigh it.
  EXPECT_EQ(tier2_capture_set_selection(1), 0);
}

}  // namespace
