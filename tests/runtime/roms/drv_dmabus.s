; General DMA aimed at registers through the A bus. The WRAM port over 64 KiB of
; 1s is moved by channel 0 into $00:420B: every byte would re-enable channel 0
; from inside its own transfer if the A bus reached MDMAEN. Then channel 1 reads
; $00:4302 (a DMA register) through the A bus into WRAM $000020: open bus, the
; $420B value $02. $10 := $A5 once both are done; the NMI counts in $12.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $2181           ; WRAM port := $10000
    stz $2182
    lda #$01
    sta $2183
    lda #$08            ; A to B, fixed source: a 1 from ROM into all of $7F:0000-$7F:FFFF
    sta $4300
    lda #$80
    sta $4301
    ldx #.loword(one)
    stx $4302
    lda #^one
    sta $4304
    ldx #$0000          ; 65,536 bytes
    stx $4305
    lda #$01
    sta $420B
    stz $2181           ; back to $10000
    stz $2182
    lda #$01
    sta $2183
    lda #$88            ; B to A, fixed: WMDATA into $00:420B
    sta $4300
    ldx #$420B
    stx $4302
    stz $4304
    ldx #$0000
    stx $4305
    lda #$01
    sta $420B
    lda #$20            ; WRAM port := $00020
    sta $2181
    stz $2182
    stz $2183
    lda #$08            ; channel 1: A to B, fixed, $00:4302 into WMDATA
    sta $4310
    lda #$80
    sta $4311
    ldx #$4302
    stx $4312
    stz $4314
    ldx #$0001
    stx $4315
    lda #$02
    sta $420B
    lda #$A5
    sta $10
    lda #$80
    sta $4200
main:
    wai
    bra main
nmi:
    pha
    lda $4210
    inc $12
    pla
    rti
irq:
    rti
one:
    .byte $01
SNES_HEADER "VANTARIS DRV DMABUS", $20, $05, $00, reset, nmi, irq
