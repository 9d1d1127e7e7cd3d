// The build-tools pack "cmake-clang-v1": finding it, the environment its tools
// run with, installing it from a download or a picked zip (only when its
// SHA-256 equals the build's pin), and the update check.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "codegen/codegen_build_settings.h"
#include "launcher/codegen/codegen_internal.h"
#include "launcher/launcher_jobs.h"
#include "mods/archive_reader.h"
#include "platform/digest.h"
#include "platform/dir_list.h"
#include "platform/file_map.h"
#include "platform/platform.h"
#include "platform/process.h"

// Source for the list cg_tool_env builds for a child: entries are copied from it and it is never
// written here, since other threads may be reading it.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Names the local file under dl/ in the cache only; the address fetched comes from s_url, so the
// two need not share a file name.
constexpr const char* kAsset = "cmake-clang-v1-linux-x64.zip";
constexpr const char* kPackName = "cmake-clang-v1";

// The pack's tool variables and PATH, handed to every child; the launcher's
// own environment is never changed (other threads read it).
std::mutex s_env_lock;
// Every entry must hold an '=', because cg_tool_env finds the inherited variable to replace by
// comparing up to and including that character. Rebuilt from nothing by each activate_toolchain,
// under s_env_lock.
std::vector<std::string> s_tool_vars;  // "NAME=value"
std::string s_tool_path;               // PATH for children; empty: the process's
std::string s_active_pack;             // the pack found last, searched first next time

// Process id of the running child, which is also used as its group id because spawn_argv starts it
// in a new group. Zero means no child, and cg_end_children then signals nothing.
std::atomic<pid_t> s_child_group{0};

// The cg_pack_* getters and cg_release_url hand out pointers into these strings, so a pointer
// obtained earlier must not be used after the test setter has assigned a new value.
std::string s_url = CODEGEN_TOOLCHAIN_URL, s_sha = CODEGEN_TOOLCHAIN_SHA256, s_version = CODEGEN_TOOLCHAIN_VERSION,
            s_release = CODEGEN_TOOLCHAIN_RELEASE_URL;

void report(RecompLauncherProgressFn progress, void* user, float f, const char* text) {
  if (progress) progress(user, f, text);
}

// The format attribute lets the compiler check each call's arguments against its format. A null or
// zero-sized buffer is accepted and ignored, and a message that is too long is cut to fit with its
// terminator kept.
void set_error(char* error, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void set_error(char* error, size_t cap, const char* fmt, ...) {
  if (!error || cap == 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(error, cap, fmt, ap);
  va_end(ap);
}

// A folder counts as a pack on the strength of bin/cmake alone; compiler, Python and libraries are
// probed separately later. A path that cannot be joined into the buffer counts as no pack.
bool has_pack(const char* dir) {
  char p[1400];
  return cg_join(p, sizeof p, dir, "bin/cmake") && cg_is_file(p);
}

// Tries the folder itself, then its latest and offline subfolders, then each direct child. The
// depth argument stops the named subfolders from being tried again inside themselves. For a cache
// /c whose zip had one top folder t, the route is /c, then /c/latest at depth 1, then its child
// /c/latest/t. Returns 1 only if the whole path fitted in out.
int pack_under(const char* dir, char* out, size_t cap, int depth) {
  if (!dir || !*dir || !cg_is_dir(dir)) return 0;
  if (has_pack(dir)) return snprintf(out, cap, "%s", dir) < (int)cap;
  char p[1400];
  if (depth == 0) {
    // The order matters when both were installed: a pack in latest wins over one in offline.
    for (const char* sub : {"latest", "offline"}) {
      if (cg_join(p, sizeof p, dir, sub) && pack_under(p, out, cap, 1)) return 1;
    }
  }
  struct Ctx {
    const char* dir;
    char* out;
    size_t cap;
    int found;
  } ctx{dir, out, cap, 0};
  plat_list_dir(
      dir,
      [](const char* name, void* c) -> int {
        // The lambda captures nothing so that it can be passed as a plain function pointer; its
        // state travels through c instead. Returning 1 goes on to the next name and 0 ends the
        // listing.
        Ctx* x = static_cast<Ctx*>(c);
        if (name[0] == '.') return 1;
        char sub[1400];
        if (!cg_join(sub, sizeof sub, x->dir, name) || !cg_is_dir(sub) || !has_pack(sub)) return 1;
        // A path cut short by snprintf is not reported as found, so the search goes on with the
        // next child.
        x->found = snprintf(x->out, x->cap, "%s", sub) < (int)x->cap;
        return x->found ? 0 : 1;
      },
      &ctx);
  return ctx.found;
}

// "/c/dl/a.zip" gives "/c/dl", and a bare "a.zip" gives "." so that the result can still be used
// as a folder.
std::string dir_of(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? std::string(".") : path.substr(0, s);
}

// PATH components compared whole ("/x/bin" is not inside "/x/bin2").
bool path_has(const std::string& path, const std::string& dir) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // The length test is needed as well as compare, and both look at one component only. With
    // "/x/bin2:/y" and dir "/x/bin", the first component has 7 characters against 6 and is passed
    // over.
    if (path.compare(start, end - start, dir) == 0 && end - start == dir.size()) return true;
    start = end + 1;
  }
  return false;
}

// Returns a copy made under the lock, so the caller can search it while another thread activates a
// different pack.
std::string current_path_value() {
  std::lock_guard<std::mutex> lock(s_env_lock);
  if (!s_tool_path.empty()) return s_tool_path;
  const char* p = getenv("PATH");
  return p ? p : "";
}

// Searches the PATH that children will get, not just the process's own, so a tool found here is
// the one a child would find by name.
bool find_tool(const char* name, char* out, size_t cap) {
  std::string path = current_path_value();
  return plat_find_in_path(name, path.c_str(), out, cap) != 0;
}

bool remove_pack_dir(const std::string& dir) {
  // Only the host's own folders under a cache base are ever removed.
  size_t s = dir.find_last_of('/');
  std::string base = s == std::string::npos ? dir : dir.substr(s + 1);
  // The last path component must be one of these four names, so an install target has to end in
  // latest or offline for its old copy and its staging folder to be removable. A name without a
  // parent, or one directly under the root such as "/latest", is refused next.
  if (base != "latest" && base != "offline" && base != "latest.staging" && base != "offline.staging") return false;
  if (s == std::string::npos || s == 0) return false;
  std::error_code ec;
  // A folder that does not exist is no error here, so callers may remove before a first install
  // without checking.
  fs::remove_all(dir, ec);
  return !ec;
}

bool write_entry(const std::string& path, const uint8_t* data, size_t n, mode_t mode) {
  // O_EXCL makes an existing path an error: a zip that holds the same file twice fails the install
  // instead of overwriting the first copy. O_NOFOLLOW refuses a symbolic link as the last
  // component, and O_CLOEXEC keeps the descriptor out of children.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < n) {
    // write may take fewer bytes than asked, so the loop resumes at done. An interrupted call is
    // repeated, and a return of zero counts as a failure so that the loop cannot spin. An empty
    // entry skips the loop and leaves an empty file.
    ssize_t w = write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += (size_t)w;
  }
  // open's mode is reduced by the process umask, so the mode is set again to keep the execute
  // bits. This and the close run even after a failed write, so the descriptor is not leaked, and a
  // late error from close still fails the entry.
  ok = fchmod(fd, mode) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok;
}

bool pack_digest_ok(const PlatFileMap& map, char* error, size_t cap) {
  uint8_t want[32];
  // The pin must parse as 32 bytes of hex before anything is hashed; a build whose pin does not
  // parse refuses every zip rather than skipping the check.
  if (!digest_from_hex(s_sha.c_str(), want, 32)) {
    set_error(error, cap, "This build has no pinned SHA-256 for the toolchain pack, so no pack can be installed.");
    return false;
  }
  // In slices, so a close of the launcher during a large pack's check is
  // not kept waiting.
  VornSha256Ctx ctx;
  vorn_sha256_init(&ctx);
  constexpr size_t kSlice = 4u << 20;
  // 4 MiB a step: a 10 MiB zip is hashed as 4, 4 and 2 MiB, and a cancel is noticed before each.
  // The result is the same as hashing it in one piece.
  for (size_t at = 0; at < map.size; at += kSlice) {
    if (launcher_jobs_cancel_requested()) {
      set_error(error, cap, "Cancelled.");
      return false;
    }
    vorn_sha256_update(&ctx, map.data + at, std::min(kSlice, map.size - at));
  }
  uint8_t got[32];
  vorn_sha256_final(&ctx, got);
  if (memcmp(got, want, 32) != 0) {
    // 64 hex digits and the terminator; the message shows the first 16 digits, enough to tell
    // which file was picked.
    char hex[65];
    digest_to_hex(got, 32, hex);
    set_error(error, cap, "The toolchain zip does not match this build's pinned SHA-256 (it has %.16s…).", hex);
    return false;
  }
  return true;
}

}  // namespace

// ---- Settings ----

const char* cg_pack_url(void) { return s_url.c_str(); }
const char* cg_pack_sha256(void) { return s_sha.c_str(); }
const char* cg_pack_version(void) { return s_version.c_str(); }
const char* cg_release_url(void) { return s_release.c_str(); }

extern "C" void corvane_codegen_set_pack_settings_for_tests(const char* url, const char* sha256, const char* version,
                                                            const char* release_url) {
  // A null argument leaves that setting as it is, so a test can replace one value alone.
  if (url) s_url = url;
  if (sha256) s_sha = sha256;
  if (version) s_version = version;
  if (release_url) s_release = release_url;
}

// ---- Discovery and activation ----

int resolve_pack_under(const char* dir, char* out, size_t cap) { return pack_under(dir, out, cap, 0); }

// Fills bases in order of preference and returns how many are filled. The folders need not exist
// yet. With only HOME=/home/u set, the single result is
// /home/u/.local/share/halvard/toolchains/cmake-clang-v1. The array size and the source list must
// grow together.
int collect_cache_bases(char bases[5][1400]) {
  struct Source {
    const char* var;
    const char* rel;
  } sources[] = {{"HALVARD_TOOLCHAIN_CACHE", nullptr},
                 {"HALVARD_DATA_HOME", "toolchains/cmake-clang-v1"},
                 {"LOCALAPPDATA", "halvard/toolchains/cmake-clang-v1"},
                 {"XDG_DATA_HOME", "halvard/toolchains/cmake-clang-v1"},
                 {"HOME", ".local/share/halvard/toolchains/cmake-clang-v1"}};
  int n = 0;
  for (const Source& s : sources) {
    const char* v = getenv(s.var);
    if (!v || !*v) continue;
    // A bare "/" would put the cache's folders (and their removal) at the root.
    if (!s.rel && strspn(v, "/") == strlen(v)) continue;
    // The slot is kept only when the path fitted; otherwise n stays and the next source overwrites
    // it, so the filled slots have no gaps.
    bool ok = s.rel ? cg_join(bases[n], 1400, v, s.rel) : snprintf(bases[n], 1400, "%s", v) < 1400;
    if (ok) n++;
  }
  return n;
}

// Only the first base is used for installs; if it cannot be created the call fails and does not
// fall back to the next one. Discovery, by contrast, looks in all of them.
int preferred_cache_root(char out[1400]) {
  char bases[5][1400];
  out[0] = 0;
  if (collect_cache_bases(bases) == 0) return 0;
  snprintf(out, 1400, "%s", bases[0]);
  plat_mkdirs(out);
  return cg_is_dir(out);
}

// Finds the pack and rebuilds everything children are given from it. It is called again by each
// resolve_tools, so a pack installed or removed meanwhile is picked up. Finding none is no error:
// toolchain_root stays empty and children get the process's environment unchanged.
void activate_toolchain(void) {
  g_host.toolchain_root[0] = 0;
  char found[1100] = "";
  std::string previous;
  {
    std::lock_guard<std::mutex> lock(s_env_lock);
    // Copied out so that the folder search below, which may touch many directories, runs without
    // holding the lock.
    previous = s_active_pack;
  }
  // The first folder that yields a pack wins: the explicit variable, then the pack used last, then
  // toolchain folders beside the program and in the project, then the cache bases.
  std::vector<std::string> dirs;
  if (const char* d = getenv("HALVARD_TOOLCHAIN_DIR"); d && *d) dirs.push_back(d);
  if (!previous.empty()) dirs.push_back(previous);
  char p[1400];
  if (g_host.exe_dir[0] && cg_join(p, sizeof p, g_host.exe_dir, "toolchain")) dirs.push_back(p);
  if (g_host.project_root[0] && cg_join(p, sizeof p, g_host.project_root, "toolchain")) dirs.push_back(p);
  char bases[5][1400];
  int nb = collect_cache_bases(bases);
  for (int i = 0; i < nb; i++) dirs.push_back(bases[i]);
  for (const std::string& d : dirs) {
    if (resolve_pack_under(d.c_str(), found, sizeof found)) break;
    // A failed search may have left a truncated path in found, and a non-empty found is what the
    // code below takes as success.
    found[0] = 0;
  }
  std::lock_guard<std::mutex> lock(s_env_lock);
  // Cleared before the early return, so a pack that has gone leaves no variables or PATH entries
  // behind.
  s_tool_vars.clear();
  s_tool_path.clear();
  s_active_pack.clear();
  if (!found[0]) return;
  snprintf(g_host.toolchain_root, sizeof g_host.toolchain_root, "%s", found);
  s_active_pack = found;
  const char* old = getenv("PATH");
  std::string path = old ? old : "";
  const std::string root = found;
  // Each folder is put in front of the ones before it, so the last listed comes first. With
  // /usr/bin as the old PATH and a pack /p that has all three, the result is
  // /p/python:/p/python/bin:/p/bin:/usr/bin. A folder already on PATH keeps its place.
  for (const char* sub : {"bin", "python/bin", "python"}) {
    std::string dir = root + "/" + sub;
    if (strcmp(sub, "bin") != 0 && !cg_is_dir(dir.c_str())) continue;
    if (path_has(path, dir)) continue;
    path = path.empty() ? dir : dir + ":" + path;
  }
  s_tool_path = path;
  s_tool_vars.push_back("HALVARD_TOOLCHAIN_DIR=" + root);
  // Set only if the file is there; a pack without clang must leave an inherited CC in force rather
  // than point it at nothing. The same holds for CXX, SDL3_DIR and ZLIB_ROOT.
  if (cg_is_file((root + "/bin/clang").c_str())) s_tool_vars.push_back("CC=" + root + "/bin/clang");
  if (cg_is_file((root + "/bin/clang++").c_str())) s_tool_vars.push_back("CXX=" + root + "/bin/clang++");
  if (cg_is_dir((root + "/deps/lib/cmake/SDL3").c_str())) s_tool_vars.push_back("SDL3_DIR=" + root + "/deps/lib/cmake/SDL3");
  if (cg_is_file((root + "/deps/include/zlib.h").c_str())) s_tool_vars.push_back("ZLIB_ROOT=" + root + "/deps");
  // Keeps packages from the user's own site folder out of the Python runs, so they do not change
  // how the tools behave.
  s_tool_vars.push_back("PYTHONNOUSERSITE=1");
}

// Builds a child's whole environment: inherited entries that the pack does not replace, then the
// pack's. Dropping the old entries first avoids a name appearing twice, where it would depend on
// the reader which one counts.
std::vector<std::string> cg_tool_env(void) {
  std::lock_guard<std::mutex> lock(s_env_lock);
  std::vector<std::string> env;
  auto overridden = [&](const char* e) {
    if (!s_tool_path.empty() && strncmp(e, "PATH=", 5) == 0) return true;
    for (const std::string& v : s_tool_vars) {
      size_t eq = v.find('=');
      // Comparing eq + 1 characters takes in the '=', so "CC=" replaces CC=gcc but leaves
      // CCACHE_DIR=/x alone.
      if (strncmp(e, v.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) env.push_back(*e);
  if (!s_tool_path.empty()) env.push_back("PATH=" + s_tool_path);
  for (const std::string& v : s_tool_vars) env.push_back(v);
  return env;
}

// Returns 1 only when cmake, Python and a C compiler are all found. Each is looked for in the pack
// first; for cmake and Python an environment variable comes next, then PATH. An incomplete pack
// can thus be filled up with system tools, and a machine without a pack can pass as well.
int resolve_tools(char* error, size_t error_cap) {
  // Must run first: it sets toolchain_root and the PATH that find_tool searches.
  activate_toolchain();
  g_host.cmake[0] = g_host.python[0] = 0;
  const char* pack = g_host.toolchain_root;
  char p[1400];
  if (pack[0]) {
    cg_join(g_host.cmake, sizeof g_host.cmake, pack, "bin/cmake");
    // The path is written before the file is tested, so it has to be emptied again if absent; an
    // empty string is what sends the code below to PYTHON and PATH.
    if (!cg_join(g_host.python, sizeof g_host.python, pack, "python/bin/python3") || !cg_is_file(g_host.python))
      g_host.python[0] = 0;
  }
  if (!g_host.cmake[0]) {
    const char* c = getenv("CMAKE");
    if (c && *c && cg_is_file(c)) snprintf(g_host.cmake, sizeof g_host.cmake, "%s", c);
    else if (!find_tool("cmake", g_host.cmake, sizeof g_host.cmake)) {
      set_error(error, error_cap, "cmake was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  if (!g_host.python[0]) {
    const char* py = getenv("PYTHON");
    if (py && *py && cg_is_file(py)) snprintf(g_host.python, sizeof g_host.python, "%s", py);
    else if (!find_tool("python3", g_host.python, sizeof g_host.python) &&
             !find_tool("python", g_host.python, sizeof g_host.python)) {
      set_error(error, error_cap, "python3 was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  // The compiler is only checked for, not stored: children get it through CC or find it on PATH.
  if (pack[0] && cg_join(p, sizeof p, pack, "bin/clang") && cg_is_file(p)) return 1;
  char cc[512];
  for (const char* name : {"cc", "clang", "gcc"})
    if (find_tool(name, cc, sizeof cc)) return 1;
  set_error(error, error_cap, "No C compiler found (toolchain pack incomplete?).");
  return 0;
}

// Costs a full search and refreshes the host's tool paths as well; the reason for a failure is
// dropped.
int host_toolchain_is_ready(void) {
  char scratch[256];
  return resolve_tools(scratch, sizeof scratch);
}

// ---- Running outside programs ----

namespace {

// The null-terminated pointer array a spawn needs, with the strings it points into. ptrs refers to
// this object's own strings, so a copy would still point into the original, and strings must not
// change once ptrs is filled.
struct EnvBlock {
  std::vector<std::string> strings;
  std::vector<const char*> ptrs;
  EnvBlock() : strings(cg_tool_env()) {
    for (const std::string& s : strings) ptrs.push_back(s.c_str());
    ptrs.push_back(nullptr);
  }
};

// Held while a child starts and while a cancel reads which child runs: a
// child either starts before the cancel (and is ended by it) or sees the
// cancel request and does not start.
std::mutex s_spawn_lock;

// Starts one child with the pack's environment, in its own process group. Returns 0 if argv is
// empty, a cancel is pending or the start fails. On success the caller must wait for pid and then
// set s_child_group back to zero; this works for one child at a time.
int spawn_argv(const std::vector<std::string>& argv, const char* cwd, bool pipe_out, pid_t* pid, int* fd) {
  if (argv.empty()) return 0;
  std::lock_guard<std::mutex> lock(s_spawn_lock);
  // Checked under the lock; tested outside it, a cancel could arrive between the test and the
  // start and miss the new child.
  if (launcher_jobs_cancel_requested()) return 0;
  EnvBlock env;
  // Points into argv's strings, which like env must stay alive until plat_spawn returns.
  std::vector<const char*> av;
  for (const std::string& a : argv) av.push_back(a.c_str());
  av.push_back(nullptr);
  PlatSpawn spec{};
  spec.argv = av.data();
  spec.envp = env.ptrs.data();
  spec.cwd = cwd;
  spec.stdout_pipe = pipe_out ? 1 : 0;
  spec.quiet = pipe_out ? 0 : 1;
  // A group of its own lets a cancel end the programs the child has started, such as compilers
  // under cmake, without signalling the launcher.
  spec.new_group = 1;
  spec.fd3 = -1;
  if (!plat_spawn(&spec, pid, fd)) return 0;
  // Stored before the lock is released, so a cancel that was waiting for the lock sees this child.
  s_child_group.store(*pid);
  return 1;
}

}  // namespace

// Returns whether the program ran at all; its success is in exit_code, so callers test both. The
// code is 1 when the child did not start or the wait gave a negative result, so such a run never
// looks like success.
int run_argv_wait(const std::vector<std::string>& argv, const char* cwd, int* exit_code) {
  pid_t pid;
  *exit_code = 1;
  if (!spawn_argv(argv, cwd, false, &pid, nullptr)) return 0;
  int code = plat_wait(pid);
  s_child_group.store(0);
  *exit_code = code < 0 ? 1 : code;
  return 1;
}

// Calls on_line on this thread for each line of the child's output, without its line end; the text
// is valid only during the call. Carriage returns are dropped and characters past 1023 in a line
// are discarded, while the rest of the output is still read so the child does not block on a full
// pipe.
int run_argv_lines(const std::vector<std::string>& argv, const char* cwd, void (*on_line)(const char*, void*),
                   void* ctx, int* exit_code) {
  pid_t pid;
  int fd = -1;
  *exit_code = 1;
  if (!spawn_argv(argv, cwd, true, &pid, &fd)) return 0;
  std::string line;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      char c = buf[i];
      if (c == '\r') continue;
      if (c == '\n') {
        on_line(line.c_str(), ctx);
        line.clear();
      } else if (line.size() < 1023) {
        line += c;
      }
    }
  }
  // Output that ends without a newline still delivers its last line.
  if (!line.empty()) on_line(line.c_str(), ctx);
  // The pipe is closed before the wait, so a child still writing after a read error cannot block
  // for ever on a pipe nobody empties.
  close(fd);
  int code = plat_wait(pid);
  s_child_group.store(0);
  *exit_code = code < 0 ? 1 : code;
  return 1;
}

// The cancel hook of the launcher's jobs: ends the process group of the child
// running now (a new one cannot start once the request is set).
void cg_end_children(void) {
  pid_t g;
  {
    // The lock covers only the read. The kill with its grace period runs outside it, so a thread
    // in spawn_argv is not held up and can see the cancel request.
    std::lock_guard<std::mutex> lock(s_spawn_lock);
    g = s_child_group.load();
  }
  // A short grace: every program the host runs ends on SIGTERM at once.
  if (g > 0) plat_kill_group(g, 300);
}

extern "C" void corvane_codegen_host_cancel(void) { launcher_jobs_request_cancel(); }

// ---- Install ----

int extract_zip(const char* zip, const char* dest, char* error, size_t error_cap) {
  if (!cg_is_file(zip)) {
    set_error(error, error_cap, "Toolchain zip not found: %s", zip ? zip : "");
    return 0;
  }
  PlatFileMap map;
  if (!plat_map_file(zip, 0xFFFFFFFFull, &map)) {
    set_error(error, error_cap, "Failed to read the toolchain zip: %s", zip);
    return 0;
  }
  // Unmaps on every return below. The entry data is read from the mapping, so it has to last until
  // unpacking is over.
  struct Unmap {
    PlatFileMap* m;
    ~Unmap() { plat_unmap_file(m); }
  } unmap{&map};
  // Checked before a single byte is unpacked: a zip that is not the pinned
  // pack is never installed, downloaded or picked.
  if (!pack_digest_ok(map, error, error_cap)) return 0;
  std::vector<Corvane::ZipEntry> entries;
  std::string why;
  Corvane::ZipLimits limits;
  // 16 GiB unpacked in total.
  limits.max_expanded = 16ull << 30;
  limits.max_entries = 65535;
  limits.require_root_manifest = false;
  if (!Corvane::zip_read_directory(map.data, map.size, entries, &why, limits)) {
    set_error(error, error_cap, "Failed to extract the toolchain zip (%s).", why.c_str());
    return 0;
  }
  const std::string staging = std::string(dest) + ".staging";
  // Left-overs of an interrupted run must go first, as write_entry refuses to write over existing
  // files.
  remove_pack_dir(staging);
  if (!plat_mkdirs(staging.c_str())) {
    set_error(error, error_cap, "Failed to extract the toolchain zip (cannot create %s).", staging.c_str());
    return 0;
  }
  // Removes the staging folder on each failed return; keep is set only once the rename has turned
  // that folder into dest.
  struct Cleanup {
    const std::string& dir;
    bool keep = false;
    ~Cleanup() {
      if (!keep) remove_pack_dir(dir);
    }
  } cleanup{staging};
  std::vector<uint8_t> scratch;
  for (const Corvane::ZipEntry& e : entries) {
    // A close of the launcher ends the unpacking between entries; the
    // staging folder goes with it and the old pack stays.
    if (launcher_jobs_cancel_requested()) {
      set_error(error, error_cap, "Cancelled.");
      return 0;
    }
    mode_t mode = 0;
    // The upper byte of made_by names the system that wrote the entry, and 3 is Unix; only then do
    // the high 16 bits of the attributes hold a file mode. Other entries keep mode 0, which passes
    // the type check and gives plain 0644 files.
    if ((e.made_by >> 8) == 3) mode = (mode_t)(e.external_attr >> 16);
    mode_t type = mode & S_IFMT;
    // A link unpacked as such could lead later entries out of the staging folder, so one such
    // entry ends the whole install.
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      set_error(error, error_cap, "Failed to extract the toolchain zip (link or device entry %.200s refused).",
                e.path.c_str());
      return 0;
    }
    const std::string out = staging + "/" + e.path;
    if (e.is_directory || type == S_IFDIR) {
      if (!plat_mkdirs(out.c_str())) {
        set_error(error, error_cap, "Failed to extract the toolchain zip (cannot create %.200s).", e.path.c_str());
        return 0;
      }
      continue;
    }
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (!Corvane::zip_entry_data(map.data, map.size, e, scratch, &data, &n, &why)) {
      set_error(error, error_cap, "Failed to extract the toolchain zip (%s).", why.c_str());
      return 0;
    }
    // Parents are created here because a zip need not list its folders. Only the fact that some
    // execute bit is set is taken from the zip: 0700 becomes 0755, 0600 becomes 0644, and
    // set-user-id bits are lost.
    if (!plat_mkdirs(dir_of(out).c_str()) || !write_entry(out, data, n, (mode & 0111) ? 0755 : 0644)) {
      set_error(error, error_cap, "Failed to extract the toolchain zip (cannot write %.200s).", e.path.c_str());
      return 0;
    }
    // Swapping with an empty vector gives the memory back, which clear would not, so one huge
    // entry does not keep its buffer through the rest of the pack.
    std::vector<uint8_t>().swap(scratch);
  }
  char root[1400];
  // The same search that later finds the installed pack, so a layout it could not find is refused
  // while the old pack is still there. Only success matters; root is not used further.
  if (!resolve_pack_under(staging.c_str(), root, sizeof root)) {
    set_error(error, error_cap, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  if (launcher_jobs_cancel_requested()) {
    set_error(error, error_cap, "Cancelled.");
    return 0;
  }
  // The old pack goes only now, for a checked new one.
  remove_pack_dir(dest);
  // Staging lies next to dest, so this renames within one parent folder and copies no files.
  if (rename(staging.c_str(), dest) != 0) {
    set_error(error, error_cap, "Failed to extract the toolchain zip (cannot move it into %s).", dest);
    return 0;
  }
  cleanup.keep = true;
  return 1;
}

// Mode 0 never downloads, mode 2 fetches even when the tools are already usable, and other values
// download only if they are not. A given zip takes the place of the download in all modes, but
// outside mode 2 it is not looked at when the tools already resolve.
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* error, size_t error_cap,
                                        RecompLauncherProgressFn progress, void* user) {
  char why[256] = "";
  if (mode != 2 && resolve_tools(why, sizeof why)) return 1;
  char cache[1400];
  if (!preferred_cache_root(cache)) {
    set_error(error, error_cap, "No writable toolchain cache (set HALVARD_TOOLCHAIN_CACHE).");
    return 0;
  }
  char dest[1400];
  if (zip && *zip) {
    report(progress, user, 0.05f, "Installing toolchain from zip…");
    // Picked zips go to offline and downloads to latest, so installing one kind leaves the other's
    // folder alone.
    if (!cg_join(dest, sizeof dest, cache, "offline") || !extract_zip(zip, dest, error, error_cap)) return 0;
  } else if (mode == 0) {
    set_error(error, error_cap,
              "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set HALVARD_TOOLCHAIN_DIR. "
              "(%s)",
              why);
    return 0;
  } else {
    char file[1400], rel[128];
    snprintf(rel, sizeof rel, "dl/%s", kAsset);
    if (!cg_join(file, sizeof file, cache, rel)) {
      set_error(error, error_cap, "Bad download destination.");
      return 0;
    }
    // Tested before the network is touched; curl is also told to use HTTPS alone, which covers
    // redirects.
    if (strncmp(s_url.c_str(), "https://", 8) != 0) {
      set_error(error, error_cap, "This build has no HTTPS address for the %s pack; pick a zip instead.", kPackName);
      return 0;
    }
    report(progress, user, 0.05f,
           mode == 2 ? "Downloading toolchain update…"
                     : "Downloading portable cmake/clang (this is large; one time per machine)…");
    if (!plat_mkdirs(dir_of(file).c_str())) {
      set_error(error, error_cap, "Bad download destination.");
      return 0;
    }
    // An earlier download that was broken off must not be taken for the new one.
    unlink(file);
    int code = 1;
    // A server that accepts and never answers, or a transfer that stalls,
    // ends the download instead of holding the job for ever: 30 s to
    // connect, and under 1 KiB/s for 60 s counts as stalled.
    std::vector<std::string> argv = {"curl",         "-fsSL",  "--proto",       "=https", "--retry",
                                     "3",            "--retry-delay", "2",      "--connect-timeout", "30",
                                     "--speed-limit", "1024",  "--speed-time",  "60",     "-o",
                                     file,           s_url};
    // Both tests are needed: the call's result says whether curl ran, and with -f an HTTP error
    // gives a non-zero code. If curl could not start, the message shows 1.
    if (!run_argv_wait(argv, nullptr, &code) || code != 0) {
      set_error(error, error_cap,
                "Toolchain download failed (curl exit %d). Check your network, or pick a cmake-clang-v1 zip you "
                "downloaded.",
                code);
      return 0;
    }
    if (!cg_is_file(file)) return 0;
    report(progress, user, 0.7f, "Unpacking toolchain…");
    if (!cg_join(dest, sizeof dest, cache, "latest") || !extract_zip(file, dest, error, error_cap)) return 0;
    unlink(file);
  }
  report(progress, user, 0.95f, "Checking toolchain…");
  // Run again after the install, since this is what points g_host and the children's environment
  // at the new pack.
  if (resolve_tools(why, sizeof why)) {
    report(progress, user, 1.0f, "Toolchain ready");
    return 1;
  }
  set_error(error, error_cap, "Toolchain installed but unusable: %s", why);
  return 0;
}

// ---- Update check ----

int host_toolchain_update_available(char* installed, size_t installed_cap, char* latest, size_t latest_cap) {
  if (installed && installed_cap) installed[0] = 0;
  if (latest && latest_cap) latest[0] = 0;
  activate_toolchain();
  if (!g_host.toolchain_root[0]) return 0;
  char p[1400];
  if (!cg_join(p, sizeof p, g_host.toolchain_root, "halvard-toolchain.json")) return 0;
  uint8_t manifest[4096];
  size_t got = 0;
  // One byte less than the buffer is read, leaving room for the terminator the JSON lookup needs;
  // the same is done for body below.
  if (!plat_read_file_head(p, manifest, sizeof manifest - 1, &got)) return 0;
  manifest[got] = 0;
  char have[128];
  if (!json_get_string((const char*)manifest, "version", have, sizeof have)) return 0;
  if (installed) snprintf(installed, installed_cap, "%s", have);
  char cache[1400], doc[1400];
  if (!preferred_cache_root(cache) || !cg_join(doc, sizeof doc, cache, "dl/latest.json")) return 0;
  plat_mkdirs(dir_of(doc).c_str());
  if (strncmp(s_release.c_str(), "https://", 8) != 0) return 0;
  int code = 1;
  // Short limits, 5 s to connect and 15 s in all, because this is only a check and the caller
  // waits for it.
  std::vector<std::string> argv = {"curl",       "-fsSL", "--proto", "=https", "--connect-timeout", "5",
                                   "--max-time", "15",    "-o",      doc,      s_release};
  if (!run_argv_wait(argv, nullptr, &code) || code != 0) return 0;
  uint8_t body[8192];
  got = 0;
  bool read = plat_read_file_head(doc, body, sizeof body - 1, &got);
  // Removed whether or not the read worked, so the next check cannot read an old answer.
  unlink(doc);
  if (!read) return 0;
  body[got] = 0;
  char tag[128];
  if (!json_get_string((const char*)body, "tag_name", tag, sizeof tag)) return 0;
  if (latest) snprintf(latest, latest_cap, "%s", tag);
  // Only the version this build pins can be installed, so only it is offered.
  if (strcmp(cg_version_core(tag), cg_version_core(s_version.c_str())) != 0) return 0;
  return cg_version_newer(have, tag);
}
