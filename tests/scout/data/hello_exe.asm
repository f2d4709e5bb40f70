; A small uncompressed DOS MZ program, header written by hand so that
; nasm -f bin can build it without a linker.
        bits    16
header:
        db      "MZ"
        dw      (image_end - header) % 512         ; bytes on the last page
        dw      (image_end - header + 511) / 512 ; pages
        dw      0                       ; relocations
        dw      (hdr_end - header) / 16            ; header paragraphs
        dw      0x10                    ; minimum extra paragraphs
        dw      0xFFFF                  ; maximum extra paragraphs
        dw      0                       ; SS
        dw      0x200                   ; SP
        dw      0                       ; checksum
        dw      start - hdr_end         ; IP
        dw      0                       ; CS
        dw      0x1C                    ; relocation table
        dw      0                       ; overlay
        align   16, db 0
hdr_end:
start:  push    cs
        pop     ds
        mov     dx, msg - hdr_end
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h
msg:    db      "Hello from a plain EXE program", 13, 10, "$"
        times   300 db 0x90
image_end:
