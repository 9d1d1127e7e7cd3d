; A SuperFX board that lets the end of each GSU job interrupt the CPU: the
; IRQ handler acknowledges it through $3031, counts it at $0010 and starts the
; next job; the main loop only waits.
.include "tests/roms/header.inc"

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    .i16
    .a8
    ldx #$1FFF
    txs
    stz $10
    stz $11
    lda #$01
    sta $3039                ; fast clock
    stz $3037                ; the job's end raises the IRQ
    stz $303A                ; ROM and RAM stay with the CPU
    stz $3034                ; program bank 0
    jsr start_job
    cli
main:
    wai
    bra main

start_job:
    ldx #.loword(gsu_job)
    stx $301E
    rts

irq:
    pha
    phx
    lda $3031                ; acknowledges the GSU's interrupt
    bpl @done                ; not ours
    inc $10
    bne @next
    inc $11
@next:
    jsr start_job
@done:
    plx
    pla
    rti

nmi:
    rti

gsu_job:
    .byte $A3, $05           ; IBT R3,#5
    .byte $00, $01           ; STOP, NOP

SNES_HEADER_CHIPSET "VANTARIS GSU IRQ", $20, $13, $05, $00, reset, nmi, irq
