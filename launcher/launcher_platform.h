// The launcher's platform layer: one SDL window with an OpenGL 3.3 core
// context, its sizes and scales, the window icon, presenting, and the image and
// texture helpers of the screens. Main thread only.
#pragma once
#include <stdint.h>

struct SDL_Window;
typedef struct SDL_GLContextState* SDL_GLContext;

struct LauncherPlatform {
  SDL_Window* window;        // null when closed or not created
  SDL_GLContext gl_context;  // current on window; null when closed
  int32_t logical_width;     // the size the launcher lays out in
  int32_t logical_height;
  int32_t pixel_width;       // drawable size in pixels
  int32_t pixel_height;
  float display_scale;       // DUV_FORCE_SCALE, else the window's display scale, else 1
  float window_to_logical;   // window coordinates per logical unit
  bool quit;                 // set by the frame loop on a quit or close request
};

struct LauncherTexture {
  uint32_t id;  // OpenGL texture name; 0 = none
  int32_t width;
  int32_t height;
};

// Whether closing the platform (or a failed open) also quits SDL (true at start).
void launcher_platform_set_quit_sdl(bool quit_sdl);
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int32_t width, int32_t height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);

// 8-bit RGBA pixels (pitch width * 4), freed with launcher_image_free; null on failure.
uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_width, int32_t* out_height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path);
// Pixels whose red, green and blue each lie within `tolerance` of the top-left
// pixel's become transparent (a tolerance of 0 or less means exact matches only).
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path, int32_t tolerance);
void launcher_texture_free(LauncherTexture* texture);

// The colour key on RGBA pixels: alpha 0 for every pixel whose red, green and
// blue each lie within the tolerance of the top-left pixel's (that one included).
void launcher_colorkey_apply(uint8_t* pixels, int32_t width, int32_t height, int32_t tolerance);

// ---- The sizing rules, without a window (used by open; tested on their own) ----

// DUV_FORCE_USABLE_BOUNDS text: true with both numbers when it reads "%dx%d"
// with two positive numbers.
bool launcher_parse_usable_bounds(const char* text, int32_t* width, int32_t* height);
// DUV_FORCE_SCALE text: true with the scale when it is above 1 and at most 4.
bool launcher_parse_forced_scale(const char* text, float* scale);
// The creation size for a wanted logical size on a display with the given
// usable bounds: the wanted size when it fits (or the bounds are unusable),
// else the size scaled down to fit with a 64-pixel margin, with the 820 x 600
// floors on displays big enough for them.
void launcher_platform_prefit(int32_t want_w, int32_t want_h, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                              int32_t* out_h);
