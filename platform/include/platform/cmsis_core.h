// Cortex-M4 core operations in the CMSIS-Core style: interrupt priorities,
// grouping and enables, written from the Armv7-M register definitions.
#pragma once

#include <stdint.h>

#include "platform/device.h"

// Barriers: needed on the silicon after disabling an interrupt or moving the
// vector table; the virtual board has no pipeline to drain.
static inline void __DSB(void) {
#if !defined(PLATFORM_HOST)
  __asm volatile("dsb 0xF" ::: "memory");
#endif
}
static inline void __ISB(void) {
#if !defined(PLATFORM_HOST)
  __asm volatile("isb 0xF" ::: "memory");
#endif
}

// AIRCR ignores writes that do not carry this key in its upper half.
#define SCB_AIRCR_WRITE_KEY 0x05FAUL

static inline void NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  uint32_t reg = SCB->AIRCR;
  reg &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
  reg |= (SCB_AIRCR_WRITE_KEY << SCB_AIRCR_VECTKEY_Pos) |
         ((PriorityGroup & 7U) << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = reg;
}

// Asks for a system reset (keeping the priority grouping, as the write must
// carry it) and waits for it: the reset takes effect a few cycles later.
[[noreturn]] static inline void NVIC_SystemReset(void) {
  __DSB();
  SCB->AIRCR = (SCB_AIRCR_WRITE_KEY << SCB_AIRCR_VECTKEY_Pos) |
               (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ_Msk;
  __DSB();
  for (;;) {
  }
}

static inline uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Under PRIGROUP g, bits g..0 of a priority byte are sub-priority and the
// bits above them pre-emption priority. Only the top __NVIC_PRIO_BITS bits of
// the byte exist, so the sub-priority field keeps the implemented part of
// bits g..0 and the pre-emption field the rest.
static inline uint32_t nvic_sub_priority_bits(uint32_t PriorityGroup) {
  const uint32_t unimplemented = 8U - __NVIC_PRIO_BITS;
  const uint32_t low_bits = (PriorityGroup & 7U) + 1U;  // bits g..0
  return low_bits > unimplemented ? low_bits - unimplemented : 0U;
}

// The priority value (the implemented bits, right-aligned) for a pre-emption
// priority and a sub-priority under a grouping.
static inline uint32_t NVIC_EncodePriority(uint32_t PriorityGroup, uint32_t PreemptPriority,
                                           uint32_t SubPriority) {
  const uint32_t sub_bits = nvic_sub_priority_bits(PriorityGroup);
  const uint32_t preempt_bits = __NVIC_PRIO_BITS - sub_bits;
  const uint32_t preempt = PreemptPriority & ((1UL << preempt_bits) - 1U);
  const uint32_t sub = SubPriority & ((1UL << sub_bits) - 1U);
  return (preempt << sub_bits) | sub;
}

static inline void NVIC_DecodePriority(uint32_t Priority, uint32_t PriorityGroup,
                                       uint32_t *pPreemptPriority, uint32_t *pSubPriority) {
  const uint32_t sub_bits = nvic_sub_priority_bits(PriorityGroup);
  const uint32_t preempt_bits = __NVIC_PRIO_BITS - sub_bits;
  *pSubPriority = Priority & ((1UL << sub_bits) - 1U);
  *pPreemptPriority = (Priority >> sub_bits) & ((1UL << preempt_bits) - 1U);
}

// A device interrupt's priority lives in its NVIC byte. A system exception
// (negative number n, exception number 16 + n) has a byte in SHPR1-3, which
// start at exception 4 (MemManage); NMI and HardFault have fixed priorities and
// no byte. The value goes into the implemented top bits of the byte.
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const uint8_t value = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
  const int32_t exception = (int32_t)IRQn + 16;
  if (exception >= 16) {
    NVIC->IPR[exception - 16] = value;
  } else if (exception >= 4) {
    SCB->SHPR[exception - 4] = value;
  }
}

static inline uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
  const int32_t exception = (int32_t)IRQn + 16;
  uint8_t value = 0U;
  if (exception >= 16) {
    value = NVIC->IPR[exception - 16];
  } else if (exception >= 4) {
    value = SCB->SHPR[exception - 4];
  }
  return (uint32_t)value >> (8U - __NVIC_PRIO_BITS);
}

// The set/clear registers are write-1: a plain write touches no other interrupt.
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn >= 0) {
    NVIC->ISER[(uint32_t)IRQn >> 5U] = 1UL << ((uint32_t)IRQn & 0x1FU);
  }
}

static inline void NVIC_DisableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn >= 0) {
    NVIC->ICER[(uint32_t)IRQn >> 5U] = 1UL << ((uint32_t)IRQn & 0x1FU);
    __DSB();
    __ISB();
  }
}

static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return 0U;
  return (NVIC->ISER[(uint32_t)IRQn >> 5U] >> ((uint32_t)IRQn & 0x1FU)) & 1U;
}

static inline void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn >= 0) {
    NVIC->ISPR[(uint32_t)IRQn >> 5U] = 1UL << ((uint32_t)IRQn & 0x1FU);
  }
}

static inline void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn >= 0) {
    NVIC->ICPR[(uint32_t)IRQn >> 5U] = 1UL << ((uint32_t)IRQn & 0x1FU);
  }
}

static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return 0U;
  return (NVIC->ISPR[(uint32_t)IRQn >> 5U] >> ((uint32_t)IRQn & 0x1FU)) & 1U;
}
