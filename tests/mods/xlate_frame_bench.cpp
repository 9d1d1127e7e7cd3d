// The per-frame cost of text translation: RAM patches of 16 bytes with texts
// in 4 languages each (German falling back to English) and a glyph map of 96
// characters, evaluated after every frame. "Steady" is the common frame (every
// place already translated: each patch is only checked); "Rewrite" has the
// game put its own text back everywhere each frame, so every patch is written.
// Goals in the release build: 256 patches under 0.2 ms per frame; a table at
// the entry cap (4,096 patches) under 1 ms per frame, also when rewriting.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/text_xlate.h"
#include "snes/snes.h"

namespace {

constexpr int kLength = 16;

uint8_t s_wram[0x20000];
Snes s_machine;  // only the work RAM is used: no cartridge, no picture processor

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string source_text(int i) {
  char text[kLength + 1];
  snprintf(text, sizeof text, "SRC-%04d-abcdefg", i);
  return std::string(text, kLength);
}

void setup(int patches) {
  s_machine.wram = s_wram;
  g_snes = &s_machine;
  std::string table = "default_lang = \"en\"\nfallback_de = \"en\"\nfallback_fr = \"en\"\n";
  // The printable ASCII characters map to the font's codes 0-94, "\xC3\xA4" to 0x7F.
  for (int c = 0x20; c < 0x7F; c++) {
    if (c == '"' || c == '\\') continue;
    table += "[[glyph]]\nchar = \"" + std::string(1, (char)c) + "\"\nhex = \"" + hex(std::string(1, (char)(c - 0x20))) +
             "\"\n";
  }
  table += "[[glyph]]\nchar = \"\xC3\xA4\"\nhex = \"7f\"\n";
  for (int i = 0; i < patches; i++) {
    const std::string src = source_text(i);
    memcpy(s_wram + 0x1000 + i * kLength, src.data(), kLength);
    char line[256];
    snprintf(line, sizeof line,
             "[[ram_patch]]\naddress = 0x%X\nsource_hex = \"%s\"\nde = \"Deutsch %04d \xC3\xA4\xC3\xA4x\"\n"
             "en = \"English %04d xyz\"\nfr = \"Francais %04d xy\"\nes = \"Espanol %04d abc\"\n",
             0x7E1000 + i * kLength, hex(src).c_str(), i, i, i, i);
    table += line;
  }
  if (!Corvane::xlate::load_table_text(table, "bench.toml", "de")) abort();
  snes_text_xlate_on_frame_c();
}

void BM_XlateFrameSteady(benchmark::State& state) {
  setup((int)state.range(0));
  for (auto _ : state) snes_text_xlate_on_frame_c();
  state.counters["ram_applies"] = (double)Corvane::xlate::state().ram_applies;
  snes_text_xlate_shutdown_c();
  g_snes = nullptr;
}
BENCHMARK(BM_XlateFrameSteady)->Arg(256)->Arg((int)Corvane::xlate::kMaxTableEntries)->Unit(benchmark::kMicrosecond);

void BM_XlateFrameRewrite(benchmark::State& state) {
  const int patches = (int)state.range(0);
  setup(patches);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < patches; i++) memcpy(s_wram + 0x1000 + i * kLength, source_text(i).data(), kLength);
    state.ResumeTiming();
    snes_text_xlate_on_frame_c();
  }
  state.counters["ram_applies"] = (double)Corvane::xlate::state().ram_applies;
  snes_text_xlate_shutdown_c();
  g_snes = nullptr;
}
BENCHMARK(BM_XlateFrameRewrite)->Arg(256)->Arg((int)Corvane::xlate::kMaxTableEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
