/* Try_Flags, the one probe of the processor check in start.S: loads FLAGS from AX
   and returns in AX what the processor kept of it; the caller's flags are restored.
   8086 code only, since it runs before the processor is known. */
    .code16
    .arch i8086
    .text
    .globl Try_Flags
Try_Flags:
    pushfw
    pushw %ax
    popfw
    pushfw
    popw %ax
    popfw
    ret
