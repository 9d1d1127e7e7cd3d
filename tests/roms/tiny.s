; The smallest useful ROM: sets up native mode, writes a marker to WRAM and spins.
.include "tests/roms/header.inc"
.ifndef MAP
  MAP = $20
  ROMSIZE = $05
.endif

.segment "CODE"
reset:
    sei
    clc
    xce                 ; native mode
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    lda #$1234
    sta f:$7E0010
forever:
    bra forever
nmi:
irq:
    rti

SNES_HEADER "VANTARIS TEST TINY", MAP, ROMSIZE, $00, reset, nmi, irq
