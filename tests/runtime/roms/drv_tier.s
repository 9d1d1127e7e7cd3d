; Routines at fixed addresses for the tier dispatch tests.
.include "tests/roms/header.inc"
.segment "CODE"
r_plain:                ; $8000: returns normally
    inx
    rts
r_pop:                  ; $8002: drops its own return address (8-bit A)
    pla
    pla
    rts
r_rti:                  ; $8005: an interrupt handler
    iny
    rti
r_jmp:                  ; $8007: JMP (abs,X) through a table
    jmp (table,x)
table:                  ; $800A
    .word r_plain
reset:
    sei
forever:
    bra forever
nmi:
irq:
    rti
SNES_HEADER "VANTARIS DRV TIER", $20, $05, $00, reset, nmi, irq
