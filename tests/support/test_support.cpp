/*
 * Gives the suites their input paths, file access, scratch folders, child processes and polling.
 * The lookups and read_file report a missing input through ADD_FAILURE, which marks the current
 * test failed but lets it run on, so callers still get a value back and must cope with it.
 * write_file and the run functions report only through their results. run_python is built from the
 * others: a TempDir holds the script, shell_quote builds the command and run_command waits for it.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vtest {

std::string testdata_dir(const std::string& name) {
  std::string dir = std::string(VANTARIS_TESTDATA) + "/" + name;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ADD_FAILURE() << "test data folder missing: " << dir;
    return "";
  }
  return dir;
}

std::string hwdata_file(const std::string& name) {
  std::string path = std::string(VANTARIS_HWDATA) + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "hardware table missing: " << path;
    return "";
  }
  return path;
}

// Unlike the two lookups above, this returns the path even when the ROM is missing, so a later
// open fails on a name that can be read.
std::string rom_path(const std::string& name) {
  std::string path = std::string(VANTARIS_ROM_DIR) + "/" + name + ".sfc";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) ADD_FAILURE() << "test ROM not built: " << path;
  return path;
}

// An existing but empty file also gives an empty vector, without failing the test.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write((const char*)data, (std::streamsize)size);
  return (bool)out;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantaris-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy of the
  // template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    path_ = "/tmp";
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // After a failed mkdtemp path_ is the shared /tmp, which must never be deleted. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  if (path_.size() > 5 && path_ != "/tmp") {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    // Steps past the newline; for a last line without one this passes the end and stops the loop.
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    at = nl + 1;
  }
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int run_command(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Reads to the end even when the caller wants no output, so the command can't stall on a full
  // pipe before pclose waits for it.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  int status = pclose(p);
  // -1 stands for a command that did not exit normally, as well as for a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_python(const std::string& script, const std::vector<std::string>& args, std::string* output) {
  TempDir dir;
  std::string path = dir.file("script.py");
  if (!write_file(path, script.data(), script.size())) return -1;
  std::string cmd = "python3 " + shell_quote(path);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  return run_command(cmd, output);
}

std::string json_text(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

std::string KeyValues::operator[](const std::string& k) const {
  auto it = values.find(k);
  // The placeholder makes a comparison fail with the key's name in the message, and find leaves
  // the map unchanged.
  return it == values.end() ? "<missing " + k + ">" : it->second;
}

KeyValues parse_key_values(const std::string& text) {
  KeyValues kv;
  kv.raw = text;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    // "a=b=c" stores "b=c" under "a". A repeated key keeps its last value, and a line without '='
    // survives only in raw.
    if (eq != std::string::npos) kv.values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return kv;
}

bool update_goldens() {
  const char* v = getenv("VANTARIS_UPDATE_GOLDENS");
  return v && strcmp(v, "1") == 0;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  // Catches an event that came during the last sleep; with a timeout of 0 this is the only poll.
  return done();
}

bool never_within(const std::function<bool()>& happened, int window_ms, int step_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_ms);
  while (std::chrono::steady_clock::now() < end) {
    // Ends at the first sighting, so only a passing check takes the whole window.
    if (happened()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return !happened();
}

std::string ip_tool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

bool under_ci() { return getenv("CI") != nullptr; }

std::string netns_missing() {
  if (geteuid() != 0) return "making network namespaces needs root";
  if (ip_tool().empty()) return "the ip tool (iproute2) is not installed";
  return {};
}

}  // namespace vtest
