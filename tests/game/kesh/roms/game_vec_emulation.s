; The vector program left in emulation mode.
NATIVE = 0
.include "tests/game/kesh/roms/game_vectors.inc"
