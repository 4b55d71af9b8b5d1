/* One fault per case: the test writes the case number into `fault_case` (in
 * flash) before the run; each case is its own function, so the diagnosis
 * names it. Before it, the image writes `fault_shcsr` to SHCSR (the fault
 * enables), and sets PRIMASK and FAULTMASK from bits 0 and 1 of `fault_masks`.
 * Cases 9 and 10 branch to and store to the address in `fault_target`. */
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
  ldr r0, =fault_shcsr
  ldr r0, [r0]
  ldr r1, =0xE000ED24
  str r0, [r1]
  ldr r0, =fault_masks
  ldr r0, [r0]
  and r1, r0, #1
  msr primask, r1
  lsr r1, r0, #1
  msr faultmask, r1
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
  cmp r0, #9
  beq jump_to_target
  cmp r0, #10
  beq store_to_target
  cmp r0, #11
  beq supervisor_call
  cmp r0, #12
  beq breakpoint
  cmp r0, #13
  beq vector_without_thumb_bit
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

  case jump_to_target
  ldr r1, =fault_target
  ldr r1, [r1]
  orr r1, r1, #1
  blx r1
  b idle

  case store_to_target
  ldr r1, =fault_target
  ldr r1, [r1]
  movs r2, #1
  str r2, [r1]
  b idle

  case supervisor_call
  nop
  svc #3
  b idle

  case breakpoint
  nop
  bkpt #1
  b idle

  /* PendSV pended with VTOR on a table in SRAM whose PendSV vector is even. */
  case vector_without_thumb_bit
  ldr r0, =ram_vectors
  ldr r1, =idle
  bic r1, r1, #1
  str r1, [r0, #56]
  ldr r1, =0xE000ED08
  str r0, [r1]
  ldr r1, =0xE000ED04
  mov r2, #0x10000000
  str r2, [r1]
  isb
  b idle

  case default_handler
  b default_handler

  .ltorg

  .section .rodata
  .align 2
  .global fault_case
  .type fault_case, %object
fault_case: .word 0
  .global fault_shcsr
  .type fault_shcsr, %object
fault_shcsr: .word 0
  .global fault_masks
  .type fault_masks, %object
fault_masks: .word 0
  .global fault_target
  .type fault_target, %object
fault_target: .word 0

  .bss
  .align 3
  .space 64
  .balign 512
ram_vectors:
  .space 512
