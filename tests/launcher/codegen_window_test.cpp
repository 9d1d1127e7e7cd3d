// The setup build as a person meets it: the launcher harness copied into a
// fake project tree, wired to the code-generation host. A rebuilt game that is
// newer takes over at once; otherwise the setup wizard walks from the build
// tools (fake curl) through the generator (fake script) to the rebuild, and the
// rebuild script starts the (fake) rebuilt game after the harness exits.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/launcher/window_harness.h"

namespace {

using lwin::Frame;
using lwin::HarnessRun;
using lwin::Item;

void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  vtest::run_command("mkdir -p " + vtest::shell_quote(path.substr(0, path.find_last_of('/'))));
  ASSERT_TRUE(vtest::write_file(path, text.data(), text.size())) << path;
  chmod(path.c_str(), mode);
}

std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

bool seen(const HarnessRun& r, const std::string& label) { return r.frame_with(label) != nullptr; }

class CodegenWindow : public lwin::HarnessTest {
 protected:
  void SetUp() override {
    umask(022);
    root_ = T("proj");
    put(root_ + "/corvane/corvane_cli.py",
        "echo '{\"event\":\"phase\",\"phase\":\"scan\",\"pct\":0.3}'\n"
        "sleep 1\n"
        "echo '{\"event\":\"phase\",\"message\":\"Emitting C sources\",\"pct\":0.8}'\n"
        "sleep 1\n");
    put(root_ + "/recomp/bank00.cfg", "bank 0\n");
    for (const char* d : {"", "/corvane", "/recomp"}) chmod((root_ + d).c_str(), 0755);
    harness_ = root_ + "/bin/launcher_harness";
    ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(root_ + "/bin") + " && cp " +
                                 vtest::shell_quote(LAUNCHER_HARNESS) + " " + vtest::shell_quote(harness_) +
                                 // Its fonts and images, as beside the built harness.
                                 " && cp -r " + vtest::shell_quote(std::string(LAUNCHER_HARNESS_DIR) + "/assets") + " " +
                                 vtest::shell_quote(root_ + "/bin/")),
              0);
  }
  // Runs the copied harness under a virtual X server, in the given folder,
  // with the variables given on top of xvfb-run's environment. With
  // `and_children` it returns only once every process the harness started has
  // ended too: they all inherit descriptor 9, the write end of a pipe whose
  // reader sees its end only when the last of them is gone.
  HarnessRun run_copy(const std::string& env, const std::string& args, const std::string& cwd,
                      bool and_children = false) {
    static int counter = 0;
    std::string tag = std::to_string(counter++);
    std::string items = T("items" + tag + ".log"), out = T("out" + tag + ".txt"), err = T("err" + tag + ".txt");
    int server = 100 + (int)(getpid() % 400) * 2 + 1;
    std::string cmd = "cd " + vtest::shell_quote(cwd) + " && timeout 120 xvfb-run -a -n " + std::to_string(server) +
                      " -s '-screen 0 1920x1080x24' env HOME=" + vtest::shell_quote(dir_.path()) +
                      " ASAN_OPTIONS=detect_leaks=0 DUV_ITEM_LOG=" + vtest::shell_quote(items) +
                      " HALVARD_TOOLCHAIN_CACHE=" + vtest::shell_quote(T("cache")) + " " + env + " " +
                      vtest::shell_quote(harness_) + " " + args + " > " + vtest::shell_quote(out) + " 2> " +
                      vtest::shell_quote(err);
    if (and_children) {
      std::string status = T("status" + tag + ".txt");
      cmd = "{ " + cmd + "; echo $? > " + vtest::shell_quote(status) + "; } 9>&1 | cat > /dev/null; exit $(cat " +
            vtest::shell_quote(status) + ")";
    }
    HarnessRun r;
    r.status = vtest::run_command(cmd);
    r.out = slurp(out);
    r.err = slurp(err);
    r.frames = imgui_item_log::read(items);
    return r;
  }
  static std::string display() { return ""; }
  std::string root_, harness_;
};

// ---- Hand-off ----

TEST_F(CodegenWindow, NewerRebuiltGameTakesOverInTheProjectRoot) {
  put(root_ + "/build/launcher_harness",
      "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$PWD\" \"$*\" \"$CORVANE_SETUP_HANDOFF\" > " +
          vtest::shell_quote(T("handoff.txt")) + "\n",
      0755);
  ASSERT_EQ(vtest::run_command("touch -d '+1 hour' " + vtest::shell_quote(root_ + "/build/launcher_harness")), 0);
  HarnessRun r = run_copy(display() + " PATH=/usr/bin:/bin", "--codegen", dir_.path(), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("corvane-codegen: this is the setup build; the rebuilt game is " + root_ +
                       "/build/launcher_harness — starting it instead"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(T("handoff.txt")), root_ + "|--launcher|1\n");
  EXPECT_TRUE(r.frames.empty()) << "no launcher window before a hand-off";

  // Told not to, it stays and opens the wizard.
  unlink(T("handoff.txt").c_str());
  HarnessRun stay = run_copy(display() + " PATH=/usr/bin:/bin CORVANE_NO_HANDOFF=1 DUV_SCRIPT='wait:4;quit'",
                             "--codegen", dir_.path(), true);
  EXPECT_EQ(stay.status, 0) << stay.err;
  EXPECT_EQ(stay.err.find("starting it instead"), std::string::npos);
  EXPECT_TRUE(seen(stay, "First-run setup"));
  EXPECT_FALSE(plat_file_exists(T("handoff.txt").c_str()));
}

// ---- The rebuilt game itself ----

// After Generate & rebuild the rebuilt game starts in the project root with its
// sources there: it is the game now, not the setup host, so it opens on the
// dashboard and PLAY can be pressed.
TEST_F(CodegenWindow, TheRebuiltGameInTheRootWithItsSourcesOpensTheDashboard) {
  put(root_ + "/src/gen/dispatch_v2.c", "/* generated */\n");
  harness_ = root_ + "/build/launcher_harness";
  ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(root_ + "/build") + " && cp " + vtest::shell_quote(LAUNCHER_HARNESS) + " " + vtest::shell_quote(harness_) +
                               " && cp -r " + vtest::shell_quote(std::string(LAUNCHER_HARNESS_DIR) + "/assets") + " " +
                               vtest::shell_quote(root_ + "/build/")),
            0);
  std::string game = rom(), shot = T("rebuilt.png");
  HarnessRun r = run_copy(display() + " PATH=/usr/bin:/bin DUV_SCRIPT=" + vtest::shell_quote("wait:10;shot:" + shot + ";quit"),
                          "--codegen --exe-dir " + vtest::shell_quote(dir_.path()) + " --rom " + vtest::shell_quote(game),
                          root_, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.value("result"), "1") << r.err;
  EXPECT_EQ(r.err.find("starting it instead"), std::string::npos) << r.err;
  EXPECT_FALSE(seen(r, "First-run setup")) << r.err;
  const Frame* f = lwin::last_frame_with(r, "##play");
  ASSERT_NE(f, nullptr) << r.err;
  std::vector<const Item*> play = lwin::find(*f, "##play");
  ASSERT_EQ(play.size(), 1u);
  EXPECT_FALSE(play[0]->disabled);
  // On screen: the PLAY button's label in bright text on the accent (a
  // disabled one has it dimmed, with no white pixel at all).
  lwin::Image img = lwin::load_png(shot);
  ASSERT_EQ(img.w, 1100);
  EXPECT_GT(lwin::count_colour(img, *play[0], {124, 58, 237}, 60), 6000);
  EXPECT_GT(lwin::count_colour(img, *play[0], {255, 255, 255}, 30), 30);
}

// ---- The wizard from nothing to a rebuilt game ----

TEST_F(CodegenWindow, WizardInstallsToolsGeneratesRebuildsAndTheRebuiltGameStarts) {
  // Only the fakes and the shell tools the rebuild script uses: no cmake on PATH.
  const std::string bin = T("fakebin");
  ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(bin)), 0);
  for (const char* tool : {"sh", "sleep", "cp", "mkdir", "find", "touch", "rm", "chmod"})
    ASSERT_EQ(symlink((std::string("/usr/bin/") + tool).c_str(), (bin + "/" + tool).c_str()), 0) << tool;
  put(bin + "/curl",
      "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\nsleep 2\ncp \"$FAKE_PACK\" "
      "\"$out\"\n",
      0755);
  // The pack: a cmake that configures and builds the fake game, a clang, and
  // a python that runs the generator script with sh.
  std::string zip = T("cmake-clang-v1-linux-x64.zip");
  std::string script =
      "import sys, zipfile\n"
      "cmake = '''#!/bin/sh\n"
      "case \"$1\" in\n"
      "  -S) : > \"$4/CMakeCache.txt\" ;;\n"
      "  --build) printf '#!/bin/sh\\\\necho \"$PWD $*\" > \"$FAKE_STARTED\"\\\\n' > \"$2/launcher_harness\"\n"
      "    chmod 755 \"$2/launcher_harness\" ;;\n"
      "esac\n'''\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name, data in (('cmake-clang-v1/bin/cmake', cmake), ('cmake-clang-v1/bin/clang', '#!/bin/sh\\n'),\n"
      "                       ('cmake-clang-v1/python/bin/python3', '#!/bin/sh\\nexec sh \"$@\"\\n'),\n"
      "                       ('cmake-clang-v1/halvard-toolchain.json', '{\"version\":\"1.0\"}')):\n"
      "        i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o100755 << 16\n"
      "        i.compress_type = zipfile.ZIP_DEFLATED; z.writestr(i, data)\n";
  ASSERT_EQ(vtest::run_python(script, {zip}), 0);
  std::vector<uint8_t> bytes = vtest::read_file(zip);
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char pin[65];
  digest_to_hex(d, 32, pin);
  std::string game = rom();
  const std::string env = display() + " PATH=" + vtest::shell_quote(bin) + " FAKE_PACK=" + vtest::shell_quote(zip) +
                          " FAKE_STARTED=" + vtest::shell_quote(T("started.txt"));
  const std::string args = "--codegen --rom " + vtest::shell_quote(game) +
                           " --pack-url https://packs.test/cmake-clang-v1-linux-x64.zip --pack-sha256 " + pin;

  // 1. The build tools page.
  std::string shot1 = T("wizard_tools.png");
  HarnessRun first = run_copy(env + " DUV_SCRIPT=" + vtest::shell_quote("wait:8;shot:" + shot1 + ";quit"), args, root_);
  ASSERT_EQ(first.status, 0) << first.err;
  const Frame* f = first.frame_with("Next##tc_next");
  ASSERT_NE(f, nullptr) << first.err;
  for (const char* label : {"First-run setup", "Build tools", "1. Portable toolchain",
                            "Download latest portable toolchain##tc", "Quit"})
    EXPECT_FALSE(lwin::find(*f, label).empty()) << label;
  EXPECT_TRUE(lwin::find(*f, "Toolchain zip").empty()) << "the zip section hides while download is on";
  EXPECT_FALSE(lwin::find(*f, "Next##tc_next")[0]->disabled);
  lwin::Image img = lwin::load_png(shot1);
  ASSERT_GT(img.w, 0);
  // The check mark of the download box is drawn in the accent colour: some
  // pixels inside the box are far from the frame colour.
  const Item* box = lwin::find(*f, "Download latest portable toolchain##tc")[0];
  int marked = 0;
  for (int y = (int)box->y0 + 3; y < (int)box->y1 - 3; y++)
    for (int x = (int)box->x0 + 3; x < (int)box->x0 + (int)(box->y1 - box->y0) - 3; x++)
      if (x < img.w && y < img.h && img.at(x, y)[0] > 150) marked++;
  EXPECT_GT(marked, 10) << "the download box is checked";

  // 2. Next: the download (2 s) behind the progress modal, then the setup page.
  std::string shot2 = T("wizard_progress.png"), shot3 = T("wizard_setup.png");
  HarnessRun second = run_copy(env + " DUV_SCRIPT=" +
                                   vtest::shell_quote("wait:8;" + click_at(*lwin::find(*f, "Next##tc_next")[0]) +
                                                      ";wait:2;shot:" + shot2 + ";wait:400;shot:" + shot3 + ";quit"),
                               args, root_);
  ASSERT_EQ(second.status, 0) << second.err;
  const Frame* p = second.frame_with("Setup progress");
  ASSERT_NE(p, nullptr) << second.err;
  for (const char* label : {"Installing build tools…", "Please wait — Vantaris is working. Do not close this window.",
                            "Downloading portable cmake/clang (this is large; one time per machine)…",
                            "##setup_progress_bar"})
    EXPECT_TRUE(seen(second, label)) << label;
  const Frame* s = second.frame_with("Generate & rebuild…");
  ASSERT_NE(s, nullptr) << second.err;
  for (const char* label : {"Setup required", "1. ROM image", "Select your Super Nintendo ROM (.sfc / .smc).", "OK",
                            "2. Generate C sources & rebuild", "Back", "Quit"})
    EXPECT_FALSE(lwin::find(*s, label).empty()) << label;
  EXPECT_TRUE(lwin::find(*s, "2. 2. Generate C sources & rebuild").empty());
  EXPECT_TRUE(plat_file_exists(T("cache/latest/cmake-clang-v1/bin/cmake").c_str()));
  // VANTARIS_SHOT_DIR keeps the screenshots for a person to look at.
  if (const char* keep = getenv("VANTARIS_SHOT_DIR"))
    vtest::run_command("cp " + vtest::shell_quote(shot1) + " " + vtest::shell_quote(shot2) + " " +
                       vtest::shell_quote(shot3) + " " + vtest::shell_quote(keep));

  // 3. Generate & rebuild: the generator's phases, result 3, the script.
  HarnessRun third = run_copy(
      env + " DUV_SCRIPT=" + vtest::shell_quote("wait:8;" + click_at(*lwin::find(*s, "Generate & rebuild…")[0]) +
                                                ";wait:3000;quit"),
      args, root_);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(seen(third, "scan")) << third.err;
  EXPECT_TRUE(seen(third, "Emitting C sources"));
  EXPECT_EQ(third.value("result"), "3");
  EXPECT_EQ(third.value("relaunch_path"), root_ + "/build/recomp_deferred_rebuild.sh");
  EXPECT_NE(third.err.find("corvane-codegen: starting deferred rebuild helper"), std::string::npos);
  for (int i = 0; i < 200 && !plat_file_exists(T("started.txt").c_str()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slurp(T("started.txt")), root_ + " --launcher\n");
  EXPECT_EQ(slurp(root_ + "/rom.cfg"), game + "\n");
}

}  // namespace
