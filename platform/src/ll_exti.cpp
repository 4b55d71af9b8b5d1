/*
 * Configures external interrupt and event lines from an init struct. LL_EXTI_Init checks mode and
 * trigger, then handles each 32-line bank on its own. With LineCommand ENABLE, a bank with lines
 * selected gets its mask and edge registers set by apply. Otherwise only that bank's interrupt and
 * event masks are cleared. Banks with no lines selected are not touched.
 */
#include "platform/ll_exti.h"

namespace {

// Lines 32-63 live in the second register bank.
void apply(Register<uint32_t> &imr, Register<uint32_t> &emr, Register<uint32_t> &rtsr,
           Register<uint32_t> &ftsr, uint32_t lines, uint8_t mode, uint8_t trigger) {
  // Each single mode clears the other mask first, so a line switched from event to interrupt keeps
  // no stale event enable.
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

}  // namespace

ErrorStatus LL_EXTI_Init(const LL_EXTI_InitTypeDef *init) {
  if (init->Mode > LL_EXTI_MODE_IT_EVENT || init->Trigger > LL_EXTI_TRIGGER_RISING_FALLING) {
    return ERROR;
  }
  if (init->LineCommand == ENABLE) {
    if (init->Line_0_31 != LL_EXTI_LINE_NONE) {
      apply(EXTI->IMR1, EXTI->EMR1, EXTI->RTSR1, EXTI->FTSR1, init->Line_0_31, init->Mode,
            init->Trigger);
    }
    if (init->Line_32_63 != LL_EXTI_LINE_NONE) {
      apply(EXTI->IMR2, EXTI->EMR2, EXTI->RTSR2, EXTI->FTSR2, init->Line_32_63, init->Mode,
            init->Trigger);
    }
  } else {
    // Disabling keeps the lines' rising and falling trigger bits as they were.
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
