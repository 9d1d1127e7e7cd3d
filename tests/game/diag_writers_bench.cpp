// With the writer threads running: the cost a producer pays for one 128-byte
// trace row and for one performance-log line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "game/kesh/kesh_diag.h"
#include "game/trace_writer.h"
#include "mods/manifest.h"
#include "mods/mod_runtime.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/vantaris-bench-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

void BM_TraceWriterRow(benchmark::State& state) {
  const std::string dir = temp_dir();
  // Small segments, two kept: the disk holds at most 16 MiB of the run.
  SnesTraceWriter* w = SnesTraceWriterOpen((dir + "/trace").c_str(), "a,b,c\n", 8ull << 20, 2);
  char row[128];
  for (size_t i = 0; i < sizeof row; i++) row[i] = (char)('a' + i % 26);
  row[127] = '\n';
  int64_t refused = 0;
  for (auto _ : state) {
    if (!SnesTraceWriterWrite(w, row, sizeof row)) {
      // The disk fell behind: start again so the producer path stays measured.
      state.PauseTiming();
      SnesTraceWriterClose(w);
      w = SnesTraceWriterOpen((dir + "/trace").c_str(), "a,b,c\n", 8ull << 20, 2);
      refused++;
      state.ResumeTiming();
    }
  }
  state.counters["reopened"] = (double)refused;
  SnesTraceWriterClose(w);
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_TraceWriterRow)->Iterations(1000000);

void BM_DiagLine(benchmark::State& state) {
  const std::string dir = temp_dir();
  Corvane::Runtime& rt = Corvane::runtime();
  Corvane::Package p;
  Corvane::read_manifest_text(
      "format_version = 1\nid = \"kesh.diagnostics\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\n"
      "game_id = \"kesh-jp\"\nrom_sha256 = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
      "[[feature]]\nid = \"perf_log\"\nname = \"P\"\ndefault_enabled = true\n",
      p);
  rt.installed[p.id][p.version] = p;
  rt.initialized = true;
  kesh_diag_set_log_path((dir + "/kesh_diagnostics.log").c_str());
  kesh_diag_activate();
  int frame = 0;
  for (auto _ : state) {
    diag_line("[%8.2fs] SPIKE frame %d %.2fms (%.2fx budget) present=%.2fms%s", 12.5, frame++, 41.25, 2.48, 3.5, "");
  }
  kesh_diag_atexit();
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_DiagLine)->Iterations(200000);

}  // namespace
