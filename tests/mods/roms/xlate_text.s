; A game that shows text the way the translation engine expects to find it:
; every frame the NMI handler copies two 8-byte strings from the ROM (at ROM
; offsets 0 and 8) into work RAM at $0100, then uploads those 16 bytes of work
; RAM to video RAM word $1000 (byte address $2000) through the data ports.
; The display stays in forced blank, so VRAM may be written at any time.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
rom_text:
    .byte "HELLO___"        ; ROM offset 0, work RAM $0100, VRAM byte $2000
ram_text:
    .byte "WORLD___"        ; ROM offset 8, work RAM $0108, VRAM byte $2008
reset:
    DRV_START
    lda #$80
    sta $2100               ; forced blank
    sta $2115               ; VRAM address steps after the high byte
    lda #$80
    sta $4200               ; NMI on
main:
    wai
    bra main
nmi:
    pha
    phx
    ldx #0
copy:
    lda rom_text,x
    sta $0100,x
    inx
    cpx #16
    bne copy
    ldx #$1000
    stx $2116
    ldx #0
upload:
    lda $0100,x
    sta $2118
    inx
    lda $0100,x
    sta $2119
    inx
    cpx #16
    bne upload
    plx
    pla
    rti
irq:
    rti
SNES_HEADER "VANTARIS XLATE TEXT", $20, $05, $00, reset, nmi, irq
