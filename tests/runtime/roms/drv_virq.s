; The backdrop is black from the top of each frame (set in the NMI handler)
; and turns red at the V-IRQ on line 100.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $212C
    lda #100
    sta $4209
    stz $420A
    lda #$0F
    sta $2100
    lda #$A0
    sta $4200           ; NMI and V-IRQ
    cli
main:
    wai
    bra main
nmi:
    pha
    lda $4210
    stz $2121
    stz $2122
    stz $2122           ; backdrop black
    pla
    rti
irq:
    pha
    lda $4211           ; acknowledge
    stz $2121
    lda #$1F
    sta $2122
    stz $2122           ; backdrop red
    inc $14
    pla
    rti
SNES_HEADER "VANTARIS DRV VIRQ", $20, $05, $00, reset, nmi, irq
