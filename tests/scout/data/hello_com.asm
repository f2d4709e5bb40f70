; A small uncompressed DOS COM program: prints a line and exits.
        org     100h
start:  mov     dx, msg
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h
msg:    db      "Hello from a plain COM program", 13, 10, "$"
        times   200 db 0
