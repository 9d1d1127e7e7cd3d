// Running the launcher harness under a virtual X server with a visible window,
// and reading what it left: its output, its screenshots and the item log of
// Dear ImGui's item hooks (one line per item with its label and rectangle).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher/imgui_item_log.h"
#include "tests/support/png_image.h"
#include "tests/support/test_support.h"

namespace lwin {

using Item = imgui_item_log::Item;
using Frame = imgui_item_log::Frame;
using imgui_item_log::find;

struct HarnessRun {
  std::string out, err;
  int status = -1;
  std::vector<Frame> frames;
  // "key=value" lines of standard output.
  std::string value(const std::string& key) const {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing " + key + ">";
  }
  // The first frame that has an item with this label.
  const Frame* frame_with(const std::string& label) const {
    for (const Frame& f : frames)
      for (const Item& it : f)
        if (it.label == label) return &f;
    return nullptr;
  }
};

class HarnessTest : public ::testing::Test {
 protected:
  // A harness run's command line and the files it leaves.
  struct Started {
    std::string cmd, items, out, err, rc;
  };
  // The command that runs the harness (or a copy of it elsewhere) in the
  // temporary folder under xvfb-run, its executable folder exe_dir (default:
  // the temporary folder, when pass_exe_dir_).
  Started prepare(const std::string& env, const std::string& args, const std::string& harness = LAUNCHER_HARNESS,
                  const std::string& exe_dir = "") {
    static int counter = 0;
    std::string tag = std::to_string(counter++);
    Started s;
    s.items = dir_.file("items" + tag + ".log");
    s.out = dir_.file("out" + tag + ".txt");
    s.err = dir_.file("err" + tag + ".txt");
    s.rc = dir_.file("rc" + tag + ".txt");
    // Runs at the same time start from different display numbers.
    int server = 100 + (int)(getpid() % 400) * 2 + (counter % 2);
    const std::string exe = !exe_dir.empty() ? exe_dir : pass_exe_dir_ ? dir_.path() : std::string();
    if (!exe_dir.empty()) std::filesystem::create_directories(exe_dir);
    s.cmd = "cd " + vtest::shell_quote(dir_.path()) + " && env ASAN_OPTIONS=detect_leaks=0 DUV_ITEM_LOG=" +
            vtest::shell_quote(s.items) + " " + env + in_network_ + " timeout 300 xvfb-run -a -n " + std::to_string(server) +
            " -s '-screen 0 1920x1080x24' " + vtest::shell_quote(harness) +
            (exe.empty() ? std::string() : " --exe-dir " + vtest::shell_quote(exe)) + " " + args + " > " +
            vtest::shell_quote(s.out) + " 2> " + vtest::shell_quote(s.err);
    return s;
  }
  HarnessRun collect(const Started& s, int status) {
    HarnessRun r;
    r.status = status;
    r.out = slurp(s.out);
    r.err = slurp(s.err);
    r.frames = imgui_item_log::read(s.items);
    return r;
  }
  HarnessRun run(const std::string& env, const std::string& args, const std::string& harness = LAUNCHER_HARNESS) {
    Started s = prepare(env, args, harness);
    return collect(s, vtest::run_command(s.cmd));
  }
  // Starts a run in the background; finish() waits for it (the command's own
  // timeout ends it within five minutes).
  Started start(const std::string& env, const std::string& args, const std::string& exe_dir = "") {
    Started s = prepare(env, args, LAUNCHER_HARNESS, exe_dir);
    // The status goes in whole: written aside, then renamed.
    vtest::run_command("( " + s.cmd + " ; echo $? > " + vtest::shell_quote(s.rc + ".part") + " && mv " +
                       vtest::shell_quote(s.rc + ".part") + " " + vtest::shell_quote(s.rc) + " ) > /dev/null 2>&1 &");
    return s;
  }
  HarnessRun finish(const Started& s) {
    wait_for_file(s.rc, 310000);
    return collect(s, std::atoi(slurp(s.rc).c_str()));
  }
  // Waits until the file exists, at most timeout_ms; whether it does.
  static bool wait_for_file(const std::string& path, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (access(path.c_str(), F_OK) == 0) return true;
      usleep(20000);
    }
    return access(path.c_str(), F_OK) == 0;
  }
  std::string T(const std::string& name) const { return dir_.file(name); }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string rom() {
    std::string path = T("game.sfc");
    std::vector<uint8_t> data(256 * 1024);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 131 + (i >> 9));
    vtest::write_file(path, data.data(), data.size());
    return path;
  }
  vtest::TempDir dir_;
  // Off: the harness picks the executable's folder itself.
  bool pass_exe_dir_ = true;
  // Put before every run's command: OwnNetwork::exec() to run in that namespace.
  std::string in_network_;
};

// A network namespace of the test's own with only loopback up, for runs whose
// ports (7777 for a LAN room) or beacons must not meet other tests' on this
// machine. make() is "" or why it could not be made; a run goes in with
// exec() put before its command (the harness's env text ends with it).
class OwnNetwork {
 public:
  explicit OwnNetwork(const std::string& tag) : name_("vantaris-" + tag + "-" + std::to_string(getpid())) {}
  ~OwnNetwork() {
    if (made_) vtest::run_command("ip netns delete " + name_ + " 2>/dev/null");
  }
  std::string make() {
    std::string out;
    if (vtest::run_command("ip netns add " + name_ + " 2>&1", &out) != 0) return "cannot make a network namespace: " + out;
    made_ = true;
    if (vtest::run_command("ip netns exec " + name_ + " ip link set lo up 2>&1", &out) != 0)
      return "cannot bring loopback up in the namespace: " + out;
    return "";
  }
  std::string exec() const { return " ip netns exec " + name_; }

 private:
  std::string name_;
  bool made_ = false;
};

// Makes the namespace or ends the test: without root or the ip tool a skip,
// except under CI (VTEST_NEED_NETNS); a set-up step that then fails is a failure.
#define MAKE_OWN_NETWORK(net)                                                  \
  do {                                                                        \
    VTEST_NEED_NETNS();                                                       \
    const std::string why_ = (net).make();                                    \
    if (!why_.empty()) FAIL() << why_;                                        \
  } while (0)

using vtest::Image;
using vtest::load_png;

inline void expect_near(const uint8_t* p, int r, int g, int b, int tolerance, const char* what) {
  EXPECT_LE(std::abs(p[0] - r), tolerance) << what << " red " << (int)p[0];
  EXPECT_LE(std::abs(p[1] - g), tolerance) << what << " green " << (int)p[1];
  EXPECT_LE(std::abs(p[2] - b), tolerance) << what << " blue " << (int)p[2];
}

struct Rgb {
  int r, g, b;
};

// Pixels of the shot inside the item's rectangle grown by margin on each side
// for which keep(rgba) holds.
template <class Keep>
int count_pixels(const Image& img, const Item& it, int margin, Keep keep) {
  int n = 0;
  for (int y = std::max(0, (int)it.y0 - margin); y < std::min(img.h, (int)it.y1 + margin); y++)
    for (int x = std::max(0, (int)it.x0 - margin); x < std::min(img.w, (int)it.x1 + margin); x++) n += keep(img.at(x, y));
  return n;
}

// Pixels of the shot inside the item's rectangle within tol of the colour.
inline int count_colour(const Image& img, const Item& it, Rgb c, int tol) {
  return count_pixels(img, it, 0, [&](const uint8_t* p) {
    return std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol && std::abs(p[2] - c.b) <= tol;
  });
}

// The last logged frame holding an item with this label.
inline const Frame* last_frame_with(const HarnessRun& r, const std::string& label) {
  for (size_t i = r.frames.size(); i-- > 0;)
    for (const Item& it : r.frames[i])
      if (it.label == label) return &r.frames[i];
  return nullptr;
}

}  // namespace lwin
