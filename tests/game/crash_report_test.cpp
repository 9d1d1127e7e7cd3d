// Crash reports: the breadcrumb ring and its echo, the JSON report judged by
// Python's json module, escaping limits, report copies, the minidump on a
// platform without one, and the drill in a child process.
#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game/crash_report.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

// Calls the crash reporter and checks what it leaves behind: echo lines caught from standard
// error, the JSON report, and the copied files. For the JSON, write_report closes the dumped
// members into one object, judge lets a Python script print facts about it, and the test compares
// that text. The drill ends its process, so those tests spawn the helper and study its exit status
// and error output. The ring, its counter, the time zero and the fatal text belong to the process
// and nothing here resets them, so tests with exact indexes or times need a process without
// earlier breadcrumbs.
extern char** environ;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Writes a report the way a crash handler would: "{", the members, one final
// member of its own and "}".
std::string write_report(const vtest::TempDir& dir) {
  std::string path = dir.file("report.json");
  FILE* f = fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  // The last member below is written without a comma before it, so host_report_dump_json has to
  // end its own last member with one, or the file would not parse.
  fputs("{\n", f);
  host_report_dump_json(f);
  fputs("  \"handler\": \"test\"\n}\n", f);
  fclose(f);
  return path;
}

// Runs a Python check on the report; the script sees it as `r` and prints
// whatever the test compares.
std::string judge(const std::string& report, const std::string& body) {
  vtest::TempDir dir;
  std::string script = "import json, sys\nr = json.load(open(sys.argv[1], encoding='utf-8'))\n" + body;
  std::string path = dir.file("judge.py");
  vtest::write_file(path, script.data(), script.size());
  std::string out;
  // Joining standard error to the output puts a Python traceback into the failure message; it also
  // means that a stray warning would break the comparison.
  int rc = vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(path) + " " + vtest::shell_quote(report) +
                                  " 2>&1",
                              &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Milliseconds of an echo line "[host +S.MMMs] <message>" (the message given),
// or -1 when the line has another shape.
long echo_ms(const std::string& line, const std::string& message) {
  unsigned sec = 0, ms = 0;
  int used = 0;
  // %n is not counted in the result and is stored only after "s]" has matched, so used == 0
  // reveals a missing end. "[host +0.030s] second" gives sec 0, ms 30 and used 14, and the rest
  // must then be " second".
  if (sscanf(line.c_str(), "[host +%u.%3us]%n", &sec, &ms, &used) != 2 || used == 0) return -1;
  if (line.compare(used, std::string::npos, " " + message) != 0) return -1;
  // %3u also accepts fewer digits and would read "+0.5s" as 5 ms, so the 's' has to stand four
  // places after the dot.
  size_t dot = line.find('.');
  if (line.find('s', dot) != dot + 4) return -1;  // exactly three digits of milliseconds
  return (long)sec * 1000 + ms;
}

TEST(CrashReport, FirstEchoIsTimeZeroAndLaterOnesCountFromIt) {
  CaptureStderr();
  host_report_breadcrumb("first %d", 1);
  // 30000 microseconds give the lower bound of 30 ms below; the upper bound of 5000 leaves room
  // for a busy machine.
  usleep(30000);
  host_report_breadcrumb("second");
  std::string err = GetCapturedStderr();
  std::vector<std::string> lines = vtest::split_lines(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0], "[host +0.000s] first 1");
  long ms = echo_ms(lines[1], "second");
  EXPECT_GE(ms, 30) << lines[1];
  EXPECT_LT(ms, 5000) << lines[1];
}

TEST(CrashReport, RingKeepsTheLast160AndTheReportParses) {
  vtest::TempDir dir;
  CaptureStderr();
  host_report_init("vantaris", "1.2.3");  // breadcrumb 1 of 161
  // 161 messages go into 160 places, so the one from host_report_init is overwritten and "crumb 2"
  // becomes the oldest. write_idx keeps the running total of 161, not a position in the ring.
  for (int i = 2; i <= 161; i++) host_report_breadcrumb("crumb %d", i);
  GetCapturedStderr();
  std::string report = write_report(dir);
  char exe[4096];
  // readlink does not end the text with a zero, so one byte is kept free for it. The path is
  // compared with that of the first listed module.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string out = judge(report,
                          "b = r['breadcrumbs']\n"
                          "print(b['write_idx'], len(b['events']), b['events'][0]['msg'], b['events'][-1]['msg'])\n"
                          "print(all(b['events'][i]['t_ms'] <= b['events'][i+1]['t_ms'] for i in range(159)))\n"
                          "print(r['build'])\n"
                          "o = r['os']\n"
                          "print(o['platform'], o['arch'], o['cpus'] >= 1, o['ram_total_mb'] > 0, "
                          "o['ram_avail_mb'] <= o['ram_total_mb'], len(o['version'].split('.')))\n"
                          "s = r['sdl']\n"
                          "print(s['video_driver'], s['audio_driver'], len(s['compiled'].split('.')))\n"
                          "m = r['modules']\n"
                          "print(0 < len(m) <= 256, m[0]['path'], all(x['size'] > 0 and x['base'] > 0 for x in m))\n"
                          "print('fatal' in r, r['handler'])\n");
  // Python prints a dictionary in the order it was read, so the build line also fixes the order of
  // its members. 'fatal' must be absent because nothing has reported a fatal error yet.
  std::string want = "161 160 crumb 2 crumb 161\nTrue\n"
                     "{'game': 'vantaris', 'version': '1.2.3', 'pe_timestamp': 0}\n"
                     "linux 9 True True True 3\n"
                     "(none) (none) 3\n"
                     "True " + std::string(exe) + " True\n"
                     "False test\n";
  EXPECT_EQ(out, want);
}

TEST(CrashReport, EscapingAndLimits) {
  vtest::TempDir dir;
  CaptureStderr();
  host_report_breadcrumb("say \"hi\"\tthere\\ \x01 end\r\n");
  host_report_breadcrumb("%s", std::string(200, 'L').c_str());
  // Escaped, this would take 191 * 6 = 1146 characters. Only whole escapes are kept within 383: 63
  // of them make 378, and a 64th would need 384.
  host_report_breadcrumb("%s", std::string(191, '\x02').c_str());  // 6 characters each once escaped
  host_report_breadcrumb("%s", std::string(191, '"').c_str());     // 382: just fits 383
  // The text is 605 characters long and is kept to 511 in 'fatal'. Its breadcrumb gets "FATAL: "
  // in front and is cut to 191 like the others.
  host_report_fatal(("bad \"" + std::string(600, 'F')).c_str());
  // Breadcrumbs still work after a fatal report; four before it, the FATAL one and this one make
  // write_idx 6.
  host_report_breadcrumb("after");
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("] " + std::string(191, 'L') + "\n"), std::string::npos);  // cut to 191
  EXPECT_NE(err.find("] FATAL: bad \""), std::string::npos);
  EXPECT_EQ(host_report_has_fatal(), 1);
  std::string report = write_report(dir);
  std::string raw = vtest::read_text(report);
  EXPECT_NE(raw.find("\"msg\": \"say \\\"hi\\\"\\tthere\\\\ \\u0001 end\\r\\n\""), std::string::npos) << raw;
  std::string out = judge(report,
                          "e = r['breadcrumbs']['events']\n"
                          "print(repr(e[0]['msg']))\n"
                          "print(len(e[1]['msg']), len(e[2]['msg']), e[2]['msg'] == '\\x02' * 63, len(e[3]['msg']))\n"
                          "print(e[4]['msg'][:13], len(e[4]['msg']), len(r['fatal']), r['fatal'][:6])\n"
                          "print(e[5]['msg'], r['breadcrumbs']['write_idx'])\n");
  EXPECT_EQ(out,
            "'say \"hi\"\\tthere\\\\ \\x01 end\\r\\n'\n"
            "191 63 True 191\n"
            "FATAL: bad \"F 191 511 bad \"F\n"
            "after 6\n");
}

TEST(CrashReport, BreadcrumbsFromManyThreads) {
  vtest::TempDir dir;
  CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; i++) host_report_breadcrumb("thread %d crumb %d", t, i);
    });
  // The threads must be joined before the capture ends and the report is written, or the counts
  // would depend on timing.
  for (auto& th : threads) th.join();
  std::string err = GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 400);
  std::string out = judge(write_report(dir),
                          "e = r['breadcrumbs']['events']\n"
                          "print(r['breadcrumbs']['write_idx'], len(e), len(set(x['msg'] for x in e)))\n");
  // Each thread and number pair makes a different message, so 160 distinct texts among 160 events
  // show that none was stored twice.
  EXPECT_EQ(out, "400 160 160\n");
}

TEST(CrashReport, NoMinidumpOnThisPlatformAndNoFile) {
  vtest::TempDir dir;
  host_report_set_output_directory(dir.path().c_str());
  EXPECT_EQ(host_report_write_minidump(nullptr), nullptr);
  int dummy = 0;
  EXPECT_EQ(host_report_write_minidump(&dummy), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CrashReport, PreservedCopy) {
  vtest::TempDir dir, out_dir;
  std::string src = dir.file("report.json");
  std::string body;
  // The body is 28890 bytes: seven full steps of 4096 and a last one of 218, so a short final step
  // is tested too.
  for (int i = 0; i < 3000; i++) body += "line " + std::to_string(i) + "\n";  // more than one 4 KiB copy step
  vtest::write_file(src, body.data(), body.size());
  host_report_set_output_directory(out_dir.path().c_str());
  host_report_set_output_directory("");  // ignored
  const char* copy = host_report_preserve_crash_copy(src.c_str());
  ASSERT_NE(copy, nullptr);
  std::string name = copy;
  ASSERT_EQ(name.rfind(out_dir.path() + "/crash_report_", 0), 0u) << name;
  // 14 is the length of "/crash_report_"; what remains is 15 characters of date and time plus
  // ".json".
  std::string stamp = name.substr(out_dir.path().size() + 14);
  ASSERT_EQ(stamp.size(), 20u) << name;  // YYYYmmdd_HHMMSS.json
  for (size_t i = 0; i < 15; i++) EXPECT_TRUE(i == 8 ? stamp[i] == '_' : isdigit((unsigned char)stamp[i])) << name;
  EXPECT_EQ(stamp.substr(15), ".json");
  EXPECT_EQ(vtest::read_text(copy), body);
  EXPECT_EQ(host_report_preserve_crash_copy(dir.file("missing.json").c_str()), nullptr);
  EXPECT_EQ(host_report_preserve_crash_copy(nullptr), nullptr);
  // An output folder that does not exist makes the copy fail with null, as a missing or null
  // source does.
  host_report_set_output_directory(dir.file("no/such/folder").c_str());
  EXPECT_EQ(host_report_preserve_crash_copy(src.c_str()), nullptr);
}

// status is the raw value from waitpid and has to be read through the WIF... macros.
struct ChildResult {
  int status = 0;
  std::string err;
};

// Runs the drill helper with CORVANE_CRASH_TEST set to value (null: unset). The
// sanitizer's own fault handler is switched off so that the signal ends the
// child as it would end the program.
ChildResult run_drill(const char* value) {
  std::vector<std::string> env;
  // Inherited values are dropped so that the caller's environment cannot change the outcome. 19
  // and 13 are the prefix lengths with the '=', which keeps variables whose names merely begin the
  // same way.
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "CORVANE_CRASH_TEST=", 19) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  if (value) env.push_back(std::string("CORVANE_CRASH_TEST=") + value);
  env.push_back("ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0");
  // envp points into the strings of env, so it is filled only once env is complete; another
  // push_back could move them.
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  char prog[] = CRASH_DRILL_CHILD, frames[] = "200";
  char* argv[] = {prog, frames, nullptr};
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  ChildResult r;
  EXPECT_EQ(posix_spawn(&pid, prog, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to close its writing end, or read would never report the end of the child's
  // output.
  close(fds[1]);
  char buf[4096];
  // The pipe is drained before waitpid, because a child blocked on a full pipe would never exit.
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, (size_t)n);
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

// The last "tick N" line before the drill fired.
int last_tick(const std::string& err) {
  // 5 skips "tick ", and atoi stops at the end of the line; -1 means that no tick was printed.
  size_t at = err.rfind("tick ");
  return at == std::string::npos ? -1 : atoi(err.c_str() + at + 5);
}

TEST(CrashReport, DrillDieEndsAtFrame120) {
  ChildResult r = run_drill("die");
  // Any ending signal passes for "die"; the test for another mode insists on SIGSEGV.
  EXPECT_TRUE(WIFSIGNALED(r.status)) << r.err;
  EXPECT_EQ(last_tick(r.err), 120);
  std::vector<std::string> lines = vtest::split_lines(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[lines.size() - 3], "tick 120");
  // The time is not predictable, so a result of 0 or more only confirms the line's shape and
  // message.
  EXPECT_GE(echo_ms(lines[lines.size() - 2], "CORVANE_CRASH_TEST firing (mode=die)"), 0) << r.err;
  EXPECT_EQ(lines.back(), "VantarisCorvane: fatal: CORVANE_CRASH_TEST=die drill");
  EXPECT_EQ(r.err.find("survived"), std::string::npos);
}

TEST(CrashReport, DrillOtherModeEndsBySegmentationFault) {
  ChildResult r = run_drill("x");
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  EXPECT_EQ(last_tick(r.err), 120);
  EXPECT_NE(r.err.find("] CORVANE_CRASH_TEST firing (mode=x)\n"), std::string::npos) << r.err;
}

TEST(CrashReport, DrillUnsetOrEmptyDoesNothing) {
  // The cast gives both list entries the type const char*, without which the list's type could not
  // be deduced. Null removes the variable, while "" sets it to an empty value.
  for (const char* v : {(const char*)nullptr, ""}) {
    ChildResult r = run_drill(v);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
    EXPECT_EQ(last_tick(r.err), 200);
    EXPECT_NE(r.err.find("survived\n"), std::string::npos);
    EXPECT_EQ(r.err.find("CORVANE_CRASH_TEST"), std::string::npos);
  }
}

}  // namespace
