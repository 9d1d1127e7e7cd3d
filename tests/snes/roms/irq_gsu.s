; A SuperFX board whose jobs end with STOP and interrupt the CPU (CFGR bit 7
; clear); the handler acknowledges through $3031 (tests/snes/roms/irq_wait.inc).
; A job runs a 16,384-pass loop before it stops.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.include "tests/snes/roms/irq_wait.inc"

.segment "CODE"
    IRQ_WAIT_PROGRAM

chip_setup:
    lda #$01
    sta $3039                ; fast clock
    stz $3037                ; the end of a job raises the IRQ
    stz $303A                ; ROM and RAM stay with the CPU
    stz $3034                ; program bank 0
    rts

start_job:
    ldx #.loword(gsu_job)
    stx $301E
    rts

ack_irq:
    lda $3031
    rts

gsu_job:
    .byte $FC, $00, $40      ; IWT R12,#$4000
    .byte $FD                ; IWT R13,#gsu_loop
    .word .loword(gsu_loop)
gsu_loop:
    .byte $3C                ; LOOP
    .byte $01                ; NOP
    .byte $00, $01           ; STOP, NOP

SNES_HEADER_CHIPSET "VANTARIS GSU WAIT", $20, $13, $05, $00, reset, nmi, irq
