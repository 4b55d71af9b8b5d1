// What the firmware may do with a write-1-to-clear register: read it, and
// write exactly the bits to clear. Must compile.
#include "platform/ll_exti.h"

uint32_t acknowledge_line_0() {
  const uint32_t pending = EXTI->PR1;
  EXTI->PR1 = LL_EXTI_LINE_0;
  LL_EXTI_ClearFlag_0_31(LL_EXTI_LINE_1);
  return pending & LL_EXTI_IsActiveFlag_0_31(LL_EXTI_LINE_2);
}
