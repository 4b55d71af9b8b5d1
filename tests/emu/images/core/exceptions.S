/* Exception handling the firmware never shows: nesting by group priority,
 * tail-chaining, same-priority waits, PRIMASK and BASEPRI, a SysTick that
 * expires during its own handler, FPU frames with stack realignment, and an
 * interrupt taken from the process stack. Each step logs (tag, value) pairs;
 * handlers log their exception number and EXC_RETURN. The test reads the log
 * and the results from RAM by symbol once `done` is set.
 *
 * Priorities: IRQ6 0x00 > IRQ7 0x40 > SysTick 0xE0 = IRQ8 0xE0. */
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .equ ICSR, 0xE000ED04
  .equ SHPR3, 0xE000ED20
  .equ CPACR, 0xE000ED88
  .equ NVIC_ISER0, 0xE000E100
  .equ NVIC_ISPR0, 0xE000E200
  .equ NVIC_IPR, 0xE000E400
  .equ SYST_CSR, 0xE000E010
  .equ SYST_RVR, 0xE000E014
  .equ SYST_CVR, 0xE000E018

  .macro scenario n
  movs r0, #\n
  ldr r1, =current
  str r0, [r1]
  .endm

  .macro mark tag
  movs r0, #\tag
  movs r1, #0
  bl log_pair
  .endm

  .macro pend irq
  ldr r0, =NVIC_ISPR0
  movs r1, #(1 << \irq)
  str r1, [r0]
  isb
  .endm

  .section .vectors, "a"
  .word _estack
  .word reset
  .rept 13
  .word default_handler
  .endr
  .word systick_handler
  .rept 6
  .word default_handler
  .endr
  .word irq6_handler
  .word irq7_handler
  .word irq8_handler

  .text
  .type reset, %function
  .thumb_func
  .global reset
reset:
  ldr r0, =CPACR
  ldr r1, =0x00F00000
  str r1, [r0]
  dsb
  isb
  ldr r0, =SHPR3 + 3
  movs r1, #0xE0
  strb r1, [r0]
  ldr r0, =NVIC_IPR + 6
  movs r1, #0x00
  strb r1, [r0]
  movs r1, #0x40
  strb r1, [r0, #1]
  movs r1, #0xE0
  strb r1, [r0, #2]
  ldr r0, =NVIC_ISER0
  mov r1, #0x1C0
  str r1, [r0]

  /* 1: SysTick pends IRQ8 (same priority: waits) and IRQ6 (pre-empts);
   * IRQ6 pends IRQ7, which runs when IRQ6 returns, before SysTick resumes. */
  scenario 1
  ldr r0, =ICSR
  mov r1, #(1 << 26)
  str r1, [r0]
  isb
  mark 0x1E

  /* 2: PRIMASK holds IRQ6 back until cleared. */
  scenario 2
  cpsid i
  pend 6
  mark 0x21
  cpsie i
  isb
  mark 0x22

  /* 3: BASEPRI 0x40 masks IRQ7 (0x40) but not IRQ6 (0x00). */
  scenario 3
  movs r0, #0x40
  msr basepri, r0
  pend 7
  mark 0x31
  pend 6
  mark 0x32
  movs r0, #0
  msr basepri, r0
  isb
  mark 0x33

  /* 4: SysTick every 100 cycles, its handler runs longer: taken again at
   * once after each return, three times. */
  scenario 4
  ldr r0, =SYST_RVR
  movs r1, #99
  str r1, [r0]
  ldr r0, =SYST_CVR
  str r1, [r0]
  ldr r0, =SYST_CSR
  movs r1, #7
  str r1, [r0]
1:
  ldr r0, =ticks
  ldr r0, [r0]
  cmp r0, #3
  blo 1b
  mark 0x41

  /* 5: FPU context in use, SP 4 bytes off an 8-byte boundary: IRQ8 gets the
   * 26-word frame and realigns; s0, s15 and FPSCR survive its clobbering. */
  scenario 5
  ldr r0, =0x3FC00000
  vmov s0, r0
  ldr r0, =0x40200000
  vmov s15, r0
  ldr r0, =0x03000000
  vmsr fpscr, r0
  sub sp, #4
  mov r0, sp
  ldr r1, =sp_before
  str r0, [r1]
  pend 8
  mov r0, sp
  ldr r1, =sp_after
  str r0, [r1]
  add sp, #4
  vmov r0, s0
  ldr r1, =fp_s0
  str r0, [r1]
  vmov r0, s15
  ldr r1, =fp_s15
  str r0, [r1]
  vmrs r0, fpscr
  ldr r1, =fp_fpscr
  str r0, [r1]

  /* 6: thread mode on the process stack, without FPU context. */
  scenario 6
  mrs r0, control
  bic r0, r0, #4
  msr control, r0
  ldr r0, =process_stack_top
  msr psp, r0
  mrs r0, control
  orr r0, r0, #2
  msr control, r0
  isb
  pend 6
  mrs r0, control
  ldr r1, =control_after
  str r0, [r1]
  mrs r0, psp
  ldr r1, =psp_after
  str r0, [r1]
  mrs r0, control
  bic r0, r0, #2
  msr control, r0
  isb

  ldr r0, =done
  movs r1, #1
  str r1, [r0]
idle:
  b idle

/* log_pair(r0 tag, r1 value): appends to log_entries, with interrupts held
 * off for the update. Clobbers r2, r3, r12. */
  .type log_pair, %function
  .thumb_func
log_pair:
  mrs r12, primask
  cpsid i
  ldr r2, =log_count
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  subs r3, #1
  ldr r2, =log_entries
  add r2, r2, r3, lsl #3
  str r0, [r2]
  str r1, [r2, #4]
  msr primask, r12
  bx lr

  .type systick_handler, %function
  .thumb_func
systick_handler:
  push {r4, lr}
  mrs r0, ipsr
  mov r1, lr
  bl log_pair
  ldr r0, =current
  ldr r0, [r0]
  cmp r0, #4
  beq 2f
  pend 8
  pend 6
  mark 0x5E
  pop {r4, pc}
2:
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  cmp r1, #3
  bhs 3f
  movs r2, #100
1:
  subs r2, #1
  bne 1b
  pop {r4, pc}
3:
  ldr r0, =SYST_CSR
  movs r1, #0
  str r1, [r0]
  ldr r0, =ICSR
  mov r1, #(1 << 25)
  str r1, [r0]
  pop {r4, pc}

  .type irq6_handler, %function
  .thumb_func
irq6_handler:
  push {r4, lr}
  mrs r0, ipsr
  mov r1, lr
  bl log_pair
  ldr r0, =current
  ldr r0, [r0]
  cmp r0, #1
  bne 1f
  pend 7
1:
  pop {r4, pc}

  .type irq7_handler, %function
  .thumb_func
irq7_handler:
  push {r4, lr}
  mrs r0, ipsr
  mov r1, lr
  bl log_pair
  pop {r4, pc}

  .type irq8_handler, %function
  .thumb_func
irq8_handler:
  push {r4, lr}
  mrs r0, ipsr
  mov r1, lr
  bl log_pair
  ldr r0, =current
  ldr r0, [r0]
  cmp r0, #5
  bne 1f
  ldr r0, [sp, #36]
  ldr r1, =stacked_xpsr
  str r0, [r1]
  movs r0, #0
  vmov s0, r0
  vmov s15, r0
  vmsr fpscr, r0
1:
  pop {r4, pc}

  .type default_handler, %function
  .thumb_func
default_handler:
  b default_handler

  .ltorg

  .bss
  .align 3
  .global log_entries, log_count, done, ticks, sp_before, sp_after, fp_s0, fp_s15, fp_fpscr
  .global stacked_xpsr, control_after, psp_after, process_stack_top
  .type log_entries, %object
log_entries: .space 8 * 32
  .type log_count, %object
log_count: .word 0
current: .word 0
  .type done, %object
done: .word 0
  .type ticks, %object
ticks: .word 0
sp_before: .word 0
sp_after: .word 0
fp_s0: .word 0
fp_s15: .word 0
fp_fpscr: .word 0
stacked_xpsr: .word 0
control_after: .word 0
psp_after: .word 0
  .align 3
process_stack: .space 256
process_stack_top:
