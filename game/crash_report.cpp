/*
 * Keeps a bounded in-memory trail of timed messages plus one fatal message, and turns them into
 * JSON members together with build, system, SDL and module details. Messages are formatted first,
 * stored in the ring under one mutex, then echoed on standard error; the dump copies ring and
 * fatal text under that mutex and escapes them afterwards. The game name, version and output
 * directory are plain globals outside the lock, so they should be set before other threads use
 * them. Separate entry points copy a finished report into the output directory and end the process
 * on purpose for a drill.
 */
#include "game/crash_report.h"

#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "game/host_services.h"
#include "platform/platform.h"
#include "platform/system_info.h"

#ifdef VANTARIS_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

constexpr int kRing = HOST_REPORT_BREADCRUMBS;
constexpr int kMsg = HOST_REPORT_BREADCRUMB_CHARS;
constexpr int kMaxModules = 256;
constexpr uint32_t kDrillFrames = 120;

// Per-member limits of escaped text in the report.
constexpr size_t kNameLimit = 127;
constexpr size_t kShortLimit = 63;
constexpr size_t kPathLimit = 1023;
// A stored breadcrumb has at most 191 characters, so it fits whole even if each one becomes a
// two-character escape (382). Six-character control escapes can still cut it.
constexpr size_t kBreadcrumbLimit = 383;
// The same sum for the fatal text: 511 characters doubled make 1022.
constexpr size_t kFatalLimit = 1023;

struct Breadcrumb {
  uint32_t t_ms;
  char msg[kMsg];
};

char g_game_name[64] = "unknown";
char g_build_version[64] = "dev";
char g_output_directory[512] = ".";

// The ring and the fatal message, guarded by g_hr_mutex. The mutex is
// constant-initialised, so it exists before any thread can leave a breadcrumb.
std::mutex g_hr_mutex;
Breadcrumb g_bc_ring[kRing];
// Keeps counting past the ring size, so a reader can tell how many were overwritten: 165 with 160
// events listed means 5 are gone.
uint32_t g_bc_write_idx = 0;  // every breadcrumb ever left
uint32_t g_bc_next = 0;       // ring slot of the next one
bool g_bc_have_base = false;
uint64_t g_bc_base_ms = 0;
char g_fatal_msg[512];
bool g_has_fatal = false;

// Cuts by bytes and always terminates; cap must be at least 1 and text not null. With a cap of 64,
// a 70-byte text keeps its first 63 bytes.
void copy_cut(char* out, size_t cap, const char* text) {
  size_t n = strlen(text);
  if (n >= cap) n = cap - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// Bytes of the UTF-8 sequence starting at p (1 for anything that is not a
// well-formed lead byte), so that cutting never splits a character.
size_t utf8_unit(const unsigned char* p) {
  size_t n = 1;
  if (p[0] >= 0xC0 && p[0] < 0xE0) n = 2;
  else if (p[0] >= 0xE0 && p[0] < 0xF0) n = 3;
  else if (p[0] >= 0xF0 && p[0] < 0xF8) n = 4;
  // The terminating zero is not a continuation byte, so a sequence cut off at the end of the text
  // returns 1 here before anything past the terminator is read.
  for (size_t i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return n;
}

// JSON string escaping into out (room for limit + 1): tab, line feed and
// carriage return as \t \n \r, a backslash before '"' and '\\', other control
// bytes as \u00XX. Stops before a character whose escape would pass limit.
void json_escape(const char* in, char* out, size_t limit) {
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)(in ? in : "");
  while (*p) {
    char esc[8];
    size_t len = 0, take = 1;
    switch (*p) {
      // The assignment inside the call sets both the copy size and the length added to the output
      // below.
      case '\t': memcpy(esc, "\\t", len = 2); break;
      case '\n': memcpy(esc, "\\n", len = 2); break;
      case '\r': memcpy(esc, "\\r", len = 2); break;
      case '"': memcpy(esc, "\\\"", len = 2); break;
      case '\\': memcpy(esc, "\\\\", len = 2); break;
      default:
        if (*p < 32) {
          snprintf(esc, sizeof esc, "\\u%04x", *p);
          len = 6;
        } else {
          take = len = utf8_unit(p);
          memcpy(esc, p, len);
        }
    }
    // Ends the whole text instead of skipping one character, so the output is a clean prefix. With
    // limit 63 and 60 characters written, a six-character escape stops it at 60.
    if (n + len > limit) break;
    memcpy(out + n, esc, len);
    n += len;
    p += take;
  }
  out[n] = 0;
}

uint64_t now_ms() { return plat_monotonic_ns() / 1000000u; }

struct ModuleWriter {
  FILE* f;
  int written;
};

int write_module(uint64_t base, uint64_t size, const char* path, void* user) {
  ModuleWriter* w = (ModuleWriter*)user;
  char esc[kPathLimit + 1];
  json_escape(path, esc, kPathLimit);
  // The comma goes in front of every entry but the first, so the array is well formed wherever the
  // listing ends.
  fprintf(w->f, "%s\n    {\"base\": %llu, \"size\": %lu, \"path\": \"%s\"}", w->written ? "," : "",
          (unsigned long long)base, (unsigned long)size, esc);
  return ++w->written < kMaxModules;
}

void write_modules(FILE* f) {
  ModuleWriter w{f, 0};
  fputs("  \"modules\": [", f);
  if (plat_enumerate_modules(write_module, &w) < 0) {
    fputs("],\n", f);
    return;
  }
  fputs("\n  ],\n", f);
}

// UTC "%Y%m%d_%H%M%S", or "unknown".
void utc_stamp(char* out, size_t cap) {
  time_t t = time(nullptr);
  struct tm tm;
  if (t == (time_t)-1 || !gmtime_r(&t, &tm) || strftime(out, cap, "%Y%m%d_%H%M%S", &tm) == 0)
    copy_cut(out, cap, "unknown");
}

// "<output directory>/<name>"; false when it does not fit (never a cut name).
bool output_path(char* out, size_t cap, const char* name) {
  // snprintf returns the length the full text needs, so a result of cap or more means it was cut.
  int n = snprintf(out, cap, "%s/%s", g_output_directory, name);
  return n > 0 && (size_t)n < cap;
}

}  // namespace

extern "C" {

void host_report_init(const char* game_name, const char* build_version) {
  if (game_name) copy_cut(g_game_name, sizeof g_game_name, game_name);
  if (build_version) copy_cut(g_build_version, sizeof g_build_version, build_version);
  host_report_breadcrumb("host_report: %s %s", g_game_name, g_build_version);
}

void host_report_breadcrumb(const char* format, ...) {
  // Starts empty so that a null format still records a breadcrumb, with an empty message.
  char text[kMsg] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  // Time and text are ready before the lock is taken, which keeps formatting and output outside
  // it.
  uint64_t now = now_ms();
  uint32_t t_ms;
  {
    std::lock_guard<std::mutex> guard(g_hr_mutex);
    if (!g_bc_have_base) {
      g_bc_have_base = true;
      g_bc_base_ms = now;
    }
    t_ms = (uint32_t)(now - g_bc_base_ms);
    Breadcrumb& b = g_bc_ring[g_bc_next];
    b.t_ms = t_ms;
    memcpy(b.msg, text, sizeof text);
    g_bc_next = (g_bc_next + 1) % kRing;
    g_bc_write_idx++;
  }
  // 12345 ms prints as +12.345s.
  fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, text);
  // Standard output is flushed as well, so text buffered before a crash is not lost with the
  // process.
  fflush(stdout);
  fflush(stderr);
}

void host_report_set_output_directory(const char* directory) {
  if (directory && *directory) copy_cut(g_output_directory, sizeof g_output_directory, directory);
}

void host_report_fatal(const char* message) {
  if (!message) message = "(null)";
  {
    // This scope must close before the breadcrumb call below, which takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> guard(g_hr_mutex);
    copy_cut(g_fatal_msg, sizeof g_fatal_msg, message);
    g_has_fatal = true;
  }
  host_report_breadcrumb("FATAL: %s", message);
}

int host_report_has_fatal(void) {
  std::lock_guard<std::mutex> guard(g_hr_mutex);
  return g_has_fatal ? 1 : 0;
}

void host_report_dump_json(FILE* f) {
  if (!f) return;
  char a[kNameLimit + 1], b[kNameLimit + 1];
  json_escape(g_game_name, a, kNameLimit);
  json_escape(g_build_version, b, kNameLimit);
  fprintf(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %u},\n", a, b,
          plat_exe_link_timestamp());

  unsigned long major = 0, minor = 0, build = 0;
  plat_os_version(&major, &minor, &build);
  char brand[64], brand_esc[kShortLimit + 1];
  plat_cpu_brand(brand, sizeof brand);
  json_escape(brand, brand_esc, kShortLimit);
  uint64_t total = 0, avail = 0;
  plat_memory_status(&total, &avail);
  fprintf(f,
          "  \"os\": {\"platform\": \"linux\", \"version\": \"%lu.%lu.%lu\", \"arch\": %u, \"cpus\": %lu, "
          "\"cpu_brand\": \"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
          major, minor, build, plat_cpu_arch_code(), plat_cpu_count(), brand_esc,
          (unsigned long long)(total >> 20), (unsigned long long)(avail >> 20));

  // Without SDL these stay zero and the drivers null, so the report shows 0.0.0 and "(none)".
  unsigned cv[3] = {0, 0, 0}, lv[3] = {0, 0, 0};
  const char* video = nullptr;
  const char* audio = nullptr;
#ifdef VANTARIS_HAVE_SDL3
  cv[0] = SDL_MAJOR_VERSION;
  cv[1] = SDL_MINOR_VERSION;
  cv[2] = SDL_MICRO_VERSION;
  // The version of the library in use at run time, packed in one number: 3002010 splits into 3, 2
  // and 10.
  unsigned v = (unsigned)SDL_GetVersion();
  lv[0] = v / 1000000;
  lv[1] = (v / 1000) % 1000;
  lv[2] = v % 1000;
  video = SDL_GetCurrentVideoDriver();
  audio = SDL_GetCurrentAudioDriver();
#endif
  char video_esc[kShortLimit + 1], audio_esc[kShortLimit + 1];
  json_escape(video ? video : "(none)", video_esc, kShortLimit);
  json_escape(audio ? audio : "(none)", audio_esc, kShortLimit);
  fprintf(f,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          cv[0], cv[1], cv[2], lv[0], lv[1], lv[2], video_esc, audio_esc);

  write_modules(f);

  // Copy what the lock guards, then write without holding it.
  static Breadcrumb events[kRing];
  static char fatal[sizeof g_fatal_msg];
  uint32_t write_idx, count;
  bool has_fatal;
  {
    std::lock_guard<std::mutex> guard(g_hr_mutex);
    write_idx = g_bc_write_idx;
    count = write_idx < (uint32_t)kRing ? write_idx : (uint32_t)kRing;
    // Copies oldest first. After 165 breadcrumbs the next slot is 5 and count is 160, so reading
    // starts at slot 5; after 3 it starts at (3 + 160 - 3) % 160 = 0.
    for (uint32_t i = 0; i < count; i++) events[i] = g_bc_ring[(g_bc_next + kRing - count + i) % kRing];
    has_fatal = g_has_fatal;
    memcpy(fatal, g_fatal_msg, sizeof fatal);
  }
  fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", write_idx);
  static char esc[kFatalLimit + 1];
  for (uint32_t i = 0; i < count; i++) {
    json_escape(events[i].msg, esc, kBreadcrumbLimit);
    fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", events[i].t_ms, esc);
  }
  fputs("\n  ]},\n", f);
  if (has_fatal) {
    json_escape(fatal, esc, kFatalLimit);
    fprintf(f, "  \"fatal\": \"%s\",\n", esc);
  }
}

const char* host_report_write_minidump(void* exception_info) {
  (void)exception_info;
  // This platform has no minidump writer (plat_minidump_supported is 0): no
  // file is created and the caller gets null.
  return nullptr;
}

const char* host_report_preserve_crash_copy(const char* report_path) {
  static char path[1024];
  if (!report_path) return nullptr;
  char stamp[32], name[64];
  utc_stamp(stamp, sizeof stamp);
  snprintf(name, sizeof name, "crash_report_%s.json", stamp);
  if (!output_path(path, sizeof path, name)) return nullptr;
  // The source is opened first, so a missing report does not leave an empty copy behind.
  FILE* in = fopen(report_path, "rb");
  if (!in) return nullptr;
  FILE* out = fopen(path, "wb");
  if (!out) {
    fclose(in);
    return nullptr;
  }
  char buf[4096];
  bool ok = true;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0)
    if (fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (ferror(in)) ok = false;
  fclose(in);
  // Closing writes out what is still buffered, so a full disk may show up only here.
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    remove(path);  // a half copy is worse than none
    return nullptr;
  }
  return path;
}

void host_report_crash_test_tick(void) {
  // -1 means the environment has not been read yet; it is read on the first call only, and an
  // unset or empty variable disarms the drill for good.
  static int armed = -1;
  static char mode[64];
  static uint32_t calls = 0;
  if (armed < 0) {
    const char* v = getenv("CORVANE_CRASH_TEST");
    armed = v && *v ? 1 : 0;
    if (armed) copy_cut(mode, sizeof mode, v);
  }
  if (!armed) return;
  // Calls 1 to 119 return here; the 120th fires.
  if (++calls < kDrillFrames) return;
  host_report_breadcrumb("CORVANE_CRASH_TEST firing (mode=%s)", mode);
  if (!strcmp(mode, "die")) Die("CORVANE_CRASH_TEST=die drill");
  // A segmentation fault the program does not handle: any installed crash
  // handler runs first; should it return, the default action ends the process.
  raise(SIGSEGV);
  // Reached only if the first signal was handled and returned. The default action is restored and
  // the signal unblocked, since a blocked one would merely stay pending; abort is the last resort.
  signal(SIGSEGV, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSEGV);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGSEGV);
  abort();
}

}  // extern "C"
