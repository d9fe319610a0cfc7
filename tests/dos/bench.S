/* Interrupt entries of the test bench. The timer tick runs the bench's script
   step and then goes on to the handler that was there before; interrupt 15h
   function 84h (the game port) is answered by the bench, every other function
   goes on to the BIOS untouched. Both switch to the bench's own segment and a
   private stack before any C++ runs. */
    .code16gcc
    .text

    .globl Bench_Tick_Entry
Bench_Tick_Entry:
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, Tick_Ss
    movl %esp, Tick_Esp
    movw %ax, %ss
    movl $Tick_Stack_Top, %esp
    cld
    calll Bench_Tick
    movw Tick_Ss, %ss
    movl Tick_Esp, %esp
    popw %es
    popw %ds
    popal
    ljmpw *%cs:Old_Tick_Vector

    .globl Bench_Game_Port_Entry
Bench_Game_Port_Entry:
    cmpb $0x84, %ah
    je 1f
    ljmpw *%cs:Old_System_Vector
1:  pushal
    pushw %ds
    pushw %es
    movw %ax, %cs:Port_Regs
    movw %bx, %cs:Port_Regs+2
    movw %cx, %cs:Port_Regs+4
    movw %dx, %cs:Port_Regs+6
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, Port_Ss
    movl %esp, Port_Esp
    movw %ax, %ss
    movl $Port_Stack_Top, %esp
    cld
    calll Bench_Game_Port
    movw Port_Ss, %ss
    movl Port_Esp, %esp
    popw %es
    popw %ds
    popal
    movw %cs:Port_Regs, %ax
    movw %cs:Port_Regs+2, %bx
    movw %cs:Port_Regs+4, %cx
    movw %cs:Port_Regs+6, %dx
    /* Carry clear in the flags the iret takes back: the call succeeded. */
    pushw %bp
    movw %sp, %bp
    andw $0xFFFE, 6(%bp)
    popw %bp
    iretw

    .bss
    .balign 4
Tick_Esp:   .skip 4
Port_Esp:   .skip 4
Tick_Ss:    .skip 2
Port_Ss:    .skip 2
    .balign 4
            .skip 512
Tick_Stack_Top:
            .skip 512
Port_Stack_Top:
