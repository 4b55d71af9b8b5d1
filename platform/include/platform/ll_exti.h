// Extended interrupt and event controller.
#pragma once

#include "platform/device.h"

constexpr uint32_t LL_EXTI_LINE_NONE = 0U;
constexpr uint32_t LL_EXTI_LINE_0 = 1U << 0;
constexpr uint32_t LL_EXTI_LINE_1 = 1U << 1;
constexpr uint32_t LL_EXTI_LINE_2 = 1U << 2;
constexpr uint32_t LL_EXTI_LINE_3 = 1U << 3;
constexpr uint32_t LL_EXTI_LINE_4 = 1U << 4;
constexpr uint32_t LL_EXTI_LINE_5 = 1U << 5;
constexpr uint32_t LL_EXTI_LINE_6 = 1U << 6;
constexpr uint32_t LL_EXTI_LINE_7 = 1U << 7;
constexpr uint32_t LL_EXTI_LINE_8 = 1U << 8;
constexpr uint32_t LL_EXTI_LINE_9 = 1U << 9;
constexpr uint32_t LL_EXTI_LINE_10 = 1U << 10;
constexpr uint32_t LL_EXTI_LINE_11 = 1U << 11;
constexpr uint32_t LL_EXTI_LINE_12 = 1U << 12;
constexpr uint32_t LL_EXTI_LINE_13 = 1U << 13;
constexpr uint32_t LL_EXTI_LINE_14 = 1U << 14;
constexpr uint32_t LL_EXTI_LINE_15 = 1U << 15;

// Values above LL_EXTI_MODE_IT_EVENT are rejected by LL_EXTI_Init; exti_apply treats any value
// other than IT or EVENT as IT_EVENT.
constexpr uint8_t LL_EXTI_MODE_IT = 0U;
constexpr uint8_t LL_EXTI_MODE_EVENT = 1U;
constexpr uint8_t LL_EXTI_MODE_IT_EVENT = 2U;

// With TRIGGER_NONE, exti_apply leaves the rising and falling trigger registers as they are, so
// earlier edge settings on those lines stay in force.
constexpr uint8_t LL_EXTI_TRIGGER_NONE = 0U;
constexpr uint8_t LL_EXTI_TRIGGER_RISING = 1U;
constexpr uint8_t LL_EXTI_TRIGGER_FALLING = 2U;
constexpr uint8_t LL_EXTI_TRIGGER_RISING_FALLING = 3U;

// Both masks may be set in one record; the same Mode and Trigger then go to each bank.
typedef struct {
  uint32_t Line_0_31;           // LL_EXTI_LINE_x mask, lines 0-31
  uint32_t Line_32_63;          // mask of lines 32-63, bit 0 = line 32
  FunctionalState LineCommand;  // ENABLE configures, DISABLE masks the lines
  uint8_t Mode;                 // LL_EXTI_MODE_*
  uint8_t Trigger;              // LL_EXTI_TRIGGER_*
} LL_EXTI_InitTypeDef;

// Each setter is one read-modify-write, so only the lines in the mask change.
static inline void LL_EXTI_EnableIT_0_31(uint32_t ExtiLine) { EXTI->IMR1 |= ExtiLine; }
static inline void LL_EXTI_DisableIT_0_31(uint32_t ExtiLine) { EXTI->IMR1 &= ~ExtiLine; }
static inline void LL_EXTI_EnableEvent_0_31(uint32_t ExtiLine) { EXTI->EMR1 |= ExtiLine; }
static inline void LL_EXTI_DisableEvent_0_31(uint32_t ExtiLine) { EXTI->EMR1 &= ~ExtiLine; }
static inline void LL_EXTI_EnableRisingTrig_0_31(uint32_t ExtiLine) { EXTI->RTSR1 |= ExtiLine; }
static inline void LL_EXTI_DisableRisingTrig_0_31(uint32_t ExtiLine) { EXTI->RTSR1 &= ~ExtiLine; }
static inline void LL_EXTI_EnableFallingTrig_0_31(uint32_t ExtiLine) { EXTI->FTSR1 |= ExtiLine; }
static inline void LL_EXTI_DisableFallingTrig_0_31(uint32_t ExtiLine) { EXTI->FTSR1 &= ~ExtiLine; }

static inline uint32_t LL_EXTI_IsActiveFlag_0_31(uint32_t ExtiLine) {
  return (EXTI->PR1 & ExtiLine) == ExtiLine ? 1U : 0U;
}
// PR1 is write-1-to-clear: a plain write clears exactly these lines (a
// read-modify-write would also clear every other pending line).
static inline void LL_EXTI_ClearFlag_0_31(uint32_t ExtiLine) { EXTI->PR1 = ExtiLine; }

namespace platform {
// Lines 32-63 live in the second register bank.
__attribute__((always_inline)) static inline void exti_apply(platform::Register<uint32_t> &imr,
                                                             platform::Register<uint32_t> &emr,
                                                             platform::Register<uint32_t> &rtsr,
                                                             platform::Register<uint32_t> &ftsr,
                                                             uint32_t lines, uint8_t mode,
                                                             uint8_t trigger) {
  // Each single mode clears its lines in the other register before setting its own, so a line
  // moved from event to interrupt mode does not stay enabled in both.
  switch (mode) {
    case LL_EXTI_MODE_IT:
      emr &= ~lines;
      imr |= lines;
      break;
    case LL_EXTI_MODE_EVENT:
      imr &= ~lines;
      emr |= lines;
      break;
    default:  // LL_EXTI_MODE_IT_EVENT
      imr |= lines;
      emr |= lines;
      break;
  }
  // Rising and falling each clear the opposite edge first; RISING_FALLING sets both and clears
  // neither.
  switch (trigger) {
    case LL_EXTI_TRIGGER_RISING:
      ftsr &= ~lines;
      rtsr |= lines;
      break;
    case LL_EXTI_TRIGGER_FALLING:
      rtsr &= ~lines;
      ftsr |= lines;
      break;
    case LL_EXTI_TRIGGER_RISING_FALLING:
      rtsr |= lines;
      ftsr |= lines;
      break;
    default:  // LL_EXTI_TRIGGER_NONE: triggers left as they are
      break;
  }
}

}  // namespace platform

// ERROR, with nothing written, for an unknown mode or trigger. Inline: the
// firmware passes a constant record, which folds to constant writes.
__attribute__((always_inline)) static inline ErrorStatus LL_EXTI_Init(
    const LL_EXTI_InitTypeDef *init) {
  // Both fields are checked before any write, so a bad record leaves every EXTI register
  // untouched.
  if (init->Mode > LL_EXTI_MODE_IT_EVENT || init->Trigger > LL_EXTI_TRIGGER_RISING_FALLING) {
    return ERROR;
  }
  if (init->LineCommand == ENABLE) {
    // A bank whose mask is empty is skipped, so none of its four registers is read or written.
    if (init->Line_0_31 != LL_EXTI_LINE_NONE) {
      platform::exti_apply(EXTI->IMR1, EXTI->EMR1, EXTI->RTSR1, EXTI->FTSR1, init->Line_0_31,
                           init->Mode, init->Trigger);
    }
    if (init->Line_32_63 != LL_EXTI_LINE_NONE) {
      platform::exti_apply(EXTI->IMR2, EXTI->EMR2, EXTI->RTSR2, EXTI->FTSR2, init->Line_32_63,
                           init->Mode, init->Trigger);
    }
  } else {
    // Any LineCommand other than ENABLE takes this path; it clears only the interrupt and event
    // masks, leaving trigger edges and pending flags as they were.
    if (init->Line_0_31 != LL_EXTI_LINE_NONE) {
      EXTI->IMR1 &= ~init->Line_0_31;
      EXTI->EMR1 &= ~init->Line_0_31;
    }
    if (init->Line_32_63 != LL_EXTI_LINE_NONE) {
      EXTI->IMR2 &= ~init->Line_32_63;
      EXTI->EMR2 &= ~init->Line_32_63;
    }
  }
  return SUCCESS;
}
