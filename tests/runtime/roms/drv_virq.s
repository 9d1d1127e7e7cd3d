; The backdrop is black from the top of each frame (the NMI handler clears the
; fixed colour added to it) and turns red at the V-IRQ on line 100 (the IRQ
; handler sets the fixed colour's red to 31).
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $212C
    stz $2130           ; colour math always, fixed colour
    lda #$20
    sta $2131           ; add on the backdrop
    lda #100
    sta $4209
    stz $420A
    lda #$0F
    sta $2100
    lda #$A0
    sta $4200           ; NMI and V-IRQ
    cli
main:
    wai
    bra main
nmi:
    pha
    lda $4210
    lda #$E0
    sta $2132           ; fixed colour black
    pla
    rti
irq:
    pha
    lda $4211           ; acknowledge
    lda #$3F
    sta $2132           ; fixed colour red 31
    inc $14
    pla
    rti
SNES_HEADER "VANTARIS DRV VIRQ", $20, $05, $00, reset, nmi, irq
