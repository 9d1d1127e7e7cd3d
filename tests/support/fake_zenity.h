// The scriptable stand-in for zenity (tests/tools/fake_zenity.py) installed first
// on PATH for the life of the object, with a display variable set so dialogs are
// attempted. Queue answers for file dialogs; read back every call's arguments.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vtest {

class FakeZenity {
 public:
  FakeZenity() {
    std::string bin = dir_.file("bin");
    mkdir(bin.c_str(), 0755);
    std::string script = "#!/bin/sh\nexec /usr/bin/python3 " + shell_quote(std::string(VANTARIS_SOURCE_DIR) +
                                                                          "/tests/tools/fake_zenity.py") +
                         " \"$@\"\n";
    write_file(bin + "/zenity", script.data(), script.size());
    chmod((bin + "/zenity").c_str(), 0755);
    save("PATH");
    save("DISPLAY");
    save("WAYLAND_DISPLAY");
    save("FAKE_ZENITY_LOG");
    save("FAKE_ZENITY_QUEUE");
    save("FAKE_ZENITY_BOX_EXIT");
    const char* path = getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    setenv("FAKE_ZENITY_LOG", log_path().c_str(), 1);
    setenv("FAKE_ZENITY_QUEUE", dir_.file("queue").c_str(), 1);
    unsetenv("FAKE_ZENITY_BOX_EXIT");
  }
  ~FakeZenity() {
    for (auto& [name, value] : saved_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  FakeZenity(const FakeZenity&) = delete;
  FakeZenity& operator=(const FakeZenity&) = delete;

  // Answers for the next file dialogs, one line each: "<exit code>[ <path>]".
  void queue(const std::vector<std::string>& lines) {
    std::ofstream out(dir_.file("queue"), std::ios::app);
    for (const std::string& l : lines) out << l << "\n";
  }
  std::string log_path() const { return dir_.file("log"); }
  // The arguments of every call so far, oldest first.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line)) out.push_back(parse_list(line));
    return out;
  }

 private:
  // The JSON list of strings json.dumps writes (ASCII with \u escapes; lone
  // surrogates \udc80-\udcff stand for raw bytes).
  static std::vector<std::string> parse_list(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] != '"') {
        i++;
        continue;
      }
      std::string v;
      for (i++; i < s.size() && s[i] != '"'; i++) {
        if (s[i] != '\\') {
          v += s[i];
          continue;
        }
        char e = s[++i];
        if (e == 'n') v += '\n';
        else if (e == 't') v += '\t';
        else if (e == 'r') v += '\r';
        else if (e == 'u') {
          unsigned cp = (unsigned)strtoul(s.substr(i + 1, 4).c_str(), nullptr, 16);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && s.compare(i + 1, 2, "\\u") == 0) {
            unsigned lo = (unsigned)strtoul(s.substr(i + 3, 4).c_str(), nullptr, 16);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
          if (cp >= 0xDC80 && cp <= 0xDCFF) v += (char)(cp - 0xDC00);
          else if (cp < 0x80) v += (char)cp;
          else if (cp < 0x800) v += (char)(0xC0 | cp >> 6), v += (char)(0x80 | (cp & 0x3F));
          else if (cp < 0x10000)
            v += (char)(0xE0 | cp >> 12), v += (char)(0x80 | ((cp >> 6) & 0x3F)), v += (char)(0x80 | (cp & 0x3F));
          else
            v += (char)(0xF0 | cp >> 18), v += (char)(0x80 | ((cp >> 12) & 0x3F)),
                v += (char)(0x80 | ((cp >> 6) & 0x3F)), v += (char)(0x80 | (cp & 0x3F));
        } else {
          v += e;  // \" \\ \/
        }
      }
      i++;
      out.push_back(v);
    }
    return out;
  }
  void save(const char* name) {
    const char* v = getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace vtest
