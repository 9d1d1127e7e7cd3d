; STP stops the CPU until a reset: neither the next frame nor an NMI wakes it.
; The program stores $11, enables the NMI and stops; the store of $22 after
; the STP must never run, nor the NMI handler, which counts.
;
; Work RAM: $10 $11 ($22 had the CPU gone on), $11 the NMIs taken, $12 the
; resets seen (counted before the STP).
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    inc $12
    stz $11
    lda #$11
    sta $10
    lda #$80
    sta $4200                ; NMI
    stp
    lda #$22
    sta $10
forever:
    bra forever

nmi:
    inc $11
    rti
irq:
    rti

SNES_HEADER "VANTARIS DRV STP", $20, $05, $00, reset, nmi, irq
