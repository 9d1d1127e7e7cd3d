# Helpers shared by every folder.
#
# vantaris_library(<name> [DEPS <targets>...] [SOURCES <extra>...] [EXCLUDE <files>...] [WHOLE_ARCHIVE])
#   A static library target "<name>" from every *.cpp and *.c of the current folder
#   but those named by EXCLUDE (an executable's entry that lives beside them).
#   Include paths are rooted at the repository, so code writes #include "snes/snes.h".
#   WHOLE_ARCHIVE marks a library whose objects register themselves from static
#   constructors: linkers would drop them from a plain archive.
function(vantaris_library name)
  cmake_parse_arguments(VL "WHOLE_ARCHIVE" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(_ex ${VL_EXCLUDE})
    list(REMOVE_ITEM _src "${CMAKE_CURRENT_SOURCE_DIR}/${_ex}")
  endforeach()
  add_library(${name} STATIC ${_src} ${VL_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  if(VL_DEPS)
    target_link_libraries(${name} PUBLIC ${VL_DEPS})
  endif()
  # The machine, PPU and runtime libraries call each other; repeat the cycle often
  # enough on link lines that an object pulled in late still finds its symbols.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  if(VL_WHOLE_ARCHIVE)
    set_property(TARGET ${name} PROPERTY VANTARIS_WHOLE_ARCHIVE ON)
  endif()
endfunction()

# vantaris_link_whole(<target> <lib>...): link libraries whose static constructors must run.
function(vantaris_link_whole target)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# vantaris_link_game_plugins(<target>): the game library, whose plug-ins register
# from static constructors, linked whole. The program and every test that must
# see the registry as the program does link it through this one function.
# Other libraries link vantaris_kesh plainly too (the host's picture output calls
# the display policy), and CMake refuses one library with two link features, so
# the whole copy is given to the linker as an option ahead of the plain one.
function(vantaris_link_game_plugins target)
  target_link_libraries(${target} PRIVATE vantaris_kesh)
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:vantaris_kesh>"
                      "LINKER:--no-whole-archive")
endfunction()

# vantaris_game_program(<target> IDENTITY_DIR <dir> [SOURCES <extra>...])
#   The game program: game/main.cpp with the "corvane_build_identity.h" found in
#   IDENTITY_DIR, linked with every library of the tree (the game plug-ins whole)
#   and the launcher's assets beside it. Extra sources add to the program (the
#   fixture title's game module).
function(vantaris_game_program target)
  cmake_parse_arguments(GP "" "IDENTITY_DIR" "SOURCES" ${ARGN})
  add_executable(${target} "${CMAKE_SOURCE_DIR}/game/main.cpp" ${GP_SOURCES})
  target_include_directories(${target} PRIVATE "${GP_IDENTITY_DIR}")
  set(_libs vantaris_game vantaris_launcher vantaris_launcher_ui vantaris_mods vantaris_runtime vantaris_snes
      vantaris_ppu vantaris_net_game vantaris_platform)
  foreach(_lib vantaris_launcher_binds vantaris_launcher_codegen vantaris_net_transport vantaris_net_rollback
               vantaris_net_lobby)
    if(TARGET ${_lib})
      list(APPEND _libs ${_lib})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${_libs})
  vantaris_link_game_plugins(${target})
  if(COMMAND vantaris_launcher_assets)
    vantaris_launcher_assets(${target})
  endif()
endfunction()

# vantaris_test(<name> SOURCES <files>... [LIBS <targets>...] [LABEL <label>] [TIMEOUT s]
#               [NO_LEAK_CHECK] [PROPERTIES <CTest property> <value>...])
#   One GoogleTest executable; each TEST becomes a CTest test with the folder's label.
#   NO_LEAK_CHECK is for executables that load system libraries (SDL3's video and
#   audio back ends, D-Bus) which keep allocations until exit; ASan's other checks stay on.
#   Tests get VANTARIS_TESTDATA, VANTARIS_HWDATA, VANTARIS_SOURCE_DIR and
#   VANTARIS_BINARY_DIR as compile definitions.
function(vantaris_test name)
  cmake_parse_arguments(VT "NO_LEAK_CHECK" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT VANTARIS_TESTS)
    return()
  endif()
  add_executable(${name} ${VT_SOURCES})
  target_link_libraries(${name} PRIVATE ${VT_LIBS} vantaris_testsupport GTest::gtest GTest::gtest_main)
  if(NOT VT_LABEL)
    set(VT_LABEL misc)
  endif()
  if(NOT VT_TIMEOUT)
    set(VT_TIMEOUT 300)
  endif()
  set(_env "")
  if(VT_NO_LEAK_CHECK)
    set(_env ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${VT_LABEL} TIMEOUT ${VT_TIMEOUT} ${_env} ${VT_PROPERTIES}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# vantaris_benchmark(<name> SOURCES <files>... [LIBS <targets>...]): a Google Benchmark
# program; never registered with CTest (speed goals are shown, not asserted).
function(vantaris_benchmark name)
  cmake_parse_arguments(VB "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTARIS_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${VB_SOURCES})
  target_link_libraries(${name} PRIVATE ${VB_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vantaris_fuzz(<name> SOURCES <files>... [LIBS <targets>...] [CORPUS <dir>] [TIMEOUT <s>]
#              [ARGS <flags>...])
#   A libFuzzer target, built only in the fuzz build (clang). The test command runs
#   each one for a bounded time over its seed corpus (tests/fuzz/corpus/<name>).
#   TIMEOUT is libFuzzer's limit per input (default 10 s): an input that runs
#   longer is a finding, so targets that look for hangs set it low. ARGS are
#   further libFuzzer flags for that run (a tighter memory limit, say).
function(vantaris_fuzz name)
  cmake_parse_arguments(VF "" "CORPUS;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT VANTARIS_FUZZ)
    return()
  endif()
  add_executable(${name} ${VF_SOURCES})
  target_link_libraries(${name} PRIVATE ${VF_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT VF_CORPUS)
    set(VF_CORPUS "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}")
  endif()
  set(_work "${CMAKE_BINARY_DIR}/fuzz-work/${name}")
  add_test(NAME fuzz.${name}
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/run-fuzz.sh" "$<TARGET_FILE:${name}>" "${VF_CORPUS}" "${_work}" ${VF_ARGS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  if(VF_TIMEOUT)
    set_property(TEST fuzz.${name} APPEND PROPERTY ENVIRONMENT "VANTARIS_FUZZ_TIMEOUT=${VF_TIMEOUT}")
  endif()
endfunction()
