// The launcher's fonts and style: the main font with its merged Japanese,
// symbol and monochrome emoji fonts, the colour-emoji sprites as glyphs of the
// main font, and the Dear ImGui style derived from the theme.
//
// The font atlas is dynamic: glyphs are rasterised when first drawn, at the
// size and density they are drawn with. Ranges therefore restrict a merged
// source by excluding everything outside them, and the colour sprites come
// from a font loader of their own that hands over the sprite's pixels.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <vector>

#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

ImFont* g_emoji_font = nullptr;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

bool s_logged = false;
float s_font_size = 18.0f;
// Exclusion lists live as long as the fonts that point at them.
std::vector<ImWchar> s_excludes[4];

// The complement of a 0-terminated range list, as exclusion ranges.
const ImWchar* exclusion_for(const ImWchar* ranges, std::vector<ImWchar>& out) {
  out.clear();
  ImWchar next = 1;
  for (const ImWchar* r = ranges; r[0]; r += 2) {
    if (r[0] > next) {
      out.push_back(next);
      out.push_back((ImWchar)(r[0] - 1));
    }
    next = (ImWchar)(r[1] + 1);
  }
  if (next <= IM_UNICODE_CODEPOINT_MAX) {
    out.push_back(next);
    out.push_back((ImWchar)IM_UNICODE_CODEPOINT_MAX);
  }
  out.push_back(0);
  return out.data();
}

EmojiSprite* sprite_for(ImWchar cp) {
  uint32_t i = (uint32_t)cp - kEmojiFirstCodepoint;
  if ((uint32_t)cp < kEmojiFirstCodepoint || i >= g_emoji_sprites.size()) return nullptr;
  EmojiSprite* s = &g_emoji_sprites[i];
  return s->ready ? s : nullptr;
}

bool sprite_contains(ImFontAtlas*, ImFontConfig*, ImWchar cp) { return sprite_for(cp) != nullptr; }

// One glyph from a sprite: its pixels as they are (a coloured glyph, not
// tinted by the text colour), scaled with the size the font is drawn at and
// centred vertically in the line.
bool sprite_load_glyph(ImFontAtlas* atlas, ImFontConfig* src, ImFontBaked* baked, void*, ImWchar cp,
                       ImFontGlyph* out, float* out_advance_x) {
  EmojiSprite* s = sprite_for(cp);
  if (!s || s->width <= 0 || s->height <= 0) return false;
  float k = s_font_size > 0 ? baked->Size / s_font_size : 1.0f;
  float advance = (float)(s->width + 1) * k;
  if (out_advance_x) {
    *out_advance_x = advance;
    return true;
  }
  ImFontAtlasRectId id = ImFontAtlasPackAddRect(atlas, s->width, s->height);
  if (id == ImFontAtlasRectId_Invalid) return false;
  ImTextureRect* r = ImFontAtlasPackGetRect(atlas, id);
  s->rect = (int32_t)id;
  float y0 = (s_font_size - (float)s->height) / 2.0f * k;
  out->Codepoint = cp;
  out->AdvanceX = advance;
  out->X0 = 0;
  out->Y0 = y0;
  out->X1 = (float)s->width * k;
  out->Y1 = y0 + (float)s->height * k;
  out->Visible = true;
  out->Colored = true;
  out->PackId = id;
  ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, out, r, s->rgba.data(), ImTextureFormat_RGBA32,
                                     s->width * 4);
  return true;
}

const ImFontLoader* sprite_loader() {
  static ImFontLoader loader;
  loader.Name = "launcher-sprites";
  loader.FontSrcContainsGlyph = sprite_contains;
  loader.FontBakedLoadGlyph = sprite_load_glyph;
  return &loader;
}

bool readable(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void render_sprites(int px) {
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite& s : g_emoji_sprites) {
    s.ready = false;
    s.rect = -1;
    s.rgba.clear();
    s.width = s.height = 0;
    if (g_emoji_sprite_bytes > kEmojiSpriteBudget) continue;
    RecompEmojiImage img{};
    if (!recomp_emoji_render(s.cluster.data(), s.cluster.size(), px, &img)) continue;
    if (img.pixels && img.width > 0 && img.height > 0) {
      size_t n = (size_t)img.width * (size_t)img.height * 4;
      s.rgba.assign(img.pixels, img.pixels + n);
      s.width = img.width;
      s.height = img.height;
      s.ready = true;
      g_emoji_sprite_bytes += n;
    }
    recomp_emoji_free(&img);
  }
}

}  // namespace

ImGuiStyle launcher_style_from_theme(const LauncherTheme& t) {
  ImGuiStyle st;
  ImGui::StyleColorsDark(&st);
  st.FontSizeBase = t.font_size;
  st.WindowRounding = st.ChildRounding = t.radius_lg;
  st.FrameRounding = st.GrabRounding = t.radius_sm;
  st.WindowPadding = ImVec2(t.space_lg, t.space_lg);
  st.FramePadding = st.ItemSpacing = ImVec2(t.space_md, t.space_sm);
  st.ChildBorderSize = st.FrameBorderSize = 1;
  ImVec4* c = st.Colors;
  c[ImGuiCol_Text] = theme_v4(t.text);
  c[ImGuiCol_TextDisabled] = theme_v4(t.text_dim);
  c[ImGuiCol_WindowBg] = theme_v4(t.bg);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = theme_v4(t.panel);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = theme_v4(t.border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = theme_v4(t.frame);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
      c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = theme_v4(t.frame_hover);
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = theme_v4(t.accent);
  c[ImGuiCol_TextLink] = theme_v4(t.link);
  c[ImGuiCol_NavCursor] = theme_v4(t.focus);
  return st;
}

void apply_scale(const LauncherTheme& theme, const LauncherFontPaths& fonts, float /*display_scale*/) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  atlas->Clear();
  s_font_size = theme.font_size;
  // Glyphs are rasterised at the density of the framebuffer they are drawn
  // to, so the sources keep density 1 and logical sizes.
  auto config = [&](bool merge) {
    ImFontConfig c;
    c.OversampleH = c.OversampleV = 2;
    c.RasterizerDensity = 1.0f;
    c.SizePixels = theme.font_size;
    c.MergeMode = merge;
    return c;
  };
  ImFont* main = nullptr;
  if (readable(fonts.main)) {
    ImFontConfig c = config(false);
    c.GlyphExcludeRanges = exclusion_for(kRanges, s_excludes[0]);
    main = atlas->AddFontFromFileTTF(fonts.main.c_str(), theme.font_size, &c);
  }
  if (!main) {
    ImFontConfig c = config(false);
    main = atlas->AddFontDefault(&c);
  }
  if (readable(fonts.japanese)) {
    ImFontConfig c = config(true);
    atlas->AddFontFromFileTTF(fonts.japanese.c_str(), theme.font_size, &c);
  }
  if (readable(fonts.symbols)) {
    ImFontConfig c = config(true);
    c.PixelSnapH = true;
    c.GlyphExcludeRanges = exclusion_for(kSymbolRanges, s_excludes[1]);
    atlas->AddFontFromFileTTF(fonts.symbols.c_str(), theme.font_size, &c);
  }
  if (readable(fonts.emoji)) {
    ImFontConfig c = config(true);
    c.PixelSnapH = true;
    c.GlyphExcludeRanges = exclusion_for(kEmojiRanges, s_excludes[2]);
    atlas->AddFontFromFileTTF(fonts.emoji.c_str(), theme.font_size, &c);
  }
  g_emoji_font = main;
  int px = (int)(theme.font_size + 0.5f);
  if (px != g_emoji_px) render_sprites(px);
  if (main) {
    ImFontConfig c = config(true);
    c.FontLoader = sprite_loader();
    static const ImWchar kPrivate[] = {0xF0000, 0xFFFFD, 0};
    c.GlyphExcludeRanges = exclusion_for(kPrivate, s_excludes[3]);
    atlas->AddFont(&c);
  }
  g_emoji_atlas_dirty = false;
  if (!s_logged) {
    s_logged = true;
    std::fprintf(stderr, "[lark] color emoji backend: %s; flags: %s\n", recomp_emoji_backend_name(),
                 recomp_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  ImGui::GetStyle() = launcher_style_from_theme(theme);
}
