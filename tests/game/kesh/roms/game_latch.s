; The NMI handler sets colour 0 (the backdrop) to red; the program, woken from
; its WAI after the NMI, sets it to blue and moves sprite 0. A frame drawn with
; the memories latched after the NMI shows red; the live memories hold blue.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $212C           ; no layers: the backdrop shows
    stz $2130
    stz $2131
    lda #$0F
    sta $2100           ; display on, full brightness
    lda #$80
    sta $4200           ; NMI on
main:
    wai
    stz $2121
    stz $2122
    lda #$7C
    sta $2122           ; colour 0 = blue
    stz $2102
    stz $2103
    lda $10
    sta $2104           ; sprite 0 X = frame count
    sta $2104
    bra main
nmi:
    pha
    inc $10
    stz $2121
    lda #$1F
    sta $2122
    stz $2122           ; colour 0 = red
    pla
    rti
irq:
    rti
SNES_HEADER "VANTARIS GAME LATCH", $20, $05, $00, reset, nmi, irq
