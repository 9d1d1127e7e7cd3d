/*
 * Times the interval between successive calls of a per-frame hook and turns it into text log
 * lines: spikes, per-second summaries and a session report. Phase notes gather in the shared Diag
 * state, and kesh_diag_frame reads them and clears them once the frame is counted, so a note has
 * to arrive before the hook call of its frame. Finished lines pass through a ring to the writer
 * thread, or straight to the file while that thread is not running. Activation opens the log and
 * arms the hook, a reset only pauses measuring, and the exit handler stops the writer before it
 * reports and closes the file.
 */
#include "game/kesh/kesh_diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/plugin_registry.h"
#include "net/game/netplay_services.h"
#include "platform/host_info.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "runtime/common_rtl.h"
#include "snes/interp816.h"

#if __has_include(<SDL3/SDL.h>)
#include <SDL3/SDL.h>
#define KESH_DIAG_HAVE_SDL 1
#endif

#include "game/kesh/kesh_display.h"

namespace {

// The reciprocal of kFrameHz in milliseconds: 1000 / 60.0988 = 16.639. The two must change
// together, since the histogram divides by this one and the header prints both.
constexpr double kBudgetMs = 16.639267339780496;
constexpr double kFrameHz = 60.0988;
constexpr double kDefaultSpikeMs = 33.0;
// Has to stay a power of two: ring positions wrap by masking with kRingMask, not by a modulo or a
// compare.
constexpr uint32_t kRingBytes = 1u << 20;
constexpr uint32_t kRingMask = kRingBytes - 1;
// Counts text only. vline's buffer is two bytes larger, for the line feed and the terminator that
// vsnprintf writes.
constexpr size_t kLineMax = 1022;
constexpr size_t kVideoLineMax = 319;
constexpr size_t kEventMax = 159;
constexpr size_t kBatchMax = 8191;
constexpr uint64_t kGatherUs = 1000;
constexpr const char* kBuildId = "f2d774e05fbf";
constexpr const char* kPackage = "kesh.diagnostics";
constexpr const char* kFeature = "perf_log";
constexpr const char* kLogName = "kesh_diagnostics.log";
constexpr int kKeptLogs = 5;
constexpr const char* kCpuTimeVerdict = "cpu-time too coarse on Windows to say";

const char* const kExplanation[] = {
    "#",
    "# What one line means: the wall time between the end of one emulated frame and",
    "# the end of the next -- emulate, present, vsync or limiter wait, event pump,",
    "# all of it. It is what the player feels. It is not a breakdown of where the",
    "# time went inside that trip. The host now also reports its PRESENT cost",
    "# (first draw call to SDL_RenderPresent returning) as 'present=' on a frame",
    "# line, which splits that trip into roughly emulate-and-wait versus put-it",
    "# on the screen. A present belongs to a host ITERATION: under fast-forward one",
    "# present covers several emulated frames, so it is reported on the frame it",
    "# landed on rather than divided between them.",
    "#",
    "# READ present= WITH THE VSYNC FIELD ABOVE -- but do NOT assume the vsync wait",
    "# is inside it. WHERE the wait lands is a property of the backend, not of the",
    "# setting. On SDL's Vulkan renderer the FIFO block is taken in vkAcquireNextImage",
    "# at the START of the next frame -- before the first draw call that starts this",
    "# timer -- so a healthy vsync-ON run here reads present ~= 1.5 ms, not ~= budget.",
    "# Measured: vsync on, vulkan, 60.000 Hz panel, present avg 1.46 ms over 6134",
    "# frames. A backend that blocks inside SDL_RenderPresent instead will read",
    "# present ~= budget and be equally healthy. Establish which shape THIS build",
    "# shows when it is behaving, and read departures from that.",
    "#",
    "# What always means work, on any backend: a SPIKE whose time is mostly present.",
    "# On a backend that waits elsewhere (the vulkan case above) that reading is",
    "# unambiguous, because no display wait can be hiding in the number at all.",
    "#",
};

// Parallel to FrameStats::buckets; the limits are repeated as numbers in stats_add, so a change
// there needs the same change here.
const char* const kBucketLabels[6] = {"<=1.25x", "<=1.5x", "<=2x", "<=4x", "<=8x", ">8x"};

// Kept twice, for the running second and for the whole session. stats_add fills everything but
// spikes, which kesh_diag_frame counts because the threshold is an option.
struct FrameStats {
  uint32_t frames = 0;
  double sum = 0;
  double max = 0;
  // Starts above any real interval so that the first frame replaces it; stats_report does not
  // print it while frames is 0.
  double min = 1e18;
  uint32_t spikes = 0;
  uint32_t buckets[6] = {};
};

// Per-frame phase values; -1 = not reported for this frame.
struct Phases {
  double present = -1;
  double upload = -1, clear = -1, blit = -1, overlay = -1, osd = -1, swap = -1;
  double emulate = -1, pump = -1, limit = -1;
  double emulate_cpu = -1, upload_cpu = -1, lock = -1, fill = -1, unlock = -1;
  double iter_ms = -1, iter_cpu = -1;
  double pace_want = -1, pace_slept = -1;
  double head = -1;
};

// The writer queue: a ring under a mutex, drained by one thread.
struct Queue {
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  // Allocated by start_writer and freed by stop_writer after the join. Equal head and tail mean
  // empty, so the ring is never allowed to fill completely.
  uint8_t* ring = nullptr;
  uint32_t head = 0;  // write position
  uint32_t tail = 0;  // read position
  bool stop = false;
  // Read and written on the main thread alone; it decides whether vline queues a line or writes it
  // directly.
  bool running = false;
  bool stalled = false;  // test seam
  uint64_t dropped = 0;
};

struct Diag {
  FILE* log = nullptr;
  std::string path;
  bool active = false;
  uint64_t freq = 0;
  uint64_t t_start = 0, t_prev = 0, t_window = 0;
  uint32_t prev_frame_counter = 0;
  bool every_frame = false;
  double spike_ms = kDefaultSpikeMs;
  Phases ph;
  // Held outside Phases so that the figures of the iteration before survive the clearing of ph
  // after each counted frame.
  double iter_last_ms = -1, iter_last_cpu = -1, iter_prev_ms = -1, iter_prev_cpu = -1;
  char last_event[kEventMax + 1] = "";
  double last_event_at_s = -1;
  // Present accumulators (reset after each report).
  double present_sum = 0, present_max = 0;
  int present_count = 0;
  // Peaks since the last report. They are kept apart from ph, which lasts for one frame only.
  double upload_max = 0, swap_max = 0, unlock_max = 0;
  // Intervals between presents, as opposed to present_sum, which adds up what the presents
  // themselves cost.
  double pi_sum = 0, pi_max = 0;
  int pi_n = 0;
  FrameStats window, session;
  double worst_at_s = 0;
  uint32_t worst_frame = 0;
  uint64_t counter_gaps = 0;
  // The interpreter's totals only grow, so the work of one frame is the difference from the totals
  // saved at the hook call before.
  uint64_t prev_insns = 0, prev_gcycles = 0, frame_insns = 0, frame_gcycles = 0;
  uint64_t win_insns_sum = 0, win_insns_frames = 0;  // every non-spike frame since the process started
  char video_line[kVideoLineMax + 1] = "";
  bool video_known = false;
  std::string path_override;
  Queue q;
};

Diag& D() {
  static Diag* d = new Diag();  // lives until the process ends: the exit handler still needs it
  return *d;
}

std::atomic<uint64_t (*)(void)> g_counter{nullptr};
std::atomic<uint64_t> g_counter_freq{0};

uint64_t counter_now() {
  uint64_t (*c)(void) = g_counter.load(std::memory_order_acquire);
  return c ? c() : plat_monotonic_ns();
}

// Must match the source counter_now picks: without a replacement counter the ticks are
// nanoseconds, hence 1,000,000,000 per second.
uint64_t counter_frequency() {
  return g_counter.load(std::memory_order_acquire) ? g_counter_freq.load(std::memory_order_acquire)
                                                     : 1000000000ull;
}

bool known(double v) { return v >= 0; }
double or0(double v) { return v >= 0 ? v : 0; }

double seconds_since_start(const Diag& d, uint64_t now) {
  return d.freq ? (double)(now - d.t_start) / (double)d.freq : 0;
}

// ---------------------------------------------------------------------------
// Output.

void write_direct(Diag& d, const char* text, size_t n) {
  if (!d.log) return;
  fwrite(text, 1, n, d.log);
  fflush(d.log);
}

// Adds one finished line or drops it whole; it never waits for space, so a slow disk costs lines
// and not frame time. The lock is held for a copy of at most 1,023 bytes.
void queue_line(Diag& d, const char* text, size_t n) {
  Queue& q = d.q;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    // The writer only ever sleeps on an empty ring (or while held by the test
    // seam, whose release wakes it), so only the line that ends an empty spell
    // needs to wake it: a wake-up per line would cost a system call per line.
    wake = q.head == q.tail;
    // Unsigned wrap-around gives the free space wherever the two positions lie: head 10 and tail 4
    // give (4 - 10) & mask = 1,048,570, the ring less the 6 bytes in use.
    uint32_t free_bytes = (q.tail - q.head) & kRingMask;
    // The mask turns the free space of an empty ring into 0; without this line nothing could ever
    // be queued.
    if (free_bytes == 0) free_bytes = kRingBytes;
    // The strict test leaves spare bytes after the copy. If a line could fill the ring exactly,
    // head would meet tail and a full ring would read as empty.
    if (n + 1 < free_bytes) {
      const uint32_t at = q.head;
      // A line that crosses the end is split: at 1,048,570 with 10 bytes, 6 go to the end, 4 to
      // the start, and head becomes 4.
      const uint32_t first = kRingBytes - at;
      if (first >= n) {
        memcpy(q.ring + at, text, n);
      } else {
        memcpy(q.ring + at, text, first);
        memcpy(q.ring, text + first, n - first);
      }
      q.head = (uint32_t)((at + n) & kRingMask);
    } else {
      q.dropped++;
    }
  }
  if (wake) q.wake.notify_one();
}

// The single route by which text reaches the log. It picks the queue or the file by whether the
// writer runs, so callers need not know which phase of the log's life they are in.
void vline(const char* format, va_list ap) {
  Diag& d = D();
  if (!d.log) return;
  char text[kLineMax + 2];
  int n = vsnprintf(text, kLineMax + 1, format, ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, not what it stored. Without the
  // clamp, a 3,000 character line would place the line feed beyond the buffer.
  size_t len = (size_t)n > kLineMax ? kLineMax : (size_t)n;
  // Overwrites the terminator; from here on the text is handled by length and not as a C string.
  text[len++] = '\n';
  if (d.q.running) {
    queue_line(d, text, len);
  } else {
    write_direct(d, text, len);
  }
}

// Takes batches from the ring until it is told to stop and nothing is left, so lines queued before
// stop_writer still reach the file.
void writer_main(Diag* d) {
  plat_thread_set_name("kesh-diag-log");
  Queue& q = d->q;
  std::unique_lock<std::mutex> lk(q.lock);
  for (;;) {
    // A stop request overrides the stall, so shutting down while the test seam holds the writer
    // still drains the ring and the join returns.
    q.wake.wait(lk, [&] { return q.stop || (q.head != q.tail && !q.stalled); });
    const uint32_t used = (q.head - q.tail) & kRingMask;
    const uint32_t n = used < kBatchMax ? used : (uint32_t)kBatchMax;
    if (n == 0) {
      // Checked only when the ring is empty: with stop set and bytes waiting, the loop keeps
      // writing batches first.
      if (q.stop) break;
      continue;
    }
    // The bytes [tail, tail + n) stay the writer's until tail moves, so they
    // are written without holding the lock the main thread queues under.
    const uint32_t at = q.tail;
    lk.unlock();
    const uint32_t first = kRingBytes - at;
    if (first >= n) {
      fwrite(q.ring + at, 1, n, d->log);
    } else {
      fwrite(q.ring + at, 1, first, d->log);
      fwrite(q.ring, 1, n - first, d->log);
    }
    fflush(d->log);
    lk.lock();
    // Only this thread moves tail while it runs, so the position read before unlocking is still
    // valid. Lines queued during the write have moved head alone.
    q.tail = (at + n) & kRingMask;
    // A batch of the full 8,191 bytes suggests more is waiting, so the loop carries on at once.
    // During a stop the pause is skipped to keep the exit short.
    if (n < kBatchMax && !q.stop) {
      // Having emptied the ring, let lines gather for a moment: the main
      // thread then mostly finds the writer busy rather than asleep, and
      // neither side pays a system call per line.
      lk.unlock();
      plat_sleep_us(kGatherUs);
      lk.lock();
    }
  }
}

// Failure to get the memory or the thread is not an error for the log: running stays false and
// vline keeps writing to the file on the calling thread.
void start_writer(Diag& d) {
  Queue& q = d.q;
  if (q.running) return;
  q.ring = (uint8_t*)malloc(kRingBytes);
  if (!q.ring) return;  // lines keep being written directly
  q.head = q.tail = 0;
  q.stop = false;
  q.dropped = 0;
  try {
    // Ring and positions must be ready before this, since the thread may read them at once. The
    // constructor throws when the system cannot provide a thread.
    q.thread = std::thread(writer_main, &d);
  } catch (const std::exception&) {
    free(q.ring);
    q.ring = nullptr;
    return;
  }
  q.running = true;
}

// Ends the thread in a fixed order: request, wake, join, then free, because the writer reads the
// ring until the join returns. Afterwards lines go directly to the file.
void stop_writer(Diag& d) {
  Queue& q = d.q;
  if (!q.running) return;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    // Set under the lock so that the change cannot fall between the writer's test of its condition
    // and its going to sleep, which would lose the wake-up and hang the join.
    q.stop = true;
  }
  q.wake.notify_one();
  q.thread.join();
  q.running = false;
  free(q.ring);
  q.ring = nullptr;
}

// ---------------------------------------------------------------------------
// Statistics.

void stats_add(FrameStats& s, double ms) {
  s.frames++;
  s.sum += ms;
  if (ms > s.max) s.max = ms;
  if (ms < s.min) s.min = ms;
  const double ratio = ms / kBudgetMs;
  int b = ratio <= 1.25 ? 0 : ratio <= 1.5 ? 1 : ratio <= 2 ? 2 : ratio <= 4 ? 3 : ratio <= 8 ? 4 : 5;
  s.buckets[b]++;
}

// Prints one set of statistics and then clears the present accumulators, which belong to Diag and
// not to the set passed in. Each present is therefore counted in one report only. The caller
// resets the frame statistics itself.
void stats_report(Diag& d, const char* label, const FrameStats& s, double seconds) {
  if (s.frames == 0) {
    diag_line("%s no frames", label);
  } else {
    char buckets[256] = "";
    size_t used = 0;
    for (int i = 0; i < 6; i++) {
      // Empty buckets are left out, so a smooth second shows a single entry.
      if (!s.buckets[i]) continue;
      int n = snprintf(buckets + used, sizeof buckets - used, "%s%s=%lu", used ? " " : "", kBucketLabels[i],
                       (unsigned long)s.buckets[i]);
      // Stops at the first entry that does not fit. Adding the wanted length regardless would push
      // used past the buffer and make the remaining size wrap to a huge number.
      if (n < 0 || (size_t)n >= sizeof buckets - used) break;
      used += (size_t)n;
    }
    diag_line("%s frames=%lu fps=%.2f avg=%.2fms min=%.2fms max=%.2fms spikes=%lu | %s", label,
              (unsigned long)s.frames, seconds > 0 ? s.frames / seconds : 0.0, s.sum / s.frames, s.min, s.max,
              (unsigned long)s.spikes, buckets);
  }
  if (d.present_count >= 1 && d.pi_n >= 1)
    diag_line("%s DISPLAY cadence avg=%.2fms max=%.2fms over %d present(s)  <- what the player feels", label,
              d.pi_sum / d.pi_n, d.pi_max, d.pi_n);
  d.pi_sum = d.pi_max = 0;
  d.pi_n = 0;
  if (d.present_count >= 1)
    diag_line("%s present avg=%.2fms max=%.2fms swapmax=%.2fms uploadmax=%.2fms unlockmax=%.2fms over %d present(s)",
              label, d.present_sum / d.present_count, d.present_max, d.swap_max, d.upload_max, d.unlock_max,
              d.present_count);
  d.present_sum = d.present_max = d.upload_max = d.swap_max = d.unlock_max = 0;
  d.present_count = 0;
}

// ---------------------------------------------------------------------------
// Activation.

void read_options(Diag& d) {
  d.spike_ms = kDefaultSpikeMs;
  d.every_frame = false;
  char value[32];
  if (snes_mod_runtime_feature_option_value_c(kPackage, kFeature, "spike_ms", value, sizeof value)) {
    const double v = strtod(value, nullptr);
    // strtod gives 0 for text that is no number, so bad, zero or negative values leave the earlier
    // threshold in place.
    if (v > 0) d.spike_ms = v;
  }
  if (snes_mod_runtime_feature_option_value_c(kPackage, kFeature, "every_frame", value, sizeof value))
    d.every_frame = strcmp(value, "on") == 0;
  if (const char* env = getenv("KESH_DIAG_SPIKE_MS")) {
    const double v = strtod(env, nullptr);
    if (v > 0) d.spike_ms = v;
  }
  // The first character alone decides: "0" turns it off and anything else on. An empty variable
  // leaves the option's setting.
  if (const char* env = getenv("KESH_DIAG_EVERY_FRAME"); env && *env) d.every_frame = env[0] != '0';
}

// An override wins. If the executable's folder cannot be found or the joined path does not fit,
// the bare name is returned, which opens relative to the working directory.
std::string log_path(const Diag& d) {
  if (!d.path_override.empty()) return d.path_override;
  char dir[4096];
  char path[4096 + 32];
  if (plat_exe_dir(dir, sizeof dir) && plat_path_join(path, sizeof path, dir, kLogName)) return path;
  return kLogName;
}

// Keeps the last five logs: log 5 is dropped, 4..1 move up one and the current
// log becomes ".1". Names that do not fit the buffers are left alone.
void rotate_logs(const std::string& path) {
  char from[4096], to[4096];
  auto numbered = [&](char* out, int k) {
    int n = snprintf(out, 4096, "%s.%d", path.c_str(), k);
    return n > 0 && n < 4096;
  };
  if (numbered(to, kKeptLogs)) remove(to);
  // Goes from the oldest down so that each name is vacated before the next log moves into it: 4 to
  // 5, then 3 to 4. Counting upwards would carry log 1 through every slot and destroy the others.
  for (int k = kKeptLogs - 1; k >= 1; k--) {
    if (!numbered(from, k) || !numbered(to, k + 1)) continue;
    // The target is deleted first because rename on Windows does not replace an existing file.
    remove(to);
    rename(from, to);
  }
  if (numbered(to, 1) && path.size() < 4096) {
    remove(to);
    rename(path.c_str(), to);
  }
}

// Runs before the writer thread starts, so the header is written directly and takes no room in the
// ring.
void write_header(Diag& d) {
  diag_line("# Vantaris — performance log");
  diag_line("# file    %s", d.path.c_str());
  char started[64];
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) && strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local) > 0) {
    diag_line("# started %s", started);
  } else {
    diag_line("# started %s", "(unknown time)");
  }
  diag_line("# build   %s", kBuildId);
  const char* video = nullptr;
  const char* audio = nullptr;
#ifdef KESH_DIAG_HAVE_SDL
  video = SDL_GetCurrentVideoDriver();
  audio = SDL_GetCurrentAudioDriver();
#endif
  diag_line("# host    %s %d logical cpu(s), %d MB ram, video=%s audio=%s", plat_os_name(), plat_logical_cpu_count(),
            (int)plat_system_ram_mb(), video ? video : "unknown", audio ? audio : "unknown");
  diag_line("# display widescreen=%s frame_width=%d", KeshDisplay_IsWidescreenActive() ? "yes" : "no",
            KeshDisplay_GetCurrentFrameWidth());
  // The window may be created before or after the log is opened. A line noted earlier is printed
  // here; a later one is logged by KeshDiag_NoteVideo when it comes.
  if (d.video_known) {
    diag_line("%s", d.video_line);
  } else {
    diag_line("# video   not published yet — the window did not exist when logging began");
  }
  diag_line("# netplay %s at start", snes_netplay_active() ? "yes" : "no");
  diag_line("# budget  %.3f ms per frame (%.4f Hz); spike threshold %.0f ms (%.2fx budget)", kBudgetMs, kFrameHz,
            d.spike_ms, d.spike_ms / kBudgetMs);
  for (const char* line : kExplanation) diag_line("%s", line);
  if (d.every_frame) diag_line("# every_frame=on: one 'frame' line per frame, plus the per-second summaries.");
  diag_line("%s", "");
}

// ---------------------------------------------------------------------------
// The spike autopsy.

void write_autopsy(Diag& d, double ms, double now_s) {
  const Phases& p = d.ph;
  const double up = or0(p.upload), em = or0(p.emulate);
  const double draw = or0(p.clear) + or0(p.blit) + or0(p.overlay) + or0(p.osd);
  const double rest = ms - p.present - up;
  struct Candidate {
    const char* text;
    double value;
  };
  // With ms=33, present=21, upload=1, emulate=9, limit=1 and swap=20, the rest is 11 and the
  // unattributed part 1, so SWAP wins. An unknown pacer pair gives -1, which cannot beat a winner
  // that is at least 0.
  const Candidate later[] = {
      {"SWAP: driver/display/swapchain", p.swap},
      {"INPUT/GESTURE: reads before emulation", or0(p.head)},
      {"UNATTRIBUTED: outside every measured phase", rest - em - or0(p.limit)},
      {"EVENT PUMP", or0(p.pump)},
      {"PACER OVERSHOOT: slept longer than asked",
       known(p.pace_want) && known(p.pace_slept) ? p.pace_slept - p.pace_want : -1},
  };
  Candidate winner = up > em ? Candidate{"UPLOAD: guest->texture copy, ours", up}
                             : Candidate{"EMULATION: guest frame, ours", em};
  if (draw > em && draw > up) winner = {"DRAW: our render calls", draw};
  // The strict comparison keeps the earlier candidate on a tie, so the order of the table is also
  // a ranking.
  for (const Candidate& c : later)
    if (c.value > winner.value) winner = c;
  diag_line("           autopsy upload=%.2f clear=%.2f blit=%.2f overlay=%.2f osd=%.2f swap=%.2f | draw=%.2f rest=%.2f "
            "(%s)",
            up, or0(p.clear), or0(p.blit), or0(p.overlay), or0(p.osd), or0(p.swap), draw, rest,
            winner.value > 0 ? winner.text : "unattributed");

  // The average covers non-spike frames only, so slow frames do not raise the yardstick they are
  // measured by.
  const double avg = d.win_insns_frames ? (double)d.win_insns_sum / (double)d.win_insns_frames : 0;
  // The dividing line is twice the average: with an average of 10,000 instructions, 15,000 counts
  // as normal work and 20,000 as more.
  diag_line("           guest   insns=%llu cycles=%llu | window avg insns=%.0f -> %.1fx (%s)",
            (unsigned long long)d.frame_insns, (unsigned long long)d.frame_gcycles, avg,
            avg > 0 ? (double)d.frame_insns / avg : 0.0,
            avg > 0 && 2 * avg > (double)d.frame_insns ? "guest did NORMAL work: the cost is on the HOST"
                                                       : "guest genuinely executed more");

  // The lines below need the loop's own notes; without an emulate time, "other" would be nearly
  // the whole frame and say nothing.
  if (known(p.emulate)) {
    const double accounted = or0(p.limit) + up + p.present + em + or0(p.pump);
    diag_line("           loop    emulate=%.2f pump=%.2f limiter=%.2f | accounted=%.2f of %.2f (other=%.2f)", em,
              or0(p.pump), or0(p.limit), accounted, ms, ms - accounted);
    if (known(p.head))
      diag_line("           input   head=%.2f (keyboard+gamepad reads and gesture checks, before emulation)", p.head);
    if (known(p.pace_want) && known(p.pace_slept))
      diag_line("           pacer   asked=%.2f slept=%.2f overshoot=%.2f", p.pace_want, p.pace_slept,
                p.pace_slept - p.pace_want);
    if (known(d.iter_prev_ms))
      diag_line("           iter-1  wall=%.2f cpu=%.2f (the PREVIOUS iteration; the frame interval straddles it and "
                "this one)",
                d.iter_prev_ms, or0(d.iter_prev_cpu));
    if (known(p.iter_ms)) {
      const char* where = "BETWEEN iterations (outside the loop body entirely)";
      // The iteration is blamed when it covers more than 60% of the interval. For a 50 ms spike,
      // an iteration of 40 ms passes the 30 ms mark, and 10 ms of cpu time, under half of 40,
      // makes it WAITING.
      if (p.iter_ms > 0.6 * ms)
        where = known(p.iter_cpu) && p.iter_cpu < p.iter_ms / 2
                    ? "INSIDE the loop, WAITING (unmeasured blocking call in the body)"
                    : "INSIDE the loop, ON-CPU (unmeasured work in the body)";
      diag_line("           iter    wall=%.2f cpu=%.2f -> the missing time is %s", p.iter_ms, or0(p.iter_cpu), where);
    }
    if (up > 5) {
      // Names the phase that took more than half of the upload: with 8 ms in all and 5 ms of lock,
      // it is the lock. Since the test is for over half, evenly shared time falls through to
      // "spread across phases".
      const char* why = or0(p.lock) > up / 2     ? "LOCK: waiting on the GPU to release the streaming texture"
                        : or0(p.unlock) > up / 2 ? "UNLOCK: the GPU transfer blocks"
                        : or0(p.fill) > up / 2   ? "FILL: writing the pixels is slow"
                                                 : "spread across phases";
      diag_line("           upload  wall=%.2f cpu=%.2f lock=%.2f copy=%.2f -> %s", up, or0(p.upload_cpu),
                or0(p.lock), up - or0(p.lock), why);
    }
    if (known(p.fill) || known(p.unlock))
      diag_line("           texture fill=%.2f unlock=%.2f", or0(p.fill), or0(p.unlock));
    if (known(p.emulate_cpu))
      diag_line("           cpu     emulate wall=%.2f cpu=%.2f -> %s", em, p.emulate_cpu, kCpuTimeVerdict);
  }
  if (d.last_event_at_s >= 0) diag_line("           last event %.2fs ago: %s", now_s - d.last_event_at_s, d.last_event);
}

// Both parts are needed: after a reset the log is still open but nothing is measured, so notes are
// dropped until the next activation.
bool noting(const Diag& d) { return d.active && d.log; }

}  // namespace

// ---------------------------------------------------------------------------

extern "C" {

// Asks only for an open log, not for an active one, which lets the header be written before
// activation completes.
void diag_line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vline(format, ap);
  va_end(ap);
}

// Copies the text, so the caller's buffer need not outlive the call. Null is stored as an empty
// string, which log_path treats as no override.
void kesh_diag_set_log_path(const char* path) { D().path_override = path ? path : ""; }

void kesh_diag_test_set_clock(uint64_t (*counter)(void), uint64_t frequency) {
  // The frequency is stored before the counter; a reader that sees the new counter through its
  // acquire load then also sees the matching frequency. Diag copies the frequency at activation,
  // so a clock has to be set before that.
  g_counter_freq.store(frequency, std::memory_order_release);
  g_counter.store(counter, std::memory_order_release);
}

const char* const* kesh_diag_explanation(size_t* count) {
  if (count) *count = sizeof kExplanation / sizeof kExplanation[0];
  return kExplanation;
}

void kesh_diag_test_stall_writer(int on) {
  Queue& q = D().q;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    // Holding takes effect when the writer next tests its wait condition; a batch already being
    // written is finished first.
    q.stalled = on != 0;
  }
  q.wake.notify_one();
}

// May run repeatedly. The first successful call opens the file, writes the header and starts the
// writer; later ones find the log open and only reread the options and rearm the measuring, so
// totals carry on.
void kesh_diag_activate(void) {
  Diag& d = D();
  if (!snes_mod_runtime_feature_enabled_c(kPackage, kFeature)) return;
  read_options(d);
  d.freq = counter_frequency();
  // Every conversion from ticks divides by this, so a zero frequency ends activation before any
  // file is rotated or created.
  if (!d.freq) {
    fprintf(stderr, "[diag] no performance counter — performance log disabled for this session\n");
    return;
  }
  if (!d.log) {
    d.path = log_path(d);
    rotate_logs(d.path);
    d.log = fopen(d.path.c_str(), "w");
    if (!d.log) {
      fprintf(stderr,
              "[diag] could not open %s for writing — performance log disabled (is the game folder read-only?)\n",
              d.path.c_str());
      return;
    }
    d.window = FrameStats{};
    d.session = FrameStats{};
    d.worst_at_s = 0;
    d.worst_frame = 0;
    d.counter_gaps = 0;
    // Taken once per log, so timestamps keep counting from the opening across resets.
    d.t_start = d.t_window = counter_now();
    write_header(d);
    start_writer(d);
    fprintf(stderr, "[diag] performance log: %s\n", d.path.c_str());
  }
  snes_mod_register_frame_callback(kesh_diag_frame);
  // Zero marks the lack of an earlier frame: the next hook call only sets the baseline, and the
  // time spent inactive is not reported as a huge frame.
  d.t_prev = 0;
  d.prev_frame_counter = snes_frame_counter;
  d.active = true;
}

// Pauses measuring but leaves the file and the writer thread alone. A second reset in a row adds
// no further boundary line, since active is already false.
void kesh_diag_reset(void) {
  Diag& d = D();
  if (d.log && d.active)
    diag_line("[%8.2fs] --- session boundary (rematch or reboot); frame clock restarts, totals continue ---",
              seconds_since_start(d, counter_now()));
  d.t_prev = 0;
  d.active = false;
}

// Handles one frame in a fixed order: interval, gap test, guest work, statistics, spike report,
// clearing of the notes, and last the per-second summary.
void kesh_diag_frame(void) {
  Diag& d = D();
  if (!noting(d)) return;
  const uint64_t now = counter_now();
  const uint32_t frame = snes_frame_counter;
  if (d.t_prev == 0) {
    d.t_prev = d.t_window = now;
    d.prev_frame_counter = frame;
    // The guest totals restart here too, so the first measured frame counts
    // only its own instructions.
    d.prev_insns = interp816_insns_total();
    d.prev_gcycles = interp816_cycles_total();
    return;
  }
  const double ms = (double)(now - d.t_prev) * 1000.0 / (double)d.freq;
  // Moved before the gap test, so an interval that is thrown away is not added to the next frame
  // as well.
  d.t_prev = now;
  const double now_s = seconds_since_start(d, now);
  // The signed difference survives the counter's wrap: from 4,294,967,295 to 0 is an advance of 1.
  // Two or more means that frames ran without this call, so the interval does not describe a
  // single frame.
  const int32_t advanced = (int32_t)(frame - d.prev_frame_counter);
  if (advanced >= 2) {
    d.counter_gaps++;
    diag_line("[%8.2fs] GAP  %d frame(s) ran without this hook (session reset, or the mod was toggled) — %.2fms not "
              "counted",
              now_s, advanced, ms);
    d.prev_frame_counter = frame;
    return;
  }
  d.prev_frame_counter = frame;
  const uint64_t insns = interp816_insns_total(), cycles = interp816_cycles_total();
  d.frame_insns = insns - d.prev_insns;
  d.frame_gcycles = cycles - d.prev_gcycles;
  d.prev_insns = insns;
  d.prev_gcycles = cycles;

  stats_add(d.window, ms);
  stats_add(d.session, ms);
  // stats_add has already raised session.max, so reaching it means this frame is the worst so far;
  // of equal frames the latest is kept.
  if (ms >= d.session.max - 1e-9) {
    d.worst_at_s = now_s;
    d.worst_frame = frame;
  }
  const Phases& p = d.ph;
  if (d.every_frame) {
    if (known(p.present)) {
      diag_line("[%8.2fs] frame %d %.2fms present=%.2fms", now_s, (int)frame, ms, p.present);
    } else {
      diag_line("[%8.2fs] frame %d %.2fms", now_s, (int)frame, ms);
    }
  }
  if (ms >= d.spike_ms) {
    d.window.spikes++;
    d.session.spikes++;
    diag_line("[%8.2fs] SPIKE frame %d %.2fms (%.2fx budget) present=%.2fms%s", now_s, (int)frame, ms,
              ms / kBudgetMs, or0(p.present), snes_netplay_active() ? " netplay" : "");
    // Without the present and swap figures the autopsy's sums would rest on the -1 markers, so
    // such a spike gets its headline only.
    if (known(p.present) && known(p.swap)) write_autopsy(d, ms, now_s);
  } else {
    d.win_insns_sum += d.frame_insns;
    d.win_insns_frames++;
  }
  // Has to come after the autopsy, which reads the same object. Otherwise a phase not reported
  // next time would show this frame's value.
  d.ph = Phases{};
  // Closes on the first frame at or past one second, and the rate uses the true length. At 16.639
  // ms a frame, 60 frames make 998 ms, so it closes after 61 frames and 1.015 s with fps=60.10.
  if (now - d.t_window >= d.freq) {
    char label[32];
    snprintf(label, sizeof label, "[%8.2fs]", now_s);
    stats_report(d, label, d.window, (double)(now - d.t_window) / (double)d.freq);
    d.window = FrameStats{};
    d.t_window = now;
  }
}

// Does nothing without an open log, so a second call is harmless. Everything printed here relies
// on the writer having ended.
void kesh_diag_atexit(void) {
  Diag& d = D();
  if (!d.log) return;
  // The writer drains the queue first; the closing report then goes straight
  // to the file, so a full queue can never cost the last lines.
  stop_writer(d);
  const uint64_t now = counter_now();
  const double secs = seconds_since_start(d, now);
  diag_line("%s", "");
  stats_report(d, "# session", d.session, secs);
  if (d.session.frames) {
    diag_line("# worst   %.2fms at %.2fs (frame %d)", d.session.max, d.worst_at_s, (int)d.worst_frame);
    // Scales the count to a minute: 3 spikes in 90 s give 2.00.
    diag_line("# spikes  %lu over %.0f ms in %.1f s (%.2f per minute)", (unsigned long)d.session.spikes, d.spike_ms,
              secs, secs > 0 ? d.session.spikes * 60.0 / secs : 0.0);
  }
  if (d.counter_gaps)
    diag_line("# gaps    %lu interval(s) spanned frames this hook did not see and were left out",
              (unsigned long)d.counter_gaps);
  if (d.q.dropped)
    diag_line("# dropped %llu line(s): the log queue filled, which means the writer could not keep up. Lines are "
              "missing.",
              (unsigned long long)d.q.dropped);
  diag_line("# ended   cleanly");
  fclose(d.log);
  d.log = nullptr;
  d.active = false;
}

// The one note accepted while nothing is being logged, because the header needs the line if the
// log is opened later. Each call replaces the stored line, and an open log gets it at once.
void KeshDiag_NoteVideo(struct SDL_Window* window, struct SDL_Renderer* renderer, int vsync_on) {
  Diag& d = D();
  const char* name = nullptr;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  bool fullscreen = false;
  double hz = 0;
#ifdef KESH_DIAG_HAVE_SDL
  if (renderer) name = SDL_GetRendererName(renderer);
  if (window) {
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window)))
      hz = mode->refresh_rate;
  }
#else
  (void)window;
  (void)renderer;
#endif
  // The scale is drawable over window width, such as 2560 / 1280 = 2.00, and 0 without a window.
  // Text beyond 319 characters is cut off.
  snprintf(d.video_line, sizeof d.video_line,
           "# video   renderer=%s window=%dx%d drawable=%dx%d scale=%.2fx fullscreen=%s vsync=%s display=%.3fHz  "
           "(drawable/window is the DPI scale this process actually got)",
           name ? name : "unknown", ww, wh, pw, ph, ww ? (double)pw / ww : 0.0, fullscreen ? "yes" : "no",
           vsync_on ? "yes" : "no", hz);
  d.video_known = true;
  if (d.log) diag_line("%s", d.video_line);
}

void KeshDiag_NotePresentMs(double ms) {
  Diag& d = D();
  if (!noting(d)) return;
  // The latest present before the hook call stands for the frame, while the sum and the count
  // below take in every one.
  d.ph.present = ms;
  d.present_sum += ms;
  if (ms > d.present_max) d.present_max = ms;
  d.present_count++;
}

void KeshDiag_NotePresentPhases(double upload, double clear, double blit, double overlay, double osd, double swap) {
  Diag& d = D();
  if (!noting(d)) return;
  Phases& p = d.ph;
  p.upload = upload;
  p.clear = clear;
  p.blit = blit;
  p.overlay = overlay;
  p.osd = osd;
  p.swap = swap;
  // The peaks start at 0, so an unmeasured phase, passed as a negative value, leaves them alone.
  if (upload > d.upload_max) d.upload_max = upload;
  if (swap > d.swap_max) d.swap_max = swap;
}

void KeshDiag_NoteLoopPhases(double emulate, double pump, double limit) {
  Diag& d = D();
  if (!noting(d)) return;
  d.ph.emulate = emulate;
  d.ph.pump = pump;
  d.ph.limit = limit;
}

void KeshDiag_NoteEmulateCpuMs(double ms) {
  if (noting(D())) D().ph.emulate_cpu = ms;
}
void KeshDiag_NoteUploadCpuMs(double ms) {
  if (noting(D())) D().ph.upload_cpu = ms;
}
void KeshDiag_NoteTextureLockMs(double ms) {
  if (noting(D())) D().ph.lock = ms;
}
void KeshDiag_NoteInputHeadMs(double ms) {
  if (noting(D())) D().ph.head = ms;
}

void KeshDiag_NoteTextureFillUnlockMs(double fill, double unlock) {
  Diag& d = D();
  if (!noting(d)) return;
  d.ph.fill = fill;
  d.ph.unlock = unlock;
  if (unlock > d.unlock_max) d.unlock_max = unlock;
}

void KeshDiag_NoteIterationMs(double wall, double cpu) {
  Diag& d = D();
  if (!noting(d)) return;
  // The last pair has to move to prev before it is overwritten; the other way round the autopsy
  // would show the same iteration twice.
  d.iter_prev_ms = d.iter_last_ms;
  d.iter_prev_cpu = d.iter_last_cpu;
  d.iter_last_ms = d.ph.iter_ms = wall;
  d.iter_last_cpu = d.ph.iter_cpu = cpu;
}

// Both values are kept because the autopsy reports their difference: 5.0 asked and 6.2 slept give
// an overshoot of 1.20.
void KeshDiag_NotePaceMs(double asked, double slept) {
  Diag& d = D();
  if (!noting(d)) return;
  d.ph.pace_want = asked;
  d.ph.pace_slept = slept;
}

void KeshDiag_NotePresentIntervalMs(double ms) {
  Diag& d = D();
  // Zero and negative intervals are left out, as they would pull the average cadence down without
  // standing for a real gap between pictures.
  if (!noting(d) || ms <= 0) return;
  d.pi_sum += ms;
  if (ms > d.pi_max) d.pi_max = ms;
  d.pi_n++;
}

// Reports on its own line without waiting for the frame hook. It prints whatever phases have been
// noted since they were last cleared, so it has to follow those notes; unreported ones show as
// 0.00.
void KeshDiag_NoteLongIteration(double wall, double cpu) {
  Diag& d = D();
  if (!noting(d)) return;
  const Phases& p = d.ph;
  diag_line("[%8.2fs] LONGITER frame %d wall=%.2f cpu=%.2f -> %s | emulate=%.2f pump=%.2f head=%.2f limiter=%.2f "
            "present=%.2f upload=%.2f unlock=%.2f",
            seconds_since_start(d, counter_now()), (int)snes_frame_counter, wall, or0(cpu), kCpuTimeVerdict,
            or0(p.emulate), or0(p.pump), or0(p.head), or0(p.limit), or0(p.present), or0(p.upload), or0(p.unlock));
}

void KeshDiag_NoteEvent(const char* name) {
  Diag& d = D();
  if (!noting(d) || !name || !*name) return;
  // Copied, and cut to 159 characters, because later autopsies quote the event long after the
  // caller's string may be gone. It stays until another event replaces it.
  snprintf(d.last_event, sizeof d.last_event, "%s", name);
  const double at = seconds_since_start(d, counter_now());
  d.last_event_at_s = at;
  diag_line("[%8.2fs] EVENT %s", at, d.last_event);
}

}  // extern "C"
