# SDL3 and Dear ImGui, built by scripts/deps.sh into a prefix outside the clone
# (VANTARIS_DEPS_PREFIX). Both are optional for the libraries and tests that do
# not draw anything; targets that need them check for the targets vantaris_sdl3 / vantaris_imgui.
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
      "${_imgui}/backends/imgui_impl_sdl3.cpp" "${_imgui}/backends/imgui_impl_opengl3.cpp")
    target_include_directories(vantaris_imgui SYSTEM PUBLIC "${_imgui}" "${_imgui}/backends")
    # The launcher draws emoji, which lie outside the 16-bit range.
    target_compile_definitions(vantaris_imgui PUBLIC IMGUI_USE_WCHAR32)
    target_compile_options(vantaris_imgui PRIVATE -w)
    target_link_libraries(vantaris_imgui PUBLIC SDL3::SDL3 ${CMAKE_DL_LIBS})
  endif()
endif()
