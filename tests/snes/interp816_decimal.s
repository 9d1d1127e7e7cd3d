; Decimal-mode ADC and SBC over a sweep, results left in work RAM.
;
; 8-bit part: for each of the 16 operands in op8, each accumulator value
; $00-$FF, and the four cases ADC/c=0, ADC/c=1, SBC/c=0, SBC/c=1 (in that
; order): result byte, then the status byte, at $7F:0000 onwards
; (16 * 256 * 4 * 2 = 32,768 bytes).
; 16-bit part: for each of the 16 operands in op16 and each of the 32
; accumulator values in acc16, the same four cases: result word, status byte,
; a zero pad byte, at $7F:8000 onwards (16 * 32 * 4 * 4 = 8,192 bytes).
; When done: $A5 $5A at $7E:0000, then the program spins.
.include "tests/roms/header.inc"

OPERAND = $10     ; dp: operand (word)
VALUE   = $12     ; dp: accumulator value (word)
COUNT   = $14     ; dp: 16-bit accumulator table index

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    .i16
    sep #$20
    .a8
    ldx #$1FFF
    txs
    ldx #$0000                ; output offset

; ---- 8-bit sweep ----
    ldy #$0000
op8_loop:
    lda op8,y
    sta OPERAND
    stz VALUE
value8_loop:
    sed
    lda VALUE
    clc
    adc OPERAND
    jsr store8
    lda VALUE
    sec
    adc OPERAND
    jsr store8
    lda VALUE
    clc
    sbc OPERAND
    jsr store8
    lda VALUE
    sec
    sbc OPERAND
    jsr store8
    cld
    inc VALUE
    bne value8_loop
    iny
    cpy #16
    bne op8_loop

; ---- 16-bit sweep ----
    rep #$20
    .a16
    ldy #$0000
op16_loop:
    lda op16,y
    sta OPERAND
    stz COUNT
value16_loop:
    phy
    ldy COUNT
    lda acc16,y
    sta VALUE
    ply
    sed
    lda VALUE
    clc
    adc OPERAND
    jsr store16
    lda VALUE
    sec
    adc OPERAND
    jsr store16
    lda VALUE
    clc
    sbc OPERAND
    jsr store16
    lda VALUE
    sec
    sbc OPERAND
    jsr store16
    cld
    lda COUNT
    inc a
    inc a
    sta COUNT
    cmp #64
    bne value16_loop
    iny
    iny
    cpy #32
    bne op16_loop

    sep #$20
    .a8
    lda #$A5
    sta f:$7E0000
    lda #$5A
    sta f:$7E0001
forever:
    bra forever

; A = result (8-bit), flags as the arithmetic left them.
    .a8
store8:
    php
    sta f:$7F0000,x
    pla
    sta f:$7F0001,x
    inx
    inx
    rts

; A = result (16-bit), flags as the arithmetic left them. X runs on from
; $8000 where the 8-bit part stopped.
    .a16
store16:
    php
    sta f:$7F0000,x
    sep #$20
    .a8
    pla
    sta f:$7F0002,x
    lda #0
    sta f:$7F0003,x
    rep #$20
    .a16
    inx
    inx
    inx
    inx
    rts

nmi:
irq:
    rti

.segment "RODATA"
op8:
    .byte $00, $01, $09, $0A, $0F, $10, $19, $45, $50, $5A, $7F, $80, $99, $9A, $F0, $FF
op16:
    .word $0000, $0001, $0009, $0099, $0100, $0999, $1234, $4999
    .word $5000, $7FFF, $8000, $9999, $9A9A, $A000, $FFFF, $0F0F
acc16:
    .word $0000, $0001, $0009, $000A, $0010, $0099, $00FF, $0100
    .word $0999, $09FF, $1000, $1234, $1999, $2FFF, $4567, $5000
    .word $7999, $7FFF, $8000, $8001, $9000, $9876, $9999, $99FA
    .word $A000, $AAAA, $C3C3, $E000, $F0F0, $FA00, $FFF9, $FFFF

SNES_HEADER "VANTARIS DECIMAL", $20, $05, $00, reset, nmi, irq
