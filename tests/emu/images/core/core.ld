/* The hand-written test images: flash at 0x08000000, SRAM1 at 0x20000000. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 96K
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
_Min_Stack_Size = 0x400;
ENTRY(reset)
SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } >FLASH
  .text : { *(.text*) *(.rodata*) } >FLASH
  .bss (NOLOAD) : { . = ALIGN(8); *(.bss*) . = ALIGN(8); _ebss = .; } >RAM
}
