// Start-up cost of big packages and the decoder's cost on hostile streams:
// the manifest checks, validation and variant declaration of one package with
// 100,000 resources and 100,000 variants (each check a look-up, so the whole
// start-up stays well under a second), and decoding a stream of 400,000 empty
// fixed-code blocks (the fixed tables are built once, not per block).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mods/inflate.h"
#include "mods/manifest.h"
#include "mods/mod_runtime.h"
#include "mods/mod_scan.h"

namespace {

constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Corvane::Package big_package(int rows) {
  Corvane::Package p;
  p.format_version = 1;
  p.id = "big.pkg";
  p.version = "1.0";
  p.name = "Big";
  p.targets.push_back({"kesh-jp", kSha});
  Corvane::Feature f;
  f.id = "main";
  f.name = "Main";
  f.default_enabled = true;
  p.features.push_back(f);
  p.resources.reserve(rows);
  p.variants.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    Corvane::Resource r;
    r.feature = "main";
    r.id = "rom" + std::to_string(i);
    r.label = "ROM";
    r.required = (i % 2) == 0;
    r.shared_key = "key" + std::to_string(i % 1000);
    r.sha256 = kSha;
    p.resources.push_back(r);
    Corvane::VariantRow v;
    v.feature = "main";
    v.id = "variant" + std::to_string(i);
    v.module = "m";
    v.source_rom = r.id;
    p.variants.push_back(v);
  }
  return p;
}

void BM_ManifestChecks(benchmark::State& state) {
  Corvane::Package p = big_package(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string error;
    bool ok = Corvane::check_manifest(p, &error);
    if (!ok) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ManifestChecks)->Arg(100000)->Unit(benchmark::kMillisecond);

// Validation with every second resource required and without a chosen path,
// then the declared-variant records of the selected version.
void BM_ValidateAndDeclareVariants(benchmark::State& state) {
  Corvane::Runtime rt;
  rt.target_id = "kesh-jp";
  rt.rom_sha256 = kSha;
  rt.initialized = true;
  Corvane::Package p = big_package(static_cast<int>(state.range(0)));
  Corvane::check_manifest(p, nullptr);
  rt.installed["big.pkg"]["1.0"] = std::move(p);
  for (auto _ : state) {
    Corvane::Validation v = Corvane::validate(rt);
    std::vector<SnesDeclaredVariant> declared = Corvane::declared_variants(rt);
    benchmark::DoNotOptimize(v.diagnostics.size());
    benchmark::DoNotOptimize(declared.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ValidateAndDeclareVariants)->Arg(100000)->Unit(benchmark::kMillisecond);

// count empty fixed-code blocks, ten bits each, the last one final.
std::vector<uint8_t> empty_fixed_blocks(int count) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int n) {
    acc |= value << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (int i = 0; i < count; ++i) {
    put(i == count - 1 ? 1 : 0, 1);
    put(1, 2);
    put(0, 7);
  }
  if (bits) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

void BM_InflateEmptyFixedBlocks(benchmark::State& state) {
  const std::vector<uint8_t> stream = empty_fixed_blocks(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    bool ok = Corvane::inflate_deflate(stream.data(), stream.size(), 0, out);
    if (!ok) state.SkipWithError("stream refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_InflateEmptyFixedBlocks)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace
