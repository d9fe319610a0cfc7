/* A .COM image: one flat segment loaded at offset 100h, start-up code first, and
   the zeroed data after the image, with at least 4 KiB left for the stack below
   the top of the segment. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
ASSERT(__bss_end <= 0xFFFE - 4096, "the program leaves less than 4 KiB for its stack")
ASSERT(SIZEOF(.text) > 0, "no code")
