/* Test stand-in for Try_Flags (test code, never part of the program): answers as an
   80286 in real mode does, whose FLAGS bits 12 to 15 always read back as 0. */
    .code16
    .arch i8086
    .text
    .globl Try_Flags
Try_Flags:
    andw $0x0FFF, %ax
    ret
