; A machine with something in every memory the state dump writes: two palette
; entries, a 4bpp tile at VRAM word $1000 shown by BG1 in mode 1, one sprite,
; battery RAM bytes, scroll and window registers, and DMA channel 5 set up but
; never started. The NMI handler writes BG1HOFS every frame, so each frame's
; PPU write log holds entries.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    lda #$80
    sta $2100           ; force blank
    stz $2121
    lda #$34            ; CGRAM 0 = $1234
    sta $2122
    lda #$12
    sta $2122
    lda #$1F            ; CGRAM 1 = red
    sta $2122
    stz $2122
    lda #$80
    sta $2115           ; increment after the high byte
    ldx #$1000
    stx $2116
    ldx #0
tile_loop:
    lda tile,x
    sta $2118
    inx
    lda tile,x
    sta $2119
    inx
    cpx #32
    bne tile_loop
    stz $2102           ; OAM 0: x = $40, y = $30, tile 2, attributes $31
    stz $2103
    lda #$40
    sta $2104
    lda #$30
    sta $2104
    lda #$02
    sta $2104
    lda #$31
    sta $2104
    lda #$01
    sta $2105           ; mode 1
    lda #$04
    sta $2107           ; BG1 map at word $0400
    lda #$01
    sta $210B           ; BG1 tiles at word $1000
    lda #$05            ; BG2 vertical scroll $0105
    sta $2110
    lda #$01
    sta $2110
    lda #$23
    sta $2123           ; W12SEL
    lda #$40
    sta $2126           ; WH0
    lda #$C0
    sta $2127           ; WH1
    lda #$11
    sta $212C           ; BG1 and sprites on the main screen
    lda #$02
    sta $2130           ; CGWSEL
    lda #$A1
    sta $2131           ; CGADSUB
    lda #$42            ; DMA 5: indirect HDMA, mode 2, to $210D
    sta $4350
    lda #$0D
    sta $4351
    ldx #$1234
    stx $4352
    lda #$7E
    sta $4354
    ldx #$0100
    stx $4355
    lda #$7F
    sta $4357
    lda #$5A            ; battery RAM $70:0000 = $5A, $70:0001 = $A5
    sta $700000
    lda #$A5
    sta $700001
    stz $10
    lda #$0F
    sta $2100
    lda #$80
    sta $4200           ; NMI on
main:
    wai
    bra main
nmi:
    pha
    lda $10
    sta $210D
    stz $210D
    inc $10
    pla
    rti
irq:
    rti
tile:
    .byte $FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00,$FF,$00
    .res 16, $00
SNES_HEADER "VANTARIS STATE DUMP", $20, $05, $03, reset, nmi, irq
