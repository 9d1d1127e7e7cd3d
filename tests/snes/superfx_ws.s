; A SuperFX board whose GSU job draws into a 4 bpp, 128-line frame in its RAM,
; started by the CPU at every NMI. The job reads two geometry words, the offset
; word h at $7000 and the edge word l at $7002 (h = 0, l = 255), and plots:
;   line 20: colour 1 from x = 0 to x = l;
;   line 30: colour 2 at x = h;
;   line 40: colour 3 from x = 0 to l, only while the word at $7004 is 0 (it
;            then sets it, so only the first job draws the line);
;   line 50: colour 4 from x = 0 to l, only while the word at $7006 is 0 (set
;            the same way).
; A widescreen replay widens h and l by the margins, so lines 20 and 50 (when
; $7006 is cleared for the replay) reach into both margins.
.include "tests/roms/header.inc"

OFFS  = $7000
EDGE  = $7002
FLAGA = $7004
FLAGB = $7006

; GSU instruction bytes (hand-assembled).
.macro GSU_IBT reg, value
  .byte $A0 | reg, value
.endmacro
.macro GSU_LM reg, address
  .byte $3D, $F0 | reg, <address, >address
.endmacro
.macro GSU_SM address, reg
  .byte $3E, $F0 | reg, <address, >address
.endmacro
.macro GSU_COLOR value
  GSU_IBT 0, value
  .byte $4E                  ; COLOR
.endmacro
; Plots x = 0..l (R12 = l + 1 passes of LOOP with PLOT in its delay slot) on line y.
.macro GSU_SPAN line
  GSU_IBT 2, line
  GSU_IBT 1, 0
  GSU_LM 12, EDGE
  .byte $DC                  ; INC R12
  .byte $2F, $1D             ; WITH R15, TO R13: R13 = the LOOP below
  .byte $3C                  ; LOOP
  .byte $4C                  ; PLOT (delay slot)
.endmacro
; Draws line y in colour c once: while the flag word is 0, then sets it.
.macro GSU_ONCE flag, line, colour, skip
  GSU_LM 0, flag
  .byte $3E, $60             ; SUB #0: Z from the flag
  .byte $08, <(skip - (* + 2)) ; BNE skip (relative to the byte after it)
  .byte $01                  ; NOP (delay slot)
  GSU_COLOR colour
  GSU_SPAN line
  GSU_IBT 0, 1
  GSU_SM flag, 0
.endmacro

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    .i16
    .a8
    ldx #$1FFF
    txs
    lda #$01
    sta $3039                ; fast clock
    lda #$80
    sta $3037                ; the job's end raises no IRQ
    stz $3038                ; screen base 0
    lda #$01
    sta $303A                ; 4 bpp, 128 lines; ROM and RAM stay with the CPU
    stz $3034                ; program bank 0
    lda #$00
    sta f:$700000 + OFFS
    sta f:$700001 + OFFS
    lda #$FF
    sta f:$700000 + EDGE
    lda #$00
    sta f:$700001 + EDGE
    lda #$0F
    sta $2100
    lda #$80
    sta $4200                ; NMI
main:
    wai
    bra main

nmi:
    pha
    phx
    lda $4210
    lda $3030
    and #$20
    bne @busy                ; the last job still runs
    ldx #.loword(gsu_entry)
    stx $301E                ; R15, high byte last: the job starts
@busy:
    plx
    pla
    rti

irq:
    rti

gsu_entry:
    GSU_COLOR 1
    GSU_SPAN 20
    GSU_COLOR 2
    GSU_LM 1, OFFS
    GSU_IBT 2, 30
    .byte $4C                ; PLOT
    GSU_ONCE FLAGA, 40, 3, @after_a
@after_a:
    GSU_ONCE FLAGB, 50, 4, @after_b
@after_b:
    .byte $3D, $4C           ; RPIX: writes the pixel caches back
    .byte $00, $01           ; STOP, NOP

SNES_HEADER_CHIPSET "VANTARIS GSU WS", $20, $13, $05, $00, reset, nmi, irq
