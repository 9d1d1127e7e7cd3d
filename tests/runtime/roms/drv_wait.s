; Waits the way games do: LDA $4212 / BPL for the start of vblank, counts
; the frame, LDA $4212 / BMI for its end, then a joypad wait that never ends
; without input (LDA $4218 / BNE / LDA $4219 / BEQ). The NMI handler counts
; frames too and leaves the joypad wait after 20 of them.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $20
    stz $21
    stz $22
    lda #$81
    sta $4200           ; NMI and auto-joypad
    lda #$0F
    sta $2100
    cli                 ; no IRQ source is on; the fast-forward wants I clear
frame:
vblank_wait:
    lda $4212
    bpl vblank_wait
    inc $20
    lda $20
    sta $2122           ; a PPU trace of the loop
vblank_end:
    lda $4212
    bmi vblank_end
    lda $21
    cmp #20
    bcc frame
joypad:
    lda $4218
    bne pressed
    lda $4219
    beq joypad
pressed:
    inc $22
    bra joypad
nmi:
    pha
    lda $4210
    inc $21
    pla
    rti
irq:
    rti
SNES_HEADER "VANTARIS DRV WAIT", $20, $05, $00, reset, nmi, irq
