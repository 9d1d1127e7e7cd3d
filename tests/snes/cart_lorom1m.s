; A 1 MiB LoROM image (32 banks) for the cartridge tests.
MAP = $20
ROMSIZE = $0A
.include "tests/roms/tiny.s"
.segment "BANK31"
    .byte "LAST BANK"
