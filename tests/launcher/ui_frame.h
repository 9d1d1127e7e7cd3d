// Headless Dear ImGui frames for the launcher's screens: a context with the
// default font and the launcher's style, one full-size window per frame, the
// labels and rectangles of every item drawn (through the item hooks), and
// mouse clicks on an item found by its label.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_theme.h"

namespace uitest {

struct DrawnItem {
  std::string label;
  ImRect rect;
};

// Every named item of the last frame (filled by the test binary's item hooks).
extern std::vector<DrawnItem> g_drawn;

class UiFrames {
 public:
  explicit UiFrames(float width = 1100, float height = 880);
  ~UiFrames();
  UiFrames(const UiFrames&) = delete;
  UiFrames& operator=(const UiFrames&) = delete;

  // One frame: a window of the given content width running draw.
  void frame(const std::function<void()>& draw, float width = 0);
  // Runs frames until an item with this label was drawn, then clicks its
  // centre (press and release on two further frames); false when not found.
  bool click(const std::string& label, const std::function<void()>& draw, float width = 0);
  // Types text into the focused field over one frame.
  void type(const std::string& text, const std::function<void()>& draw, float width = 0);

  const LauncherTheme& theme() const { return theme_; }
  const DrawnItem* item(const std::string& label) const;
  int count(const std::string& label) const;

 private:
  LauncherTheme theme_;
  ImVec2 size_;
};

}  // namespace uitest
