; Interrupts after a general DMA. The DMA starts one CPU cycle after the
; $420B write: after the next instruction's opcode fetch when the write is
; the writing instruction's last cycle (an 8-bit store), at once when it is
; not (a 16-bit store, whose $420C write follows). The CPU decides to take an
; interrupt at the start of an instruction's last cycle, from the line as it
; was a cycle earlier, so an IRQ or NMI that came due inside the DMA is taken
; after the first instruction whose last-but-one cycle comes after the DMA;
; CLI lets an IRQ in only after the instruction that follows it, SEI keeps it
; out at once. The handlers store A's low byte over the case's $FF: the count
; of INC A (or the value loaded) run after the DMA.
;   case  write   then                                    A in the handler
;   0     8-bit   INC A x 4 (two cycles each)             2
;   1     8-bit   LDA #$0001 (three cycles), INC A x 3    1
;   2     16-bit  INC A x 4                               1
;   3     16-bit  SEI, INC A                              (no IRQ: $FF)
;   4     16-bit  CLI (I was set), INC A x 3              1
;   5     8-bit   INC A x 4, the NMI coming due           2
;   6     16-bit  CLI, INC A x 3, the NMI coming due      0
; The IRQ cases start a 2 KiB DMA (12 lines) early on line 0 with an H+V IRQ
; at line 2; the NMI cases start it on line 215.
;
; Work RAM: $10-$11 twice the case, $13 1 once all ran; from $0100 a word a
; case, its low byte A's.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0
    stx $10
    stz $13
    lda #$80
    sta $2100                ; forced blank
    stz $4300                ; channel 0: mode 0, A to B, incrementing
    lda #$FF
    sta $4301
    stz $4304
    ldx #2
    stx $4207                ; HTIME
    stx $4209                ; VTIME
    ldx #0
@clear:
    lda #$FF
    sta $0100,x
    inx
    cpx #2 * 7
    bne @clear
    ldx #0
@case:
    stx $10
    jsr (cases,x)
    sei
    stz $4200
    lda $4211
    ldx $10
    inx
    inx
    cpx #2 * 7
    bne @case
    lda #$01
    sta $13
forever:
    bra forever

cases: .word case0, case1, case2, case3, case4, case5, case6

; Waits for line A (below 256) of a new frame, latched from the V counter.
wait_line:
    sta $16
@leave:
    jsr read_v
    cmp $16
    beq @leave
@poll:
    jsr read_v
    cmp $16
    bne @poll
    rts
read_v:
    lda $2137
    lda $213D
    xba
    lda $213D
    xba
    rts

; The DMA's registers, the wait for the line and the interrupt enable; X keeps
; twice the case, A ends 0 (8-bit) and Y 1, the value the stores write.
.macro ARM line, enable
    lda #line
    jsr wait_line
    ldy #2048
    sty $4305
    ldy #$8000
    sty $4302
    lda #enable
    sta $4200
    ldy #1
    lda #0
.endmacro

case0:
    ARM 0, $30
    cli
    sep #$10
    sty $420B                ; 8-bit: the write is the last cycle
    inc a
    inc a
    inc a
    inc a
    rep #$10
    rts
case1:
    ARM 0, $30
    cli
    sep #$10
    rep #$20
    sty $420B
    lda #$0001
    inc a
    inc a
    inc a
    sep #$20
    rep #$10
    rts
case2:
    ARM 0, $30
    cli
    sty $420B                ; 16-bit: $420C follows
    inc a
    inc a
    inc a
    inc a
    rts
case3:
    ARM 0, $30
    cli
    sty $420B
    sei
    inc a
    rts
case4:
    ARM 0, $30
    sei
    sty $420B
    cli
    inc a
    inc a
    inc a
    rts
case5:
    ARM 215, $80
    sep #$10
    sty $420B
    inc a
    inc a
    inc a
    inc a
    rep #$10
    rts
case6:
    ARM 215, $80
    sei
    sty $420B
    cli
    inc a
    inc a
    inc a
    rts

; Both handlers: A's low byte over the case's slot, once.
irq:
    php
    sep #$20
    sta $0100,x
    lda $4211
    plp
    rti
nmi:
    php
    sep #$20
    sta $0100,x
    lda $4210
    stz $4200
    plp
    rti

SNES_HEADER "VANTARIS DRV DMALAT", $20, $05, $00, reset, nmi, irq
