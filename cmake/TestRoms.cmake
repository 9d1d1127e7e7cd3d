# Test ROMs assembled at build time with ca65/ld65 (Debian cc65).
#
# vantaris_test_rom(<name> SOURCES <file.s>... [LAYOUT lorom32k|lorom128k|lorom1m|hirom64k])
#   Builds ${VANTARIS_ROM_DIR}/<name>.sfc and a target "rom_<name>". The header's
#   checksum pair is fixed afterwards by tools/snes_fix_checksum. Sources may
#   .include "tests/roms/header.inc" (the include path is the repository root).
#   Tests that use a ROM add "rom_<name>" with add_dependencies and find the image
#   through vtest::rom_path("<name>").
set(VANTARIS_ROM_DIR "${CMAKE_BINARY_DIR}/roms")
file(MAKE_DIRECTORY "${VANTARIS_ROM_DIR}")
find_program(CA65 ca65)
find_program(LD65 ld65)

function(vantaris_test_rom name)
  cmake_parse_arguments(TR "" "LAYOUT" "SOURCES" ${ARGN})
  if(NOT CA65 OR NOT LD65)
    message(FATAL_ERROR "ca65/ld65 not found: run scripts/deps.sh (Debian package cc65)")
  endif()
  if(NOT TR_LAYOUT)
    set(TR_LAYOUT lorom32k)
  endif()
  set(cfg "${CMAKE_SOURCE_DIR}/tests/roms/ld/${TR_LAYOUT}.cfg")
  set(objdir "${CMAKE_BINARY_DIR}/roms/obj/${name}")
  file(MAKE_DIRECTORY "${objdir}")
  set(objs)
  foreach(src ${TR_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(base "${src}" NAME_WE)
    set(obj "${objdir}/${base}.o")
    add_custom_command(OUTPUT "${obj}"
      COMMAND "${CA65}" --cpu 65816 -I "${CMAKE_SOURCE_DIR}" -I "${CMAKE_CURRENT_SOURCE_DIR}" -o "${obj}" "${abs}"
      DEPENDS "${abs}" "${CMAKE_SOURCE_DIR}/tests/roms/header.inc"
      COMMENT "ca65 ${src}" VERBATIM)
    list(APPEND objs "${obj}")
  endforeach()
  set(out "${VANTARIS_ROM_DIR}/${name}.sfc")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${LD65}" -C "${cfg}" -o "${out}" ${objs}
    COMMAND snes_fix_checksum "${out}"
    DEPENDS ${objs} "${cfg}" snes_fix_checksum
    COMMENT "ld65 ${name}.sfc" VERBATIM)
  add_custom_target(rom_${name} DEPENDS "${out}")
endfunction()
