// Crash reports: a short trail of what the host did (breadcrumbs), the fatal
// message, and a JSON report of the build, the operating system, SDL, the loaded
// modules and the trail; a report copy under a time-stamped name; and a drill
// (CORVANE_CRASH_TEST) that ends the process after 120 frames so that crash
// handling can be exercised.
#pragma once
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_REPORT_BREADCRUMBS 160
#define HOST_REPORT_BREADCRUMB_CHARS 192

// Stores the build's names (null keeps "unknown" / "dev"; 63 characters kept),
// then leaves the breadcrumb "host_report: <game> <version>".
void host_report_init(const char* game_name, const char* build_version);
// Formats at most 191 characters into the next ring entry with the time since
// the first breadcrumb and echoes "[host +%u.%03us] %s" on standard error.
// Callable from any thread.
void host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where dumps and report copies go (ignored when empty; 511 characters kept).
void host_report_set_output_directory(const char* directory);
// Records the fatal message ("(null)" for null) and leaves "FATAL: <message>".
void host_report_fatal(const char* message);
int host_report_has_fatal(void);
// Writes the report's members, each on its own line ending with ",": the caller
// writes "{" before and at least one more member and "}" after.
void host_report_dump_json(FILE* file);
// Writes a minidump of the process; its path (static buffer), or null when this
// platform cannot or anything fails (no file is left behind then).
const char* host_report_write_minidump(void* exception_info);
// Copies a report file to "crash_report_<UTC time>.json" in the output
// directory; the new path (static buffer), or null.
const char* host_report_preserve_crash_copy(const char* report_path);
// The crash drill, called once per frame by a loop that offers it.
void host_report_crash_test_tick(void);

#ifdef __cplusplus
}
#endif
