/* One fault per case: the test writes the case number into `fault_case` (in
 * flash) before the run; each case is its own function, so the diagnosis
 * names it. */
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .section .vectors, "a"
  .word _estack
  .word reset
  .rept 14
  .word default_handler
  .endr
  .word default_handler
  .rept 8
  .word default_handler
  .endr

  .macro case name
  .type \name, %function
  .thumb_func
  .global \name
\name:
  .endm

  .text
  case reset
  ldr r0, =fault_case
  ldr r0, [r0]
  cmp r0, #1
  beq undefined_instruction
  cmp r0, #2
  beq unaligned_doubleword
  cmp r0, #3
  beq read_unmapped
  cmp r0, #4
  beq write_flash
  cmp r0, #5
  beq read_peripheral_hole
  cmp r0, #6
  beq interrupt_without_handler
  cmp r0, #7
  beq fpu_denied
  cmp r0, #8
  beq recurse
idle:
  b idle

  case undefined_instruction
  nop
  udf #0x42

  case unaligned_doubleword
  ldr r1, =0x20000101
  ldrd r2, r3, [r1]
  b idle

  case read_unmapped
  ldr r1, =0x30000000
  nop
  ldr r2, [r1]
  b idle

  case write_flash
  ldr r1, =0x08000400
  movs r2, #1
  str r2, [r1]
  b idle

  case read_peripheral_hole
  ldr r1, =0x40030000
  ldr r2, [r1]
  b idle

  /* IRQ3 enabled and pended: its vector leads to default_handler. */
  case interrupt_without_handler
  ldr r0, =0xE000E100
  movs r1, #8
  str r1, [r0]
  ldr r0, =0xE000E200
  str r1, [r0]
  isb
  b idle

  /* CPACR still denies CP10/CP11. */
  case fpu_denied
  movs r0, #1
  vmov s0, r0
  b idle

  /* Pushes until the stack runs into .bss. */
  case recurse
  push {r4-r11, lr}
  sub sp, #64
  bl recurse

  case default_handler
  b default_handler

  .ltorg

  .section .rodata
  .align 2
  .global fault_case
  .type fault_case, %object
fault_case: .word 0

  .bss
  .align 3
  .space 64
