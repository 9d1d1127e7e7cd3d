; Two processors on an SA-1 board. The main CPU points the SA-1 at its program
; and releases it with $2200 = $00, then polls I-RAM through $3000 until the
; SA-1 marks its results ready, copies them to work RAM and tells the SA-1 (by
; message) to raise an IRQ, which the main CPU's handler acknowledges.
;
; Results in work RAM:
;   $20-$21 sum 1..100 computed in software by the SA-1 (5050)
;   $22-$25 -1234 * 5678 from the SA-1's multiplier
;   $26-$27 30000 / 7 quotient, $28-$29 remainder, from its divider
;   $2A     a byte the SA-1 wrote to BW-RAM ($40:0010), read back at $6010
;   $2B     1 once everything above was copied
;   $30     IRQs taken from the SA-1; $31 the $2300 status the handler saw
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    lda #<sa1_reset
    sta $2203
    lda #>sa1_reset
    sta $2204
    lda #$80
    sta $2201          ; main-CPU IRQ from the SA-1
    stz $2224          ; BW-RAM block 0 at $6000
    stz $2200          ; release the SA-1
@wait:
    lda $3010
    cmp #$A5
    bne @wait
    ldx #0
@copy:
    lda $3000,x
    sta $20,x
    inx
    cpx #10
    bne @copy
    lda $6010
    sta $2A
    lda #$01
    sta $2B
    sta $2200          ; message 1 (bit 5 clear while it runs: no reset)
    cli
@idle:
    wai
    bra @idle

irq:
    pha
    lda $2300
    sta $31
    lda #$80
    sta $2202          ; acknowledge the SA-1's IRQ
    inc $30
    pla
    rti

nmi:
    rti

; --- The SA-1's program (bank $00 of the same ROM) ---------------------------
sa1_reset:
    sei
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$07FF
    txs                ; stack at the top of I-RAM
    sep #$20
    .a8
    lda #$FF
    sta $222A          ; I-RAM writable from the SA-1
    lda #$80
    sta $2227          ; BW-RAM writable from the SA-1
    lda #$5C
    sta f:$400010
    rep #$20
    .a16
    lda #0
    ldx #100
@sum:
    stx $0100
    clc
    adc $0100
    dex
    bne @sum
    sta $3000
    sep #$20
    .a8
    stz $2250          ; multiply
    rep #$20
    .a16
    lda #.loword(-1234)
    sta $2251
    lda #5678
    sta $2253          ; the high byte, $2254, starts it
    lda $2306
    sta $3002
    lda $2308
    sta $3004
    sep #$20
    .a8
    lda #$01
    sta $2250          ; divide
    rep #$20
    .a16
    lda #30000
    sta $2251
    lda #7
    sta $2253
    lda $2306
    sta $3006
    lda $2308
    sta $3008
    sep #$20
    .a8
    lda #$A5
    sta $3010          ; ready
@message:
    lda $2301
    and #$0F
    cmp #$01
    bne @message
    lda #$80
    sta $2209          ; IRQ to the main CPU
@done:
    bra @done

COPROC_HEADER "VANTARIS SA1 DUAL", $23, $35, $05, $03, $00, reset, nmi, irq
