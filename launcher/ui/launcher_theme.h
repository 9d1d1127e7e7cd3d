// LauncherTheme: the launcher's colours and metrics for one console family.
//
// The functions are internal to each unit that includes this header (static
// inline): the launcher frame and the in-game menu renderers each carry their
// own copy, and all copies give the same results. Only the first two or three
// characters of a tag are looked at (see launcher_theme_by_name).
#pragma once
#include <stdint.h>

struct LauncherColor {
  float r, g, b, a;
};

struct LauncherTheme {
  LauncherColor bg;            // window background, clear colour, backdrop top and bottom
  LauncherColor bg_mid;        // backdrop colour at 42 % of the height
  LauncherColor panel;         // child windows, popups, scrollbar track
  LauncherColor panel_raised;  // filled cards on panels
  LauncherColor frame;         // input frames and buttons at rest
  LauncherColor frame_hover;   // hovered frames and buttons, headers
  LauncherColor border;        // borders, separators, scrollbar grab
  LauncherColor accent;        // pressed buttons, check marks, call-to-action glow
  LauncherColor accent_deep;   // lower end of the call-to-action gradient
  LauncherColor on_accent;     // text on call-to-action buttons
  LauncherColor link;          // links and small labels above titles
  LauncherColor text;          // body text
  LauncherColor text_dim;      // disabled and secondary text
  LauncherColor good;          // positive state mark
  LauncherColor warn;          // negative state mark and warnings
  LauncherColor focus;         // navigation cursor and focus ring
  LauncherColor scanline;      // lines of the scanline overlay
  float space_xs;              // 4
  float space_sm;              // 8
  float space_md;              // 16
  float space_lg;              // 24
  float radius_sm;             // 6
  float radius_lg;             // 14
  float row_height;            // 44
  float font_size;             // 18
  float focus_width;           // 2.5
  int32_t scanlines;           // non-zero: scanline overlay over the whole launcher
};

namespace launcher_theme_detail {

struct Rgb {
  float r, g, b;
};

// The per-console colours that differ between themes, in field order.
struct Palette {
  Rgb bg, bg_mid, panel, panel_raised, frame, frame_hover, border, accent, accent_deep, on_accent, link, text,
      text_dim;
  int32_t scanlines;
};

static inline LauncherColor opaque(Rgb c) { return LauncherColor{c.r, c.g, c.b, 1.0f}; }

static inline LauncherTheme build(const Palette& p) {
  LauncherTheme t{};
  t.bg = opaque(p.bg);
  t.bg_mid = opaque(p.bg_mid);
  t.panel = opaque(p.panel);
  t.panel_raised = opaque(p.panel_raised);
  t.frame = opaque(p.frame);
  t.frame_hover = opaque(p.frame_hover);
  t.border = opaque(p.border);
  t.accent = opaque(p.accent);
  t.accent_deep = opaque(p.accent_deep);
  t.on_accent = opaque(p.on_accent);
  t.link = opaque(p.link);
  t.text = opaque(p.text);
  t.text_dim = opaque(p.text_dim);
  t.good = LauncherColor{0.275f, 0.89f, 0.608f, 1.0f};
  t.warn = LauncherColor{0.961f, 0.698f, 0.235f, 1.0f};
  t.focus = LauncherColor{0.22f, 0.882f, 0.902f, 1.0f};
  t.scanline = LauncherColor{0.0f, 0.0f, 0.0f, 0.18f};
  t.space_xs = 4;
  t.space_sm = 8;
  t.space_md = 16;
  t.space_lg = 24;
  t.radius_sm = 6;
  t.radius_lg = 14;
  t.row_height = 44;
  t.font_size = 18;
  t.focus_width = 2.5f;
  t.scanlines = p.scanlines;
  return t;
}

static inline LauncherTheme theme_default() {
  return build(Palette{{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f},  {0.078f, 0.102f, 0.157f},
                       {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f},
                       {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},   {0.431f, 0.247f, 0.812f},
                       {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},   {0.925f, 0.933f, 0.965f},
                       {0.529f, 0.565f, 0.659f}, 1});
}

static inline LauncherTheme theme_playstation() {
  return build(Palette{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f},
                       {0.11f, 0.153f, 0.251f},  {0.086f, 0.114f, 0.18f},  {0.129f, 0.176f, 0.271f},
                       {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},     {0.102f, 0.353f, 0.839f},
                       {1.0f, 1.0f, 1.0f},       {0.18f, 0.49f, 1.0f},     {0.91f, 0.925f, 0.961f},
                       {0.494f, 0.541f, 0.639f}, 0});
}

static inline LauncherTheme theme_gba() {
  return build(Palette{{0.047f, 0.043f, 0.09f},  {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f},
                       {0.145f, 0.133f, 0.247f}, {0.118f, 0.11f, 0.2f},    {0.161f, 0.149f, 0.271f},
                       {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f},
                       {1.0f, 1.0f, 1.0f},       {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
                       {0.525f, 0.51f, 0.647f},  0});
}

static inline LauncherTheme theme_nds() {
  return build(Palette{{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f},
                       {0.114f, 0.133f, 0.157f}, {0.094f, 0.11f, 0.129f},  {0.133f, 0.165f, 0.192f},
                       {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f},
                       {0.02f, 0.043f, 0.055f},  {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
                       {0.557f, 0.596f, 0.639f}, 0});
}

}  // namespace launcher_theme_detail

static inline LauncherTheme launcher_theme_n64() {
  using namespace launcher_theme_detail;
  return build(Palette{{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f},  {0.098f, 0.102f, 0.114f},
                       {0.145f, 0.153f, 0.169f}, {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f},
                       {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f},
                       {1.0f, 1.0f, 1.0f},       {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
                       {0.541f, 0.557f, 0.596f}, 0});
}

static inline LauncherTheme launcher_theme_nes() {
  using namespace launcher_theme_detail;
  return build(Palette{{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f},
                       {0.149f, 0.161f, 0.18f},  {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f},
                       {0.2f, 0.216f, 0.239f},   {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f},
                       {1.0f, 1.0f, 1.0f},       {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
                       {0.541f, 0.557f, 0.588f}, 1});
}

static inline LauncherTheme launcher_theme_gbc() {
  using namespace launcher_theme_detail;
  return build(Palette{{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f},  {0.102f, 0.071f, 0.114f},
                       {0.157f, 0.106f, 0.176f}, {0.129f, 0.09f, 0.145f},  {0.18f, 0.125f, 0.204f},
                       {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f},
                       {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},   {0.937f, 0.918f, 0.945f},
                       {0.596f, 0.541f, 0.62f},  0});
}

static inline LauncherTheme launcher_theme_gb() {
  using namespace launcher_theme_detail;
  return build(Palette{{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f},  {0.082f, 0.102f, 0.059f},
                       {0.122f, 0.153f, 0.086f}, {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f},
                       {0.18f, 0.22f, 0.125f},   {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f},
                       {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f},   {0.914f, 0.929f, 0.878f},
                       {0.545f, 0.573f, 0.475f}, 0});
}

static inline LauncherTheme launcher_theme_genesis() {
  using namespace launcher_theme_detail;
  return build(Palette{{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f},
                       {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f},
                       {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},  {0.055f, 0.451f, 0.702f},
                       {1.0f, 1.0f, 1.0f},       {0.09f, 0.635f, 0.902f},  {0.914f, 0.929f, 0.961f},
                       {0.498f, 0.545f, 0.643f}, 1});
}

// The theme of a console tag. Prefix rules on at most three characters: the
// first matches in either case, the second and third ignoring ASCII case, the
// digits of "n64" exactly; a character is looked at only when the one before it
// matched, so a short tag is never read past its end.
static inline LauncherTheme launcher_theme_by_name(const char* tag) {
  using namespace launcher_theme_detail;
  if (!tag) return theme_default();
  char c0 = tag[0];
  auto lo = [](char c) { return (char)(c | 0x20); };
  // The PlayStation profile's own tag is "zor", whose first letter lies above
  // the range of the other rules; without this rule that profile would never
  // get its theme.
  if ((c0 == 'z' || c0 == 'Z') && lo(tag[1]) == 'o' && lo(tag[2]) == 'r') return theme_playstation();
  if (c0 < 'G' || c0 > 'p') return theme_default();
  if (c0 == 'G' || c0 == 'g') {
    if (lo(tag[1]) == 'b') {
      if (lo(tag[2]) == 'a') return theme_gba();
      if (lo(tag[2]) == 'c') return launcher_theme_gbc();
      return launcher_theme_gb();
    }
    if (lo(tag[1]) == 'e') return launcher_theme_genesis();
    return theme_default();
  }
  if (c0 == 'N' || c0 == 'n') {
    if (lo(tag[1]) == 'd' && lo(tag[2]) == 's') return theme_nds();
    if (tag[1] == '6' && tag[2] == '4') return launcher_theme_n64();
    if (lo(tag[1]) == 'e' && lo(tag[2]) == 's') return launcher_theme_nes();
    return theme_default();
  }
  if (c0 == 'P' || c0 == 'p') {
    if (lo(tag[1]) == 's') return theme_playstation();
    return theme_default();
  }
  return theme_default();
}
