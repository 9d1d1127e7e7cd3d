; Uploads a 6-byte SPC700 program to $0200 through the IPL protocol; the
; program answers $5A on port 0, which the CPU stores at $7E:0012.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"
.segment "CODE"
reset:
    DRV_START
    stz $12
    ldx #$BBAA
wait_ready:
    cpx $2140
    bne wait_ready
    ldx #$0200
    stx $2142           ; destination
    lda #$01
    sta $2141           ; a block follows
    lda #$CC
    sta $2140
wait_cc:
    cmp $2140
    bne wait_cc
    ldy #0              ; byte index
send:
    lda spc_code,y
    sta $2141
    tya
    sta $2140
wait_echo:
    cmp $2140
    bne wait_echo
    iny
    cpy #spc_end - spc_code
    bne send
    ldx #$0200
    stx $2142           ; entry
    stz $2141           ; no more blocks: jump
    tya
    inc a
    inc a
    sta $2140
    lda #$5A
wait_answer:
    cmp $2140
    bne wait_answer
    sta $12
main:
    bra main
nmi:
irq:
    rti
spc_code:
    .byte $E8, $5A      ; mov a, #$5A
    .byte $C4, $F4      ; mov $F4, a
    .byte $2F, $FE      ; bra -2
spc_end:
SNES_HEADER "VANTARIS DRV IPL", $20, $05, $00, reset, nmi, irq
