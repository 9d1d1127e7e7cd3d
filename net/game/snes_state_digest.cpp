// Digests of the emulated machine that peers compare every tick: each part is
// streamed through its own save routine into a CRC-32 sink rather than a
// buffer, so no snapshot is built. The produced-sound ring of the audio
// stream is left out.
#include <string.h>

#include "net/game/netplay_services.h"
#include "net/game/snes_digest_sink.h"
#include "platform/byte_order.h"
#include "platform/digest.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

// Computes a CRC-32 for each of six machine parts and folds them into one master value. stream_crc
// sets up a sink whose transfer callback is crc_sli_func, a part's save routine pushes its bytes
// through it, and snes_crc_sink_value finishes the sum. The state is read live from g_snes, with
// nothing kept between calls. This order is shared by kPartNames, the switch in part_digest and
// the result of snes_state_digest_first_diff, so they must change together.
enum { kMaster = 0, kCpu, kWram, kApu, kPpu, kDma, kCart, kPartCount };

const char* const kPartNames[kPartCount] = {"master", "cpu", "wram", "apu", "ppu", "dma", "cart"};

// The default empty range (0, 0) leaves nothing out, because crc_sli_func skips bytes only when
// begin is below end.
template <typename Fn>
uint32_t stream_crc(Fn&& feed, uint64_t begin = 0, uint64_t end = 0) {
  SnesCrcSink sink;
  snes_crc_sink_init(&sink, begin, end);
  feed(&sink.sli);
  return snes_crc_sink_value(&sink);
}

// Work RAM with the machine state that decides what the guest reads next:
// the beam and interrupt timing, the $2180 port, the joypad latch and the
// serial and automatic joypad reads.
uint32_t wram_digest(Snes* snes) {
  // The order and size of these transfers are part of the digest: peers that feed the same state
  // in another order get different values.
  return stream_crc([&](SaveLoadInfo* s) {
    s->transfer(s, &snes->timing, sizeof snes->timing);
    // With no work RAM the count is 0, so the call adds nothing to the CRC.
    s->transfer(s, snes->wram, snes->wram ? kSnesWramSize : 0);
    s->transfer(s, &snes->ramAdr, sizeof snes->ramAdr);
    s->transfer(s, &snes->strobeLatch, sizeof snes->strobeLatch);
    s->transfer(s, &snes->serialCount1, sizeof snes->serialCount1);
    s->transfer(s, &snes->serialCount2, sizeof snes->serialCount2);
    s->transfer(s, &snes->latchedWord1, sizeof snes->latchedWord1);
    s->transfer(s, &snes->latchedWord2, sizeof snes->latchedWord2);
    size_t size = 0;
    const void* blob = joypad_state_blob(&size);
    if (blob && size) s->transfer(s, const_cast<void*>(blob), size);
  });
}

uint32_t part_digest(Snes* snes, int index) {
  switch (index) {
    case kCpu: return snes->cpu ? stream_crc([&](SaveLoadInfo* s) { cpu_saveload(snes->cpu, s); }) : 0;
    case kWram: return wram_digest(snes);
    case kApu: return snes_state_digest_apu_of(snes->apu);
    case kPpu: return snes->ppu ? stream_crc([&](SaveLoadInfo* s) { ppu_saveload(snes->ppu, s); }) : 0;
    case kDma: return snes->dma ? stream_crc([&](SaveLoadInfo* s) { dma_saveload(snes->dma, s); }) : 0;
    case kCart: return snes->cart ? stream_crc([&](SaveLoadInfo* s) { cart_saveload(snes->cart, s); }) : 0;
    default: return 0;
  }
}

}  // namespace

extern "C" {

void snes_crc_sink_init(SnesCrcSink* sink, uint64_t begin, uint64_t end) {
  memset(sink, 0, sizeof *sink);
  sink->sli.transfer = crc_sli_func;
  // CRC-32 starts from all ones and is inverted at the end, which snes_crc_sink_value does.
  sink->crc = 0xFFFFFFFFu;
  sink->begin = begin;
  sink->end = end;
}

void crc_sli_func(SaveLoadInfo* sli, void* data, uint64_t count) {
  // The callback receives the address of the sink's sli member, so the cast back holds only while
  // sli is the first member of SnesCrcSink.
  SnesCrcSink* s = reinterpret_cast<SnesCrcSink*>(sli);
  const uint64_t p = s->position;
  // The position advances even for null data, so later bytes keep their offsets in the stream.
  s->position = p + count;
  if (!data || count == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Hashes only what lies outside [begin, end). With the range 100 to 200, a chunk at 90 of 150
  // bytes contributes its first 10 bytes and its last 40, starting at bytes + 110.
  if (s->begin < s->end && p < s->end && s->begin < p + count) {
    if (p < s->begin) s->crc = crc32_update(s->crc, bytes, (size_t)(s->begin - p));
    if (p + count > s->end) s->crc = crc32_update(s->crc, bytes + (s->end - p), (size_t)(p + count - s->end));
    return;
  }
  s->crc = crc32_update(s->crc, bytes, (size_t)count);
}

uint32_t snes_crc_sink_value(const SnesCrcSink* sink) { return ~sink->crc; }

uint32_t snes_state_digest_apu_of(Apu* apu) {
  if (!apu) return 0;
  // The ring limits are offsets into the stream apu_saveload produces, so a change to that layout
  // before or inside the ring must move them too.
  return stream_crc([&](SaveLoadInfo* s) { apu_saveload(apu, s); }, SNES_DIGEST_DSP_RING_BEGIN,
                    SNES_DIGEST_DSP_RING_END);
}

void snes_state_digest_parts(SnesStateDigest* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  Snes* snes = g_snes;
  if (!snes) return;
  out->cpu = part_digest(snes, kCpu);
  out->wram = part_digest(snes, kWram);
  out->apu = part_digest(snes, kApu);
  out->ppu = part_digest(snes, kPpu);
  out->dma = part_digest(snes, kDma);
  out->cart = part_digest(snes, kCart);
  const uint32_t words[6] = {out->cpu, out->wram, out->apu, out->ppu, out->dma, out->cart};
  uint8_t bytes[sizeof words];
  // Fixed little-endian order makes the fold independent of the host's byte order.
  for (int i = 0; i < 6; i++) le_put32(bytes + 4 * i, words[i]);
  out->master = crc32_compute(bytes, sizeof bytes);
}

uint32_t snes_state_digest(int index) {
  if (!g_snes || index < 0 || index >= kPartCount) return 0;
  if (index != kMaster) return part_digest(g_snes, index);
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  return d.master;
}

const char* snes_state_digest_part_name(int index) {
  return index >= 0 && index < kPartCount ? kPartNames[index] : "?";
}

// Returns the index of the lowest differing part, so a difference in both apu and dma gives 3.
// Equal digests and null arguments give 7, which snes_state_digest_part_name turns into "?". The
// master value is not compared.
int snes_state_digest_first_diff(const SnesStateDigest* a, const SnesStateDigest* b) {
  if (!a || !b) return 7;
  const uint32_t x[6] = {a->cpu, a->wram, a->apu, a->ppu, a->dma, a->cart};
  const uint32_t y[6] = {b->cpu, b->wram, b->apu, b->ppu, b->dma, b->cart};
  for (int i = 0; i < 6; i++)
    if (x[i] != y[i]) return i + 1;
  return 7;
}

uint32_t snes_digest_dsp_ring_bytes(void) { return SNES_DIGEST_DSP_RING_END - SNES_DIGEST_DSP_RING_BEGIN; }

}  // extern "C"
