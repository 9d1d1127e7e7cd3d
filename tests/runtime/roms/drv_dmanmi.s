; General DMA time and the NMI. The CPU is halted while a general DMA runs, so
; the DMA's time is the CPU's as much as the beam's, and the next NMI still
; comes at line 225. Each NMI handler latches the V counter first thing, then
; starts a general DMA of about 0, 12, 24 or 36 lines (2,046 bytes make 12
; lines at 8 clocks a byte) to $21FF, a B address nothing answers; eight NMIs.
;
; Work RAM: $10-$11 twice the NMIs recorded, $12 counts passes of the main
; loop, $13 1 once all ran; from $0100 a word per NMI: the V counter on entry.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0
    stx $10
    stz $12
    stz $13
    lda #$80
    sta $2100                ; forced blank: the picture plays no part
    stz $4300                ; channel 0: mode 0, A to B, incrementing
    lda #$FF
    sta $4301
    ldx #$8000
    stx $4302
    stz $4304
    lda #$80
    sta $4200                ; NMI
main:
    inc $12
    bra main

; Bytes of each case's DMA (0: none), by twice the case number.
sizes: .word 0, 2046, 4092, 6138

nmi:
    pha
    phx
    lda $4210
    lda $2137                ; latch the counters
    lda $213D
    xba
    lda $213D
    and #$01
    xba
    ldx $10
    cpx #2 * 8
    bcs @done
    rep #$20
    .a16
    sta $0100,x
    inx
    inx
    stx $10
    txa
    and #$0006               ; the case of the next DMA: 1, 2, 3, 0, ...
    tax
    lda sizes,x
    beq @short
    sta $4305
    lda #$8000
    sta $4302
    sep #$20
    .a8
    lda #$01
    sta $420B
    bra @done
@short:
    sep #$20
    .a8
@done:
    ldx $10
    cpx #2 * 8
    bcc @out
    lda #$01
    sta $13
@out:
    plx
    pla
    rti

irq:
    rti

SNES_HEADER "VANTARIS DRV DMANMI", $20, $05, $00, reset, nmi, irq
