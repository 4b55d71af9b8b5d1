/* Code with a known cost in the cycle model: a block of three instructions,
 * then 100 turns of a two-instruction loop (99 taken branches), then 50
 * loads from a peripheral register. The test sets breakpoints at the labels. */
  .syntax unified
  .cpu cortex-m4
  .thumb

  .section .vectors, "a"
  .word _estack
  .word reset
  .rept 14
  .word reset
  .endr

  .macro label name
  .type \name, %function
  .thumb_func
  .global \name
\name:
  .endm

  .text
  label reset
  nop
  label loop_start
  movs r0, #100
  nop
  nop
1:
  subs r0, #1
  bne 1b
  label loop_end
  ldr r1, =0x40021000
  movs r0, #50
2:
  ldr r2, [r1]
  subs r0, #1
  bne 2b
  label loads_end
  nop
idle:
  b idle
  .ltorg

  .bss
  .space 8
