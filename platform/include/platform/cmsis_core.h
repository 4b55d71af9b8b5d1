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

static inline uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Splits the implemented priority bits into pre-emption and sub-priority as
// grouping PRIGROUP does: bits above PRIGROUP are pre-emption priority.
static inline uint32_t NVIC_EncodePriority(uint32_t PriorityGroup, uint32_t PreemptPriority,
                                           uint32_t SubPriority) {
  const uint32_t group = PriorityGroup & 7U;
  const uint32_t preempt_bits = (7U - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : (7U - group);
  const uint32_t sub_bits = (group + __NVIC_PRIO_BITS) < 7U ? 0U : group + __NVIC_PRIO_BITS - 7U;
  return ((PreemptPriority & ((1UL << preempt_bits) - 1U)) << sub_bits) |
         (SubPriority & ((1UL << sub_bits) - 1U));
}

static inline void NVIC_DecodePriority(uint32_t Priority, uint32_t PriorityGroup,
                                       uint32_t *pPreemptPriority, uint32_t *pSubPriority) {
  const uint32_t group = PriorityGroup & 7U;
  const uint32_t preempt_bits = (7U - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : (7U - group);
  const uint32_t sub_bits = (group + __NVIC_PRIO_BITS) < 7U ? 0U : group + __NVIC_PRIO_BITS - 7U;
  *pPreemptPriority = (Priority >> sub_bits) & ((1UL << preempt_bits) - 1U);
  *pSubPriority = Priority & ((1UL << sub_bits) - 1U);
}

// Device interrupts use the NVIC's priority bytes; system exceptions (negative
// numbers) the SCB's SHPR bytes, indexed from handler 4 (MemManage); NMI and
// HardFault have fixed priorities and are left alone. Only the upper
// __NVIC_PRIO_BITS of a byte are implemented.
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const uint8_t value = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
  if ((int32_t)IRQn >= 0) {
    NVIC->IPR[(uint32_t)IRQn] = value;
  } else if (((uint32_t)IRQn & 0xFU) >= 4U) {
    SCB->SHPR[((uint32_t)IRQn & 0xFU) - 4U] = value;
  }  // NMI and HardFault have fixed priorities
}

static inline uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
  uint8_t value = 0U;
  if ((int32_t)IRQn >= 0) {
    value = NVIC->IPR[(uint32_t)IRQn];
  } else if (((uint32_t)IRQn & 0xFU) >= 4U) {
    value = SCB->SHPR[((uint32_t)IRQn & 0xFU) - 4U];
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
