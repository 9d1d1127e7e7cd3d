; The vector program in native mode.
NATIVE = 1
.include "tests/game/kesh/roms/game_vectors.inc"
