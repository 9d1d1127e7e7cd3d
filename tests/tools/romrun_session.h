// A headless play session of any ROM through one of the frame drivers: the
// machine around the runtime's work RAM, the ROM loaded, the driver's hooks
// registered, one call per frame that runs and draws it. Shared by the romrun
// tool, the driver tests and the benchmark.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace romrun {

enum class Driver { kGeneric, kBeam };

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the image and resets the machine; false with a message on failure.
  bool open(const std::vector<uint8_t>& rom, Driver driver, std::string* error);
  // Runs one frame with the given input word and draws it.
  void frame(uint32_t input = 0);
  // Runs one frame without drawing it, as run-ahead and re-simulated frames do.
  void run(uint32_t input = 0);
  // The last drawn picture, 256 x 224 pixels 0x00RRGGBB, row-major.
  const std::vector<uint32_t>& picture() const { return picture_; }
  uint32_t pixel(int x, int y) const { return picture_[(size_t)y * 256 + x]; }
  // Work RAM ($7E0000-$7FFFFF).
  const uint8_t* wram() const;
  // Pixels of the last picture that differ from a reference image file (PNG
  // or JPEG); -1 with a message when the file cannot be decoded or is not
  // 256 x 224 (a 256 x 225 reference holds line 0 above the picture). A pixel differs when a channel is off by more than tolerance.
  // With rows given, also the picture rows (0-223) that hold a differing pixel.
  long differing_pixels(const std::vector<uint8_t>& reference, std::string* error, int tolerance = 0,
                        std::vector<int>* rows = nullptr) const;
  // Writes the last picture as PNG (true on success).
  bool write_png(const char* path) const;

 private:
  void close();
  bool open_ = false;
  Driver driver_ = Driver::kGeneric;
  std::vector<uint8_t> rom_;
  std::vector<uint32_t> frame_buffer_;
  std::vector<uint32_t> picture_ = std::vector<uint32_t>(256 * 224);
};

}  // namespace romrun
