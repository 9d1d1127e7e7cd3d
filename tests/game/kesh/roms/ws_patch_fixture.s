; The metasprite emitter's X range check as the game has it at $00:A09F (ROM
; offset $209F), with its two exits at $A0AC (emit the piece) and $A10E (drop
; it), and at ROM offset $4000 the replacement for a margin of 43 assembled as
; if it stood at $A09F. The header and vectors are written out at the end: the
; fixed addresses need .org, whose counter the other segments would move.
.p816
.smart -
.segment "CODE"
.org $8000
reset:
    sei
forever:
    bra forever
vector_rti:
    rti
.a16
    .res $A09F - *, $EA
clip_original:          ; $A09F
    cmp #$0100
    bcc accept
    cmp #$FFE0
    bcs accept
    jmp reject
accept:                 ; $A0AC
    nop
    .res $A10E - *, $EA
reject:                 ; $A10E
    nop
    .res $C000 - *, $EA
.org $A09F
clip_for_43:
    cmp #$0100 + 43
    bcc @final
    cmp #$FFE0 - 43
    bcc $A10E
@final:
    cmp #$0100

.segment "HEADER"
    .byte "VANTARIS WS PATCH    "       ; 21 characters
    .byte $20, $00, $05, $00, $01, $00, $00
    .word $FFFF, $0000
.segment "VECTORS"
    .word vector_rti, vector_rti, vector_rti, vector_rti, vector_rti, vector_rti, vector_rti, vector_rti
    .word vector_rti, vector_rti, vector_rti, vector_rti, vector_rti, vector_rti, reset, vector_rti
