; The fixture title: eight vertical colour bars of 32 pixels on BG1 (mode 0,
; one solid tile, a palette per bar), a 16-bit frame counter at $7E:0010 that
; the NMI handler advances, a running sum of both pads that it keeps at
; $7E:0014 and in the first word of its 2 KiB of battery RAM ($70:0000), one
; running sum of each pad alone at $7E:0016 (joypad 1) and $7E:0018 (joypad 2),
; so that a test can tell whose pad reached the game as which player, and
; a 1 kHz tone: a 16-sample sine looped by voice 0 of the S-DSP at pitch
; $0800, uploaded to the audio processor through its IPL protocol.
.include "tests/roms/header.inc"
.include "tests/runtime/roms/drv_common.inc"

.segment "CODE"
reset:
    DRV_START
    lda #$80
    sta $2100           ; forced blank while VRAM and CGRAM are filled
    stz $2105           ; mode 0
    lda #$04
    sta $2107           ; BG1 map at word $0400, 32 x 32
    stz $210B           ; BG1 characters at word 0
    stz $210D
    stz $210D
    stz $210E
    stz $210E           ; no scroll
    lda #$80
    sta $2115           ; advance after the high byte
    ldx #$0008
    stx $2116           ; tile 1 (2 bpp: 8 words a tile)
    ldx #8
tile_rows:
    lda #$FF
    sta $2118           ; plane 0 set: colour 1 everywhere
    stz $2119
    dex
    bne tile_rows
    ldx #$0400
    stx $2116
    ldy #0
map_entries:
    lda #$01
    sta $2118           ; tile 1
    tya
    and #$1C            ; palette = column / 4, at bits 10-12 of the entry
    sta $2119
    iny
    cpy #1024
    bne map_entries
    stz $2121
    stz $2122
    stz $2122           ; backdrop black
    ldx #0
bar_colours:
    txa
    asl
    asl
    inc a
    sta $2121           ; colour 1 of palette x
    lda colour_lo,x
    sta $2122
    lda colour_hi,x
    sta $2122
    inx
    cpx #8
    bne bar_colours
    lda #$01
    sta $212C           ; BG1 on the main screen
    stz $212D
    stz $2130
    stz $2131
    jsr upload_spc
    lda #$0F
    sta $2100           ; display on, full brightness
    lda #$81
    sta $4200           ; NMI and the joypad auto-read on
main:
    wai
    bra main

; The IPL upload of one block to $0200, then a jump to it.
upload_spc:
    ldx #$BBAA
wait_ready:
    cpx $2140
    bne wait_ready
    ldx #$0200
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
wait_cc:
    cmp $2140
    bne wait_cc
    ldy #0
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
    stx $2142
    stz $2141
    tya
    inc a
    inc a
    sta $2140
    rts

nmi:
    rep #$20
    .a16
    inc $10             ; the frame counter the tests read in work RAM
    lda $4218
    sta $12             ; joypad 1 as the console read it
    clc
    adc $16
    sta $16             ; joypad 1's own running sum
    lda $421A
    clc
    adc $18
    sta $18             ; joypad 2's own running sum
    lda $12
    clc
    adc $421A           ; joypad 2
    adc $14
    sta $14             ; both pads folded into a running sum
    sta f:$700000       ; kept in the battery RAM as well
    sep #$20
    .a8
    rti
irq:
    rti

; White, yellow, cyan, green, magenta, red, blue, black (BGR555).
colour_lo: .byte $FF, $FF, $E0, $E0, $1F, $1F, $00, $00
colour_hi: .byte $7F, $03, $7F, $03, $7C, $00, $7C, $00

; The audio processor's program at $0200: DSP register writes (mov $F2,#reg;
; mov $F3,#value), then a loop forever. Its sample directory follows at $0300.
spc_code:
    .byte $8F, $6C, $F2, $8F, $20, $F3   ; FLG: echo writes off, not muted
    .byte $8F, $0C, $F2, $8F, $60, $F3   ; main volume left
    .byte $8F, $1C, $F2, $8F, $60, $F3   ; main volume right
    .byte $8F, $2C, $F2, $8F, $00, $F3   ; echo volume left
    .byte $8F, $3C, $F2, $8F, $00, $F3   ; echo volume right
    .byte $8F, $4D, $F2, $8F, $00, $F3   ; no echo
    .byte $8F, $3D, $F2, $8F, $00, $F3   ; no noise
    .byte $8F, $2D, $F2, $8F, $00, $F3   ; no pitch modulation
    .byte $8F, $5D, $F2, $8F, $03, $F3   ; sample directory at $0300
    .byte $8F, $5C, $F2, $8F, $00, $F3   ; no key off
    .byte $8F, $00, $F2, $8F, $60, $F3   ; voice 0 volume left
    .byte $8F, $01, $F2, $8F, $60, $F3   ; voice 0 volume right
    .byte $8F, $02, $F2, $8F, $00, $F3   ; pitch $0800: 16 samples at half rate = 1 kHz
    .byte $8F, $03, $F2, $8F, $08, $F3
    .byte $8F, $04, $F2, $8F, $00, $F3   ; sample 0
    .byte $8F, $05, $F2, $8F, $00, $F3   ; no ADSR: the gain register
    .byte $8F, $07, $F2, $8F, $7F, $F3   ; direct gain, full
    .byte $8F, $4C, $F2, $8F, $01, $F3   ; key on voice 0
    .byte $2F, $FE                       ; bra self
spc_code_end:
    .res $100 - (spc_code_end - spc_code), $00
    .word $0304, $0304                   ; sample 0: start and loop
    ; One BRR block: range 12, filter 0, loop and end flags; a sine of 16 samples.
    .byte $C3, $03, $56, $76, $53, $0D, $BA, $9A, $BD
spc_end:

SNES_HEADER "VANTARIS FIXTURE", $20, $05, $01, reset, nmi, irq
