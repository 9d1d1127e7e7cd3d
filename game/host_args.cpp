/*
 * Turns a program's command line into a HostArgs record. The parser walks the arguments once,
 * records what it knows and packs the rest to the front of the same vector; it then settles
 * conflicts, makes the paths absolute and passes the coverage switches on. The reject function is
 * meant for what remains after parsing, since it treats any dashed argument as unknown. Both
 * report errors with the shared usage text on standard error.
 */
#include "game/host_args.h"

#include <stdio.h>
#include <string.h>

#include "game/exe_paths.h"
#include "runtime/tier2_capture.h"

extern "C" const char kHostArgsOptionsText[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";
// Counts the characters without the closing NUL. Any edit to the text that changes its length must
// change this number and the one in the header.
static_assert(sizeof kHostArgsOptionsText - 1 == 941, "the options text is part of the command-line interface");

namespace {

// The "=" belongs to the prefix, so a bare "--coverage-capture" does not match and stays in the
// vector.
constexpr const char kCoveragePrefix[] = "--coverage-capture=";

// The path options in the order of their absolute-path buffers.
const char* const kPathOptions[5] = {"--rom", "--config", "--script", "--framedump", "--resume-state"};

const char* program_of(int argc, char** argv) { return argc > 0 && argv && argv[0] ? argv[0] : nullptr; }

// The buffer must live as long as the pointer. Both sit in one HostArgs, so a plain copy of that
// struct still points into the original's buffers.
void make_absolute(const char*& path, char* buffer) {
  if (!path) return;
  if (corvane_abspath(path, buffer, HOST_ARGS_PATH_CAP)) path = buffer;
}

}  // namespace

extern "C" {

void corvane_host_args_usage(const char* program, const char* extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program && *program ? program : "<game>");
  fputs(kHostArgsOptionsText, stderr);
  if (extra && *extra) fputs(extra, stderr);
}

int corvane_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  for (int i = 1; argv && i < argc; i++) {
    const char* a = argv[i];
    // A lone "-" and arguments without a dash pass.
    if (a && a[0] == '-' && a[1]) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      corvane_host_args_usage(program, extra);
      return 0;
    }
  }
  return 1;
}

int corvane_host_args_parse(int* argc, char*** argv, HostArgs* out) {
  if (!argc || !argv || !out) return 0;
  memset(out, 0, sizeof *out);
  // Set after the memset, because 0 already means "off".
  out->coverage_capture = -1;
  const int n = *argc;
  char** v = *argv;
  const char* program = program_of(n, v);
  // Must keep the order of kPathOptions; index 0 has to be the ROM, as flag_rom depends on it.
  const char** path_slots[5] = {&out->rom, &out->config, &out->script, &out->framedump, &out->resume_state};
  const char* flag_rom = nullptr;
  const char* positional = nullptr;

  int kept = n > 0 ? 1 : 0;  // the program name stays in front
  for (int i = 1; v && i < n; i++) {
    char* a = v[i];
    // Null entries are dropped from the packed vector.
    if (!a) continue;
    // Parsing goes on after a help request, so a later malformed option still gives 0.
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      out->help = 1;
      continue;
    }
    if (!strcmp(a, "--no-launcher")) {
      out->no_launcher = 1;
      continue;
    }
    if (!strcmp(a, "--launcher")) {
      out->launcher = 1;
      continue;
    }
    if (!strcmp(a, "--paused")) {
      out->paused = 1;
      continue;
    }
    if (!strcmp(a, "--expose-coverage-mod")) {
      out->expose_coverage_mod = 1;
      continue;
    }
    if (!strncmp(a, kCoveragePrefix, sizeof kCoveragePrefix - 1)) {
      const char* value = a + sizeof kCoveragePrefix - 1;
      if (!strcmp(value, "on")) out->coverage_capture = 1;
      else if (!strcmp(value, "off")) out->coverage_capture = 0;
      else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return 0;
      }
      continue;
    }
    int option = -1;
    for (int k = 0; k < 5; k++)
      if (!strcmp(a, kPathOptions[k])) option = k;
    if (option >= 0) {
      // The next argument is taken as the path whatever it looks like: "--rom --paused" names a
      // file "--paused".
      if (i + 1 >= n || !v[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", a);
        corvane_host_args_usage(program, nullptr);
        return 0;
      }
      const char* value = v[++i];
      *path_slots[option] = value;  // --rom also replaces a positional ROM seen earlier
      if (option == 0) flag_rom = value;
      continue;
    }
    // Only the first undashed argument is the ROM; an earlier --rom keeps its place in out->rom.
    if (!positional && a[0] && a[0] != '-') {
      positional = a;
      if (!flag_rom) out->rom = a;
      continue;
    }
    // kept never passes i, so packing overwrites no unread argument. "game a.sfc --foo b" becomes
    // "game --foo b" with a count of 3.
    v[kept++] = a;  // not ours: unknown options, empty arguments, later positionals
  }
  // With nothing consumed this writes entry n, so the vector needs room for the terminator, as
  // main's argv has.
  if (v && n > 0) v[kept] = nullptr;
  *argc = kept;

  // Help wins over the launcher conflict and returns with the paths as typed and coverage not
  // configured.
  if (out->help) return 1;
  if (out->launcher && out->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    corvane_host_args_usage(program, nullptr);
    return 0;
  }
  // Compared as typed, before the paths become absolute, so two spellings of one file still print
  // the note.
  if (flag_rom && positional && strcmp(flag_rom, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional);

  make_absolute(out->rom, out->rom_abs);
  make_absolute(out->config, out->config_abs);
  make_absolute(out->script, out->script_abs);
  make_absolute(out->framedump, out->framedump_abs);
  make_absolute(out->resume_state, out->resume_state_abs);

  // Reached only by a successful parse without help, so an error leaves the capture settings
  // untouched.
  tier2_capture_configure(out->expose_coverage_mod, -1, out->coverage_capture);
  return 1;
}

}  // extern "C"
