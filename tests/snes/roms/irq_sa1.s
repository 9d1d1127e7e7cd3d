; An SA-1 board whose SA-1 interrupts the main CPU through $2209: for each
; message the main CPU sends, the SA-1 waits a while and raises the IRQ, which
; the main CPU's handler acknowledges through $2202 (tests/snes/roms/irq_wait.inc).
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"
.include "tests/snes/roms/irq_wait.inc"

.segment "CODE"
    IRQ_WAIT_PROGRAM

chip_setup:
    lda #<sa1_reset
    sta $2203
    lda #>sa1_reset
    sta $2204
    lda #$80
    sta $2201                ; main-CPU IRQ from the SA-1
    stz $2200                ; release the SA-1
    rts

; The next message (1-15, then 1 again): the SA-1 answers each new one.
start_job:
    lda $34
    inc a
    and #$0F
    bne @send
    inc a
@send:
    sta $34
    sta $2200
    rts

ack_irq:
    lda $2300
    sta $35                  ; the status the handler saw
    lda #$80
    sta $2202
    rts

; --- The SA-1's program ---------------------------------------------------
sa1_reset:
    sei
    clc
    xce
    sep #$30
    .a8
    .i8
    lda #$FF
    sta $222A                ; I-RAM writable from the SA-1
    stz $3010                ; the last message answered
@wait:
    lda $2301
    and #$0F
    cmp $3010
    beq @wait
    sta $3010
    ldy #8
@outer:
    ldx #0
@inner:
    dex
    bne @inner
    dey
    bne @outer
    lda #$80
    sta $2209                ; IRQ to the main CPU
    bra @wait
    .i16

COPROC_HEADER "VANTARIS SA1 IRQ", $23, $35, $05, $03, $00, reset, nmi, irq
