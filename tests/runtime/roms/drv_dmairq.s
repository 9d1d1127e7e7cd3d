; An IRQ that comes due inside a general DMA waits for the DMA. One case a
; frame: the main program waits for line 90 (the poll and the set-up take it
; some 700 clocks into the line) and starts a 24-line general DMA (4,092
; bytes, 8 clocks a byte) to $21FF with VTIME 100. With the DRAM refresh of the lines it crosses (40 clocks each,
; 24 of them) it ends early on line 115, the V counter's value right after it.
;   0  the V-IRQ off
;   1  the V-IRQ on, masked (I set): the IRQ stays pending
;   2  the V-IRQ on and taken: the handler latches the counters first thing
;
; Work RAM: $10-$11 twice the case, $13 1 once all ran, $14 the IRQs taken;
; from $0100 eight bytes a case: V and H latched just before the $420B write,
; V latched by the main program after it, V latched by the IRQ handler.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0
    stx $10
    stz $13
    stz $14
    lda #$80
    sta $2100                ; forced blank
    stz $4300                ; channel 0: mode 0, A to B, incrementing
    lda #$FF
    sta $4301
    stz $4304
    ldx #100
    stx $4209                ; VTIME
next_case:
    lda #80
    jsr wait_line            ; leave line 90 of the last frame behind
    lda #90
    jsr wait_line
    ldx $10
    lda enables,x
    sta $4200
    cpx #2 * 2
    bne @masked
    cli
    bra @go
@masked:
    sei
@go:
    ldy #4092
    sty $4305
    ldy #$8000
    sty $4302
    rep #$20
    .a16
    txa
    asl
    asl
    tax                      ; 8 x the case
    sep #$20
    .a8
    lda $2137                ; the counters before the DMA
    lda $213C
    sta $0102,x
    lda $213C
    and #$01
    sta $0103,x
    lda $213D
    sta $0100,x
    lda $213D
    and #$01
    sta $0101,x
    lda #$01
    sta $420B
    lda $2137                ; and after it
    sei
    stz $4200
    lda $4211                ; acknowledge a pending IRQ
    lda $213D
    sta $0104,x
    lda $213D
    and #$01
    sta $0105,x
    ldx $10
    inx
    inx
    stx $10
    cpx #2 * 3
    bcs @all
    jmp next_case
@all:
    lda #$01
    sta $13
forever:
    bra forever

enables: .byte $00, $00, $20, $00, $20, $00

; Waits until the latched V counter reads A (the line's low byte; the lines
; waited for are below 256).
wait_line:
    sta $16
@poll:
    lda $2137
    lda $213D
    xba
    lda $213D
    xba
    cmp $16
    bne @poll
    rts

irq:
    pha
    phx
    lda $2137
    lda $4211                ; acknowledge
    ldx $10
    rep #$20
    .a16
    txa
    asl
    asl
    tax
    sep #$20
    .a8
    lda $213D
    sta $0106,x
    lda $213D
    and #$01
    sta $0107,x
    stz $4200                ; once
    inc $14
    plx
    pla
    rti

nmi:
    rti

SNES_HEADER "VANTARIS DRV DMAIRQ", $20, $05, $00, reset, nmi, irq
