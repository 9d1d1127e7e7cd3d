/*
 * Runs a ROM on the runtime's machine and keeps the last drawn picture for comparison or saving.
 * open() builds the machine, points the runtime's globals at it and registers a driver; frame()
 * then advances and draws, while run() only advances. Because the machine, work RAM and registered
 * game are process-wide, only one session can be open at a time. picture_ belongs to the session
 * and changes only in frame().
 */
#include "tests/tools/romrun_session.h"

#include <stdlib.h>
#include <string.h>

#include "platform/image_codec.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace romrun {

Session::~Session() { close(); }

// Does nothing unless open() succeeded, so open() and the destructor can both call it freely. The
// game is unregistered while the machine still exists.
void Session::close() {
  if (!open_) return;
  RtlRegisterGame(nullptr);
  RtlFreeMachine();
  open_ = false;
}

bool Session::open(const std::vector<uint8_t>& rom, Driver driver, std::string* error) {
  // An earlier game of this session ends here, even if the new ROM is then refused.
  close();
  rom_ = rom;
  driver_ = driver;
  memset(g_ram, 0, kRtlWramSize);
  Snes* snes = snes_init(g_ram);
  if (!snes) {
    if (error) *error = "machine could not be created";
    return false;
  }
  g_snes = snes;
  g_ppu = snes->ppu;
  g_snes_cpu = snes->cpu;
  g_dma = snes->dma;
  if (!snes_loadRom(snes, rom_.data(), (int)rom_.size())) {
    if (error) *error = "ROM image not accepted";
    // open_ is still false here, so close() would not release this machine. It is freed by hand
    // and the globals are cleared so that none points into it.
    snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    return false;
  }
  g_rom = snes->cart->rom;
  g_sram = snes->cart->ram;
  g_sram_size = snes->cart->ramSize;
  cpu_state_init(g_cpu, g_ram);
  interp_bridge_reset_nested_state();
  // Both drivers are reset whichever was chosen, before one is registered and the machine reset.
  snes_generic_frame_driver_reset();
  snes_beam_frame_driver_reset();
  RtlRegisterGame(driver == Driver::kGeneric ? snes_generic_frame_driver_game_info("romrun")
                                             : snes_beam_frame_driver_game_info("romrun"));
  RtlReset(1);
  snes_frame_counter = 0;
  open_ = true;
  return true;
}

void Session::frame(uint32_t input) {
  if (!open_) return;
  RtlRunFrame(input);
  const int extra = g_ppu->ws.extraSpace;
  if (extra == 0) {
    // Without side margins the frame buffer is the picture itself.
    if (!PpuBeginDrawing(g_ppu, picture_.data(), picture_.size() * 4, 256 * 4, kPpuRenderLineRenderer)) return;
    memset(picture_.data(), 0, picture_.size() * 4);
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
    PpuBeginDrawing(g_ppu, nullptr, 0, 0, 0);
    return;
  }
  // With margins the drawn rows are wider than the picture: an extraSpace of 8 gives 272 pixels,
  // of which columns 8 to 263 are copied into picture_.
  const int width = 256 + 2 * extra;
  frame_buffer_.assign((size_t)width * kPpuPictureRows, 0);
  if (!PpuBeginDrawing(g_ppu, frame_buffer_.data(), frame_buffer_.size() * 4, (uint32_t)width * 4,
                       kPpuRenderLineRenderer))
    return;
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  for (int y = 0; y < 224; y++)
    memcpy(&picture_[(size_t)y * 256], &frame_buffer_[(size_t)y * width + extra], 256 * 4);
  PpuBeginDrawing(g_ppu, nullptr, 0, 0, 0);
}

void Session::run(uint32_t input) {
  // picture_ keeps the last drawn frame, while work RAM moves on.
  if (open_) RtlRunFrame(input);
}

// This is the live global buffer and not a copy, so its contents change with the next frame.
const uint8_t* Session::wram() const { return g_ram; }

long Session::differing_pixels(const std::vector<uint8_t>& reference, std::string* error, int tolerance,
                               std::vector<int>* rows) const {
  if (rows) rows->clear();
  int w = 0, h = 0;
  uint8_t* px = plat_image_decode_rgba(reference.data(), reference.size(), 4096, &w, &h);
  if (!px) {
    if (error) *error = "reference image cannot be decoded";
    return -1;
  }
  // A 225-row reference includes line 0 above the picture: skip its first row.
  const int skip = (w == 256 && h == 225) ? 1 : 0;
  if (w != 256 || h != 224 + skip) {
    plat_image_free(px);
    if (error) *error = "reference image is " + std::to_string(w) + "x" + std::to_string(h) + ", not 256x224 (or 256x225 with line 0)";
    return -1;
  }
  long diff = 0;
  for (size_t i = 0; i < 256 * 224; i++) {
    // Index 515 is row 2, column 3 of our picture; with skip set, the same pixel is read one
    // reference row further down.
    const uint8_t* theirs = px + (i + (size_t)skip * 256) * 4;
    for (int c = 0; c < 3; c++) {
      // Shifts of 16, 8 and 0 pick red, green and blue in the order of the decoded bytes; the
      // reference's alpha is ignored.
      const int ours = (int)(picture_[i] >> (16 - 8 * c)) & 0xFF;
      if (abs(ours - (int)theirs[c]) > tolerance) {
        diff++;
        const int row = (int)(i / 256);
        // Pixels are visited row by row, so comparing with the last entry is enough to list each
        // row once, in ascending order.
        if (rows && (rows->empty() || rows->back() != row)) rows->push_back(row);
        // One channel out of tolerance settles the pixel, which must be counted only once.
        break;
      }
    }
  }
  plat_image_free(px);
  return diff;
}

bool Session::write_png(const char* path) const {
  std::vector<uint8_t> rgb(256 * 224 * 3);
  for (size_t i = 0; i < 256 * 224; i++) {
    // Unpacks 0x00RRGGBB into three bytes, so 0x00112233 is stored as 11, 22, 33 in hex.
    rgb[i * 3] = (uint8_t)(picture_[i] >> 16);
    rgb[i * 3 + 1] = (uint8_t)(picture_[i] >> 8);
    rgb[i * 3 + 2] = (uint8_t)picture_[i];
  }
  return plat_png_write_file(path, rgb.data(), 256, 224, 3, 256 * 3) != 0;
}

}  // namespace romrun
