; An S-DD1 board: channels 0 and 1 are enabled for decompression and a general
; DMA from $C0:8000 and $C0:9000 into VRAM takes the decompressed bytes. The
; first stream is the chip's published test vector ($0F $FF $FF $FF $FF then
; zeros, two bytes: $C5 $C5) into VRAM word 0; the second is 1 KiB of
; pseudo-random bytes, 512 of its decompressed bytes going to words 1-256.
;   $7E:0040  $4801 after the DMA (the chip clears the bits of finished channels)
;   $7E:0041  1 when done
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    lda #$80
    sta $2100          ; forced blank
    sta $2115          ; VRAM address steps after $2119
    stz $2116
    stz $2117
    lda #$03
    sta $4800
    sta $4801
    lda #$01           ; two registers, $2118/$2119
    sta $4300
    sta $4310
    lda #$18
    sta $4301
    sta $4311
    lda #$C0
    sta $4304
    sta $4314
    ldx #$8000
    stx $4302
    ldx #2
    stx $4305
    ldx #$9000
    stx $4312
    ldx #512
    stx $4315
    lda #$03
    sta $420B
    lda $4801
    sta $40
    lda #$01
    sta $41
@idle:
    wai
    bra @idle

nmi:
irq:
    rti

.segment "BANK1"
    .byte $0F, $FF, $FF, $FF, $FF
    .res $1000 - 5, $00
    .repeat 1024, I
      .byte .lobyte((I * 167 + 13) ^ ((I / 8) * 29))
    .endrepeat

COPROC_HEADER "VANTARIS SDD1 DMA", $32, $43, $07, $00, $33, reset, nmi, irq
