/*
 * Starts pairs of fixture program processes, waits for them, and turns the logs they leave into
 * maps a test can compare. run_pairs takes each seat through free ports, a fresh folder, an
 * environment and a spawn, then polls all seats under one deadline and reads their logs back. The
 * script writers and pad checks work on text and maps alone and start no process. The halves meet
 * in CORVANE_INPUT_SCRIPT, which carries a script to its seat, and in digests.txt, named in
 * seat_environment and parsed by read_seat.
 */
#include "tests/net/game/support/fixture_pair.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

extern char** environ;

namespace fixturepair {
namespace {

// What the caller's environment may hold that would change how a seat plays.
const char* const kDroppedPrefixes[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "ASAN_OPTIONS=",
                                        "SDL_",     "SNES_",            "VORN_",       "RBE_",
                                        "CORVANE_", "FIXTURE_",         "KESH_"};

}  // namespace

// A missing file and an empty one both give "", so a caller cannot tell them apart from the
// result.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The macros describe how this file was compiled, so the scale does not look at the program that
// is spawned.
int check_build_scale() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 3;
#else
  return 1;
#endif
}

int scaled_seconds(int seconds) { return seconds * check_build_scale(); }

// run_pairs does not add this by itself: the caller puts it into PairSetup::env. Setting it in the
// caller's own environment has no effect, as the "FIXTURE_" prefix is dropped there.
std::vector<std::string> netcode_clock_env() {
  if (check_build_scale() < 2) return {};
  return {"FIXTURE_NETCODE_SLOWDOWN=" + std::to_string(check_build_scale())};
}

int free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // The address still holds port 0, so bind lets the kernel choose a port and getsockname tells
  // which one. If either call fails, port stays 0.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  // The socket has to be closed here so that the seat can bind the same port.
  close(fd);
  return port;
}

std::vector<std::string> seat_environment(const PairSetup& p, int slot, int own_port, int peer_port) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    bool dropped = false;
    // A prefix that ends in "=" drops one variable, the others a whole family. DISPLAY goes even
    // when p.windows is set, so a test with real windows hands its display over in p.env or the
    // seat's env.
    for (const char* prefix : kDroppedPrefixes) dropped = dropped || strncmp(*e, prefix, strlen(prefix)) == 0;
    if (!dropped) env.emplace_back(*e);
  }
  // The log name is relative and lands in the seat's folder because spawn_seat changes into it
  // first. Leak detection is off so that a leak report at exit cannot change the exit code.
  const std::vector<std::string> fixed = {
      "ASAN_OPTIONS=detect_leaks=0",
      "SDL_AUDIO_DRIVER=dummy",
      "SNES_NETPLAY=1",
      "SNES_NET_MODE=" + p.mode,
      "SNES_NET_SLOT=" + std::to_string(slot),
      "SNES_NET_BIND=127.0.0.1:" + std::to_string(own_port),
      "SNES_NET_PEER=127.0.0.1:" + std::to_string(peer_port),
      "CORVANE_INPUT_SCRIPT=" + p.seats[slot].input_script,
      "FIXTURE_DIGEST_LOG=digests.txt",
  };
  env.insert(env.end(), fixed.begin(), fixed.end());
  // SDL2 reads the first spelling and SDL3 the second.
  if (!p.windows) {
    env.emplace_back("SDL_VIDEODRIVER=dummy");
    env.emplace_back("SDL_VIDEO_DRIVER=dummy");
  }
  env.insert(env.end(), p.env.begin(), p.env.end());
  env.insert(env.end(), p.seats[slot].env.begin(), p.seats[slot].env.end());
  return env;
}

// A copy of the program (so that what it keeps beside itself is its own),
// the ROM, its assets and its personal battery save.
bool prepare_folder(const std::string& dir, const SeatSetup& seat) {
  // mkdir fails on a folder that exists, so every run needs a fresh root, and that root must exist
  // already.
  if (mkdir(dir.c_str(), 0755) != 0) return false;
  const std::string program = dir + "/VantarisCorvane";
  // A hard link cannot cross file systems, hence the fallback to a real copy, which needs its
  // execute bit set. The link shares its contents with FIXTURE_PROGRAM, so nothing may write to it
  // in place.
  if (link(FIXTURE_PROGRAM, program.c_str()) != 0) {
    const std::vector<uint8_t> bytes = vtest::read_file(FIXTURE_PROGRAM);
    if (bytes.empty() || !vtest::write_file(program, bytes.data(), bytes.size()) || chmod(program.c_str(), 0755))
      return false;
  }
  const std::vector<uint8_t> rom = vtest::read_file(FIXTURE_ROM);
  if (rom.empty() || !vtest::write_file(dir + "/game.sfc", rom.data(), rom.size())) return false;
  // The assets are shared by all seats through the link. A relative FIXTURE_ASSETS would be
  // resolved from `dir`, not from the test's working folder.
  if (symlink(FIXTURE_ASSETS, (dir + "/assets").c_str()) != 0) return false;
  if (!seat.personal_save.empty()) {
    if (mkdir((dir + "/saves").c_str(), 0755) != 0) return false;
    if (!vtest::write_file(dir + "/saves/save.srm", seat.personal_save.data(), seat.personal_save.size())) return false;
  }
  return true;
}

namespace {


uint64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

}  // namespace

// `dir` must be absolute: the child changes into it before it opens the output files and runs the
// program, so a relative path would be looked up inside itself.
pid_t spawn_seat(const std::string& dir, const std::vector<std::string>& env, int frames, bool launcher) {
  const std::string program = dir + "/VantarisCorvane";
  const std::string exit_at = std::to_string(frames);
  const char* argv[] = {program.c_str(), launcher ? "--launcher" : "--no-launcher", "--exit-at-frame", exit_at.c_str(),
                        "game.sfc", nullptr};
  // These pointers borrow the strings of `env`, which stay alive until posix_spawn has returned.
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                            const_cast<char* const*>(envp.data()));
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number. No child has pid 0, so run_pairs can also use 0 for a
  // seat it need not wait for.
  return r == 0 ? pid : 0;
}

std::map<uint32_t, uint32_t> read_digests(const std::string& path) {
  std::map<uint32_t, uint32_t> out;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return out;
  unsigned frame = 0, digest = 0;
  char line[64];
  while (fgets(line, sizeof line, f)) {
    // Only the first two fields count, so "12 1a2b 3c 4d" stores 0x1a2b for frame 12 and a line
    // without pad sums is good too.
    if (sscanf(line, "%u %x", &frame, &digest) == 2) out[frame] = digest;
  }
  fclose(f);
  return out;
}

std::map<uint32_t, PadSums> read_pad_sums(const std::string& path) {
  std::map<uint32_t, PadSums> out;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return out;
  unsigned frame = 0, digest = 0, pad1 = 0, pad2 = 0;
  char line[96];
  while (fgets(line, sizeof line, f)) {
    // All four fields are needed here, so a log without pad sums fills the digests but leaves this
    // map empty.
    if (sscanf(line, "%u %x %x %x", &frame, &digest, &pad1, &pad2) == 4) out[frame] = {(uint16_t)pad1, (uint16_t)pad2};
  }
  fclose(f);
  return out;
}

void read_seat(SeatRun* seat) {
  seat->err = slurp(seat->file("err.txt"));
  seat->digests = read_digests(seat->file("digests.txt"));
  seat->pad_sums = read_pad_sums(seat->file("digests.txt"));
}

std::vector<PairRun> run_pairs(const std::vector<PairSetup>& setups, const std::string& root, int timeout_s) {
  std::vector<PairRun> runs(setups.size());
  // Seat `slot` of pair i sits at i * 2 + slot, so index 5 is seat 1 of pair 2. An entry is 0 when
  // the seat never started or has been reaped.
  std::vector<pid_t> pids(setups.size() * 2, 0);
  for (size_t i = 0; i < setups.size(); i++) {
    const int ports[2] = {free_udp_port(), free_udp_port()};
    // Equal ports are possible because the first is closed before the second is asked for. A
    // failed check is recorded and the run goes on.
    EXPECT_TRUE(ports[0] && ports[1] && ports[0] != ports[1]);
    for (int slot = 0; slot < 2; slot++) {
      SeatRun& seat = runs[i][slot];
      seat.dir = root + "/pair" + std::to_string(i) + "-seat" + std::to_string(slot);
      if (!prepare_folder(seat.dir, setups[i].seats[slot])) {
        ADD_FAILURE() << "cannot prepare " << seat.dir;
        continue;
      }
      pids[i * 2 + slot] =
          spawn_seat(seat.dir, seat_environment(setups[i], slot, ports[slot], ports[1 - slot]), setups[i].frames);
      EXPECT_NE(pids[i * 2 + slot], 0) << "cannot start " << seat.dir;
    }
  }
  // The deadline counts from the last spawn and is shared by all pairs.
  const uint64_t deadline = now_ms() + (uint64_t)timeout_s * 1000;
  size_t left = 0;
  for (pid_t p : pids) left += p != 0;
  while (left > 0 && now_ms() < deadline) {
    for (size_t k = 0; k < pids.size(); k++) {
      if (!pids[k]) continue;
      int status = 0;
      // WNOHANG returns 0 for a seat still running, so seats can end in any order without one
      // holding up the others.
      if (waitpid(pids[k], &status, WNOHANG) != pids[k]) continue;
      runs[k / 2][k % 2].status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pids[k] = 0;
      left--;
    }
    usleep(50 * 1000);
  }
  for (size_t k = 0; k < pids.size(); k++) {
    if (!pids[k]) continue;
    // SIGKILL cannot be caught, so the blocking waitpid after it ends and leaves no zombie.
    kill(pids[k], SIGKILL);
    waitpid(pids[k], nullptr, 0);
    runs[k / 2][k % 2].status = -2;
  }
  for (PairRun& run : runs)
    for (SeatRun& seat : run) read_seat(&seat);
  return runs;
}

std::string input_script(uint32_t seed, int frames, int every, int offset) {
  std::string out;
  // The + 1 keeps seed 0 off the zero state, which xorshift never leaves. Seed 0 starts at 1, the
  // first round gives 0x42021, and its low twelve bits make the entry "0:21". `every` must be
  // positive or the loop would not advance.
  uint32_t x = seed * 2654435761u + 1;
  char entry[32];
  for (int frame = offset; frame < frames; frame += every) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    snprintf(entry, sizeof entry, "%s%d:%x", out.empty() ? "" : ",", frame, x & 0x0FFF);
    out += entry;
  }
  return out;
}

std::string pad_script(uint32_t seed, int frames, int every) {
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  char entry[32];
  const uint32_t hold = std::max<uint32_t>((uint32_t)every, kPadMinHold);
  for (uint32_t start = 0; start < (uint32_t)frames; start += kPadPeriod) {
    uint32_t frame = start + kPadActiveFrom;
    // A press is written only if it fits whole before kPadActiveTo. With every = 20 presses start
    // at 30 and 50, and the release comes at 70; a hold above 50 leaves no press at all.
    for (; frame + hold <= start + kPadActiveTo && frame < (uint32_t)frames; frame += hold) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Never nothing pressed, so that every entry is a press to see, and
      // never both of Up and Down or Left and Right, which no pad can hold.
      uint32_t mask = (x & 0x0FFF) | 1u << (x >> 28 & 7);
      // Clearing one bit of a pair keeps the other, so 0x30 becomes 0x10 and the mask is never 0.
      if ((mask & 0x30) == 0x30) mask &= ~0x20u;
      if ((mask & 0xC0) == 0xC0) mask &= ~0x80u;
      snprintf(entry, sizeof entry, "%s%u:%x", out.empty() ? "" : ",", frame, mask);
      out += entry;
    }
    snprintf(entry, sizeof entry, "%s%u:0", out.empty() ? "" : ",", frame);
    out += entry;
  }
  return out;
}

uint16_t pad_register_value(uint16_t mask) {
  uint16_t value = 0;
  // Mask 0x021 has bits 0 and 5, which give 0x8000 | 0x0400 = 0x8400.
  for (int bit = 0; bit < 16; bit++)
    if (mask >> bit & 1) value |= (uint16_t)(0x8000u >> bit);
  return value;
}

namespace {

// A script's entries in their order; reading stops at one that is not "frame:mask".
std::vector<std::pair<uint32_t, uint16_t>> script_entries(const std::string& script) {
  std::vector<std::pair<uint32_t, uint16_t>> entries;
  std::istringstream in(script);
  std::string item;
  while (std::getline(in, item, ',')) {
    unsigned frame = 0, mask = 0;
    if (sscanf(item.c_str(), "%u:%x", &frame, &mask) != 2) break;
    entries.emplace_back(frame, (uint16_t)(mask & 0x0FFF));
  }
  return entries;
}

// Values in order with each run of equal ones as one.
void push_run(std::vector<uint16_t>* runs, uint16_t value) {
  // Equal neighbours merge in both the read and the scripted list, so how long a press lasts does
  // not enter the comparison.
  if (runs->empty() || runs->back() != value) runs->push_back(value);
}

std::string runs_text(const std::vector<uint16_t>& runs, size_t from) {
  std::string out;
  char v[8];
  for (size_t i = from; i < runs.size() && i < from + 6; i++) {
    snprintf(v, sizeof v, "%s%04x", out.empty() ? "" : " ", runs[i]);
    out += v;
  }
  return out.empty() ? "(none)" : out;
}

}  // namespace

uint16_t script_pad(const std::string& script, uint32_t frame) {
  uint16_t mask = 0;
  // Entries must be in rising frame order, since the search stops at the first later one. With
  // "30:1,80:0" frame 29 gives 0, frame 50 gives 0x8000 and frame 80 gives 0.
  for (const auto& [at, m] : script_entries(script)) {
    if (at > frame) break;
    mask = m;
  }
  return pad_register_value(mask);
}

std::string pad_mismatches(const std::map<uint32_t, PadSums>& sums, const std::array<std::string, 2>& scripts,
                           uint32_t base, uint32_t last, int* presses) {
  if (presses) *presses = 0;
  // For last = 500 this is 479. Ending on a checkpoint avoids cutting a late press in half. Below
  // 119 the subtraction wraps, which the next line's first test catches.
  const uint32_t end = (last + 1) / kPadPeriod * kPadPeriod - 1;  // the last checkpoint up to `last`
  if (last + 1 < kPadPeriod || end <= base) return "no checkpoint after frame " + std::to_string(base) + "\n";
  std::string out;
  for (int player = 0; player < 2; player++) {
    const std::string& script = scripts[player];
    std::vector<uint16_t> read, pressed;
    uint16_t before = 0;  // the sum at the frame before; none before frame 0
    if (base) {
      const auto b = sums.find(base);
      if (b == sums.end()) return "the log lacks frame " + std::to_string(base) + "\n";
      before = b->second[player];
    }
    for (uint32_t frame = base ? base + 1 : 0; frame <= end; frame++) {
      push_run(&pressed, script_pad(script, frame));
      const auto s = sums.find(frame);
      if (s == sums.end()) {
        if (frame == 0) continue;  // the log may begin at frame 1
        return "the log lacks frame " + std::to_string(frame) + "\n";
      }
      // The sums are 16 bits wide and wrap, and so does this step: from 0xFFF0 to 0x7FF0 it is
      // 0x8000.
      push_run(&read, (uint16_t)(s->second[player] - before));
      before = s->second[player];
    }
    if (presses)
      for (uint16_t v : pressed) *presses += v != 0;
    if (read == pressed) continue;
    // Counts the runs both lists share, releases included, so the number in the message starts at
    // 0.
    size_t at = 0;
    while (at < read.size() && at < pressed.size() && read[at] == pressed[at]) at++;
    out += "player " + std::to_string(player + 1) + ", frames " + std::to_string(base ? base + 1 : 0) + "-" +
           std::to_string(end) + ": press " + std::to_string(at) + " on read " + runs_text(read, at) +
           ", the script presses " + runs_text(pressed, at) + "\n";
  }
  return out;
}

// A difference at frame 0 would return the same 0 as no difference, so a useful range starts at 1.
uint32_t first_difference(const SeatRun& a, const SeatRun& b, uint32_t from, uint32_t to) {
  for (uint32_t frame = from; frame <= to; frame++) {
    const auto x = a.digests.find(frame), y = b.digests.find(frame);
    if (x == a.digests.end() || y == b.digests.end() || x->second != y->second) return frame;
  }
  return 0;
}

double number_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  // strtod gives 0 when no number follows the prefix.
  return strtod(text.c_str() + at + prefix.size(), nullptr);
}

double summary_value(const std::string& err, const std::string& key) {
  const size_t line = err.find("snes_netplay: match summary ");
  if (line == std::string::npos) return -1;
  const std::string text = err.substr(line, err.find('\n', line) - line);
  // The space and "=" keep a key from matching the tail of a longer one. The first key matches
  // too, as the searched text above ends in a space.
  return number_after(text, " " + key + "=");
}

}  // namespace fixturepair
