; A little of everything the frame drivers take part in, for the snapshot and
; rollback fuzz targets: every NMI runs a general DMA into VRAM and writes and
; reads an APU port, a V-IRQ at line 120 writes a scroll register, HDMA channel
; 1 writes COLDATA per band. Counters: NMIs in $12, IRQs in $13, the last APU
; port read in $14.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $2130
    lda #$20
    sta $2131           ; colour math on the backdrop with the fixed colour
    stz $4310           ; HDMA 1: mode 0, direct, COLDATA
    lda #$32
    sta $4311
    ldx #.loword(bands)
    stx $4312
    lda #^bands
    sta $4314
    lda #$02
    sta $420C
    lda #120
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
nmi:
    pha
    phx
    lda $4210
    inc $12
    lda #$80            ; VRAM word $0000, step after the high byte
    sta $2115
    stz $2116
    stz $2117
    lda #$01            ; channel 0: mode 1 to $2118/$2119, 256 bytes of ROM
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(bands)
    stx $4302
    lda #^bands
    sta $4304
    ldx #256
    stx $4305
    lda #$01
    sta $420B
    lda $12
    sta $2140
    lda $2140
    sta $14
    plx
    pla
    rti
irq:
    pha
    lda $4211
    inc $13
    lda $13
    sta $210D
    stz $210D
    pla
    rti
bands:
    .byte 40, $20|4
    .byte 40, $20|12
    .byte 40, $20|20
    .byte 40, $20|28
    .byte 0
    .res 256, $5A
SNES_HEADER "VANTARIS DRV BUSY", $20, $05, $00, reset, nmi, irq
