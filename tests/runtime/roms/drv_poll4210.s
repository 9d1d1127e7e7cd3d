; A program that finds each vertical blank by polling RDNMI ($4210) rather
; than taking the NMI: bit 7 is set when the beam reaches line 225 and cleared
; by the read, so the loop counts one vertical blank a frame.
;
; Work RAM: $10-$11 the vertical blanks counted.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0
    stx $10
    lda #$80
    sta $2100                ; forced blank
    lda $4210                ; a flag left from before the reset does not count
wait:
    lda $4210
    bpl wait
    ldx $10
    inx
    stx $10
    bra wait

nmi:
irq:
    rti

SNES_HEADER "VANTARIS DRV POLL4210", $20, $05, $00, reset, nmi, irq
