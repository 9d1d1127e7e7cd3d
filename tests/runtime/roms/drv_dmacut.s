; General DMA meeting HDMA. Channel 1 runs direct HDMA from $00:8800 (a table
; that lasts the whole picture), channel 3 from $00:8900 (a table that ends
; after 16 lines); channels 0 and 2 have no HDMA. An H+V IRQ starts one
; general DMA a frame at a chosen beam position, and the handler records the
; channels' A-bus address and count once the $420B write returns.
;
; Cases, one a frame (where the $420B write lands, what runs):
;   0  line 261, dot ~530  16 bytes on channel 1, over before line 0
;   1  line 226, dot ~270  $FFFF bytes on channel 1, stopped by line 0's HDMA
;                          set-up after 5,916 bytes (the DRAM refresh of the
;                          36 lines on the way takes 1,440 clocks of it)
;   2  line 226            8 KiB on channel 0, then $FFFF bytes on channel 1,
;                          which HDMA takes at line 0 before it moved a byte
;   3  line 100, dot ~600  $FFFF bytes on channel 1, stopped by line 100's HDMA
;   4  line 100, dot ~600  $FFFF bytes on channel 3, whose table ended at line
;                          16: it runs on to line 0's set-up
;   5  line 226            $FFFF bytes on channel 2 (no HDMA), run whole
;
; Work RAM: $10-$11 twice the next case, $13 1 once all ran, $12 counts
; passes of the main loop; from $0100 eight bytes a case: A-bus address of the
; case's channel, its count, then the H and V counters latched just before the
; $420B write (for case 2 channel 0's address and count instead).
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
    .res $800, $EA           ; the tables start at $00:8800
table1:
    .byte $7F, $0F, $7F, $0F, $7F, $0F, $00
    .res $100 - 7, $EA
table3:
    .byte $10, $0F, $00

reset:
    DRV_START
    stz $10
    stz $11
    stz $12
    stz $13
    lda #$80
    sta $2100                ; forced blank: the picture plays no part
    ; Every channel: mode 0 to $21FF (a write nothing answers), bank 0.
    ldx #0
@ch:
    stz $4300,x
    lda #$FF
    sta $4301,x
    stz $4304,x
    rep #$20
    .a16
    txa
    clc
    adc #$10
    tax
    sep #$20
    .a8
    cpx #$40
    bne @ch
    jsr set_addresses
    lda #$0A
    sta $420C                ; HDMA on channels 1 and 3
    jsr arm_next
    lda #$30
    sta $4200                ; H+V IRQ
    cli
main:
    inc $12
    bra main

; A-bus addresses and counts as every case starts them.
set_addresses:
    ldx #.loword(table1)
    stx $4302
    stx $4312
    stx $4322
    ldx #.loword(table3)
    stx $4332
    ldx #$FFFF
    stx $4315
    stx $4325
    stx $4335
    ldx #$2000
    stx $4305
    rts

; VTIME and HTIME of the case at $10 (twice the case number), or the IRQ off
; after the last.
arm_next:
    ldx $10
    cpx #2 * 6
    bcc @arm
    stz $4200
    lda #$01
    sta $13
    rts
@arm:
    rep #$20
    .a16
    lda vtimes,x
    sta $4209
    lda htimes,x
    sta $4207
    sep #$20
    .a8
    rts

; The line each case's IRQ is on (VTIME) and the dot (HTIME, in units of 4);
; for a visible line also the line, which the handler checks first.
vtimes: .word 261, 225, 225, 100, 100, 225
htimes: .word 20, 303, 303, 33, 33, 277
vlows:  .word 0, 0, 0, 100, 100, 0

; Kept short: the time from the IRQ to the $420B write places the DMA.
irq:
    pha
    phx
    phy
    lda $2137                ; latch the counters
    lda $4211                ; acknowledge
    ldx $10
    cpx #2 * 6
    bcs @done
    ; A handler run away from its line (a driver replaying a visible line's
    ; IRQ while it draws) starts nothing.
    lda vlows,x
    beq @go
    lda $213D
    cmp vlows,x
    bne @done
@go:
    jsr (cases,x)
    inx
    inx
    stx $10
    jsr set_addresses
    jsr arm_next
@done:
    ply
    plx
    pla
    rti

cases: .word case0, case1, case2, case3, case4, case5

; Latches the counters, starts the DMA and records channel chan (register
; offset $00-$70).
.macro RUN_CASE mdmaen, chan
    lda $2137
    lda #mdmaen
    sta $420B
    ldy #chan
    jsr record
.endmacro

case0:
    ldy #16
    sty $4315
    RUN_CASE $02, $10
    rts
case1:
    nop                      ; the write near line 226, dot 270
    nop
    nop
    RUN_CASE $02, $10
    rts
case2:
    RUN_CASE $03, $10
    ; Channel 0's address and count over the counters (checked in case 1).
    rep #$20
    .a16
    lda $10
    asl
    asl
    tax
    lda $4302
    sta $0104,x
    lda $4305
    sta $0106,x
    sep #$20
    .a8
    ldx $10
    rts
case3:
    RUN_CASE $02, $10
    rts
case4:
    RUN_CASE $08, $30
    rts
case5:
    RUN_CASE $04, $20
    rts

; Stores channel Y's A-bus address and count, and the latched counters, at
; $0100 + 8 * case. X keeps twice the case number.
record:
    rep #$20
    .a16
    lda $10
    asl
    asl
    tax
    lda $4302,y
    sta $0100,x
    lda $4305,y
    sta $0102,x
    sep #$20
    .a8
    lda $213C
    sta $0104,x
    lda $213C
    and #$01
    sta $0105,x
    lda $213D
    sta $0106,x
    lda $213D
    and #$01
    sta $0107,x
    ldx $10
    rts

nmi:
    rti

SNES_HEADER "VANTARIS DRV DMACUT", $20, $05, $00, reset, nmi, irq
