// The item log of Dear ImGui's item hooks, for tests: the strong definitions of
// the hooks (the library carries weak no-ops) collect every named item of a
// frame with its rectangle. A program links imgui_item_log.cpp as one of its
// sources (reading a written log needs only this header); it then either
// writes the log to a file (for every frame whose items differ from the frame
// before, a line "frame N" and one line per item
// "item<TAB>label<TAB>x0<TAB>y0<TAB>x1<TAB>y1<TAB>disabled") or keeps the last
// frame in memory. Collection runs only after one of the two is switched on.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace imgui_item_log {

struct Item {
  std::string label;
  float x0, y0, x1, y1;
  bool disabled;
  bool checked = false;  // a checked menu item or check box (kept in memory only)
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
};
using Frame = std::vector<Item>;

// Writes changed frames to f (which stays the caller's to close).
void write_to(FILE* f);
// Keeps the items of the last completed frame in memory.
void collect();
// Completes the frame being collected (the next frame's first item does it too).
void end_frame();
// The ImGui frame number last seen by the hooks (-1 before any).
int frame_number();
// The named items of the last completed frame.
const Frame& last_frame();

// Reads a written log: the frames in order.
inline std::vector<Frame> read(const std::string& path) {
  std::vector<Frame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame ", 0) == 0) {
      frames.emplace_back();
      continue;
    }
    if (line.rfind("item\t", 0) != 0 || frames.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() != 7) continue;
    for (size_t at = 0; (at = f[1].find("\\n", at)) != std::string::npos;) f[1].replace(at, 2, "\n"), at++;
    frames.back().push_back(Item{f[1], std::stof(f[2]), std::stof(f[3]), std::stof(f[4]), std::stof(f[5]), f[6] == "1"});
  }
  return frames;
}

// The items of a frame with this label.
inline std::vector<const Item*> find(const Frame& f, const std::string& label) {
  std::vector<const Item*> out;
  for (const Item& it : f)
    if (it.label == label) out.push_back(&it);
  return out;
}

}  // namespace imgui_item_log
