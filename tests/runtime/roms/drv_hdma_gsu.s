; drv_hdma.s on a SuperFX board: the same COLDATA gradient, its HDMA table in
; the ROM as the board maps it to the CPU (banks $00-$3F at $8000-$FFFF).
GSU_BOARD = 1
.include "tests/runtime/roms/drv_hdma.s"
