; A DSP-1 board (LoROM, data register at $6000, status at $7000) without
; firmware: the firmware-free command set answers. A table of commands is
; sent, each byte after the status shows RQM, and the result words are read
; back into WRAM.
;   $7E:003F  1 when done
;   $7E:0040  multiply $4000 x $4000 ($2000)
;   $7E:0042  multiply with the low bit set, $4000 x $4001 ($2001)
;   $7E:0044  inverse of $4000 ($7FFF, $0001)
;   $7E:0048  inverse of -$4000 ($C000, $0002)
;   $7E:004C  squared radius of (1, 1, 1) (6, 0)
;   $7E:0050  status after the last command ($84)
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    ldx #0                   ; table index
    ldy #0                   ; result index
@command:
    lda table,x
    cmp #$FF
    beq @done
    jsr wait_rqm
    sta $6000
    inx
    lda table,x              ; parameter words
    sta $10
    inx
    lda table,x              ; result words
    sta $11
    inx
@parameter:
    lda $10
    beq @result
    jsr wait_rqm
    lda table,x
    sta $6000
    inx
    lda table,x
    sta $6000
    inx
    dec $10
    bra @parameter
@result:
    lda $11
    beq @command
    jsr wait_rqm
    lda $6000
    sta $0040,y
    iny
    lda $6000
    sta $0040,y
    iny
    dec $11
    bra @result
@done:
    jsr wait_rqm
    lda $7000
    sta $50
    lda #$01
    sta $3F
@idle:
    wai
    bra @idle

wait_rqm:
    bit $7000                ; bit 7: RQM
    bpl wait_rqm
    rts

nmi:
irq:
    rti

table:
    .byte $00, 2, 1
    .word $4000, $4000
    .byte $20, 2, 1
    .word $4000, $4001
    .byte $10, 2, 2
    .word $4000, $0000
    .byte $10, 2, 2
    .word $C000, $0000
    .byte $08, 3, 2
    .word 1, 1, 1
    .byte $80, 0, 0
    .byte $FF

COPROC_HEADER "VANTARIS DSP1 BOARD", $20, $03, $05, $00, $00, reset, nmi, irq
