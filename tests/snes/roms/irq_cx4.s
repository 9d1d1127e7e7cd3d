; A CX4 board whose program halts and so interrupts the CPU; the handler
; acknowledges through $7F51 (tests/snes/roms/irq_wait.inc). The program,
; cached from $01:8000, runs 200 instructions before its halt.
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"
.include "tests/snes/roms/irq_wait.inc"

.segment "XHEADER"
    .byte "01", "CX4W"
    .res 6, $00
    .byte $00, $00, $00
    .byte $10                ; $FFBF sub-type: the CX4

.segment "CODE"
    IRQ_WAIT_PROGRAM

chip_setup:
    rts

; Program: cache base $01:8000, PB 0, PC 0; written while halted, it starts.
start_job:
    stz $7F49
    lda #$80
    sta $7F4A
    lda #$01
    sta $7F4B
    stz $7F4D
    stz $7F4E
    stz $7F4F
    rts

ack_irq:
    lda #$01
    sta $7F51                ; the line falls
    stz $7F51                ; later halts interrupt again
    rts

.segment "BANK1"
    .res 2 * 200, $00        ; NOP
    .word $FC00              ; HALT

COPROC_HEADER "VANTARIS CX4 WAIT", $20, $F3, $06, $00, $33, reset, nmi, irq
