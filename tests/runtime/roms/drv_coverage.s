; Coverage capture under the generic driver: every frame the main program
; calls a routine it copied into work RAM ($7E:2000) and jumps through a table,
; so the journal sees a call into WRAM code and a computed jump, and the cost
; table the interpreted range around them.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $10
    ldx #$0000
copy:
    lda ramcode,x
    sta $7E2000,x
    inx
    cpx #ramcode_end - ramcode
    bne copy
    lda #$80
    sta $4200           ; NMI on
main:
    jsl $7E2000         ; the routine in work RAM
    ldx #$0000
    jmp (table,x)       ; a computed jump
landed:
    wai
    bra main
table:
    .word landed
ramcode:                ; copied to $7E:2000: counts the calls in $7E:0010
    inc $10
    rtl
ramcode_end:
nmi:
    rti
irq:
    rti
SNES_HEADER "VANTARIS DRV COVER", $20, $05, $00, reset, nmi, irq
