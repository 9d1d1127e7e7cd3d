; DMA uploads palette entry 1 = red and a 4bpp tile of colour 1 at VRAM word
; $1000; BG1 (mode 1) shows it over the whole screen.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    lda #$80
    sta $2100           ; force blank
    lda #$01
    sta $2121           ; CGRAM entry 1
    stz $4300           ; DMA 0: mode 0, A to B
    lda #$22
    sta $4301
    ldx #.loword(red)
    stx $4302
    lda #^red
    sta $4304
    ldx #2
    stx $4305
    lda #$01
    sta $420B
    lda #$80
    sta $2115           ; increment after the high byte
    ldx #$1000
    stx $2116
    lda #$01
    sta $4300           ; mode 1: $2118/$2119
    lda #$18
    sta $4301
    ldx #.loword(tile)
    stx $4302
    lda #^tile
    sta $4304
    ldx #32
    stx $4305
    lda #$01
    sta $420B
    lda #$01
    sta $2105           ; mode 1
    stz $2107           ; BG1 map at word 0
    lda #$01
    sta $210B           ; BG1 tiles at word $1000
    lda #$01
    sta $212C           ; BG1 on the main screen
    lda #$0F
    sta $2100
main:
    bra main
nmi:
irq:
    rti
red:
    .word $001F
tile:
    .byte $FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00
    .res 16, $00
SNES_HEADER "VANTARIS DRV BG", $20, $05, $00, reset, nmi, irq
