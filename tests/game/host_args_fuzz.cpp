// The host command line on arbitrary argument vectors: the input split at NUL
// bytes gives the arguments (an argument of one 0xFF byte stands for a null
// entry). Checked: no crash; the vector left behind is a subsequence of the
// original, program name first and null-terminated; every path points into its
// buffer or at one of the arguments.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/host_args.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool points_at(const char* p, const char* buffer, const std::vector<char*>& args) {
  if (!p || p == buffer) return true;
  for (char* a : args)
    if (p == a) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> store;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      store.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  store.push_back(cur);
  if (store.size() > 64) store.resize(64);
  std::vector<char*> original;
  for (std::string& s : store) original.push_back(s == "\xFF" ? nullptr : &s[0]);
  std::vector<char*> argv = original;
  argv.push_back(nullptr);
  int argc = (int)original.size();
  char** v = argv.data();
  // The parser's messages go to /dev/null while it runs; the fuzzer's own
  // reports keep standard error.
  static int null_fd = open("/dev/null", O_WRONLY);
  static int saved_fd = dup(2);
  fflush(stderr);
  dup2(null_fd, 2);
  HostArgs h;
  int ok = corvane_host_args_parse(&argc, &v, &h);
  if (ok) corvane_host_args_reject_unknown(argc, v, argc > 0 ? v[0] : nullptr, nullptr);
  fflush(stderr);
  dup2(saved_fd, 2);
  check(ok == 0 || ok == 1);
  if (!ok) return 0;
  check(v == argv.data() && argc >= 0 && argc <= (int)original.size() && v[argc] == nullptr);
  if (argc > 0) check(v[0] == original[0]);
  size_t at = 1;
  for (int i = 1; i < argc; i++) {  // order kept, nothing invented
    while (at < original.size() && original[at] != v[i]) at++;
    check(at < original.size() && v[i] != nullptr);
    at++;
  }
  check(points_at(h.rom, h.rom_abs, original) && points_at(h.config, h.config_abs, original) &&
        points_at(h.script, h.script_abs, original) && points_at(h.framedump, h.framedump_abs, original) &&
        points_at(h.resume_state, h.resume_state_abs, original));
  check(h.coverage_capture >= -1 && h.coverage_capture <= 1);
  return 0;
}
