// The program end to end: each run is a copy of the fixture title (the
// program's main and host code over a ca65 ROM of colour bars, a work-RAM frame
// counter and a 1 kHz tone) in a temporary folder of its own. Start-up rows run
// on SDL's dummy drivers and check messages and exit codes; the window, sound,
// save-state, rewind and launcher runs happen under a virtual X server, driven
// by tests/game/program/window_driver.py with xwininfo, xdotool and
// ImageMagick's import, and are judged from screenshots, frame dumps and the
// sound SDL's disk driver wrote.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/host_output.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/png_image.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSource = VANTARIS_SOURCE_DIR;
const std::string kDriver = kSource + "/tests/game/program/window_driver.py";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A temporary folder holding a copy of a program (a hard link when the file
// system allows it) named as the product is, so that everything the program
// keeps beside itself (rom.cfg, mods/, the default ROM) is the folder's.
class Folder {
 public:
  explicit Folder(const std::string& program = FIXTURE_PROGRAM) {
    exe_ = dir_.file("VantarisCorvane");
    if (link(program.c_str(), exe_.c_str()) != 0) {
      EXPECT_EQ(vtest::run_command("cp " + vtest::shell_quote(program) + " " + vtest::shell_quote(exe_)), 0);
    }
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }
  // The fixture ROM, copied into the folder under that name.
  std::string rom(const std::string& name = "game.sfc") const {
    std::vector<uint8_t> data = vtest::read_file(FIXTURE_ROM);
    vtest::write_file(file(name), data.data(), data.size());
    return file(name);
  }
  void write(const std::string& name, const std::string& text) const {
    vtest::write_file(file(name), text.data(), text.size());
  }
  // The launcher's fonts and images beside the copy.
  void with_assets() const {
    EXPECT_EQ(symlink(FIXTURE_ASSETS, file("assets").c_str()), 0);
  }

 private:
  vtest::TempDir dir_;
  std::string exe_;
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string quoted(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + vtest::shell_quote(a);
  return s;
}

// One run on SDL's dummy video and audio drivers, in the folder, without a display.
ProgramRun run_headless(const Folder& f, const std::vector<std::string>& args, const std::string& env = "",
                 bool keep_display = false) {
  const std::string out = f.file("run.out"), err = f.file("run.err");
  std::string cmd = "cd " + vtest::shell_quote(f.path()) + " && env " +
                    (keep_display ? "" : "-u DISPLAY -u WAYLAND_DISPLAY ") +
                    "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=dummy SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy " +
                    env + " timeout 60 ./VantarisCorvane" + quoted(args) + " > " + vtest::shell_quote(out) + " 2> " +
                    vtest::shell_quote(err);
  ProgramRun r;
  r.status = vtest::run_command(cmd);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// One scenario of the window driver under a virtual X server; its "key=value" lines.
struct Drive : vtest::KeyValues {
  std::string err;  // the program's standard error
  std::string out;  // and its standard output
  int number(const std::string& k) const { return atoi((*this)[k].c_str()); }
};

using vtest::json_text;

// The scenario with `exe` started in `cwd`; outputs go to `work`/out.
Drive drive_program(const std::string& work, const std::string& exe, const std::string& cwd,
                    const std::string& scenario, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::map<std::string, std::string>& extra) {
  const std::string out_dir = work + "/out";
  mkdir(out_dir.c_str(), 0755);
  std::string cfg = "{\"exe\": " + json_text(exe) + ", \"cwd\": " + json_text(cwd) +
                    ", \"out\": " + json_text(out_dir) + ", \"args\": [";
  for (size_t i = 0; i < args.size(); i++) cfg += (i ? ", " : "") + json_text(args[i]);
  cfg += "], \"env\": {\"ASAN_OPTIONS\": \"detect_leaks=0\"";
  for (const auto& [k, v] : env) cfg += ", " + json_text(k) + ": " + json_text(v);
  cfg += "}";
  for (const auto& [k, v] : extra) cfg += ", " + json_text(k) + ": " + json_text(v);
  cfg += "}";
  vtest::write_file(work + "/drive.json", cfg.data(), cfg.size());
  const int server = 200 + (int)(getpid() % 300) * 2;
  const std::string cmd = "cd " + vtest::shell_quote(work) + " && timeout 400 xvfb-run -a -n " +
                          std::to_string(server) + " -s '-screen 0 1280x1024x24' /usr/bin/python3 " +
                          vtest::shell_quote(kDriver) + " " + scenario + " drive.json 2> " +
                          vtest::shell_quote(work + "/driver.err");
  std::string raw;
  vtest::run_command(cmd, &raw);
  Drive d;
  static_cast<vtest::KeyValues&>(d) = vtest::parse_key_values(raw);
  d.err = slurp(out_dir + "/program.err") + slurp(work + "/driver.err");
  d.out = slurp(out_dir + "/program.out");
  return d;
}

Drive drive(const Folder& f, const std::string& scenario, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {},
            const std::map<std::string, std::string>& extra = {}) {
  return drive_program(f.path(), f.file("VantarisCorvane"), f.path(), scenario, args, env, extra);
}

using vtest::Image;
using vtest::load_png;

bool near(const uint8_t* p, int r, int g, int b, int tolerance = 12) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// The fixture's eight bars, left to right.
const int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// The bars in a window shot of 896 x 672, each where the display viewport puts it.
void expect_colour_bars(const std::string& png) {
  Image img = load_png(png);
  ASSERT_EQ(img.w, 896) << png;
  ASSERT_EQ(img.h, 672) << png;
  const SDL_Rect view = game_present_viewport(896, 672, 256);
  EXPECT_EQ(view.w * 224, view.h * 256 * 7 / 6) << "a 4:3 picture of 7/6-wide pixels";
  for (int bar = 0; bar < 8; bar++) {
    const int x0 = view.x + bar * view.w / 8, x1 = view.x + (bar + 1) * view.w / 8;
    for (int y : {view.y + 4, view.y + view.h / 2, view.y + view.h - 5}) {
      for (int x : {x0 + 3, (x0 + x1) / 2, x1 - 4}) {
        const uint8_t* p = img.at(x, y);
        EXPECT_TRUE(near(p, kBars[bar][0], kBars[bar][1], kBars[bar][2]))
            << "bar " << bar << " at " << x << "," << y << ": " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2];
      }
    }
  }
}

// The on-screen display's box at the top left: how many of its dark pixels run
// rightwards from (8, 8); 0 when nothing is shown there.
int osd_box_width(const Image& img) {
  int n = 0;
  while (8 + n < img.w && near(img.at(8 + n, 8), 0x20, 0x20, 0x20, 0)) n++;
  return n;
}
// The width the display gives one line of text.
int osd_width_of(const std::string& text) { return 16 * (int)text.size() + 8; }

// The fixture's bars in a picture of the game's own size (a screenshot): eight
// columns of 32 pixels across 256.
void expect_picture_bars(const std::string& png) {
  Image img = load_png(png);
  ASSERT_EQ(img.w, 256) << png;
  ASSERT_EQ(img.h, 224) << png;
  for (int bar = 0; bar < 8; bar++)
    for (int y : {2, 112, 221}) {
      const uint8_t* p = img.at(bar * 32 + 16, y);
      EXPECT_TRUE(near(p, kBars[bar][0], kBars[bar][1], kBars[bar][2]))
          << "bar " << bar << " row " << y << ": " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2];
    }
}

// The tone in the sound SDL's disk driver wrote at the printed format: its
// frequency, its peak and how many frames of it are steady.
struct Tone {
  double freq = 0;
  int peak = 0, length = 0;
};
Tone tone_of(const std::string& err, const std::string& raw, const std::string& wav, int* rate_out) {
  Tone t;
  int rate = 0, channels = 0, frames = 0;
  const size_t at = err.find("audio: ");
  EXPECT_NE(at, std::string::npos) << err;
  if (at == std::string::npos) return t;
  EXPECT_EQ(sscanf(err.c_str() + at, "audio: %d Hz, %d ch, %d frames/block", &rate, &channels, &frames), 3);
  EXPECT_EQ(frames, (rate * 534 + 16020) / 32040);
  *rate_out = rate;
  std::string out;
  EXPECT_EQ(vtest::run_python(R"PY(
import struct, sys, wave
raw, rate, channels, wav = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(raw, 'rb').read()
data = data[:len(data) // (2 * channels) * (2 * channels)]
w = wave.open(wav, 'wb')
w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
w.writeframes(data)
w.close()
r = wave.open(wav, 'rb')
n = r.getnframes()
pcm = struct.unpack('<%dh' % (n * r.getnchannels()), r.readframes(n))
left = pcm[0::r.getnchannels()]
fr = r.getframerate()
# Rising zero crossings, placed between samples by linear interpolation; the
# tone's period is their median spacing, so the device's start-up silence and a
# short underflow on a busy machine do not count.
ups = [i - 1 + -left[i - 1] / (left[i] - left[i - 1]) for i in range(1, n) if left[i - 1] < 0 <= left[i]]
spacing = sorted(b - a for a, b in zip(ups, ups[1:]))
if len(spacing) < 200:
    sys.exit('only %d rising zero crossings in %d frames' % (len(ups), n))
median = spacing[len(spacing) // 2]
steady = sum(1 for s in spacing if abs(s - median) < 1.0)
print('%.2f %d %d' % (fr / median, max(abs(v) for v in left), int(steady * median)))
)PY",
                              {raw, std::to_string(rate), std::to_string(channels), wav}, &out),
            0)
      << out;
  EXPECT_EQ(sscanf(out.c_str(), "%lf %d %d", &t.freq, &t.peak, &t.length), 3) << out;
  return t;
}

// ---- Start-up ----

struct StartupRow {
  const char* name;
  const char* program;
  std::function<std::vector<std::string>(const Folder&)> setup;  // the arguments
  std::vector<std::string> says;                                 // texts standard error holds ({dir} = the folder)
  int status;
  std::vector<std::string> never = {};  // texts standard error must not hold
  bool alone = false;                   // standard error is the one text in says and nothing else
};

std::string expand(const std::string& text, const Folder& f) {
  std::string s = text;
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, f.path());
  return s;
}

TEST(ProgramStartup, MessagesAndExitCodes) {
  const StartupRow rows[] = {
      {"missing file", FIXTURE_PROGRAM, [](const Folder&) { return std::vector<std::string>{"missing.sfc"}; },
       {"VantarisCorvane: cannot open ROM: {dir}/missing.sfc\n"}, 1},
      {"empty file", FIXTURE_PROGRAM,
       [](const Folder& f) {
         f.write("empty.sfc", "");
         return std::vector<std::string>{"empty.sfc"};
       },
       {"VantarisCorvane: ROM is empty: {dir}/empty.sfc\n"}, 1},
      {"file above 64 MiB", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(truncate((f.write("huge.sfc", ""), f.file("huge.sfc")).c_str(), ((off_t)64 << 20) + 1), 0);
         return std::vector<std::string>{"huge.sfc"};
       },
       {"VantarisCorvane: ROM too large: {dir}/huge.sfc\n"}, 1},
      // The "Wrong ROM" box asks for the right file, so the picker opens; here
      // it cannot (no display) and the start ends as a cancelled choice does.
      {"wrong ROM with mods/preloaded", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(f.file("mods/preloaded"))), 0);
         return std::vector<std::string>{"--exit-at-frame", "3", vtest::rom_path("tiny")};
       },
       {"[Launcher] ROM SHA-256 mismatch.\n", "[Launcher] No ROM selected - exiting.\n",
        "usage: ./VantarisCorvane [path-to-rom.sfc]\n"},
       1,
       {"continuing anyway", "mod plan", "[harness]"}},
      {"a folder named as the ROM", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(mkdir(f.file("folder.sfc").c_str(), 0755), 0);
         return std::vector<std::string>{"folder.sfc"};
       },
       {"VantarisCorvane: not a regular file: {dir}/folder.sfc\n"}, 1, {}, true},
      {"an unknown option", FIXTURE_PROGRAM,
       [](const Folder& f) { return std::vector<std::string>{"--exit-at-frame", "3", "--frobnicate", f.rom()}; },
       {"unknown option: --frobnicate\n\nusage: ./VantarisCorvane [options] [path-to-rom.sfc]\n"}, 2,
       {"[harness]", "[Launcher]", "In-game keys"}},
      {"an option without its value", FIXTURE_PROGRAM,
       [](const Folder& f) { return std::vector<std::string>{f.rom(), "--exit-at-frame"}; },
       {"--exit-at-frame needs a value\n\nusage: ./VantarisCorvane [options] [path-to-rom.sfc]\n"}, 2,
       {"[harness]"}},
      {"a frame number that is no number", FIXTURE_PROGRAM,
       [](const Folder& f) { return std::vector<std::string>{"--exit-at-frame", "abc", f.rom()}; },
       {"--exit-at-frame needs a frame number, not 'abc'\n\nusage: ./VantarisCorvane [options] [path-to-rom.sfc]\n"},
       2,
       {"[harness]", "[Launcher]"}},
      {"a frame number with trailing letters", FIXTURE_PROGRAM,
       [](const Folder& f) { return std::vector<std::string>{"--exit-at-frame", "12x", f.rom()}; },
       {"--exit-at-frame needs a frame number, not '12x'\n\nusage: ./VantarisCorvane [options] [path-to-rom.sfc]\n"},
       2,
       {"[harness]", "[Launcher]"}},
      {"no usable mods folder", FIXTURE_PROGRAM,
       [](const Folder& f) {
         f.write("mods", "a file where the mods folder would go");
         return std::vector<std::string>{"--exit-at-frame", "3", f.rom()};
       },
       {"SNES mods unavailable: cannot create mods directory: ", "[harness] --exit-at-frame 3 reached (frame 3)\n"}, 0},
      {"default ROM beside the executable", FIXTURE_PROGRAM,
       [](const Folder& f) {
         f.rom("Kaiten Vantaris (Japan).sfc");
         return std::vector<std::string>{"--exit-at-frame", "3"};
       },
       {"[harness] --exit-at-frame 3 reached (frame 3)\n"}, 0},
      {"settings from config.ini", FIXTURE_PROGRAM,
       [](const Folder& f) {
         f.write("config.ini",
                 "[Video]\nRenderer = software\nVsync = 1\nFullscreen = 1\nLinearFilter = 1\nFrameBlend = 0\n"
                 "[Controller]\nRewindGesture = Select R3\n[GamepadMap]\nControls = A, B\n");
         return std::vector<std::string>{"--exit-at-frame", "3", f.rom()};
       },
       {"[video] renderer request: software ([Video] Renderer)\n", "[video] renderer in use: software\n",
        "[video] window: borderless fullscreen, resizable ([Video] Fullscreen=1)\n",
        "[video] vsync on (config.ini [Video] Vsync)\n", "[video] linear filtering on (config.ini [Video] LinearFilter)\n",
        "[rewind] \"Select R3\" is not a usable gesture (a gesture must be two things held at once); using Select+R3 "
        "instead\n",
        "[input] gamepad map: 2 binding(s) from config.ini\n", "[harness] --exit-at-frame 3 reached (frame 3)\n"},
       0},
      {"a renderer this SDL does not have", FIXTURE_PROGRAM,
       [](const Folder& f) {
         f.write("config.ini", "[Video]\nRenderer = direct3d11\n");
         return std::vector<std::string>{"--exit-at-frame", "2", f.rom()};
       },
       {"[video] [Video] Renderer='direct3d11' is not available in this SDL build; using Auto\n",
        "[harness] --exit-at-frame 2 reached (frame 2)\n"},
       0},
      // Nothing failed: the player is told, and the start ends without a crash.
      {"the product has no game code", PRODUCT_PROGRAM,
       [](const Folder& f) { return std::vector<std::string>{"--no-launcher", f.rom()}; },
       // What it takes to play: a project tree with the code generator, where
       // it is looked for, and that without one this build cannot play.
       {"VantarisCorvane: This is a setup build with no recompiled game code.\nPlaying needs a project tree that "
        "holds the code generator (corvane/corvane_cli.py beside recomp/bank00.cfg). It is looked for in "
        "CORVANE_PROJECT_ROOT, then in the working folder and the executable's folder and up to seven folders "
        "above each; when one is found, the launcher (--launcher) offers \"Generate & rebuild\" with your own "
        "ROM, and the rebuilt executable in the tree's build/ folder is the playable one.\nWithout such a tree "
        "this build cannot play.\n"},
       1,
       {"fatal", "SnesInit failed", "Aborted"}},
  };
  for (const StartupRow& row : rows) {
    SCOPED_TRACE(row.name);
    Folder f(row.program);
    const std::vector<std::string> args = row.setup(f);
    ProgramRun r = run_headless(f, args);
    for (const std::string& text : row.says) EXPECT_TRUE(contains(r.err, expand(text, f))) << expand(text, f) << "\n---\n" << r.err;
    for (const std::string& text : row.never) EXPECT_FALSE(contains(r.err, text)) << text << "\n---\n" << r.err;
    if (row.alone) EXPECT_EQ(r.err, expand(row.says[0], f));
    EXPECT_EQ(r.status, row.status) << r.err;
    // A start that failed leaves nothing for the next start to fail on again.
    if (row.status != 0) EXPECT_NE(access(f.file("rom.cfg").c_str(), F_OK), 0) << "rom.cfg written";
    EXPECT_EQ(vtest::run_command("ls " + vtest::shell_quote(f.path()) + " | grep -q crash"), 1) << "a crash report";
    if (std::string(row.name) == "default ROM beside the executable") {
      EXPECT_TRUE(contains(r.out, "[Launcher] ROM: " + f.file("Kaiten Vantaris (Japan).sfc") + "\n")) << r.out;
    }
  }
}

TEST(ProgramStartup, NoRomAndTheDialogCancelled) {
  Folder f;
  vtest::FakeZenity zenity;  // a display to show the dialog on, and the player cancels it
  zenity.queue({"1"});
  ProgramRun r = run_headless(f, {}, "", true);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "[Launcher] No ROM selected - exiting.\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "usage: ./VantarisCorvane [path-to-rom.sfc]\nYou must legally own a copy of Vantaris.\n"))
      << r.err;
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u) << "no rom.cfg, so the dialog opened once";
  bool titled = false;
  for (const std::string& a : calls[0]) titled |= contains(a, "Select SNES ROM");
  EXPECT_TRUE(titled);
}

TEST(ProgramStartup, TheSetupBuildSaysSoInABox) {
  Folder f(PRODUCT_PROGRAM);
  vtest::FakeZenity zenity;
  zenity.queue({"0"});
  ProgramRun r = run_headless(f, {"--no-launcher", f.rom()}, "", true);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u) << r.err;
  EXPECT_EQ(calls[0][0], "--warning");
  bool told = false;
  for (const std::string& a : calls[0]) told |= contains(a, "This is a setup build with no recompiled game code.");
  EXPECT_TRUE(told);
}

// A FIFO wherever the start reads a file: each start ends or plays at once
// rather than waiting for a writer that never comes.
TEST(ProgramStartup, FifosNeverHoldTheStart) {
  const StartupRow rows[] = {
      {"the ROM argument", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(mkfifo(f.file("rom.fifo").c_str(), 0600), 0);
         return std::vector<std::string>{"--no-launcher", "rom.fifo"};
       },
       {"VantarisCorvane: not a regular file: {dir}/rom.fifo\n"}, 1, {}, true},
      {"the default ROM", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(mkfifo(f.file("Kaiten Vantaris (Japan).sfc").c_str(), 0600), 0);
         return std::vector<std::string>{"--no-launcher"};
       },
       {"[Launcher] No ROM selected - exiting.\n"}, 1},
      {"the ROM rom.cfg remembers", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(mkfifo(f.file("cached.fifo").c_str(), 0600), 0);
         f.write("rom.cfg", f.file("cached.fifo") + "\n");
         return std::vector<std::string>{"--no-launcher"};
       },
       {"[Launcher] '{dir}/cached.fifo' is not a regular file\n", "[Launcher] No ROM selected - exiting.\n"}, 1},
      {"the mods' state.toml", FIXTURE_PROGRAM,
       [](const Folder& f) {
         EXPECT_EQ(mkdir(f.file("mods").c_str(), 0755), 0);
         EXPECT_EQ(mkfifo(f.file("mods/state.toml").c_str(), 0600), 0);
         return std::vector<std::string>{"--exit-at-frame", "3", f.rom()};
       },
       {"[harness] --exit-at-frame 3 reached (frame 3)\n"}, 0},
  };
  for (const StartupRow& row : rows) {
    SCOPED_TRACE(row.name);
    Folder f(row.program);
    const std::vector<std::string> args = row.setup(f);
    // A start that opened the FIFO would wait there for good; run_headless
    // ends it after 60 s with status 124.
    ProgramRun r = run_headless(f, args);
    EXPECT_NE(r.status, 124) << "the start waited on the FIFO\n" << r.err;
    for (const std::string& text : row.says) EXPECT_TRUE(contains(r.err, expand(text, f))) << expand(text, f) << "\n---\n" << r.err;
    if (row.alone) EXPECT_EQ(r.err, expand(row.says[0], f));
    EXPECT_EQ(r.status, row.status) << r.err;
  }
}

TEST(ProgramStartup, HelpListsTheOptionsAndTheKeys) {
  Folder f;
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ProgramRun r = run_headless(f, {option, f.rom()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no launcher, no ROM, no game";
    EXPECT_EQ(r.out.rfind("usage: ./VantarisCorvane [options] [path-to-rom.sfc]\n", 0), 0u) << r.out;
    for (const char* line : {"  --no-launcher        never open the launcher\n",
                             "  --exit-at-frame N    end the game when its frame counter reaches N\n",
                             "  F7                 save-state menu (12 slots and a quick slot)\n",
                             "  F8                 rewind view", "  Ctrl+R             reset the console\n",
                             "  PrintScreen        screenshot into screenshots/\n",
                             "  Ctrl+L             open the launcher (RESUME goes back to the game)\n",
                             "  Pad buttons        A: X  B: Z", "  Escape             quit"})
      EXPECT_TRUE(contains(r.out, line)) << line << "\n---\n" << r.out;
    EXPECT_NE(access(f.file("rom.cfg").c_str(), F_OK), 0);
  }
}

TEST(ProgramStartup, FrameDumpsUpToTheExitFrame) {
  Folder f;
  ProgramRun r = run_headless(f, {"--framedump", "d", "--exit-at-frame", "3", f.rom()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "[harness] --exit-at-frame 3 reached (frame 3)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "framedump: writing to '" + f.file("d") + "' frames 0..")) << r.err;
  EXPECT_FALSE(vtest::run_command("test -e " + vtest::shell_quote(f.file("d/frame_000003.json"))) == 0)
      << "frame 3 never ran";
  std::string out;
  ASSERT_EQ(vtest::run_python(R"PY(
import json, sys, zlib
d = sys.argv[1]
for i in range(3):
    meta = json.load(open('%s/frame_%06d.json' % (d, i)))
    wram = open('%s/frame_%06d_wram.bin' % (d, i), 'rb').read()
    print(meta['frame'], meta['wram_size'], len(wram), meta['crc32_wram'] == '0x%08X' % zlib.crc32(wram),
          wram[0x10] | wram[0x11] << 8)
)PY",
                              {f.file("d")}, &out),
            0)
      << out;
  // The NMI handler counts the frames from its first NMI. A frame ends where
  // the beam reaches line 225 (306,900 clocks after the cold boot for frame
  // 0), and the start-up (the map fill, some 179,000 clocks, then 269 bytes to
  // the SPC700 at some 480 clocks each) turns the NMI on at about 310,600:
  // frame 1 starts without one, frame 2 with the first.
  EXPECT_EQ(out, "0 131072 131072 True 0\n1 131072 131072 True 0\n2 131072 131072 True 1\n");
}

TEST(ProgramStartup, InputScriptReachesTheGameAndTheStateTrace) {
  Folder f;
  ProgramRun r = run_headless(f, {"--framedump", "d", "--exit-at-frame", "30", f.rom()},
                              "CORVANE_INPUT_SCRIPT=10:100,20:0 CORVANE_STATE_TRACE=trace.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  // The game's NMI handler keeps the joypad word the console read at $7E:0012:
  // A (input-word bit 8) is bit 7 of $4218.
  std::string out;
  ASSERT_EQ(vtest::run_python(R"PY(
import sys
d = sys.argv[1]
print(' '.join('%d:%02x' % (i, open('%s/frame_%06d_wram.bin' % (d, i), 'rb').read()[0x12]) for i in (5, 14, 17, 26, 29)))
)PY",
                              {f.file("d")}, &out),
            0)
      << out;
  EXPECT_EQ(out, "5:00 14:80 17:80 26:00 29:00\n");
  // One trace line a frame: the frame number and the seven digests.
  std::istringstream trace(slurp(f.file("trace.txt")));
  std::string line, previous_wram;
  int lines = 0;
  while (std::getline(trace, line)) {
    lines++;
    unsigned frame = 0, master = 0, cpu = 0, wram = 0, apu = 0, ppu = 0, dma = 0, cart = 0;
    ASSERT_EQ(sscanf(line.c_str(), "%u %8x cpu=%8x wram=%8x apu=%8x ppu=%8x dma=%8x cart=%8x", &frame, &master, &cpu,
                     &wram, &apu, &ppu, &dma, &cart),
              8)
        << line;
    EXPECT_EQ(frame, (unsigned)lines) << line;
    char w[16];
    snprintf(w, sizeof w, "%08x", wram);
    if (lines > 2) {
      EXPECT_NE(previous_wram, w) << "the frame counter moves the work RAM";
    }
    previous_wram = w;
  }
  EXPECT_EQ(lines, 30);
}

// Offline play is deterministic: one input script gives one state trace, and a
// script that presses something earlier changes the work-RAM digest (which
// holds the joypad state) on every frame from its first press on.
TEST(ProgramStartup, StateTraceFollowsTheInputScriptAlone) {
  struct Run {
    const char* script;
    std::vector<std::string> lines;
  } runs[] = {{"10:100,20:0", {}}, {"10:100,20:0", {}}, {"5:2", {}}};
  for (Run& run : runs) {
    Folder f;
    ProgramRun r = run_headless(f, {"--exit-at-frame", "30", f.rom()},
                                std::string("CORVANE_INPUT_SCRIPT=") + run.script + " CORVANE_STATE_TRACE=trace.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream trace(slurp(f.file("trace.txt")));
    for (std::string line; std::getline(trace, line);) run.lines.push_back(line);
    ASSERT_EQ(run.lines.size(), 30u) << run.script;
  }
  EXPECT_EQ(runs[0].lines, runs[1].lines);
  auto wram_of = [](const std::string& line) {
    const size_t at = line.find(" wram=");
    return at == std::string::npos ? std::string() : line.substr(at + 6, 8);
  };
  // Trace line n follows frame n - 1: frame 5, the first with Y held, is line 6.
  for (size_t i = 0; i < 30; i++) {
    SCOPED_TRACE(runs[0].lines[i] + " / " + runs[2].lines[i]);
    if (i + 1 < 6) {
      EXPECT_EQ(runs[2].lines[i], runs[0].lines[i]);
    } else {
      EXPECT_NE(wram_of(runs[2].lines[i]), wram_of(runs[0].lines[i]));
    }
  }
}

// ---- The window ----

TEST(ProgramWindow, WindowColourBarsAndTone) {
  Folder f;
  f.write("config.ini", "[Emulation]\nRunAhead = 2\n");  // the shown picture comes from run-ahead's last frame
  const std::string raw = f.file("audio.raw");
  Drive d = drive(f, "picture", {"--no-launcher", f.rom()},
                  {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", raw}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["bars_seen"], "1") << d.raw;
  EXPECT_EQ(d["sound_seen"], "1") << d.raw;
  EXPECT_EQ(d["xwininfo"], "896 672") << d.raw;
  ASSERT_NE(d["shot"], "<missing shot>") << d.raw << d.err;
  expect_colour_bars(d["shot"]);
  EXPECT_TRUE(contains(d.err, "[runahead] 2 frame(s)\n")) << d.err;
  EXPECT_FALSE(contains(d.err, "disabling run-ahead")) << d.err;

  // The sound, wrapped as a WAV at the format the program asked for and printed.
  int rate = 0;
  const Tone tone = tone_of(d.err, raw, f.file("audio.wav"), &rate);
  EXPECT_NEAR(tone.freq, 1000.0, 10.0) << " at " << rate << " Hz";
  EXPECT_GT(tone.peak, 4000) << "the tone is heard";
  EXPECT_GT(tone.length, rate / 2) << "half a second of steady tone at least";
}

TEST(ProgramWindow, SaveSlotWrittenAndLoadedBack) {
  Folder f;
  Drive d = drive(f, "savestate", {"--no-launcher", "--framedump", "d", f.rom()});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["menu_seen"], "1") << d.raw;
  const int at_menu = d.number("at_menu"), at_save = d.number("at_save");
  const int before = d.number("before_load"), after = d.number("after_load");
  EXPECT_GT(at_menu, 30) << d.raw << "the game ran before the menu opened";
  EXPECT_EQ(at_save, at_menu) << "no frame runs while the menu is open";
  {
    // "Slot 1 saved" was pushed with the save; in none of the shots through
    // the half second after it does the display's box or text lie over the
    // menu's title.
    std::istringstream shots(d["menu_shots"]);
    std::string path;
    int count = 0;
    while (shots >> path) {
      Image menu = load_png(path);
      ASSERT_EQ(menu.w, 896) << d.raw;
      int covered = 0;
      for (int y = 8; y < 32; y++)
        for (int x = 8; x < 220; x++)
          covered += near(menu.at(x, y), 0x20, 0x20, 0x20, 0) || near(menu.at(x, y), 255, 255, 255, 0);
      EXPECT_EQ(covered, 0) << path;
      count++;
    }
    EXPECT_GT(count, 0) << d.raw;
  }
  EXPECT_GT(before, at_save + 30) << d.raw << "the game ran on after the menu closed";
  // Back to the saved counter: it runs on from there, well below where it was.
  EXPECT_GE(after, at_save) << d.raw;
  EXPECT_LT(after, before) << d.raw;
  // Only the frames since the load (the key press and the read took that long).
  const double since = atof(d["after_load_seconds"].c_str());
  EXPECT_LE(after - at_save, (int)(since * 62) + 3) << d.raw;
  // Slot 1's state and a valid thumbnail of the bars.
  EXPECT_GT(vtest::read_file(f.file("saves/save0.sav")).size(), 100000u);
  std::vector<uint8_t> thumb = vtest::read_file(f.file("saves/save0.sav.thumb"));
  ASSERT_EQ(thumb.size(), 57356u);
  EXPECT_EQ(std::string((const char*)thumb.data(), 4), "STHB");
  uint32_t w = 0, h = 0;
  memcpy(&w, &thumb[4], 4);
  memcpy(&h, &thumb[8], 4);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 112u);
  auto thumb_px = [&](int x, int y) {
    uint32_t p;
    memcpy(&p, &thumb[12 + ((size_t)y * 128 + x) * 4], 4);
    return p;
  };
  EXPECT_EQ(thumb_px(8, 56) >> 24, 0xFFu) << "opaque";
  for (int bar = 0; bar < 8; bar++) {
    const uint32_t p = thumb_px(bar * 16 + 8, 56);
    const uint8_t rgb[3] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p};
    EXPECT_TRUE(near(rgb, kBars[bar][0], kBars[bar][1], kBars[bar][2])) << "thumbnail bar " << bar;
  }
}

TEST(ProgramWindow, RewindTakesTheCounterBack) {
  Folder f;
  Drive d = drive(f, "rewind", {"--no-launcher", "--framedump", "d", f.rom()});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["strip_seen"], "1") << d.raw;
  EXPECT_EQ(d["closed_by_b"], "1") << "the key bound to B closes the strip\n" << d.raw;
  const int open = d.number("at_open"), after = d.number("after_commit");
  EXPECT_GT(open, 72) << d.raw << "history for ten steps of six frames";
  // Ten steps of six frames back, then the frames since the commit.
  const double since = atof(d["after_commit_seconds"].c_str());
  EXPECT_LT(after, open) << d.raw;
  EXPECT_GE(after, open - 60 - 12) << d.raw << "a snapshot is taken every 6 frames";
  EXPECT_LE(after, open - 60 + (int)(since * 62) + 6) << d.raw;
  EXPECT_TRUE(contains(d.err, "[snes_rewind] 60 snapshots every 6 frames")) << d.err;
}

// The card's hotkeys in play: P pauses with the picture dimmed and "PAUSED"
// shown while the work-RAM counter stands, Shift+P the same without dimming,
// Ctrl+R restarts the counter, Escape closes the menu and the rewind strip
// (the game runs on), and Print writes a PNG of the bars and names it.
TEST(ProgramWindow, HotkeysPauseResetEscapeAndScreenshot) {
  Folder f;
  Drive d = drive(f, "hotkeys", {"--no-launcher", "--framedump", "d", f.rom()});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  const int paused = d.number("paused_at");
  EXPECT_GT(paused, 60) << d.raw;
  EXPECT_EQ(d.number("paused_later"), paused) << "no frame runs while paused\n" << d.raw;
  EXPECT_EQ(d.number("plain_paused_later"), d.number("plain_paused_at")) << d.raw;
  EXPECT_GT(d.number("resumed"), paused) << d.raw;
  {
    Image img = load_png(d["paused_shot"]);
    ASSERT_EQ(img.w, 896) << d.raw;
    EXPECT_EQ(osd_box_width(img), osd_width_of("PAUSED"));
    const SDL_Rect view = game_present_viewport(896, 672, 256);
    const uint8_t* white = img.at(view.x + view.w / 16, view.y + view.h / 2);
    EXPECT_TRUE(near(white, 95, 95, 95, 3)) << "the white bar dimmed: " << (int)white[0];
    EXPECT_EQ(osd_box_width(load_png(d["resumed_shot"])), 0) << "PAUSED goes with the pause";
    Image plain = load_png(d["plain_paused_shot"]);
    ASSERT_EQ(plain.w, 896) << d.raw;
    EXPECT_EQ(osd_box_width(plain), osd_width_of("PAUSED"));
    EXPECT_TRUE(near(plain.at(view.x + view.w / 16, view.y + view.h / 2), 255, 255, 255)) << "not dimmed";
  }
  EXPECT_LT(d.number("after_reset"), d.number("before_reset")) << d.raw;
  EXPECT_LT(d.number("after_reset"), 30) << "the counter starts again from the cold boot\n" << d.raw;
  EXPECT_EQ(d["menu_seen"], "1") << d.raw;
  EXPECT_EQ(d["menu_closed"], "1") << d.raw;
  EXPECT_EQ(d["running_after_menu"], "1") << d.raw;
  EXPECT_EQ(d["strip_seen"], "1") << d.raw;
  EXPECT_EQ(d["strip_closed"], "1") << d.raw;
  EXPECT_EQ(d["running_after_strip"], "1") << d.raw;
  const std::string shot = d["screenshot"];
  ASSERT_EQ(shot.rfind(f.file("screenshots/vantaris_"), 0), 0u) << d.raw;
  expect_picture_bars(shot);
  const std::string relative = shot.substr(f.path().size() + 1);
  EXPECT_EQ(osd_box_width(load_png(d["screenshot_shot"])), osd_width_of("Saved " + relative));
  EXPECT_TRUE(contains(d.err, "[video] screenshot: " + relative + "\n")) << d.err;
}

// A FIFO in place of slot 2's thumbnail: the menu opens at once and shows the
// slot as saved, without a picture.
TEST(ProgramWindow, AFifoThumbnailNeverHoldsTheMenu) {
  Folder f;
  EXPECT_EQ(mkdir(f.file("saves").c_str(), 0755), 0);
  f.write("saves/save1.sav", "a state the menu only lists");
  ASSERT_EQ(mkfifo(f.file("saves/save1.sav.thumb").c_str(), 0600), 0);
  Drive d = drive(f, "thumb_fifo", {"--no-launcher", "--framedump", "d", f.rom()}, {},
                  {{"fifo", f.file("saves/save1.sav.thumb")}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["menu_seen"], "1") << d.raw;
  // Opening the FIFO to read would wait for a writer: the menu would hang
  // there, or show with the FIFO held. Neither the menu nor its cursor on
  // slot 2 holds it open.
  EXPECT_EQ(d["fifo_reader"], "0") << d.raw;
  EXPECT_EQ(d["menu_closed"], "1") << d.raw;
}

TEST(ProgramWindow, RunAheadGivesTheSameFrames) {
  std::vector<std::vector<std::string>> crcs;
  for (int depth : {0, 2}) {
    Folder f;
    f.write("config.ini", "[Emulation]\nRunAhead = " + std::to_string(depth) + "\n");
    ProgramRun r = run_headless(f, {"--framedump", "d", "--exit-at-frame", "90", f.rom()});
    EXPECT_EQ(r.status, 0) << r.err;
    if (depth) {
      EXPECT_TRUE(contains(r.err, "[runahead] 2 frame(s)\n")) << r.err;
      EXPECT_TRUE(contains(r.err, "[runahead] snapshot buffer is ")) << "run-ahead really ran\n" << r.err;
      EXPECT_FALSE(contains(r.err, "disabling run-ahead")) << r.err;
    }
    std::vector<std::string> list;
    for (int i = 0; i < 90; i++) {
      char name[64];
      snprintf(name, sizeof name, "d/frame_%06d.json", i);
      const std::string json = slurp(f.file(name));
      const size_t at = json.find("\"crc32_wram\": \"");
      list.push_back(at == std::string::npos ? "<none>" : json.substr(at + 15, 10));
    }
    crcs.push_back(list);
  }
  EXPECT_EQ(crcs[0], crcs[1]);
  EXPECT_NE(crcs[0][10], crcs[0][11]) << "the counter moves the work RAM every frame";
}

// ---- The launcher ----

struct Item {
  std::string label;
  float x0, y0, x1, y1;
  bool disabled;
};

std::vector<Item> first_frame_with(const std::string& log, const std::string& label) {
  std::istringstream in(log);
  std::string line;
  std::vector<Item> frame;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind("frame ", 0) == 0) {
      if (found) return frame;
      frame.clear();
      continue;
    }
    std::vector<std::string> p;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) p.push_back(part);
    if (p.size() != 7 || p[0] != "item") continue;
    frame.push_back(Item{p[1], std::stof(p[2]), std::stof(p[3]), std::stof(p[4]), std::stof(p[5]), p[6] == "1"});
    if (p[1] == label) found = true;
  }
  return found ? frame : std::vector<Item>{};
}

// The last frame of the log that shows an item labelled so.
std::vector<Item> last_frame_with(const std::string& log, const std::string& label) {
  std::vector<Item> last;
  std::string rest = log;
  for (;;) {
    std::vector<Item> frame = first_frame_with(rest, label);
    if (frame.empty()) return last;
    last = frame;
    // On past that frame: it ends where the next "frame " line begins.
    const size_t at = rest.find("\t" + label + "\t");
    const size_t next = rest.find("\nframe ", at);
    if (next == std::string::npos) return last;
    rest = rest.substr(next + 1);
  }
}

// "click:X,Y" on the centre of the item with that label, as a launcher run
// with `script` (ending in quit) drew it last.
std::string click_on(const Folder& f, const std::vector<std::string>& args, const std::string& script,
                     const std::string& label) {
  const std::string items = f.file("items.log");
  unlink(items.c_str());
  Drive d = drive(f, "to_exit", args, {{"DUV_SCRIPT", script}, {"DUV_ITEM_LOG", items}});
  EXPECT_EQ(d["exit"], "0") << d.err;
  for (const Item& it : last_frame_with(slurp(items), label)) {
    if (it.label != label) continue;
    EXPECT_FALSE(it.disabled) << label;
    char click[64];
    snprintf(click, sizeof click, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
    return click;
  }
  ADD_FAILURE() << "no item " << label << "\n" << d.err;
  return "";
}

TEST(ProgramLauncher, ScriptShotAndQuit) {
  Folder f;
  f.with_assets();
  const std::string png = f.file("launcher.png");
  Drive d = drive(f, "to_exit", {}, {{"DUV_SCRIPT", "wait:30;shot:" + png + ";quit"}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_TRUE(contains(d.err, "[dbg] shot -> " + png + " (1100x880)\n")) << d.err;
  Image img = load_png(png);
  ASSERT_EQ(img.w, 1100);
  ASSERT_EQ(img.h, 880);
  EXPECT_TRUE(near(img.at(12, 871), 10, 13, 22, 6)) << "the launcher's backdrop";
  // The PLAY button's purple face, greyed while no ROM is chosen.
  const uint8_t* play = img.at(900, 805);
  EXPECT_GT(play[2], play[1] + 40) << (int)play[0] << " " << (int)play[1] << " " << (int)play[2];
  EXPECT_FALSE(contains(d.err, "[harness]")) << "no game ran";
}

TEST(ProgramLauncher, PlayOpensTheGameAndWritesBack) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  const std::string items = f.file("items.log");
  // PLAY is enabled once the ROM is verified, which the launcher does aside.
  Drive first = drive(f, "to_exit", {"--launcher", rom},
                      {{"DUV_SCRIPT", "until_enabled:##play;quit"}, {"DUV_ITEM_LOG", items}});
  EXPECT_EQ(first["exit"], "0") << first.err;
  std::vector<Item> frame = last_frame_with(slurp(items), "##play");
  const Item* play = nullptr;
  for (const Item& it : frame)
    if (it.label == "##play") play = &it;
  ASSERT_NE(play, nullptr) << first.err;
  EXPECT_FALSE(play->disabled) << "the fixture ROM verifies against the build identity";
  char click[64];
  snprintf(click, sizeof click, "click:%d,%d", (int)((play->x0 + play->x1) / 2), (int)((play->y0 + play->y1) / 2));
  f.write("config.ini", "[Video]\nFrameBlend = 0\n");
  Drive d = drive(f, "launcher_play", {"--launcher", "--exit-at-frame", "3000", rom},
                  {{"DUV_SCRIPT", std::string("until_enabled:##play;") + click + ";wait:30"}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["bars_seen"], "1") << d.raw;
  EXPECT_EQ(d["geometry"], "896 672") << d.raw << d.err;
  ASSERT_NE(d["shot"], "<missing shot>") << d.raw << d.err;
  expect_colour_bars(d["shot"]);
  EXPECT_TRUE(contains(d.err, "[video] renderer in use: ")) << d.err;
  EXPECT_FALSE(contains(d.err, "[video] frame blending on")) << "the config file's FrameBlend = 0 holds";
  // The launcher handed the ROM back, and the slots were written into config.ini.
  EXPECT_EQ(slurp(f.file("rom.cfg")), rom + "\n");
  const std::string config = slurp(f.file("config.ini"));
  EXPECT_TRUE(contains(config, "[Video]\nFrameBlend = 0\n")) << config;
  EXPECT_TRUE(contains(config, "[Controller]\nSourceP1 = 1\nGuidP1 = \nDeadzoneP1 = 10\n")) << config;
  EXPECT_TRUE(contains(d.err, "controller: slot 1 saved src=1 deadzone=10%\n")) << d.err;
}

}  // namespace

namespace {

// Save states menu rebound on the launcher's hotkey card: the game started
// from the launcher opens the menu on the new key, and not on F7.
TEST(ProgramLauncher, AHotkeyReboundOnTheCardWorksInTheGame) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  const std::string play = click_on(f, {"--launcher", rom}, "until_enabled:##play;quit", "##play");
  ASSERT_FALSE(play.empty());
  f.write("config.ini", "[Video]\nFrameBlend = 0\n");
  Drive d = drive(f, "rebound_menu", {"--launcher", "--framedump", "d", rom},
                  {{"DUV_SCRIPT", "wait:5;view:settings;wait:5;caphk:15;wait:2;key:F5;wait:5;view:dashboard;"
                                      "until_enabled:##play;" + play + ";wait:30"}},
                  {{"menu_key", "F5"}, {"old_key", "F7"}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_TRUE(contains(slurp(f.file("config.ini")), "[KeyMap]\nSaveStateMenu = F5\n")) << slurp(f.file("config.ini"));
  EXPECT_EQ(d["menu_seen"], "1") << d.raw << d.err;
  EXPECT_EQ(d["old_key_opened"], "0") << d.raw;
}

// Ctrl+L opens the launcher over the game; the machine waits, and RESUME goes
// on from the same frame rather than from a new start.
TEST(ProgramLauncher, OpenLauncherFromTheGameAndResume) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  const std::string shot = f.file("in_game.png");
  const std::string items = f.file("in_game_items.log");
  // The driver watches the counter while the launcher is open, then clicks
  // RESUME itself; the script only holds the launcher open till then.
  Drive d = drive(f, "open_launcher", {"--no-launcher", "--framedump", "d", rom},
                  {{"DUV_SCRIPT", "until_enabled:RESUME;wait:3;shot:" + shot + ";within:120;until:(RESUME, clicked by the driver)"},
                   {"DUV_ITEM_LOG", items}},
                  {{"items", items}, {"click_after", shot}});
  const std::string log = slurp(items);
  EXPECT_TRUE(contains(log, "item\tRESUME\t")) << "the footer offers RESUME";
  EXPECT_TRUE(contains(log, "item\tQUIT GAME\t"));
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["launcher_seen"], "1") << d.raw << d.err;
  const int open = d.number("at_open");
  EXPECT_GT(open, 60) << d.raw;
  EXPECT_EQ(d.number("still_at_open"), open) << "the game waits while the launcher is open\n" << d.raw;
  EXPECT_GT(d.number("first_after"), open) << "on from the same frame\n" << d.raw;
  EXPECT_LT(d.number("first_after"), open + 60) << d.raw;
  EXPECT_GT(d.number("running_after"), d.number("first_after")) << d.raw;
  Image img = load_png(shot);
  ASSERT_EQ(img.w, 1100) << d.err;
  EXPECT_TRUE(contains(d.err, "[dbg] shot -> " + shot + " (1100x880)\n")) << d.err;
}

// 48000 Hz chosen on the settings screen: the device opens at that rate and
// the tone keeps its pitch.
TEST(ProgramLauncher, TheChosenSampleRateIsTheDevicesRate) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  const std::string play = click_on(f, {"--launcher", rom}, "until_enabled:##play;quit", "##play");
  const std::string rate = click_on(f, {"--launcher", rom}, "wait:5;view:settings;wait:10;quit", "32040 Hz");
  ASSERT_FALSE(play.empty());
  ASSERT_FALSE(rate.empty());
  // 32040 -> 32000 -> 44100 -> 48000, each click once the rate it set shows.
  const std::string script = "wait:5;view:settings;until_enabled:32040 Hz;" + rate + ";until_enabled:32000 Hz;" +
                             rate + ";until_enabled:44100 Hz;" + rate +
                             ";until_enabled:48000 Hz;view:dashboard;until_enabled:##play;" + play + ";wait:30";
  const std::string raw = f.file("audio.raw");
  Drive d = drive(f, "launcher_play", {"--launcher", rom},
                  {{"DUV_SCRIPT", script}, {"SDL_AUDIO_DRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", raw}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["sound_seen"], "1") << d.raw;
  EXPECT_TRUE(contains(slurp(f.file("config.ini")), "[Sound]\nAudioFreq = 48000\n")) << slurp(f.file("config.ini"));
  EXPECT_TRUE(contains(d.err, "audio: 48000 Hz, 2 ch, ")) << d.err;
  int got = 0;
  const Tone tone = tone_of(d.err, raw, f.file("audio.wav"), &got);
  EXPECT_EQ(got, 48000);
  EXPECT_NEAR(tone.freq, 1000.0, 10.0);
  EXPECT_GT(tone.length, got / 2) << "half a second of steady tone at least";
}

}  // namespace

namespace {

// ---- The run command ----

// A fresh clone with scripts/run.sh and stand-ins for what it calls: env.sh
// installs nothing, and "cmake --build" puts the fixture program (with the
// launcher's assets) where the release build would.
class Clone {
 public:
  Clone() {
    repo_ = dir_.file("clone");
    const std::string q = vtest::shell_quote(repo_);
    EXPECT_EQ(vtest::run_command("mkdir -p " + q + "/scripts " + vtest::shell_quote(dir_.file("bin")) + " && cp " +
                                 vtest::shell_quote(kSource + "/scripts/run.sh") + " " + q + "/scripts/ && cp " +
                                 vtest::shell_quote(kSource + "/.gitignore") + " " + q + "/"),
              0);
    write(repo_ + "/scripts/env.sh", "export VANTARIS_DEPS_PREFIX=/nonexistent\n");
    write(repo_ + "/keybinds.ini", "# tracked by the clone; the program must not touch it\n");
    write(dir_.file("bin/cmake"),
          "#!/bin/sh\n"
          "if [ \"$1\" = --build ]; then\n"
          "  mkdir -p \"$2/game\" && cp " + vtest::shell_quote(FIXTURE_PROGRAM) + " \"$2/game/VantarisCorvane\" &&\n"
          "  ln -sfn " + vtest::shell_quote(FIXTURE_ASSETS) + " \"$2/game/assets\"\n"
          "fi\n");
    EXPECT_EQ(chmod(dir_.file("bin/cmake").c_str(), 0755), 0);
    EXPECT_EQ(vtest::run_command("cd " + q + " && git init -q && git add -A && git -c user.name=t -c user.email=t@t "
                                 "commit -qm clone"),
              0);
    EXPECT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0755), 0);
    std::vector<uint8_t> rom = vtest::read_file(FIXTURE_ROM);
    vtest::write_file(dir_.file("elsewhere/game.sfc"), rom.data(), rom.size());
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string run_sh() const { return repo_ + "/scripts/run.sh"; }
  // The environment a run gets: the stand-in cmake first on PATH.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& more) const {
    std::map<std::string, std::string> e = more;
    e["PATH"] = dir_.file("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    e["VANTARIS_DATA_DIR"] = dir_.file("data");
    e["VANTARIS_BUILD_DIR"] = "build";  // inside the clone, never the build running this test
    return e;
  }
  std::string status() const {
    std::string out;
    vtest::run_command("cd " + vtest::shell_quote(repo_) + " && git status --porcelain --ignored=no", &out);
    return out;
  }
  std::string drive_dir() const { return dir_.path(); }

 private:
  static void write(const std::string& path, const std::string& text) {
    vtest::write_file(path, text.data(), text.size());
  }
  vtest::TempDir dir_;
  std::string repo_;
};

// One played session through the run command, started from another folder
// with a relative ROM path: a key rebound and the sample rate changed on the
// launcher, then PLAY. The program's files land in the data folder; the clone
// is as it was.
TEST(ProgramRunCommand, APlayedSessionLeavesTheCloneClean) {
  Clone c;
  const std::string elsewhere = c.file("elsewhere");
  auto run = [&](const std::string& scenario, const std::map<std::string, std::string>& env) {
    return drive_program(c.drive_dir(), "/bin/bash", elsewhere, scenario, {c.run_sh(), "--launcher", "game.sfc"},
                         c.env(env), {});
  };
  // Where PLAY and the sample rate are, from a first look at the launcher.
  const std::string items = c.file("items.log");
  Drive look = run("to_exit", {{"DUV_SCRIPT", "until_enabled:##play;view:settings;wait:10;quit"}, {"DUV_ITEM_LOG", items}});
  EXPECT_EQ(look["exit"], "0") << look.err;
  std::string play, rate;
  for (const Item& it : last_frame_with(slurp(items), "##play"))
    if (it.label == "##play") play = "click:" + std::to_string((int)((it.x0 + it.x1) / 2)) + "," +
                                     std::to_string((int)((it.y0 + it.y1) / 2));
  for (const Item& it : last_frame_with(slurp(items), "32040 Hz"))
    if (it.label == "32040 Hz") rate = "click:" + std::to_string((int)((it.x0 + it.x1) / 2)) + "," +
                                       std::to_string((int)((it.y0 + it.y1) / 2));
  ASSERT_FALSE(play.empty()) << look.err;
  ASSERT_FALSE(rate.empty()) << look.err;
  EXPECT_EQ(c.status(), "") << "a look at the launcher wrote into the clone";

  Drive d = run("launcher_play",
                {{"DUV_SCRIPT", "wait:5;view:settings;wait:10;caphk:15;wait:2;key:F5;wait:5;until_enabled:32040 Hz;" +
                                    rate + ";until_enabled:32000 Hz;view:dashboard;until_enabled:##play;" + play +
                                    ";wait:30"}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["missed"], "") << "steps whose deadline passed\n" << d.raw << d.err;
  EXPECT_EQ(d["bars_seen"], "1") << d.raw << d.err;
  // The game started with the ROM named relative to the folder the command was typed in.
  EXPECT_EQ(slurp(c.file("clone/build/release/game/rom.cfg")), elsewhere + "/game.sfc\n") << d.err;
  EXPECT_EQ(c.status(), "") << "the clone holds what the program wrote";
  const std::string config = slurp(c.file("data/config.ini"));
  EXPECT_TRUE(contains(config, "[KeyMap]\nSaveStateMenu = F5\n")) << config;
  EXPECT_TRUE(contains(config, "AudioFreq = 32000\n")) << config;
  EXPECT_EQ(access(c.file("data/keybinds.ini").c_str(), F_OK), 0) << "the key file is seeded in the data folder";
}

// Without a data folder named, the XDG one; a relative ROM path from the
// folder the command was typed in.
TEST(ProgramRunCommand, TheXdgDataFolderAndARelativeRom) {
  Clone c;
  const std::string cmd = "cd " + vtest::shell_quote(c.file("elsewhere")) + " && env -u VANTARIS_DATA_DIR -u DISPLAY VANTARIS_BUILD_DIR=build " +
                          "PATH=" + vtest::shell_quote(c.env({}).at("PATH")) + " XDG_DATA_HOME=" +
                          vtest::shell_quote(c.file("xdg")) +
                          " SDL_VIDEODRIVER=dummy SDL_AUDIO_DRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 60 bash " +
                          vtest::shell_quote(c.run_sh()) + " --exit-at-frame 3 game.sfc 2>&1";
  std::string out;
  EXPECT_EQ(vtest::run_command(cmd, &out), 0) << out;
  EXPECT_TRUE(contains(out, "[Launcher] ROM: " + c.file("elsewhere") + "/game.sfc\n")) << out;
  EXPECT_TRUE(contains(out, "[harness] --exit-at-frame 3 reached (frame 3)\n")) << out;
  EXPECT_TRUE(vtest::run_command("test -d " + vtest::shell_quote(c.file("xdg/VantarisCorvane"))) == 0);
  EXPECT_EQ(c.status(), "");
}

}  // namespace

namespace {

// ---- The build ----

// The dependency check alone, in a scratch project: a check build with tests
// and no SDL3 or ImGui stops at configure time with the reason; a build that
// needs neither configures.
TEST(ProgramBuild, ACheckBuildWithoutSdlStopsAtConfigure) {
  vtest::TempDir dir;
  const std::string project = "cmake_minimum_required(VERSION 3.20)\nproject(probe CXX)\n"
                              "option(VANTARIS_TESTS \"\" ON)\nlist(APPEND CMAKE_MODULE_PATH \"" +
                              kSource + "/cmake\")\ninclude(Deps)\n";
  vtest::write_file(dir.file("CMakeLists.txt"), project.data(), project.size());
  const char* real = getenv("VANTARIS_DEPS_PREFIX");
  const struct {
    const char* type;
    const char* tests;
    std::string prefix;
    bool configures;
  } rows[] = {
      {"check", "ON", "/nonexistent", false},
      {"Check", "ON", "", false},
      {"check", "OFF", "/nonexistent", true},
      {"release", "ON", "/nonexistent", true},
      {"check", "ON", real ? real : "", real != nullptr},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " tests=" + r.tests + " prefix=" + r.prefix);
    const std::string build = dir.file("b" + std::to_string(n++));
    std::string out;
    const int status = vtest::run_command("env -u VANTARIS_DEPS_PREFIX " + vtest::shell_quote(VANTARIS_CMAKE) +
                                              " -S " + vtest::shell_quote(dir.path()) + " -B " +
                                              vtest::shell_quote(build) + " -DCMAKE_BUILD_TYPE=" + r.type +
                                              " -DVANTARIS_TESTS=" + r.tests + " -DVANTARIS_DEPS_PREFIX=" +
                                              vtest::shell_quote(r.prefix) + " 2>&1",
                                          &out);
    EXPECT_EQ(status == 0, r.configures) << out;
    EXPECT_EQ(contains(out, "SDL3 or Dear ImGui not found under VANTARIS_DEPS_PREFIX="), !r.configures) << out;
  }
}

}  // namespace

namespace {

// ---- Keys, the launcher over the game, the ROM argument ----

// The usage a refused start prints is --help's text up to the keys, word for
// word, whatever was wrong.
TEST(ProgramStartup, RefusedStartsPrintTheHelpsUsage) {
  Folder f;
  ProgramRun help = run_headless(f, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const size_t keys = help.out.find("\nIn-game keys");
  ASSERT_NE(keys, std::string::npos) << help.out;
  const std::string usage = help.out.substr(0, keys);
  const struct {
    std::vector<std::string> args;
    std::string first;
  } rows[] = {
      {{"--frobnicate"}, "unknown option: --frobnicate\n\n"},
      {{"--exit-at-frame", "abc"}, "--exit-at-frame needs a frame number, not 'abc'\n\n"},
      {{"--exit-at-frame", "-3"}, "--exit-at-frame needs a frame number, not '-3'\n\n"},
      {{"--exit-at-frame"}, "--exit-at-frame needs a value\n\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    ProgramRun r = run_headless(f, row.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, row.first + usage) << r.err;
  }
}

// --launcher with a ROM argument it cannot use: the launcher opens all the
// same, without that ROM and without the one rom.cfg remembers, and says which
// file and why.
TEST(ProgramLauncher, AnUnusableRomArgumentOpensTheLauncherWithoutARom) {
  const struct {
    const char* name;
    std::function<std::string(const Folder&)> make;  // the argument
    const char* why;
  } rows[] = {
      {"missing", [](const Folder& f) { return f.file("missing.sfc"); }, "no such file"},
      {"a folder",
       [](const Folder& f) {
         EXPECT_EQ(mkdir(f.file("folder.sfc").c_str(), 0755), 0);
         return f.file("folder.sfc");
       },
       "a folder, not a file"},
      {"a FIFO",
       [](const Folder& f) {
         EXPECT_EQ(mkfifo(f.file("rom.fifo").c_str(), 0600), 0);
         return f.file("rom.fifo");
       },
       "not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folder f;
    f.with_assets();
    const std::string remembered = f.rom();
    f.write("rom.cfg", remembered + "\n");
    const std::string arg = row.make(f);
    const std::string items = f.file("items.log"), png = f.file(std::string(row.name) + ".png");
    Drive d = drive(f, "to_exit", {"--launcher", arg},
                    {{"DUV_SCRIPT", "wait:10;shot:" + png + ";quit"}, {"DUV_ITEM_LOG", items}});
    EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
    EXPECT_TRUE(contains(d.err, "VantarisCorvane: cannot use the ROM argument " + arg + " (" + row.why +
                                    "); the launcher opens without it\n"))
        << d.err;
    EXPECT_TRUE(contains(d.err, "[dbg] shot -> " + png + " (1100x880)\n")) << "the launcher's window\n" << d.err;
    bool play_seen = false;
    for (const Item& it : last_frame_with(slurp(items), "##play")) {
      if (it.label != "##play") continue;
      play_seen = true;
      EXPECT_TRUE(it.disabled) << "no ROM chosen, not rom.cfg's";
    }
    EXPECT_TRUE(play_seen) << d.err;
    EXPECT_EQ(slurp(f.file("rom.cfg")), remembered + "\n") << "rom.cfg keeps the player's last choice";
  }
}

// Turbo is the key bound to it, modifiers and all: Tab, or the key without its
// modifier, does nothing then.
TEST(ProgramWindow, TurboIsTheKeyBoundToIt) {
  const struct {
    const char* binding;
    const char* turbo_key;
    const char* other_key;
  } rows[] = {{"Home", "Home", "Tab"}, {"Ctrl+T", "ctrl+t", "t"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.binding);
    Folder f;
    f.write("config.ini", std::string("[Video]\nFrameBlend = 0\n[KeyMap]\nTurbo = ") + row.binding + "\n");
    Drive d = drive(f, "held_turbo", {"--no-launcher", "--framedump", "d", f.rom()}, {},
                    {{"turbo_key", row.turbo_key}, {"other_key", row.other_key}});
    EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
    EXPECT_EQ(d["other_turbo"], "0") << d.raw;
    EXPECT_EQ(d["turbo_seen"], "1") << d.raw << d.err;
    EXPECT_EQ(d["turbo_gone"], "1") << d.raw;
  }
}

// Slot 7 saves on Shift+F11, the key that loads it with Shift; Shift+F7 has
// nothing of its own (F7 opens the menu).
TEST(ProgramWindow, SlotSevenSavesOnShiftF11) {
  Folder f;
  f.write("config.ini", "[Video]\nFrameBlend = 0\n");
  Drive d = drive(f, "slot_keys", {"--no-launcher", "--framedump", "d", f.rom()});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["slot7_saved"], "1") << d.raw << d.err;
  EXPECT_EQ(d["shift_f7_did"], "0") << d.raw;
  EXPECT_EQ(d["saves_after"], "save6.sav") << d.raw;
}

// The launcher opened over the game (Ctrl+L): its card shows the widescreen
// and screenshot keys, a key rebound there works once RESUME is pressed, and
// the volume the keypad leaves is the launcher's volume setting next time.
TEST(ProgramLauncher, KeysReboundOverTheGameWorkAfterResume) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  const std::string play = click_on(f, {"--launcher", rom}, "wait:5;quit", "##play");  // RESUME takes its place
  ASSERT_FALSE(play.empty());
  f.write("config.ini", "[Video]\nFrameBlend = 0\n[Sound]\nVolume = 100\n");
  const std::string items = f.file("in_game_items.log"), card = f.file("card.png");
  Drive d = drive(f, "resume_rebound", {"--no-launcher", "--framedump", "d", rom},
                  {{"DUV_SCRIPT", "wait:20;view:settings;wait:5;caphk:15;wait:2;key:F5;wait:3;caphk:19;wait:2;"
                                  "key:K;wait:5;shot:" + card + ";view:dashboard;wait:5;" + play + ";wait:5"},
                   {"DUV_ITEM_LOG", items}},
                  {{"menu_key", "F5"}, {"old_key", "F7"}, {"shot_key", "k"}, {"volume_down", "2"}});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(d["launcher_seen"], "1") << d.raw << d.err;
  const std::string log = slurp(items);
  for (const char* label : {"Toggle widescreen", "Alt+W", "Screenshot", "PrintScreen"})
    EXPECT_TRUE(contains(log, std::string("item\t") + label + "\t")) << label << " on the hotkey card";
  const std::string config = slurp(f.file("config.ini"));
  EXPECT_TRUE(contains(config, "SaveStateMenu = F5\n")) << config;
  EXPECT_TRUE(contains(config, "Screenshot = K\n")) << config;
  EXPECT_EQ(d["menu_seen"], "1") << "the rebound menu key, after RESUME\n" << d.raw << d.err;
  EXPECT_EQ(d["old_key_opened"], "0") << d.raw;
  EXPECT_NE(d["screenshot"], "None") << "the rebound screenshot key\n" << d.raw << d.err;
  EXPECT_TRUE(contains(config, "[Sound]\nVolume = 80\n")) << config;
}

// One rom.cfg, beside the executable: PLAY from a launcher started in another
// folder writes it there and nowhere else; the working folder's is read only
// when the executable's folder has none.
TEST(ProgramLauncher, OneRomCfgBesideTheExecutable) {
  Folder f;
  f.with_assets();
  const std::string rom = f.rom();
  vtest::TempDir elsewhere;
  const std::string items = f.file("items.log");
  Drive look = drive_program(f.path(), f.file("VantarisCorvane"), elsewhere.path(), "to_exit", {"--launcher", rom},
                             {{"DUV_SCRIPT", "wait:5;quit"}, {"DUV_ITEM_LOG", items}}, {});
  std::string play;
  for (const Item& it : last_frame_with(slurp(items), "##play"))
    if (it.label == "##play")
      play = "click:" + std::to_string((int)((it.x0 + it.x1) / 2)) + "," + std::to_string((int)((it.y0 + it.y1) / 2));
  ASSERT_FALSE(play.empty()) << look.err;
  f.write("config.ini", "[Video]\nFrameBlend = 0\n");
  Drive d = drive_program(f.path(), f.file("VantarisCorvane"), elsewhere.path(), "launcher_play",
                          {"--launcher", "--exit-at-frame", "3000", rom},
                          {{"DUV_SCRIPT", "wait:5;" + play + ";wait:30"}}, {});
  EXPECT_EQ(d["exit"], "0") << d.raw << d.err;
  EXPECT_EQ(slurp(f.file("rom.cfg")), rom + "\n");
  EXPECT_NE(access(elsewhere.file("rom.cfg").c_str(), F_OK), 0) << "a second rom.cfg in the working folder";

  // The working folder's, while the executable's folder has none.
  unlink(f.file("rom.cfg").c_str());
  vtest::write_file(elsewhere.file("rom.cfg"), (rom + "\n").data(), rom.size() + 1);
  std::string out;
  const std::string cmd = "cd " + vtest::shell_quote(elsewhere.path()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=dummy "
                          "SDL_AUDIO_DRIVER=dummy timeout 60 " +
                          vtest::shell_quote(f.file("VantarisCorvane")) + " --no-launcher --exit-at-frame 3 2>&1";
  EXPECT_EQ(vtest::run_command(cmd, &out), 0) << out;
  EXPECT_TRUE(contains(out, "[Launcher] ROM: " + rom + "\n")) << out;
}

}  // namespace
