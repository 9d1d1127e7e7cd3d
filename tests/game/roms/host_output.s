; A quiet program for the host's picture and sound tests: a green backdrop
; with no layers, display on, the NMI handler counting frames in $10 and the
; program idling in WAI. The audio processor is never touched, so the S-DSP
; puts out silence.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $212C           ; no layers: the backdrop shows
    stz $2130
    stz $2131
    stz $2121
    lda #$E0
    sta $2122
    lda #$03
    sta $2122           ; colour 0 = green ($03E0)
    lda #$0F
    sta $2100           ; display on, full brightness
    lda #$80
    sta $4200           ; NMI on
main:
    wai
    bra main
nmi:
    inc $10
    rti
irq:
    rti
SNES_HEADER "VANTARIS HOST OUTPUT", $20, $05, $00, reset, nmi, irq
