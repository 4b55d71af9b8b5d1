// Faults stop the firmware in place (no report, no recovery); exceptions the
// firmware never raises return at once. The loops are the same on the host,
// where the virtual board reports an entry before it could hang here.
#include "stm32l4xx_it.h"

#include "platform/ll.h"

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) {
  for (;;) {
  }
}

void MemManage_Handler(void) {
  for (;;) {
  }
}

void BusFault_Handler(void) {
  for (;;) {
  }
}

void UsageFault_Handler(void) {
  for (;;) {
  }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

// The transceiver's IRQ line (PB0, falling edge). The end of a transmission
// is found by polling STATUS, so the only work here is to acknowledge the line.
void EXTI0_IRQHandler(void) {
  if (LL_EXTI_IsActiveFlag_0_31(LL_EXTI_LINE_0) != 0U) {
    LL_EXTI_ClearFlag_0_31(LL_EXTI_LINE_0);
  }
}

}  // extern "C"
