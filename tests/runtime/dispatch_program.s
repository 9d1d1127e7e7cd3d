; A small program for the dispatch test: a boot that copies a routine into work
; RAM, a main routine with a Fibonacci table, two calls through a jump table and
; a long call into the work-RAM routine. Routines sit at fixed addresses so a
; hand-written "generated" module can name them.
.include "tests/roms/header.inc"

RAM_ROUTINE_LEN = 6

.segment "CODE"
start:                      ; $00:8000
reset:
    sei
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    sep #$20
    .a8
    ldx #$0000
copy:
    lda f:ram_routine_src,x
    sta f:$7E2000,x
    inx
    cpx #RAM_ROUTINE_LEN
    bne copy
    jmp boot2

    .res $80 - (* - start), $EA
boot2:                      ; $00:8080
    jsr main_work
    lda #$01
    sta $0FFF               ; done
forever:
    bra forever

    .res $100 - (* - start), $EA
main_work:                  ; $00:8100, entered with M=1 X=0
    rep #$20
    .a16
    lda #$0001
    sta $0100
    sta $0102
    ldx #$0004
fib:
    lda a:$00FC,x
    clc
    adc a:$00FE,x
    sta a:$0100,x
    inx
    inx
    cpx #$0020
    bne fib
    sep #$20
    .a8
    ldx #$0000
site_a:
    jsr (calltab,x)         ; $00:8124
    ldx #$0002
site_b:
    jsr (calltab,x)         ; $00:812A
site_c:
    jsl $7E2000             ; $00:812D
    rts
.assert site_a - start = $124, error, "site_a moved"
.assert site_b - start = $12A, error, "site_b moved"
.assert site_c - start = $12D, error, "site_c moved"

    .res $180 - (* - start), $EA
sub_a:                      ; $00:8180
    lda #$AA
    sta $0200
    rts

    .res $1A0 - (* - start), $EA
sub_b:                      ; $00:81A0
    lda #$BB
    sta $0201
    lda $0200
    sta $0203
    rts

    .res $1C0 - (* - start), $EA
calltab:                    ; $00:81C0
    .word sub_a, sub_b

    .res $1D0 - (* - start), $EA
ram_routine_src:            ; $00:81D0, runs at $7E:2000
    lda #$5A
    sta $0202
    rtl
.assert * - ram_routine_src = RAM_ROUTINE_LEN, error, "routine length"

nmi:
irq:
    rti

SNES_HEADER "VANTARIS DISPATCH", $20, $05, $00, reset, nmi, irq
