; WAI as a program uses it to find a horizontal position: the H-IRQ is on
; but masked (I set), so each IRQ only wakes the CPU, which goes on after the
; WAI; the NMI wakes it too. The CPU sleeps at the WAI between the wakes, so
; a frame of 262 lines has 263 of them: one a line and the NMI's. HTIME is
; late in the line so that the NMI's handler (some 500 clocks from the start
; of line 225) has acknowledged nothing of line 225's IRQ before it comes.
;
; Work RAM: $10-$11 the wakes counted; $12-$13 the count at the last NMI,
; $14-$15 at the one before it; $16 the NMIs.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0
    stx $10
    stx $12
    stx $14
    stz $16
    lda #$80
    sta $2100                ; forced blank
    ldx #250
    stx $4207                ; HTIME: dot 250 of every line
    lda #$90
    sta $4200                ; NMI and the H-IRQ on
wait:
    bit $4211                ; acknowledge the IRQ that woke us
    wai
    ldx $10
    inx
    stx $10
    bra wait

nmi:
    rep #$20
    .a16
    pha
    lda $12
    sta $14
    lda $10
    sta $12
    pla
    sep #$20
    .a8
    inc $16
irq:
    rti

SNES_HEADER "VANTARIS DRV WAIHIRQ", $20, $05, $00, reset, nmi, irq
