; HDMA channel 0 writes COLDATA ($2132) per band of 28 lines; colour math adds
; the fixed colour to the black backdrop, so the red rises band by band.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $212C
    stz $2130           ; colour math always, fixed colour
    lda #$20
    sta $2131           ; add on the backdrop
    stz $4300           ; HDMA 0: mode 0, direct
    lda #$32
    sta $4301
    ldx #.loword(table)
    stx $4302
    lda #^table
    sta $4304
    lda #$01
    sta $420C
    lda #$0F
    sta $2100
    lda #$80
    sta $4200
main:
    wai
    bra main
nmi:
    pha
    lda $4210
    pla
    rti
irq:
    rti
table:
    .byte 28, $20|2
    .byte 28, $20|6
    .byte 28, $20|10
    .byte 28, $20|14
    .byte 28, $20|18
    .byte 28, $20|22
    .byte 28, $20|26
    .byte 28, $20|30
    .byte 0
.ifdef GSU_BOARD
SNES_HEADER_CHIPSET "VANTARIS DRV HDMA GSU", $20, $13, $05, $00, reset, nmi, irq
.else
SNES_HEADER "VANTARIS DRV HDMA", $20, $05, $00, reset, nmi, irq
.endif
