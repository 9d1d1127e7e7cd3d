// The full command line of a game program that offers every host option: ROM,
// launcher switches, config file, input script, frame-dump folder, resume state,
// pause and the coverage switches. Paths are made absolute; what the parser does
// not understand stays in the argument vector for the caller.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_ARGS_PATH_CAP 1024

typedef struct HostArgs {
  const char* rom;  // "--rom <path>" or the first positional argument
  const char* config;
  const char* script;
  const char* framedump;
  const char* resume_state;
  int32_t paused;
  int32_t launcher;
  int32_t no_launcher;
  int32_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 not given, 0 off, 1 on
  int32_t help;
  // Absolute forms of rom, config, script, framedump and resume_state; each
  // pointer above points into its buffer, or at the argument when the path
  // could not be made absolute.
  char rom_abs[HOST_ARGS_PATH_CAP];
  char config_abs[HOST_ARGS_PATH_CAP];
  char script_abs[HOST_ARGS_PATH_CAP];
  char framedump_abs[HOST_ARGS_PATH_CAP];
  char resume_state_abs[HOST_ARGS_PATH_CAP];
} HostArgs;

// Parses *argc / *argv into out. Returns 1 when the arguments are usable (also
// when help was asked for: the caller shows the usage), 0 after printing an
// error. Afterwards (*argv)[0] is the program name followed by the arguments not
// consumed, then a null entry, and *argc counts them.
int corvane_host_args_parse(int* argc, char*** argv, HostArgs* out);
// The first remaining argument that starts with '-' and has more characters
// prints "unknown option: %s" and the usage and gives 0; otherwise 1.
int corvane_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra);
// Prints the usage on standard error, then extra when it is not empty.
void corvane_host_args_usage(const char* program, const char* extra);

// The options part of the usage text (941 characters).
extern const char kHostArgsOptionsText[];

#ifdef __cplusplus
}
#endif
