// Project root, wiring of the launcher's job hooks and the hand-off to a
// rebuilt game.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/exe_paths.h"
#include "launcher/codegen/codegen_internal.h"
#include "launcher/launcher_jobs.h"
#include "platform/platform.h"
#include "platform/process.h"

// Locates the project tree, fills the shared g_host state and installs the setup launcher's job
// hooks, then either replaces this process with an already built game or lets the launcher carry
// on. corvane_codegen_host_apply drives it: it resets g_host, finds the root and the CLI script,
// resolves the tools, derives the build paths and ends in hand_off or stay. Discovery reads
// g_host.cfg and g_host.exe_dir, so both must be set before it runs. The path helpers at the top
// report a path that does not fit as a failure instead of passing on a cut one.
extern char** environ;

CodegenHost g_host;

namespace {

// An empty text counts as unset, just like NULL. The result is one of the two pointers passed in,
// not a copy.
const char* dflt(const char* v, const char* d) { return v && *v ? v : d; }

// Looks at the first character alone: "0" and "0x" are off, while "no" or "false" count as on.
bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && v[0] != '0';
}

bool ends_sep(const char* s) {
  size_t n = strlen(s);
  return n && (s[n - 1] == '/' || s[n - 1] == '\\');
}

// The parent folder as the search walks it: trailing separators, the last
// component and the separators before it dropped; "." when nothing is left.
void parent_of(const char* dir, char* out, size_t cap) {
  // Traced with "/home/u/": the three loops shorten it to "/home/u", then "/home/", then "/home".
  // The n > 1 bounds keep a leading "/", so the root is its own parent, and "." also yields ".",
  // which is how the upward search notices the top.
  size_t n = strlen(dir);
  while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) n--;
  while (n > 0 && dir[n - 1] != '/' && dir[n - 1] != '\\') n--;
  while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) n--;
  if (n == 0) snprintf(out, cap, ".");
  else snprintf(out, cap, "%.*s", (int)n, dir);
}

// Discovery can run more than once in a process; this flag keeps the root message to a single
// line.
bool s_root_printed = false;

}  // namespace

// NULL parts are treated as empty. The output is written while the parts are still being read, so
// out must not overlap a or b.
bool cg_join(char* out, size_t cap, const char* a, const char* b) {
  if (!out || cap == 0) return false;
  if (!a) a = "";
  if (!b) b = "";
  int n = (!*a || ends_sep(a)) ? snprintf(out, cap, "%s%s", a, b) : snprintf(out, cap, "%s/%s", a, b);
  // snprintf returns the length it wanted without the terminator, so n == cap is already too long:
  // "ab" and "cd" give the 5 characters "ab/cd" and need cap 6. Two empty parts give n == 0 and
  // fail as well. The output is emptied so that a caller ignoring the result sees no partial path.
  if (n <= 0 || (size_t)n >= cap) {
    out[0] = 0;
    return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file passes here; cg_trusted uses lstat and
// refuses the same link.
bool cg_is_file(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool cg_is_dir(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A user private group: named after this user, this user's own primary group,
// and nobody else's (no other member, no other account's primary group).
// Its write bit is what umask 002 leaves on every file the user makes.
bool own_private_group(gid_t gid) {
  // Compares with the process's real primary group, so a group held only as a supplementary one is
  // turned down at once.
  if (gid != getgid()) return false;
  struct passwd* me = getpwuid(getuid());
  if (!me || !me->pw_name) return false;
  // Copied because getpwuid returns static storage that the getpwent loop below may overwrite.
  const std::string name = me->pw_name;
  struct group* gr = getgrgid(gid);
  if (!gr || !gr->gr_name || name != gr->gr_name) return false;
  // gr_mem lists the explicit members only. Accounts that have the group as their primary one
  // usually do not appear there, which is why the password database is walked afterwards.
  for (char** m = gr->gr_mem; m && *m; ++m)
    if (name != *m) return false;
  // The loop runs through the whole database rather than stopping at the first match, and endpwent
  // then closes what setpwent opened.
  bool alone = true;
  setpwent();
  while (struct passwd* pw = getpwent())
    if (pw->pw_gid == gid && pw->pw_name && name != pw->pw_name) alone = false;
  endpwent();
  return alone;
}

// Falls back to the number when the group has no entry, so the refusal message still names
// something.
std::string group_name(gid_t gid) {
  struct group* gr = getgrgid(gid);
  return gr && gr->gr_name ? gr->gr_name : std::to_string((unsigned long)gid);
}

}  // namespace

// Checks run in order and the first failure supplies the reason; on success *why is left as it
// was. Only the named item is examined, and trusted_chain applies this to each step of a relative
// path.
bool cg_trusted(const char* path, bool want_dir, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  struct stat st;
  // lstat looks at the link itself; with stat the symbolic link test below could never match.
  if (!path || !*path || lstat(path, &st) != 0) return refuse("cannot be examined");
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return refuse(want_dir ? "is not a folder" : "is not a regular file");
  // Root is accepted as owner besides the current user, which covers system-wide installs.
  if (st.st_uid != getuid() && st.st_uid != 0) return refuse("is owned by another user");
  if (st.st_mode & S_IWOTH) return refuse("is writable by every user");
  if ((st.st_mode & S_IWGRP) && !own_private_group(st.st_gid))
    return refuse("is writable by the group " + group_name(st.st_gid));
  return true;
}

namespace {

// Every folder between dir and the file rel names, and the file itself, must
// be trusted: a planted or writable-by-others generator is never run.
bool trusted_chain(const char* dir, const char* rel, std::string* why) {
  char path[1100];
  std::string r = rel;
  size_t start = 0;
  for (;;) {
    size_t slash = r.find_first_of("/\\", start);
    bool last = slash == std::string::npos;
    // The part is the path from the start of rel up to this separator, not a single component.
    // "corvane/corvane_cli.py" gives "corvane", checked as a folder, then the whole text, checked
    // as a file. A leading separator gives an empty part, which is skipped.
    std::string part = r.substr(0, last ? r.size() : slash);
    if (!part.empty() && !cg_join(path, sizeof path, dir, part.c_str())) {
      *why = std::string(dir) + "/" + part + " does not fit";
      return false;
    }
    std::string reason;
    if (!part.empty() && !cg_trusted(path, !last, &reason)) {
      *why = std::string(path) + " " + reason;
      return false;
    }
    if (last) return true;
    start = slash + 1;
  }
}

}  // namespace

// Needs g_host.cfg, since the two relative paths come from it. A folder lacking either file is
// rejected silently, as happens on most steps of an upward walk; a folder that has both but fails
// a check is reported on stderr.
int looks_like_project_root(const char* dir) {
  if (!dir || !*dir || !g_host.cfg) return 0;
  const char* cli = dflt(g_host.cfg->cli_rel, "corvane/corvane_cli.py");
  const char* marker = dflt(g_host.cfg->marker_rel, "recomp/bank00.cfg");
  char a[1100], b[1100];
  if (!cg_join(a, sizeof a, dir, cli) || !cg_join(b, sizeof b, dir, marker)) return 0;
  if (!cg_is_file(a) || !cg_is_file(b)) return 0;
  // A folder that holds both files but is not trusted is said so: otherwise
  // the setup build would just never offer generation, with no clue why.
  std::string why, reason;
  if (!cg_trusted(dir, true, &reason)) why = std::string(dir) + " " + reason;
  else if (!trusted_chain(dir, cli, &why) || !trusted_chain(dir, marker, &why)) {
  } else return 1;
  fprintf(stderr, "corvane-codegen: not using %s as the project root: %s\n", dir, why.c_str());
  return 0;
}

// Tries the environment variable first, then the working directory, then the executable's folder.
// g_host.project_root is emptied at the start, so a failed search leaves no earlier root behind.
int discover_project_root(void) {
  g_host.project_root[0] = 0;
  if (!g_host.cfg) return 0;
  const char* found = nullptr;
  char dir[1024];
  const char* env = getenv(dflt(g_host.cfg->project_root_env, "CORVANE_PROJECT_ROOT"));
  // The folder named by the variable is tested as it stands, without walking up from it. If it
  // does not qualify, the search goes on as though the variable were unset.
  if (env && *env && looks_like_project_root(env)) found = env;
  char cwd[1024] = "";
  if (!found) {
    const char* candidates[2] = {nullptr, nullptr};
    int n = 0;
    if (getcwd(cwd, sizeof cwd) && cwd[0]) candidates[n++] = cwd;
    if (g_host.exe_dir[0]) candidates[n++] = g_host.exe_dir;
    for (int c = 0; c < n && !found; c++) {
      // exe_dir can hold more than dir, so a candidate that would be cut off is passed over
      // instead of being searched under a wrong name.
      if (strlen(candidates[c]) >= sizeof dir) continue;
      snprintf(dir, sizeof dir, "%s", candidates[c]);
      // "<folder>/." names the folder itself: walking up starts from the folder.
      size_t len = strlen(dir);
      if (len > 2 && dir[len - 1] == '.' && dir[len - 2] == '/') dir[len - 2] = 0;
      // Eight levels means the starting folder and up to seven parents.
      for (int level = 0; level < 8; level++) {
        if (looks_like_project_root(dir)) {
          // found points into dir, which stays unchanged from here because the outer loop also
          // stops once found is set.
          found = dir;
          break;
        }
        char parent[1024];
        parent_of(dir, parent, sizeof parent);
        if (strcmp(parent, dir) == 0) break;
        memcpy(dir, parent, sizeof dir);
      }
    }
  }
  if (!found) return 0;
  snprintf(g_host.project_root, sizeof g_host.project_root, "%s", found);
  if (!s_root_printed) {
    s_root_printed = true;
    fprintf(stderr, "corvane-codegen: project root %s\n", g_host.project_root);
  }
  return 1;
}

// Returns 1 only when a project root is known and the probe file is absent; with no root or an
// incomplete config the answer is 0. It also stores host in g_host.cfg, so the struct must outlive
// the call.
extern "C" int corvane_codegen_host_sources_missing(const CorvaneCodegenHostConfig* host) {
  if (!host || !host->cmake_target || !*host->cmake_target || !host->exe_name || !*host->exe_name) return 0;
  g_host.cfg = host;
  // Once apply has set ready, the root it found is reused; before that, each call searches again.
  if (!g_host.ready && !discover_project_root()) return 0;
  if (!g_host.project_root[0]) return 0;
  char probe[1100];
  // A probe path too long to form counts as missing sources.
  if (!cg_join(probe, sizeof probe, g_host.project_root, dflt(host->sources_probe, "src/gen/dispatch_v2.c")))
    return 1;
  return cg_is_file(probe) ? 0 : 1;
}

namespace {

// Staying in this process: the setup wizard is forced only when the game's
// sources are missing or the force-setup variable says so. Otherwise (a
// rebuilt game in its project root, above all) the embedding's values stand,
// so the dashboard and PLAY are reachable.
bool s_setup_needed = false;

// Needs s_setup_needed to be decided first. When it is false, the config's setup fields are not
// touched.
void stay(RecompLauncherCConfig* config) {
  if (!s_setup_needed) return;
  config->setup_forced = 1;
  config->setup_mode = 1;
}

// Paths compared as the hand-off sees them: the rebuilt executable itself
// must never start itself.
bool same_path(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Returns only if this process is to go on running; a successful start ends in _exit. Each test
// that rules out the hand-off goes through stay, so the setup flags are applied on those paths
// too.
void hand_off(RecompLauncherCConfig* config) {
  const CorvaneCodegenHostConfig* host = g_host.cfg;
  if (env_on("CORVANE_NO_HANDOFF") || env_on("CORVANE_SETUP_HANDOFF")) return stay(config);
  if (!g_host.exe_path[0] || !cg_is_file(g_host.exe_path)) return stay(config);
  char self[1100];
  if (g_host.exe_dir[0]) {
    char dir[1100];
    snprintf(dir, sizeof dir, "%s", g_host.exe_dir);
    size_t n = strlen(dir);
    // Turns "/x/." into "/x/"; the separator left at the end keeps cg_join from adding a second
    // one.
    if (n >= 1 && dir[n - 1] == '.') dir[n - 1] = 0;  // the folder followed by "."
    if (cg_join(self, sizeof self, dir, host->exe_name) && same_path(self, g_host.exe_path))
      return stay(config);
  }
  char running[1100];
  int64_t built = plat_file_mtime(g_host.exe_path);
  if (corvane_exe_path(running, sizeof running)) {
    int64_t mine = plat_file_mtime(running);
    // A negative time on either side skips this comparison, and equal times do not block the
    // hand-off. Only a running executable strictly newer than the built one does.
    if (mine >= 0 && built >= 0 && mine > built) {
      fprintf(stderr,
              "corvane-codegen: %s is newer than the rebuilt game in build/ — rebuild before playing, or the update "
              "does nothing\n",
              running);
      return stay(config);
    }
  }
  // A file somebody else could have put there is not started.
  if (!cg_trusted(g_host.exe_path, false) || access(g_host.exe_path, X_OK) != 0) {
    fprintf(stderr, "corvane-codegen: %s is not a file this user owns alone — staying in the setup host\n",
            g_host.exe_path);
    return stay(config);
  }
  fprintf(stderr, "corvane-codegen: this is the setup build; the rebuilt game is %s — starting it instead\n",
          g_host.exe_path);
  // The child's own environment says it was handed to, so it never hands off again.
  std::vector<std::string> env;
  // 22 is the length of "CORVANE_SETUP_HANDOFF=" with its equals sign. Dropping an inherited entry
  // leaves the child exactly one, the value added below.
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, "CORVANE_SETUP_HANDOFF=", 22) != 0) env.push_back(*e);
  env.push_back("CORVANE_SETUP_HANDOFF=1");
  // These pointers refer to the strings in env, so env must be complete before this point and stay
  // unmodified until the spawn.
  std::vector<const char*> envp;
  for (const std::string& s : env) envp.push_back(s.c_str());
  envp.push_back(nullptr);
  const char* argv[] = {g_host.exe_path, "--launcher", nullptr};
  PlatSpawn spec{};
  spec.argv = argv;
  spec.envp = envp.data();
  spec.cwd = g_host.project_root;
  spec.fd3 = -1;
  pid_t pid;
  if (plat_spawn(&spec, &pid, nullptr)) {
    // Nothing of the half-started launcher is torn down: the process just ends.
    fflush(nullptr);
    // _exit runs no atexit handlers or static destructors and does not flush stdio, hence the
    // explicit flush just before it.
    _exit(0);
  }
  fprintf(stderr, "corvane-codegen: could not start it (%lu) — staying in the setup host\n", (unsigned long)errno);
  stay(config);
}

}  // namespace

// Keeps the host pointer in g_host.cfg, so the struct and its texts must stay alive afterwards. If
// no root or CLI script is found, it returns with ready false and config unmodified, leaving the
// launcher without these hooks.
extern "C" void corvane_codegen_host_apply(RecompLauncherCConfig* config, const CorvaneCodegenHostConfig* host) {
  if (!config || !host || !host->cmake_target || !*host->cmake_target || !host->exe_name || !*host->exe_name) return;
  g_host.cfg = host;
  g_host.ready = g_host.relaunch_is_helper = false;
  g_host.project_root[0] = g_host.cli_path[0] = g_host.python[0] = g_host.cmake[0] = 0;
  g_host.build_dir[0] = g_host.exe_path[0] = g_host.helper_path[0] = 0;
  snprintf(g_host.display, sizeof g_host.display, "%s", dflt(host->display, "Game"));
  snprintf(g_host.cfg_dir, sizeof g_host.cfg_dir, "%s", dflt(host->cfg_dir, "recomp"));
  snprintf(g_host.out_dir, sizeof g_host.out_dir, "%s", dflt(host->out_dir, "src/gen"));
  // Unlike the other texts, NULL and empty differ here: NULL selects the default header, empty
  // turns the option off.
  if (!host->funcs_h) {
    g_host.has_funcs_h = true;
    snprintf(g_host.funcs_h, sizeof g_host.funcs_h, "recomp/funcs.h");
  } else {
    g_host.has_funcs_h = host->funcs_h[0] != 0;
    snprintf(g_host.funcs_h, sizeof g_host.funcs_h, "%s", host->funcs_h);
  }
  snprintf(g_host.cmake_target, sizeof g_host.cmake_target, "%s", host->cmake_target);
  g_host.cfg_roots = host->cfg_roots != 0;
  // Must come before discover_project_root, which uses this folder as a starting point.
  if (!corvane_exe_dir_path(".", g_host.exe_dir, sizeof g_host.exe_dir)) g_host.exe_dir[0] = 0;

  if (!discover_project_root()) return;
  if (!cg_join(g_host.cli_path, sizeof g_host.cli_path, g_host.project_root,
               dflt(host->cli_rel, "corvane/corvane_cli.py")) ||
      !cg_is_file(g_host.cli_path))
    return;
  char scratch[256];
  // The result is ignored on purpose: missing tools do not prevent the wiring, and
  // host_rebuild_game resolves them again and fetches them if needed.
  resolve_tools(scratch, sizeof scratch);
  // Set before the sources check further down, which then uses the root just found instead of
  // searching again.
  g_host.ready = true;
  launcher_jobs_set_cancel_hook(cg_end_children);

  config->codegen_present = 1;
  config->toolchain_managed = 1;
  config->toolchain_is_ready = host_toolchain_is_ready;
  config->toolchain_ensure = host_ensure_toolchain_with_progress;
  config->toolchain_update_available = host_toolchain_update_available;
  config->prepare_generate = host_prepare_generate;
  config->toolchain_step_required = 1;
  config->setup_generate_step_label = "2. Generate C sources & rebuild";
  config->prepare_progress_text = "Generating sources…";
  config->prepare_done_text = "Sources ready — building…";

  const char* env_build = getenv(dflt(host->build_dir_env, "CORVANE_BUILD_DIR"));
  bool fits;
  if (env_build && *env_build) fits = snprintf(g_host.build_dir, sizeof g_host.build_dir, "%s", env_build) <
                                      (int)sizeof g_host.build_dir;
  else fits = cg_join(g_host.build_dir, sizeof g_host.build_dir, g_host.project_root, dflt(host->build_subdir, "build"));
  if (!fits) g_host.build_dir[0] = 0;
  char file[300];
  int fn = snprintf(file, sizeof file, "%s", host->exe_name);
  // With the defaults this is <root>/build/<exe_name>. The file need not exist yet; only the path
  // has to fit.
  fits = fits && fn > 0 && fn < (int)sizeof file && cg_join(g_host.exe_path, sizeof g_host.exe_path, g_host.build_dir, file);
  if (fits) {
    config->prepare_button_label = "Generate & rebuild…";
    config->prepare_button_tooltip =
        dflt(host->rebuild_tooltip,
             "Regenerates sources with the local corvane SDK, then quits and rebuilds via a helper so the running "
             "executable is not replaced while it runs. You must legally own this ROM.");
    config->rebuild_progress_text = "Scheduling rebuild…";
    config->rebuild_done_text = "Exiting for the rebuild — a helper will finish the build…";
    config->rebuild = host_rebuild_game;
    config->rebuild_after_prepare = 1;
    config->exit_after_rebuild = 1;
  } else {
    // Without a usable build path the rebuild hook is not installed, so the labels and the done
    // text set earlier are replaced by ones that ask for a manual build.
    g_host.exe_path[0] = 0;
    config->prepare_button_label = "Generate sources…";
    config->prepare_button_tooltip =
        dflt(host->manual_tooltip,
             "Regenerates sources with the local corvane SDK. CMake/build dir not found — rebuild manually with cmake "
             "--build, then relaunch.");
    config->prepare_done_text = "Sources generated. Rebuild manually, then relaunch.";
  }
  // Has to be settled before stay or hand_off runs, as both depend on it.
  s_setup_needed = corvane_codegen_host_sources_missing(host) != 0 ||
                   env_on(dflt(host->force_setup_env, "CORVANE_FORCE_SETUP"));
  if (!fits) stay(config);
  else hand_off(config);
  // Staying in this process: a rebuild that failed with nobody to tell is told now.
  cg_report_failed_rebuild();
}

// The config and the name buffer are static because g_host.cfg keeps pointing at them after the
// return. The executable's base name serves as both CMake target and file name, so the two must
// match in the project; the zeroed fields select the defaults.
extern "C" void corvane_codegen_host_autowire(RecompLauncherCConfig* config, const char* display) {
  static CorvaneCodegenHostConfig cfg;
  static char exe_base[256];
  if (!config || !corvane_exe_basename(exe_base, sizeof exe_base)) return;
  memset(&cfg, 0, sizeof cfg);
  cfg.display = display;
  cfg.cmake_target = exe_base;
  cfg.exe_name = exe_base;
  cfg.cfg_roots = 1;
  corvane_codegen_host_apply(config, &cfg);
}
