// Start-up of the STM32L476RG: the vector table, the reset entry and the
// handler every unclaimed exception falls into.
#include <stdint.h>

#include "system_stm32l4xx.h"

// Linker script symbols (STM32L476RGTX_FLASH.ld).
extern "C" uint32_t _estack[];  // top of SRAM1: initial main stack pointer
// The initial values of .data, laid out in flash in the same order as the section itself;
// reset_sequence reads them one word at a time, starting here.
extern "C" uint32_t _sidata[];  // load address of .data in flash
// .data in SRAM runs from _sdata up to, not including, _edata. When the two are equal the section
// is empty and the copy loop does nothing.
extern "C" uint32_t _sdata[];
extern "C" uint32_t _edata[];
// .bss runs from _sbss up to, not including, _ebss and is cleared to zero. The loops move whole
// words, so these bounds are taken to be word-aligned.
extern "C" uint32_t _sbss[];
extern "C" uint32_t _ebss[];

// Static initialiser tables (the firmware has none today; a module that
// gains one must still see it run before main).
typedef void (*InitFunction)(void);
// Each table holds function pointers, called in order from start up to, not including, end. Equal
// bounds mean there is nothing to call.
extern "C" InitFunction __preinit_array_start[];
extern "C" InitFunction __preinit_array_end[];
// The compiler places the dynamic initialisers of static C++ objects here. reset_sequence runs
// them after the preinit table and before main.
extern "C" InitFunction __init_array_start[];
extern "C" InitFunction __init_array_end[];
// Called exactly once, by reset_sequence, after data, bss and both initialiser tables are in
// place.
extern "C" int main(void);

// Handlers a module may define; until one does, its position leads to
// Default_Handler.
#define WEAK_DEFAULT __attribute__((weak, alias("Default_Handler")))

extern "C" {

// Reset_Handler only branches into reset_sequence, which ends in an endless loop. Neither returns,
// hence noreturn.
[[noreturn]] void Reset_Handler(void);
// Every WEAK_DEFAULT alias points at this function. An alias target must be defined in the same
// translation unit, and it is defined at the end of this file.
void Default_Handler(void);

// A strong definition elsewhere replaces its weak alias at link time, and the table then holds
// that function instead. stm32l4xx_it.cpp defines NMI, the four fault handlers, SVC, DebugMon,
// PendSV and EXTI0 this way.
void NMI_Handler(void) WEAK_DEFAULT;
void HardFault_Handler(void) WEAK_DEFAULT;
void MemManage_Handler(void) WEAK_DEFAULT;
void BusFault_Handler(void) WEAK_DEFAULT;
void UsageFault_Handler(void) WEAK_DEFAULT;
void SVC_Handler(void) WEAK_DEFAULT;
void DebugMon_Handler(void) WEAK_DEFAULT;
void PendSV_Handler(void) WEAK_DEFAULT;
// Vector word 15, the last system exception. Words 16 and up are device interrupts.
void SysTick_Handler(void) WEAK_DEFAULT;

// The device interrupts are listed in vector order. The nth name here is IRQn n in device.h and
// table word 16 + n.
void WWDG_IRQHandler(void) WEAK_DEFAULT;
void PVD_PVM_IRQHandler(void) WEAK_DEFAULT;
void TAMP_STAMP_IRQHandler(void) WEAK_DEFAULT;
void RTC_WKUP_IRQHandler(void) WEAK_DEFAULT;
void FLASH_IRQHandler(void) WEAK_DEFAULT;
void RCC_IRQHandler(void) WEAK_DEFAULT;
// Defined in stm32l4xx_it.cpp, so table word 22 (16 + 6) holds that handler rather than
// Default_Handler.
void EXTI0_IRQHandler(void) WEAK_DEFAULT;
void EXTI1_IRQHandler(void) WEAK_DEFAULT;
void EXTI2_IRQHandler(void) WEAK_DEFAULT;
void EXTI3_IRQHandler(void) WEAK_DEFAULT;
void EXTI4_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel1_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel2_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel3_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel4_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel5_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel6_IRQHandler(void) WEAK_DEFAULT;
void DMA1_Channel7_IRQHandler(void) WEAK_DEFAULT;
void ADC1_2_IRQHandler(void) WEAK_DEFAULT;
void CAN1_TX_IRQHandler(void) WEAK_DEFAULT;
void CAN1_RX0_IRQHandler(void) WEAK_DEFAULT;
void CAN1_RX1_IRQHandler(void) WEAK_DEFAULT;
void CAN1_SCE_IRQHandler(void) WEAK_DEFAULT;
void EXTI9_5_IRQHandler(void) WEAK_DEFAULT;
void TIM1_BRK_TIM15_IRQHandler(void) WEAK_DEFAULT;
void TIM1_UP_TIM16_IRQHandler(void) WEAK_DEFAULT;
void TIM1_TRG_COM_TIM17_IRQHandler(void) WEAK_DEFAULT;
void TIM1_CC_IRQHandler(void) WEAK_DEFAULT;
void TIM2_IRQHandler(void) WEAK_DEFAULT;
void TIM3_IRQHandler(void) WEAK_DEFAULT;
void TIM4_IRQHandler(void) WEAK_DEFAULT;
void I2C1_EV_IRQHandler(void) WEAK_DEFAULT;
void I2C1_ER_IRQHandler(void) WEAK_DEFAULT;
void I2C2_EV_IRQHandler(void) WEAK_DEFAULT;
void I2C2_ER_IRQHandler(void) WEAK_DEFAULT;
void SPI1_IRQHandler(void) WEAK_DEFAULT;
void SPI2_IRQHandler(void) WEAK_DEFAULT;
void USART1_IRQHandler(void) WEAK_DEFAULT;
void USART2_IRQHandler(void) WEAK_DEFAULT;
void USART3_IRQHandler(void) WEAK_DEFAULT;
void EXTI15_10_IRQHandler(void) WEAK_DEFAULT;
void RTC_Alarm_IRQHandler(void) WEAK_DEFAULT;
void DFSDM1_FLT3_IRQHandler(void) WEAK_DEFAULT;
void TIM8_BRK_IRQHandler(void) WEAK_DEFAULT;
void TIM8_UP_IRQHandler(void) WEAK_DEFAULT;
void TIM8_TRG_COM_IRQHandler(void) WEAK_DEFAULT;
void TIM8_CC_IRQHandler(void) WEAK_DEFAULT;
void ADC3_IRQHandler(void) WEAK_DEFAULT;
void FMC_IRQHandler(void) WEAK_DEFAULT;
void SDMMC1_IRQHandler(void) WEAK_DEFAULT;
void TIM5_IRQHandler(void) WEAK_DEFAULT;
void SPI3_IRQHandler(void) WEAK_DEFAULT;
void UART4_IRQHandler(void) WEAK_DEFAULT;
void UART5_IRQHandler(void) WEAK_DEFAULT;
void TIM6_DAC_IRQHandler(void) WEAK_DEFAULT;
void TIM7_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel1_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel2_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel3_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel4_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel5_IRQHandler(void) WEAK_DEFAULT;
void DFSDM1_FLT0_IRQHandler(void) WEAK_DEFAULT;
void DFSDM1_FLT1_IRQHandler(void) WEAK_DEFAULT;
void DFSDM1_FLT2_IRQHandler(void) WEAK_DEFAULT;
void COMP_IRQHandler(void) WEAK_DEFAULT;
void LPTIM1_IRQHandler(void) WEAK_DEFAULT;
void LPTIM2_IRQHandler(void) WEAK_DEFAULT;
void OTG_FS_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel6_IRQHandler(void) WEAK_DEFAULT;
void DMA2_Channel7_IRQHandler(void) WEAK_DEFAULT;
void LPUART1_IRQHandler(void) WEAK_DEFAULT;
void QUADSPI_IRQHandler(void) WEAK_DEFAULT;
void I2C3_EV_IRQHandler(void) WEAK_DEFAULT;
void I2C3_ER_IRQHandler(void) WEAK_DEFAULT;
void SAI1_IRQHandler(void) WEAK_DEFAULT;
void SAI2_IRQHandler(void) WEAK_DEFAULT;
void SWPMI1_IRQHandler(void) WEAK_DEFAULT;
void TSC_IRQHandler(void) WEAK_DEFAULT;
void LCD_IRQHandler(void) WEAK_DEFAULT;
// Interrupt 79 has no handler, so nothing is declared between LCD (78) and RNG (80). The table
// puts a zero word in its place.
void RNG_IRQHandler(void) WEAK_DEFAULT;
void FPU_IRQHandler(void) WEAK_DEFAULT;

// One word of the table: the initial stack pointer, a handler, or 0.
union VectorEntry {
  // Used only for word 0, where the core loads its initial SP from _estack.
  uint32_t *stack;
  // Used for every word that names a handler, including Reset_Handler in word 1.
  void (*handler)(void);
  // Used for the zero words: the reserved system slots 7 to 10 and 13, and interrupt 79. On the
  // 32-bit core each member is one word, so entry i lies at byte offset 4 × i.
  uintptr_t reserved;
};

// Word 0 the initial stack pointer, 1-15 the system exceptions, 16 + n device
// interrupt n. The core finds it at 0x08000000 (aliased at 0 when booting
// from flash); SystemInit points VTOR at it.
extern
    __attribute__((section(".isr_vector"), used)) constinit const VectorEntry g_pfnVectors[98] = {
        {.stack = _estack},
        {.handler = Reset_Handler},
        {.handler = NMI_Handler},
        {.handler = HardFault_Handler},
        {.handler = MemManage_Handler},
        {.handler = BusFault_Handler},
        {.handler = UsageFault_Handler},
        {.reserved = 0},
        {.reserved = 0},
        {.reserved = 0},
        {.reserved = 0},
        {.handler = SVC_Handler},
        {.handler = DebugMon_Handler},
        {.reserved = 0},
        {.handler = PendSV_Handler},
        {.handler = SysTick_Handler},
        {.handler = WWDG_IRQHandler},                // 0
        {.handler = PVD_PVM_IRQHandler},             // 1
        {.handler = TAMP_STAMP_IRQHandler},          // 2
        {.handler = RTC_WKUP_IRQHandler},            // 3
        {.handler = FLASH_IRQHandler},               // 4
        {.handler = RCC_IRQHandler},                 // 5
        {.handler = EXTI0_IRQHandler},               // 6
        {.handler = EXTI1_IRQHandler},               // 7
        {.handler = EXTI2_IRQHandler},               // 8
        {.handler = EXTI3_IRQHandler},               // 9
        {.handler = EXTI4_IRQHandler},               // 10
        {.handler = DMA1_Channel1_IRQHandler},       // 11
        {.handler = DMA1_Channel2_IRQHandler},       // 12
        {.handler = DMA1_Channel3_IRQHandler},       // 13
        {.handler = DMA1_Channel4_IRQHandler},       // 14
        {.handler = DMA1_Channel5_IRQHandler},       // 15
        {.handler = DMA1_Channel6_IRQHandler},       // 16
        {.handler = DMA1_Channel7_IRQHandler},       // 17
        {.handler = ADC1_2_IRQHandler},              // 18
        {.handler = CAN1_TX_IRQHandler},             // 19
        {.handler = CAN1_RX0_IRQHandler},            // 20
        {.handler = CAN1_RX1_IRQHandler},            // 21
        {.handler = CAN1_SCE_IRQHandler},            // 22
        {.handler = EXTI9_5_IRQHandler},             // 23
        {.handler = TIM1_BRK_TIM15_IRQHandler},      // 24
        {.handler = TIM1_UP_TIM16_IRQHandler},       // 25
        {.handler = TIM1_TRG_COM_TIM17_IRQHandler},  // 26
        {.handler = TIM1_CC_IRQHandler},             // 27
        {.handler = TIM2_IRQHandler},                // 28
        {.handler = TIM3_IRQHandler},                // 29
        {.handler = TIM4_IRQHandler},                // 30
        {.handler = I2C1_EV_IRQHandler},             // 31
        {.handler = I2C1_ER_IRQHandler},             // 32
        {.handler = I2C2_EV_IRQHandler},             // 33
        {.handler = I2C2_ER_IRQHandler},             // 34
        {.handler = SPI1_IRQHandler},                // 35
        {.handler = SPI2_IRQHandler},                // 36
        {.handler = USART1_IRQHandler},              // 37
        {.handler = USART2_IRQHandler},              // 38
        {.handler = USART3_IRQHandler},              // 39
        {.handler = EXTI15_10_IRQHandler},           // 40
        {.handler = RTC_Alarm_IRQHandler},           // 41
        {.handler = DFSDM1_FLT3_IRQHandler},         // 42
        {.handler = TIM8_BRK_IRQHandler},            // 43
        {.handler = TIM8_UP_IRQHandler},             // 44
        {.handler = TIM8_TRG_COM_IRQHandler},        // 45
        {.handler = TIM8_CC_IRQHandler},             // 46
        {.handler = ADC3_IRQHandler},                // 47
        {.handler = FMC_IRQHandler},                 // 48
        {.handler = SDMMC1_IRQHandler},              // 49
        {.handler = TIM5_IRQHandler},                // 50
        {.handler = SPI3_IRQHandler},                // 51
        {.handler = UART4_IRQHandler},               // 52
        {.handler = UART5_IRQHandler},               // 53
        {.handler = TIM6_DAC_IRQHandler},            // 54
        {.handler = TIM7_IRQHandler},                // 55
        {.handler = DMA2_Channel1_IRQHandler},       // 56
        {.handler = DMA2_Channel2_IRQHandler},       // 57
        {.handler = DMA2_Channel3_IRQHandler},       // 58
        {.handler = DMA2_Channel4_IRQHandler},       // 59
        {.handler = DMA2_Channel5_IRQHandler},       // 60
        {.handler = DFSDM1_FLT0_IRQHandler},         // 61
        {.handler = DFSDM1_FLT1_IRQHandler},         // 62
        {.handler = DFSDM1_FLT2_IRQHandler},         // 63
        {.handler = COMP_IRQHandler},                // 64
        {.handler = LPTIM1_IRQHandler},              // 65
        {.handler = LPTIM2_IRQHandler},              // 66
        {.handler = OTG_FS_IRQHandler},              // 67
        {.handler = DMA2_Channel6_IRQHandler},       // 68
        {.handler = DMA2_Channel7_IRQHandler},       // 69
        {.handler = LPUART1_IRQHandler},             // 70
        {.handler = QUADSPI_IRQHandler},             // 71
        {.handler = I2C3_EV_IRQHandler},             // 72
        {.handler = I2C3_ER_IRQHandler},             // 73
        {.handler = SAI1_IRQHandler},                // 74
        {.handler = SAI2_IRQHandler},                // 75
        {.handler = SWPMI1_IRQHandler},              // 76
        {.handler = TSC_IRQHandler},                 // 77
        {.handler = LCD_IRQHandler},                 // 78
        {.reserved = 0},                             // 79: absent on the STM32L476
        {.handler = RNG_IRQHandler},                 // 80
        {.handler = FPU_IRQHandler},                 // 81
};

// Everything after the stack switch: system set-up, data sections, static
// initialisers, main. Word copies and
// clears stay loops: the C library is not usable before this has run.
[[noreturn]] __attribute__((used, optimize("no-tree-loop-distribute-patterns"))) static void
reset_sequence(void) {
  // SystemInit runs before .data and .bss are set up, so it may only touch registers, never
  // initialised globals. For example, SystemCoreClock gets its value 4000000 only from the copy
  // below.
  SystemInit();

  // src and dst move together, one word per pass, so a .data section of 12 bytes takes three
  // passes. The bounds are compared as integers because the two pointers come from unrelated
  // linker symbols.
  uint32_t *src = _sidata;
  for (uint32_t *dst = _sdata; (uintptr_t)dst < (uintptr_t)_edata;) {
    *dst++ = *src++;
  }
  // The clear comes after the copy, and statics with no initialiser read as zero from here on. An
  // end bound that is not a whole number of words past _sbss would get up to three bytes written
  // beyond it.
  for (uint32_t *dst = _sbss; (uintptr_t)dst < (uintptr_t)_ebss;) {
    *dst++ = 0U;
  }

  // preinit runs before init, and both run after data and bss are ready, so initialisers see their
  // globals already set.
  for (InitFunction *f = __preinit_array_start; f < __preinit_array_end; ++f) {
    (*f)();
  }
  for (InitFunction *f = __init_array_start; f < __init_array_end; ++f) {
    (*f)();
  }
  // If main ever returns, the loop below keeps reset_sequence true to its noreturn declaration.
  main();

  // LoopForever: main never returns; should it, stay here.
  for (;;) {
  }
}

// The core has loaded SP from word 0 already; loading it again makes a jump
// here (a debugger's reset without a core reset) start from a clean stack.
// Naked so that nothing is pushed on the old stack before the switch.
__attribute__((weak, naked)) void Reset_Handler(void) {
  // ldr takes _estack from a literal pool, and a plain b (no link) leaves no return address
  // behind. reset_sequence is static and only named in this asm, so its used attribute keeps the
  // compiler from dropping it.
  __asm volatile(
      "ldr r0, =_estack\n"
      "mov sp, r0\n"
      "b reset_sequence\n");
}

// Infinite_Loop: an interrupt or exception without a handler of its own stops
// the firmware here, with lower and equal priorities blocked.
void Default_Handler(void) {
  // Every unclaimed vector shares this one address. Only the active exception number in IPSR tells
  // them apart once the core is stopped here.
  for (;;) {
  }
}

}  // extern "C"
