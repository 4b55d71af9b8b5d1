/* Never run: instructions for the decoder tests to decode, one of each form
 * the emulated core must understand (stores, stack moves, FPU, alignment,
 * branches to themselves), in both lengths where Thumb-2 has both. */
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .section .vectors, "a"
  .word _estack
  .word reset

  .text
  .type reset, %function
  .thumb_func
reset:
  b reset

  .type forms, %function
  .thumb_func
forms:
  /* Loads and stores, each addressing form. */
  ldr r0, [pc, #8]
  ldr.w r0, [pc, #-4]
  ldrb r1, [r2, r3]
  ldrsh r1, [r2, r3]
  strh r1, [r2, #6]
  str r1, [sp, #12]
  ldr.w r0, [r1, #291]
  ldr r0, [r1, #-8]
  str r0, [r1, #4]!
  ldr r0, [r1], #4
  ldr r0, [r1], #-4
  ldrb.w r0, [r1, r2, lsl #2]
  str.w r0, [r1, r2, lsl #3]
  ldrsb.w r0, [r1, #-3]
  ldrt r0, [r1, #4]
  strbt r0, [r1, #1]
  ldrd r2, r3, [r1, #8]
  strd r2, r3, [r1], #-8
  ldrd r0, r1, [pc, #8]
  pld [r1]
  pld [pc, #8]
  /* Multiple, exclusive, table branches. */
  stmia r2!, {r0, r1}
  ldmia r2, {r0, r1, r2}
  ldmia r2!, {r0, r1}
  ldmdb r1, {r2-r5}
  stmdb r1!, {r2-r5}
  ldm.w r0!, {r1, r2}
  stmia.w r0, {r1, r2}
  ldrex r0, [r1, #4]
  strex r0, r1, [r2, #8]
  ldrexb r0, [r1]
  strexb r0, r1, [r2]
  ldrexh r0, [r1]
  strexh r0, r2, [r1]
  clrex
  tbb [r1, r2]
  tbh [r1, r2, lsl #1]
  tbb [pc, r0]
  tbh [pc, r0, lsl #1]
  /* The stack. */
  push {r4, r5, lr}
  pop {r4, r5}
  push.w {r4-r11, lr}
  pop.w {r4-r11}
  str r0, [sp, #-4]!
  ldr.w r0, [sp], #4
  ldrd r0, r1, [sp, #-8]!
  strd r0, r1, [sp, #-8]!
  ldrd r0, r1, [sp], #8
  sub sp, #16
  add sp, #8
  sub.w sp, sp, #1024
  add.w sp, sp, #1024
  subw sp, sp, #300
  addw sp, sp, #300
  add r0, sp, #8
  add.w r0, sp, #1024
  mov sp, r7
  add sp, r1
  sub.w sp, sp, r0
  mov.w sp, r0
  ldr.w sp, [r0]
  msr msp, r0
  msr psp, r0
  mrs r0, msp
  mrs r0, psp
  msr basepri, r0
  msr primask, r0
  mrs r0, control
  cpsid i
  cpsie f
  /* The FPU. */
  vldr s0, [r1, #16]
  vstr d1, [r1, #-8]
  vldr d0, [pc, #8]
  vpush {s16-s19}
  vpop {d8}
  vpush {d8-d9}
  vstmia r2, {s0-s2}
  vldmia r0!, {s0-s3}
  vstmdb r0!, {d0-d1}
  vstmdb sp!, {s0-s1}
  vldmia sp!, {s0-s1}
  vmov s0, r0
  vmov r0, s1
  vmov.f32 s0, #1.0
  vadd.f32 s0, s1, s2
  vmul.f32 s0, s1, s2
  vcvt.f32.s32 s0, s0
  vmrs APSR_nzcv, fpscr
  vmsr fpscr, r0
  vsqrt.f32 s0, s1
  /* IT blocks: conditional stores, loads and stack moves. */
  itte eq
  moveq r0, #1
  strbeq r1, [r2]
  movne r0, #2
  it ne
  pushne {r0}
  ittt cs
  strcs r0, [r1]
  ldrdcs r0, r1, [r2]
  subcs sp, #8
  /* Branches. */
  b .
  b.w .
  beq .
  b.n 1f
1:
  bl reset
  bx lr
  blx r3
  cbz r0, 2f
  nop
2:
  ldr pc, [sp], #4
  pop {r4, pc}
  pop.w {r4-r11, pc}
  ldr.w pc, [r0, #4]
  mov pc, lr
  /* Data processing, T16 and T32 lengths. */
  adds r0, r1, r2
  add.w r0, r1, r2
  movs r0, #1
  mov.w r0, #0x55555555
  sdiv r0, r1, r2
  udiv r0, r1, r2
  bfi r0, r1, #3, #4
  dmb
  dsb
  isb
  wfi
  wfe
  svc #3
  bkpt #1
  udf #0x42
  udf.w #0x1234
  .ltorg
