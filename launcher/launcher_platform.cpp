// The launcher window: SDL start-up, an OpenGL 3.3 core context, fitting the
// window to the display, metrics, icon, presenting and textures.
#include "launcher/launcher_platform.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED  // the game program owns main
#include <SDL3/SDL_main.h>
#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "platform/image_codec.h"
#include "platform/platform.h"

namespace {

// Opens and runs the launcher's SDL window with its OpenGL context, and loads images for its icon
// and textures. Opening shrinks the wished size to the display, creates window and context, reads
// the metrics, then places the window using the scale those metrics found. Images pass through one
// size-limited loader to RGBA pixels, which become an icon or a GL texture. Texture calls need the
// context that opening made current, so textures are freed before closing. This flag, shared by a
// failed open and by close, decides whether SDL itself is shut down too.
bool s_quit_sdl = true;

// Images the launcher loads are small; anything larger is refused rather than
// decoded into a huge buffer.
constexpr size_t kImageFileMax = (size_t)64 << 20;
constexpr int kImageSideMax = 16384;

// A variable set to an empty string counts as set here, while env_text treats it as absent.
bool env_set(const char* name) { return SDL_getenv(name) != nullptr; }

const char* env_text(const char* name) {
  const char* v = SDL_getenv(name);
  return (v && *v) ? v : nullptr;
}

bool forced_bounds(int32_t* w, int32_t* h) { return launcher_parse_usable_bounds(env_text("DUV_FORCE_USABLE_BOUNDS"), w, h); }

void quit_if_owned() {
  if (s_quit_sdl) SDL_Quit();
}

// Places the window after creation (see launcher_platform_open).
void place_window(LauncherPlatform* p, int32_t want_w, int32_t want_h) {
  // The wished size is in logical units; this factor turns it into window units. At 1.5, a wish of
  // 1280 becomes a target of 1920.
  float s = p->window_to_logical > 0 ? p->window_to_logical : 1.0f;
  int target_w = (int)(want_w * s), target_h = (int)(want_h * s);
  SDL_Rect bounds{};
  bool have = false;
  int32_t fw = 0, fh = 0;
  if (forced_bounds(&fw, &fh)) {
    bounds = SDL_Rect{0, 0, fw, fh};
    have = true;
  } else {
    SDL_DisplayID d = SDL_GetDisplayForWindow(p->window);
    if (d && SDL_GetDisplayUsableBounds(d, &bounds) && bounds.w > 0 && bounds.h > 0) have = true;
  }
  if (!have) {
    // With no known display area and a factor of 1, the window keeps the size and place it got at
    // creation.
    if (s == 1.0f) return;
    SDL_SetWindowSize(p->window, target_w, target_h);
    SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    launcher_platform_refresh_metrics(p);
    return;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right)) top = left = bottom = right = 0;
  // Keeps 16 logical units free on each side. On a 1920x1080 area at factor 1 with a 30-unit title
  // bar and no other borders, the room is 1888x1018.
  int margin = 2 * (int)(16 * s);
  int room_w = bounds.w - margin - left - right;
  int room_h = bounds.h - margin - top - bottom;
  // SDL positions the client area, not the frame, so the left and top borders are added. A
  // 1280x720 window on that same area lands at x 320 and y 30 + (1080 - 750) / 2 = 195. The clamp
  // to 0 keeps the frame's top left corner inside the area when the window is too large.
  auto centre = [&](int w, int h) {
    int x = bounds.x + left + SDL_max(0, (bounds.w - (left + w + right)) / 2);
    int y = bounds.y + top + SDL_max(0, (bounds.h - (top + h + bottom)) / 2);
    SDL_SetWindowPosition(p->window, x, y);
  };
  // A target that exceeds the room in either direction is cut to fit and centred before the window
  // is maximised.
  if (room_w > 0 && room_h > 0 && (target_w > room_w || target_h > room_h)) {
    int w = SDL_min(target_w, room_w), h = SDL_min(target_h, room_h);
    SDL_SetWindowSize(p->window, w, h);
    centre(w, h);
    SDL_MaximizeWindow(p->window);
  } else {
    SDL_SetWindowSize(p->window, target_w, target_h);
    centre(target_w, target_h);
  }
  // The size may have changed, so the cached metrics are read again.
  launcher_platform_refresh_metrics(p);
}

// One loader for both texture calls; tolerance -1 means no colour key.
LauncherTexture* texture_load(LauncherTexture* t, const char* path, int tolerance) {
  // Pass a struct that holds no live texture: it is reset without deleting the id it had. When the
  // image cannot be loaded, the reset struct is returned, so callers check the id and not the
  // pointer.
  if (!t) return t;
  *t = LauncherTexture{};
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return t;
  if (tolerance >= 0) launcher_colorkey_apply(px, w, h, tolerance);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps; without this line
  // the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  // glTexImage2D has taken its copy by the time it returns, so the pixels can go.
  launcher_image_free(px);
  t->id = id;
  t->width = w;
  t->height = h;
  return t;
}

}  // namespace

// Takes the first pixel's colour as the key and sets alpha to 0 wherever red, green and blue each
// lie within the tolerance; colour bytes stay as they are. With key 250,0,250 and tolerance 8, the
// pixel 243,5,250 turns transparent and 240,5,250 does not. The buffer must hold w * h pixels of
// four bytes.
void launcher_colorkey_apply(uint8_t* px, int32_t w, int32_t h, int32_t tolerance) {
  if (!px || w <= 0 || h <= 0) return;
  if (tolerance < 0) tolerance = 0;
  int kr = px[0], kg = px[1], kb = px[2];
  for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++) {
    uint8_t* q = px + i * 4;
    if (std::abs(q[0] - kr) <= tolerance && std::abs(q[1] - kg) <= tolerance && std::abs(q[2] - kb) <= tolerance)
      q[3] = 0;
  }
}

bool launcher_parse_usable_bounds(const char* text, int32_t* width, int32_t* height) {
  if (!text || !*text) return false;
  int w = 0, h = 0;
  // Both numbers must parse and be positive: "1280x720" passes, "1280" does not. Text after the
  // second number is ignored, and the outputs are written only on success.
  if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool launcher_parse_forced_scale(const char* text, float* scale) {
  if (!text || !*text) return false;
  float s = (float)SDL_atof(text);
  // Accepts values above 1 up to 4, so "1" means no forced scale. Written as a negated range so
  // that NaN is refused as well.
  if (!(s > 1.0f && s <= 4.0f)) return false;
  if (scale) *scale = s;
  return true;
}

void launcher_platform_prefit(int32_t want_w, int32_t want_h, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                              int32_t* out_h) {
  int32_t w = want_w, h = want_h;
  // Below 65 units the 64-unit allowance would leave no room, so the wished size is passed through
  // unchanged.
  if (want_w > 0 && want_h > 0 && usable_w >= 65 && usable_h >= 65) {
    int avail_w = usable_w - 64, avail_h = usable_h - 64;
    if (want_w > avail_w || want_h > avail_h) {
      float scale = SDL_min((float)avail_w / (float)want_w, (float)avail_h / (float)want_h);
      if (scale > 0.0f && scale < 1.0f) {
        int sw = (int)((float)want_w * scale), sh = (int)((float)want_h * scale);
        // The floors of 820 and 600 apply only where they fit, since 884 - 64 = 820 and 664 - 64 =
        // 600, and they can change the aspect ratio. A wish of 1280x720 on 1024x700 leaves
        // 960x636, scales by 0.75 to 960x540, and the height floor makes it 960x600.
        if (usable_w >= 884 && sw < 820) sw = 820;
        if (usable_h >= 664 && sh < 600) sh = 600;
        sw = SDL_min(sw, avail_w);
        sh = SDL_min(sh, avail_h);
        w = sw > 0 ? sw : want_w;
        h = sh > 0 ? sh : want_h;
      }
    }
  }
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
}

// Pass false when the host program goes on using SDL after the launcher; set it before opening,
// because a failed open reads the flag too.
void launcher_platform_set_quit_sdl(bool quit_sdl) { s_quit_sdl = quit_sdl; }

bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height) {
  if (!p) return false;
  *p = LauncherPlatform{};
  launcher_boot_timing_mark("lark:platform_open:begin");
  // The program has its own main, so SDL must be told that before SDL_Init. The hint below also
  // precedes it, so that it is in place when the gamepad drivers start.
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  // SDL packs its version as major * 1000000 + minor * 1000 + patch.
  int v = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v / 1000000, (v / 1000) % 1000, v % 1000,
               SDL_GetRevision());
  // These attributes must be set before the window is created, because they take part in choosing
  // its pixel format.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (env_set("DUV_SCRIPT") && env_set("DUV_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

  int32_t create_w = width, create_h = height;
  if (width > 0 && height > 0) {
    int32_t uw = 0, uh = 0;
    bool have = forced_bounds(&uw, &uh);
    if (!have) {
      // No window exists yet, so the primary display stands for it; place_window later asks for
      // the display the window really landed on.
      SDL_DisplayID d = SDL_GetPrimaryDisplay();
      SDL_Rect r{};
      if (d && SDL_GetDisplayUsableBounds(d, &r) && r.w > 0 && r.h > 0) {
        uw = r.w;
        uh = r.h;
        have = true;
      }
    }
    if (have) launcher_platform_prefit(width, height, uw, uh, &create_w, &create_h);
  }
  p->window = SDL_CreateWindow(title ? title : "Launcher", create_w, create_h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_if_owned();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    // Cleared so that a later launcher_platform_close does not destroy the window twice.
    p->window = nullptr;
    quit_if_owned();
    return false;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  // Needs the metrics from the line above for its factor, and takes the wished size, not the one
  // already shrunk for creation.
  if (width > 0 && height > 0) place_window(p, width, height);
  launcher_boot_timing_mark("lark:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &ww, &wh);
  SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
  float scale = SDL_GetWindowDisplayScale(p->window);
  if (!(scale > 0.0f)) scale = 1.0f;
  float forced = 0;
  if (launcher_parse_forced_scale(env_text("DUV_FORCE_SCALE"), &forced)) scale = forced;
  p->pixel_width = pw;
  p->pixel_height = ph;
  p->display_scale = scale;
  p->logical_width = ww;
  p->logical_height = wh;
  p->window_to_logical = 1.0f;
  // When pixels equal window units although the display is scaled, the logical size is derived
  // here: 1920 at scale 1.5 gives 1280 and a factor of 1.5. If the two differ, window units
  // already serve as logical ones and the factor stays 1.
  if (scale > 1.0f && ww > 0 && pw == ww) {
    p->logical_width = (int32_t)((float)ww / scale);
    p->logical_height = (int32_t)((float)ph / scale);
    if (p->logical_width > 0) p->window_to_logical = (float)ww / (float)p->logical_width;
  }
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  // The surface borrows these pixels without copying them, so they are released only after the
  // surface is destroyed.
  SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, px, w * 4);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  // The context goes before its window. Both pointers are cleared, so a second call finds nothing
  // left to destroy.
  if (p->gl_context) {
    SDL_GL_DestroyContext(p->gl_context);
    p->gl_context = nullptr;
  }
  if (p->window) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  quit_if_owned();
}

// Returns pixels that the caller releases with launcher_image_free, not free, since they belong to
// the image decoder. Each failure returns null and leaves the output sizes untouched.
uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_width, int32_t* out_height) {
  if (!path || !*path) return nullptr;
  size_t n = 0;
  int err = 0;
  uint8_t* data = plat_read_file(path, kImageFileMax, &n, &err);
  if (!data) return nullptr;
  int w = 0, h = 0;
  uint8_t* px = plat_image_decode_rgba(data, n, kImageSideMax, &w, &h);
  std::free(data);
  if (!px) return nullptr;
  if (w <= 0 || h <= 0) {
    plat_image_free(px);
    return nullptr;
  }
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  return px;
}

void launcher_image_free(uint8_t* pixels) {
  if (pixels) plat_image_free(pixels);
}

LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path) { return texture_load(t, path, -1); }

LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path, int32_t tolerance) {
  // A negative tolerance becomes 0, an exact match, so it cannot reach texture_load as the -1 that
  // turns the colour key off.
  return texture_load(t, path, tolerance > 0 ? tolerance : 0);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->id == 0) return;
  GLuint id = t->id;
  glDeleteTextures(1, &id);
  // Zeroing the id makes a repeated call harmless; width and height keep their old values.
  t->id = 0;
}
