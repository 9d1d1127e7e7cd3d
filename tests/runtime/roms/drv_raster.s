; Register writes at the end of the picture and the start-of-frame PPU work.
; A V-IRQ at line 224 writes TM = $13 after the NMI handler's TM = $11, so the
; last write of every frame lies on line 224. Forty sprites share line 100
; (range over) until the fourth NMI moves them all off the picture. The NMI
; handler keeps $213E in $30 and $213F in $31 and counts in $12.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $2101           ; 8x8 / 16x16 sprites
    ldy #0
    jsr oam_fill
    lda #$11
    sta $212C
    lda #$E0            ; VTIME = 224
    sta $4209
    stz $420A
    lda #$0F
    sta $2100
    lda #$A0            ; NMI and V-IRQ
    sta $4200
    cli
main:
    wai
    bra main

; OAM: the first 40 sprites at Y = 100 (Y = 240 with Y register 1), the rest
; at Y = 240; the high table all 0.
oam_fill:
    stz $2102
    stz $2103
    ldx #0
@low:
    txa                 ; X position: 6 per sprite
    asl a
    sta $00
    asl a
    clc
    adc $00
    sta $2104
    cpx #40
    bcs @off
    cpy #0
    bne @off
    lda #100
    bra @y
@off:
    lda #240
@y:
    sta $2104
    stz $2104           ; tile 0
    stz $2104           ; attributes
    inx
    cpx #128
    bne @low
    ldx #32
@high:
    stz $2104
    dex
    bne @high
    rts

nmi:
    pha
    phx
    phy
    lda $4210
    lda #$11
    sta $212C
    lda $213E
    sta $30
    lda $213F
    sta $31
    inc $12
    lda $12
    cmp #4
    bne @done
    ldy #1
    jsr oam_fill
@done:
    ply
    plx
    pla
    rti
irq:
    pha
    lda $4211
    lda #$13
    sta $212C
    pla
    rti
SNES_HEADER "VANTARIS DRV RASTER", $20, $05, $00, reset, nmi, irq
