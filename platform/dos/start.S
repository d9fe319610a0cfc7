/* Start-up of a .COM program built from 32-bit-register C++: DOS has loaded the
   image at offset 100h of one 64 KiB segment with CS = DS = ES = SS. The compiler
   addresses the stack through ESP, so its upper half must be 0 before any C++ runs.
   Also the memset and memcpy that the compiler may call. */

/* The processor is checked first, in code an 8086 runs as it stands (the assembler
   refuses anything newer here): on an 8086 or 80186 bits 12 to 15 of FLAGS always
   read back as 1, on an 80286 in real mode bits 12 to 14 always read back as 0.
   Anything older than an 80386 is told so and the program ends with code 1, before
   it has taken anything. */
#undef i386 /* the preprocessor's name for the target, wanted here as the assembler's */
    .code16
    .arch i8086
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    pushfw
    popw %ax
    andw $0x0FFF, %ax
    call Try_Flags
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je 2f
    pushfw
    popw %ax
    orw $0x7000, %ax
    call Try_Flags
    testw $0x7000, %ax
    jnz 3f
2:  movw $Old_Processor, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21
3:
    .arch i386
    .code16gcc
    /* The stack goes at the top of a whole 64 KiB segment: with less memory than
       that, say so and end (word 2 of the program segment prefix is the first
       segment beyond the memory DOS gave the program). */
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jae 1f
    movw $No_Memory, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C08, %ax
    int $0x21
1:  movl $0xFFFE, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll main
    movb $0x4C, %ah
    int $0x21

    .section .rodata
Old_Processor:
    .ascii "NightBeacon needs an 80386 or later.\r\n$"
No_Memory:
    .ascii "Not enough memory\r\n$"

    .text
/* void *memset(void *Dest, int Value, size_t Count) */
    .globl memset
memset:
    pushl %edi
    movl 8(%esp), %edi
    movl 12(%esp), %eax
    movl 16(%esp), %ecx
    rep stosb
    movl 8(%esp), %eax
    popl %edi
    retl

/* void *memcpy(void *Dest, const void *Source, size_t Count) */
    .globl memcpy
memcpy:
    pushl %edi
    pushl %esi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    rep movsb
    movl 12(%esp), %eax
    popl %esi
    popl %edi
    retl
