; The tiny ROM with a HiROM header.
MAP = $21
ROMSIZE = $06
.include "tiny.s"
