; A CX4 board. The CPU has the chip's DMA copy eight ROM bytes into its data
; RAM, then starts a program cached from $01:8000 that reads the data ROM,
; multiplies, shifts and writes two bytes of its data RAM before it halts. The
; halt raises the chip's IRQ; the handler acknowledges it through $7F51.
;   $7E:0030  IRQs taken
;   $7E:003F  1 when done
;   $7E:0040  data RAM $010: 7 * 9 = 63
;   $7E:0041  data RAM $011: data ROM entry $101 ($100000) >> 16
;   $7E:0042  the eight bytes the DMA copied ($11 ... $88)
;   $7E:004A  R1 after the run (3 bytes, $100000)
;   $7E:004D  status after the halt ($02: halted, I flag set)
.include "tests/snes/roms/coproc_header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "XHEADER"
    .byte "01", "CX4T"
    .res 6, $00
    .byte $00, $00, $00
    .byte $10                ; $FFBF sub-type: the CX4

.segment "CODE"
reset:
    DRV_START
    stz $30
    ; DMA: 8 bytes from the chip's bus at $01:8100 to its data RAM at $6200.
    stz $7F40
    lda #$81
    sta $7F41
    lda #$01
    sta $7F42
    lda #$08
    sta $7F43
    stz $7F44
    stz $7F45
    lda #$62
    sta $7F46
    stz $7F47                ; written while halted: the DMA starts
@dma:
    bit $7F5E                ; bit 7: the chip holds the bus
    bmi @dma
    ; Program: cache base $01:8000, PB 0, PC 0.
    stz $7F49
    lda #$80
    sta $7F4A
    lda #$01
    sta $7F4B
    stz $7F4D
    stz $7F4E
    stz $7F4F                ; written while halted: the chip starts
@run:
    bit $7F5E                ; bit 6: running
    bvs @run
    lda $6010
    sta $40
    lda $6011
    sta $41
    ldx #0
@copy:
    lda $6200,x
    sta $42,x
    inx
    cpx #8
    bne @copy
    lda $7F83
    sta $4A
    lda $7F84
    sta $4B
    lda $7F85
    sta $4C
    lda $7F5E
    sta $4D
    lda #$01
    sta $3F
    cli
@idle:
    wai
    bra @idle

irq:
    pha
    lda #$01
    sta $7F51                ; acknowledges: the line falls
    stz $7F51                ; later halts interrupt again
    inc $30
    pla
    rti

nmi:
    rti

.segment "BANK1"
    ; The chip's program, one 16-bit word per instruction.
    .word $6405              ; LD A, #5
    .word $7501              ; RDROM #$101
    .word $6008              ; LD A, ROM
    .word $E061              ; ST R1, A
    .word $6407              ; LD A, #7
    .word $9C09              ; MUL #9
    .word $6002              ; LD A, MUL low
    .word $E00C              ; ST RAM, A
    .word $6410              ; LD A, #$10
    .word $E800              ; WRRAM byte 0 at A
    .word $6061              ; LD A, R1
    .word $C410              ; SHR A, #16
    .word $E00C              ; ST RAM, A
    .word $6411              ; LD A, #$11
    .word $E800              ; WRRAM byte 0 at A
    .word $FC00              ; HALT
    .res $100 - 32, $00
    .byte $11, $22, $33, $44, $55, $66, $77, $88

COPROC_HEADER "VANTARIS CX4 BOARD", $20, $F3, $06, $00, $33, reset, nmi, irq
