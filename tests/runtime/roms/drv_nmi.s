; NMI handler counts frames in $7E:0010; the main program waits on WAI.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $10
    lda #$80
    sta $4200           ; NMI on
main:
    wai
    bra main
nmi:
    pha
    inc $10
    pla
    rti
irq:
    rti
SNES_HEADER "VANTARIS DRV NMI", $20, $05, $00, reset, nmi, irq
