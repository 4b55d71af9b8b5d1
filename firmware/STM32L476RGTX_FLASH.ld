/* STM32L476RG: 1 MiB flash at 0x08000000, 96 KiB SRAM1 at 0x20000000.
 * SRAM2 (32 KiB at 0x10000000) is not used. */

ENTRY(Reset_Handler)

/* The main stack grows down from the end of SRAM1. */
_estack = ORIGIN(RAM) + LENGTH(RAM);    /* 0x20018000 */

/* Room that must stay free above .bss: the firmware allocates nothing from a
 * heap, but the C library may; the stack needs at least this much. */
_Min_Heap_Size = 0x200;
_Min_Stack_Size = 0x400;

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 96K
}

SECTIONS
{
  /* The vector table first: the core reads word 0 and 1 from here at reset. */
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)          /* ARM/Thumb interworking veneers */
    *(.glue_7t)
    KEEP(*(.init))      /* _init/_fini of the C runtime (crti/crtn) */
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
  } >FLASH

  /* Unwind tables of library code; nothing here unwinds, but library objects
   * carry index entries that must land somewhere sane. */
  .ARM.extab (READONLY) : { *(.ARM.extab* .gnu.linkonce.armextab.*) } >FLASH
  .ARM.exidx (READONLY) :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } >FLASH

  /* Static initialiser and finaliser tables, run by the start-up module. */
  .preinit_array (READONLY) :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    . = ALIGN(4);
  } >FLASH

  .init_array (READONLY) :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
    . = ALIGN(4);
  } >FLASH

  .fini_array (READONLY) :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } >FLASH

  /* Initialised data: lives in SRAM1, loaded from flash by Reset_Handler. */
  _sidata = LOADADDR(.data);

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT> FLASH

  /* Zero-initialised data, cleared by Reset_Handler. */
  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM

  /* Heap and stack reservation: the link fails with "region RAM overflowed"
   * if data, bss, heap and stack together do not fit in SRAM1. */
  ._heap_and_stack_reserve (NOLOAD) :
  {
    . = ALIGN(8);
    PROVIDE(end = .);
    PROVIDE(_end = .);
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } >RAM

  ASSERT(_ebss + _Min_Heap_Size + _Min_Stack_Size <= _estack,
         "SRAM1 too small for .data, .bss, heap and stack")

  /* No loader runs on the target: nothing for dynamic linking, no notes. */
  /DISCARD/ :
  {
    *(.interp)
    *(.dynamic)
    *(.dynsym)
    *(.dynstr)
    *(.hash)
    *(.gnu.hash)
    *(.note*)
    *(.gnu.warning)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
