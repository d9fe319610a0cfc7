/* The interrupt entries of NIGHTBCN.COM. An interrupt may arrive while DOS, the
   BIOS or another program runs, with any DS and any stack, so the tick entry keeps
   every register, takes the program's own segment for DS, ES and SS and a private
   stack whose upper half of ESP is 0, runs the C++ step and then jumps on to the
   handler that was there before, leaving the interrupt's return frame in place.
   Ctrl-Break only raises a flag: the program acts on it at its next screen write
   or key read, where DOS and the BIOS are not in the middle of anything. */
    .code16gcc
    .text

    .globl Tick_Entry
Tick_Entry:
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, Interrupted_Ss
    movl %esp, Interrupted_Esp
    movw %ax, %ss
    movl $Tick_Stack_Top, %esp
    cld
    calll *Tick_Step
    /* The previous handler is read now, at this tick, not when the hook was set. */
    movl Tick_Chain_To, %ebx
    movl (%ebx), %eax
    movl %eax, Tick_Chain_Target
    movw Interrupted_Ss, %ss
    movl Interrupted_Esp, %esp
    popw %es
    popw %ds
    popal
    ljmpw *%cs:Tick_Chain_Target

    .globl Break_Entry
Break_Entry:
    movb $1, %cs:Break_Pressed
    iretw

/* DOS's Ctrl-C exit: an iret whose flags carry no carry lets the program go on. */
    .globl Ctrl_C_Entry
Ctrl_C_Entry:
    movb $1, %cs:Break_Pressed
    pushw %bp
    movw %sp, %bp
    andw $0xFFFE, 6(%bp)
    popw %bp
    iretw

    .bss
    .balign 4
Interrupted_Esp:    .skip 4
Tick_Chain_Target:  .skip 4
Interrupted_Ss:     .skip 2
    .balign 4
Tick_Stack:         .skip 512
Tick_Stack_Top:
