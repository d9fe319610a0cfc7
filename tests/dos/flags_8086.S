/* Test stand-in for Try_Flags (test code, never part of the program): answers as an
   8086 does, whose FLAGS bits 12 to 15 always read back as 1. */
    .code16
    .arch i8086
    .text
    .globl Try_Flags
Try_Flags:
    orw $0xF000, %ax
    ret
