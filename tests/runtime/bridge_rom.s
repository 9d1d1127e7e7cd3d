; Routines for the interpreter bridge tests, each at a fixed address so that the
; tests (and their dispatch tables) can name it. Emulation mode, 8-bit widths.
.include "tests/roms/header.inc"

.macro AT addr
  .res (addr) - (* - base + $8000), $EA
.endmacro

.segment "CODE"
base:
; $8000: JSR into a compiled routine, then return.
    jsr $9000
    rts
    AT $8010
; $8010: JSL into a compiled routine.
    jsl $009010
    rts
    AT $8020
; $8020: JSR into a compiled routine followed by 2 inline argument bytes.
    jsr $9020
    .byte $AA, $BB
    rts
    AT $8030
; $8030: JSR into a routine that has an entry but must be interpreted.
    jsr $9030
    rts
    AT $8040
; $8040: a tight loop that writes and polls nothing.
tight:
    bra tight
    AT $8050
; $8050: WAI, then return.
    wai
    nop
    rts
    AT $8060
; $8060: a loop that writes RAM every iteration.
writer:
    inc $10
    bra writer
    AT $8070
; $8070: JSR into a routine without any compiled entry.
    jsr $9040
    rts
    AT $8080
; $8080: an RTS that pops an address pushed inside the routine does not end
; the run; the final RTS does.
    pea $8085 - 1
    rts
    AT $8085
    inx
    rts
    AT $8090
; $8090: a long jump into bank $40.
    jml $408000
    AT $80A0
; $80A0: 16-bit loads of a register-area word and of low work RAM.
    clc
    xce
    rep #$20
    lda $4218
    lda $1000
    sec
    xce
    rts
    AT $80C0
; $80C0: JSR into a compiled routine, then WAI.
    jsr $9000
    wai
    rts
    AT $80D0
; $80D0: JSR into a compiled routine that yields to $80C3.
    jsr $9050
    nop
    rts
    AT $80E0
; $80E0: JSR into a compiled routine that runs an interpreted one itself.
    jsr $9060
    rts
    AT $80F0
; $80F0: JSR into a compiled routine that is abandoned mid-frame.
    jsr $9070
    rts
    AT $8100
; $8100: JSR into a compiled routine that runs $9048 in a nested run.
    jsr $9090
    rts

    AT $9000
    lda #$01            ; never run: the compiled entry replaces it
    rts
    AT $9010
    lda #$02
    rtl
    AT $9020
    lda #$03
    rts
    AT $9030
    inx                 ; denied target: interpreted
    rts
    AT $9040
    iny                 ; no entry: interpreted
    rts
    AT $9048
    jsr $9080           ; its compiled entry asks for a non-local return
    rts
    AT $9050
    rts
    AT $9060
    rts
    AT $9070
    rts
    AT $9080
    rts
    AT $9090
    rts
    AT $90A0
; $90A0: loads and stores, for what a write probe sees of the registers.
    lda #$12
    sta $10
    ldx #$34
    stx $11
    rts
    AT $90B0
; $90B0: a read of $6000, which a HiROM board without battery RAM leaves
; unmapped, with S one lower than at the routine's start.
    pha
    lda $6000
    pla
    rts

reset:
nmi:
irq:
    rti

SNES_HEADER "VANTARIS BRIDGE TEST", $20, $05, $00, reset, nmi, irq
