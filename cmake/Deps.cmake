# SDL3 and Dear ImGui, built by scripts/deps.sh into a prefix outside the clone
# (VANTARIS_DEPS_PREFIX). Both are optional for the libraries and tests that do
# not draw anything; targets that need them check for the targets vantaris_sdl3 / vantaris_imgui.
# The check build with tests refuses to configure without them: every window,
# launcher and program test would drop out and the rest would still pass.
set(VANTARIS_DEPS_PREFIX "$ENV{VANTARIS_DEPS_PREFIX}" CACHE PATH "Prefix with SDL3 and the ImGui source")
if(VANTARIS_DEPS_PREFIX AND EXISTS "${VANTARIS_DEPS_PREFIX}/.complete")
  list(PREPEND CMAKE_PREFIX_PATH "${VANTARIS_DEPS_PREFIX}/sdl3")
  find_package(SDL3 CONFIG QUIET)
  if(SDL3_FOUND)
    add_library(vantaris_sdl3 INTERFACE)
    target_link_libraries(vantaris_sdl3 INTERFACE SDL3::SDL3)
  endif()
  set(_imgui "${VANTARIS_DEPS_PREFIX}/imgui-src")
  if(SDL3_FOUND AND EXISTS "${_imgui}/imgui.cpp")
    add_library(vantaris_imgui STATIC
      "${_imgui}/imgui.cpp" "${_imgui}/imgui_draw.cpp" "${_imgui}/imgui_tables.cpp"
      "${_imgui}/imgui_widgets.cpp" "${_imgui}/imgui_demo.cpp"
      "${_imgui}/backends/imgui_impl_sdl3.cpp" "${_imgui}/backends/imgui_impl_opengl3.cpp"
      "${CMAKE_CURRENT_LIST_DIR}/imgui_item_hooks.cpp")
    target_include_directories(vantaris_imgui SYSTEM PUBLIC "${_imgui}" "${_imgui}/backends")
    # The item watch (imgui_item_hooks.h) beside the hooks.
    target_include_directories(vantaris_imgui PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
    # The launcher draws emoji, which lie outside the 16-bit range. The item
    # hooks report every widget's label and rectangle; the library carries weak
    # no-op hooks, and a test harness that wants the item log links its own.
    target_compile_definitions(vantaris_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_TEST_ENGINE)
    target_compile_options(vantaris_imgui PRIVATE -w)
    target_link_libraries(vantaris_imgui PUBLIC SDL3::SDL3 ${CMAKE_DL_LIBS})
  endif()
endif()
string(TOLOWER "${CMAKE_BUILD_TYPE}" _vantaris_build_type)
if(VANTARIS_TESTS AND NOT VANTARIS_FUZZ AND _vantaris_build_type STREQUAL "check"
   AND NOT (TARGET vantaris_sdl3 AND TARGET vantaris_imgui))
  message(FATAL_ERROR "SDL3 or Dear ImGui not found under VANTARIS_DEPS_PREFIX='${VANTARIS_DEPS_PREFIX}': "
          "the window, launcher and program tests need both. Run 'source scripts/env.sh' (it builds them) "
          "and configure again, or configure with -DVANTARIS_TESTS=OFF.")
endif()
# OpenGL for the launcher's window, textures and screenshots.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL QUIET)
if(OpenGL_FOUND AND TARGET OpenGL::GL)
  add_library(vantaris_gl INTERFACE)
  target_link_libraries(vantaris_gl INTERFACE OpenGL::GL)
endif()

# vantaris_launcher_assets(<target>): the launcher looks for its fonts and images
# under assets/ beside its executable. The repository's assets/ folder is copied
# there, and the fonts that come from Debian packages are copied in under the
# names the launcher asks for (a font that is not installed is left out; the
# launcher then falls back as it does for any missing asset).
set(VANTARIS_ASSET_FONTS
  "/usr/share/fonts/truetype/lato/Lato-Regular.ttf=LatoLatin-Regular.ttf"
  "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf=NotoSansSymbols2-Regular.ttf"
  "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf=OpenMoji-black-glyf.ttf")
# The copy runs on every build of the target, not only when it is relinked, so
# a changed or added picture reaches the program without touching its code.
function(vantaris_launcher_assets target)
  add_custom_target(${target}_assets
    COMMAND "${CMAKE_COMMAND}" -DSRC=${CMAKE_SOURCE_DIR}/assets -DDST=$<TARGET_FILE_DIR:${target}>/assets
            "-DFONTS=${VANTARIS_ASSET_FONTS}" -P "${CMAKE_SOURCE_DIR}/cmake/CopyAssets.cmake"
    VERBATIM)
  add_dependencies(${target} ${target}_assets)
endfunction()

# Colour emoji in the launcher: FreeType loads the colour font's glyphs and
# HarfBuzz shapes emoji sequences into them. Without the two the launcher
# builds with no colour rasteriser and shows emoji as monochrome glyphs.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VANTARIS_FT_HB QUIET IMPORTED_TARGET freetype2 harfbuzz)
  if(VANTARIS_FT_HB_FOUND)
    add_library(vantaris_color_font INTERFACE)
    target_link_libraries(vantaris_color_font INTERFACE PkgConfig::VANTARIS_FT_HB)
    target_compile_definitions(vantaris_color_font INTERFACE VANTARIS_HAVE_FREETYPE=1)
  endif()
endif()
