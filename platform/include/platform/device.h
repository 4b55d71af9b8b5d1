// STM32L476RG register map: the peripherals this firmware touches and the
// Cortex-M4 core registers, with the silicon layout.
//
// Every register is a platform::Register, so on the host each access goes to
// the virtual bus at the silicon address; each peripheral below names its
// block through PLATFORM_PERIPHERAL (a real object on the host). Reserved
// words are explicit members so that offsets match the reference manual;
// tests/platform holds every base, offset and field below against the maker's
// SVD register map.
#pragma once

#include <stdint.h>

#include "platform/mmio.h"

// ---------------------------------------------------------------------------
// Memory map
// ---------------------------------------------------------------------------
#define FLASH_BASE 0x08000000UL
#define SRAM1_BASE 0x20000000UL
#define SRAM1_SIZE 0x00018000UL  // 96 KiB
#define PERIPH_BASE 0x40000000UL

#define PWR_BASE 0x40007000UL
#define USART2_BASE 0x40004400UL
#define SYSCFG_BASE 0x40010000UL
#define EXTI_BASE 0x40010400UL
#define SPI1_BASE 0x40013000UL
#define RCC_BASE 0x40021000UL
#define FLASH_R_BASE 0x40022000UL
#define GPIOA_BASE 0x48000000UL
#define GPIOB_BASE 0x48000400UL
#define GPIOC_BASE 0x48000800UL

// Armv7-M system control space.
#define SCS_BASE 0xE000E000UL
#define SysTick_BASE 0xE000E010UL
#define NVIC_BASE 0xE000E100UL
#define SCB_BASE 0xE000ED00UL

// Priority bits implemented by the STM32L4's NVIC (upper nibble of each byte).
#define __NVIC_PRIO_BITS 4U

// ---------------------------------------------------------------------------
// Exception and interrupt numbers (exception number - 16)
// ---------------------------------------------------------------------------
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,

  WWDG_IRQn = 0,
  PVD_PVM_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_2_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM15_IRQn = 24,
  TIM1_UP_TIM16_IRQn = 25,
  TIM1_TRG_COM_TIM17_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  DFSDM1_FLT3_IRQn = 42,
  TIM8_BRK_IRQn = 43,
  TIM8_UP_IRQn = 44,
  TIM8_TRG_COM_IRQn = 45,
  TIM8_CC_IRQn = 46,
  ADC3_IRQn = 47,
  FMC_IRQn = 48,
  SDMMC1_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Channel1_IRQn = 56,
  DMA2_Channel2_IRQn = 57,
  DMA2_Channel3_IRQn = 58,
  DMA2_Channel4_IRQn = 59,
  DMA2_Channel5_IRQn = 60,
  DFSDM1_FLT0_IRQn = 61,
  DFSDM1_FLT1_IRQn = 62,
  DFSDM1_FLT2_IRQn = 63,
  COMP_IRQn = 64,
  LPTIM1_IRQn = 65,
  LPTIM2_IRQn = 66,
  OTG_FS_IRQn = 67,
  DMA2_Channel6_IRQn = 68,
  DMA2_Channel7_IRQn = 69,
  LPUART1_IRQn = 70,
  QUADSPI_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  SAI1_IRQn = 74,
  SAI2_IRQn = 75,
  SWPMI1_IRQn = 76,
  TSC_IRQn = 77,
  LCD_IRQn = 78,
  // 79 does not exist on the STM32L476.
  RNG_IRQn = 80,
  FPU_IRQn = 81,
} IRQn_Type;

// Device interrupts 0..81: the vector table has 16 + 82 words.
#define DEVICE_IRQ_COUNT 82U

// ---------------------------------------------------------------------------
// Status types shared by the LL-style operations
// ---------------------------------------------------------------------------
typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;
typedef enum { SUCCESS = 0, ERROR = 1 } ErrorStatus;

// ---------------------------------------------------------------------------
// Peripheral register blocks
// ---------------------------------------------------------------------------
using platform::ByteRegisters;
using platform::ClearOnWriteOne;
using platform::Register;

namespace platform {
// Read-modify-write of a field: one read, one write.
static inline void modify(Register<uint32_t> &reg, uint32_t clear, uint32_t set) {
  reg = (uint32_t)((reg & ~clear) | set);
}
// Position of the lowest set bit of a non-zero mask.
static inline uint32_t lowest_bit(uint32_t mask) { return (uint32_t)__builtin_ctz(mask); }
}  // namespace platform

typedef struct {
  Register<uint32_t> CR;           // 0x00
  Register<uint32_t> ICSCR;        // 0x04
  Register<uint32_t> CFGR;         // 0x08
  Register<uint32_t> PLLCFGR;      // 0x0C
  Register<uint32_t> PLLSAI1CFGR;  // 0x10
  Register<uint32_t> PLLSAI2CFGR;  // 0x14
  Register<uint32_t> CIER;         // 0x18
  Register<uint32_t> CIFR;         // 0x1C
  Register<uint32_t> CICR;         // 0x20
  uint32_t RESERVED0;              // 0x24
  Register<uint32_t> AHB1RSTR;     // 0x28
  Register<uint32_t> AHB2RSTR;     // 0x2C
  Register<uint32_t> AHB3RSTR;     // 0x30
  uint32_t RESERVED1;              // 0x34
  Register<uint32_t> APB1RSTR1;    // 0x38
  Register<uint32_t> APB1RSTR2;    // 0x3C
  Register<uint32_t> APB2RSTR;     // 0x40
  uint32_t RESERVED2;              // 0x44
  Register<uint32_t> AHB1ENR;      // 0x48
  Register<uint32_t> AHB2ENR;      // 0x4C
  Register<uint32_t> AHB3ENR;      // 0x50
  uint32_t RESERVED3;              // 0x54
  Register<uint32_t> APB1ENR1;     // 0x58
  Register<uint32_t> APB1ENR2;     // 0x5C
  Register<uint32_t> APB2ENR;      // 0x60
  uint32_t RESERVED4;              // 0x64
  Register<uint32_t> AHB1SMENR;    // 0x68
  Register<uint32_t> AHB2SMENR;    // 0x6C
  Register<uint32_t> AHB3SMENR;    // 0x70
  uint32_t RESERVED5;              // 0x74
  Register<uint32_t> APB1SMENR1;   // 0x78
  Register<uint32_t> APB1SMENR2;   // 0x7C
  Register<uint32_t> APB2SMENR;    // 0x80
  uint32_t RESERVED6;              // 0x84
  Register<uint32_t> CCIPR;        // 0x88
  uint32_t RESERVED7;              // 0x8C
  Register<uint32_t> BDCR;         // 0x90
  Register<uint32_t> CSR;          // 0x94
} RCC_TypeDef;

typedef struct {
  Register<uint32_t> ACR;       // 0x00
  Register<uint32_t> PDKEYR;    // 0x04
  Register<uint32_t> KEYR;      // 0x08
  Register<uint32_t> OPTKEYR;   // 0x0C
  Register<uint32_t> SR;        // 0x10
  Register<uint32_t> CR;        // 0x14
  Register<uint32_t> ECCR;      // 0x18
  uint32_t RESERVED1;           // 0x1C
  Register<uint32_t> OPTR;      // 0x20
  Register<uint32_t> PCROP1SR;  // 0x24
  Register<uint32_t> PCROP1ER;  // 0x28
  Register<uint32_t> WRP1AR;    // 0x2C
  Register<uint32_t> WRP1BR;    // 0x30
  uint32_t RESERVED2[4];        // 0x34..0x40
  Register<uint32_t> PCROP2SR;  // 0x44
  Register<uint32_t> PCROP2ER;  // 0x48
  Register<uint32_t> WRP2AR;    // 0x4C
  Register<uint32_t> WRP2BR;    // 0x50
} FLASH_TypeDef;

typedef struct {
  Register<uint32_t> CR1;    // 0x00
  Register<uint32_t> CR2;    // 0x04
  Register<uint32_t> CR3;    // 0x08
  Register<uint32_t> CR4;    // 0x0C
  Register<uint32_t> SR1;    // 0x10
  Register<uint32_t> SR2;    // 0x14
  Register<uint32_t> SCR;    // 0x18
  uint32_t RESERVED;         // 0x1C
  Register<uint32_t> PUCRA;  // 0x20
  Register<uint32_t> PDCRA;  // 0x24
  Register<uint32_t> PUCRB;  // 0x28
  Register<uint32_t> PDCRB;  // 0x2C
  Register<uint32_t> PUCRC;  // 0x30
  Register<uint32_t> PDCRC;  // 0x34
  Register<uint32_t> PUCRD;  // 0x38
  Register<uint32_t> PDCRD;  // 0x3C
  Register<uint32_t> PUCRE;  // 0x40
  Register<uint32_t> PDCRE;  // 0x44
  Register<uint32_t> PUCRF;  // 0x48
  Register<uint32_t> PDCRF;  // 0x4C
  Register<uint32_t> PUCRG;  // 0x50
  Register<uint32_t> PDCRG;  // 0x54
  Register<uint32_t> PUCRH;  // 0x58
  Register<uint32_t> PDCRH;  // 0x5C
} PWR_TypeDef;

typedef struct {
  Register<uint32_t> MODER;    // 0x00
  Register<uint32_t> OTYPER;   // 0x04
  Register<uint32_t> OSPEEDR;  // 0x08
  Register<uint32_t> PUPDR;    // 0x0C
  Register<uint32_t> IDR;      // 0x10
  Register<uint32_t> ODR;      // 0x14
  Register<uint32_t> BSRR;     // 0x18
  Register<uint32_t> LCKR;     // 0x1C
  Register<uint32_t> AFR[2];   // 0x20 AFRL (pins 0-7), 0x24 AFRH (pins 8-15)
  Register<uint32_t> BRR;      // 0x28
  Register<uint32_t> ASCR;     // 0x2C
} GPIO_TypeDef;

typedef struct {
  Register<uint32_t> MEMRMP;     // 0x00
  Register<uint32_t> CFGR1;      // 0x04
  Register<uint32_t> EXTICR[4];  // 0x08..0x14, four lines per register
  Register<uint32_t> SCSR;       // 0x18
  Register<uint32_t> CFGR2;      // 0x1C
  Register<uint32_t> SWPR;       // 0x20
  Register<uint32_t> SKR;        // 0x24
} SYSCFG_TypeDef;

typedef struct {
  Register<uint32_t> IMR1;        // 0x00
  Register<uint32_t> EMR1;        // 0x04
  Register<uint32_t> RTSR1;       // 0x08
  Register<uint32_t> FTSR1;       // 0x0C
  Register<uint32_t> SWIER1;      // 0x10
  ClearOnWriteOne<uint32_t> PR1;  // 0x14, write 1 to clear
  uint32_t RESERVED1;             // 0x18
  uint32_t RESERVED2;             // 0x1C
  Register<uint32_t> IMR2;        // 0x20
  Register<uint32_t> EMR2;        // 0x24
  Register<uint32_t> RTSR2;       // 0x28
  Register<uint32_t> FTSR2;       // 0x2C
  Register<uint32_t> SWIER2;      // 0x30
  ClearOnWriteOne<uint32_t> PR2;  // 0x34, write 1 to clear
} EXTI_TypeDef;

// The SPI registers are 16 bits wide on the silicon, one per word. DR must be
// accessed with the frame's width (platform::write8/read8 for 8-bit frames).
typedef struct {
  Register<uint32_t> CR1;     // 0x00
  Register<uint32_t> CR2;     // 0x04
  Register<uint32_t> SR;      // 0x08
  Register<uint32_t> DR;      // 0x0C
  Register<uint32_t> CRCPR;   // 0x10
  Register<uint32_t> RXCRCR;  // 0x14
  Register<uint32_t> TXCRCR;  // 0x18
} SPI_TypeDef;

typedef struct {
  Register<uint32_t> CR1;   // 0x00
  Register<uint32_t> CR2;   // 0x04
  Register<uint32_t> CR3;   // 0x08
  Register<uint32_t> BRR;   // 0x0C
  Register<uint32_t> GTPR;  // 0x10
  Register<uint32_t> RTOR;  // 0x14
  Register<uint32_t> RQR;   // 0x18
  Register<uint32_t> ISR;   // 0x1C
  Register<uint32_t> ICR;   // 0x20
  Register<uint32_t> RDR;   // 0x24
  Register<uint32_t> TDR;   // 0x28
} USART_TypeDef;

// ---------------------------------------------------------------------------
// Cortex-M4 core (Armv7-M system control space)
// ---------------------------------------------------------------------------
typedef struct {
  Register<uint32_t> CTRL;   // 0xE000E010 SYST_CSR
  Register<uint32_t> LOAD;   // 0xE000E014 SYST_RVR
  Register<uint32_t> VAL;    // 0xE000E018 SYST_CVR
  Register<uint32_t> CALIB;  // 0xE000E01C SYST_CALIB
} SysTick_Type;

// Priority registers are byte-accessible; one byte per interrupt, as the
// architecture lays them out, so a priority write never touches a neighbour.
typedef struct {
  Register<uint32_t> ISER[8];  // 0x000
  uint32_t RESERVED0[24];
  Register<uint32_t> ICER[8];  // 0x080
  uint32_t RESERVED1[24];
  Register<uint32_t> ISPR[8];  // 0x100
  uint32_t RESERVED2[24];
  Register<uint32_t> ICPR[8];  // 0x180
  uint32_t RESERVED3[24];
  Register<uint32_t> IABR[8];  // 0x200
  uint32_t RESERVED4[56];
  ByteRegisters<240> IPR;  // 0x300 (0xE000E400)
  uint32_t RESERVED5[644];
  Register<uint32_t> STIR;  // 0xE00 (0xE000EF00)
} NVIC_Type;

typedef struct {
  Register<uint32_t> CPUID;        // 0x00
  Register<uint32_t> ICSR;         // 0x04
  Register<uint32_t> VTOR;         // 0x08
  Register<uint32_t> AIRCR;        // 0x0C
  Register<uint32_t> SCR;          // 0x10
  Register<uint32_t> CCR;          // 0x14
  ByteRegisters<12> SHPR;          // 0x18 SHPR1..SHPR3, one byte per system handler 4..15
  Register<uint32_t> SHCSR;        // 0x24
  ClearOnWriteOne<uint32_t> CFSR;  // 0x28, write 1 to clear
  ClearOnWriteOne<uint32_t> HFSR;  // 0x2C, write 1 to clear
  Register<uint32_t> DFSR;         // 0x30
  Register<uint32_t> MMFAR;        // 0x34
  Register<uint32_t> BFAR;         // 0x38
  Register<uint32_t> AFSR;         // 0x3C
  Register<uint32_t> PFR[2];       // 0x40
  Register<uint32_t> DFR;          // 0x48
  Register<uint32_t> ADR;          // 0x4C
  Register<uint32_t> MMFR[4];      // 0x50
  Register<uint32_t> ISAR[5];      // 0x60
  uint32_t RESERVED0[5];           // 0x74
  Register<uint32_t> CPACR;        // 0x88 (0xE000ED88)
} SCB_Type;

// ---------------------------------------------------------------------------
// Instances: the block at its silicon base (mmio.h says what that is on each build).
// ---------------------------------------------------------------------------
#define RCC PLATFORM_PERIPHERAL(RCC_TypeDef, RCC_BASE)
#define FLASH PLATFORM_PERIPHERAL(FLASH_TypeDef, FLASH_R_BASE)
#define PWR PLATFORM_PERIPHERAL(PWR_TypeDef, PWR_BASE)
#define GPIOA PLATFORM_PERIPHERAL(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB PLATFORM_PERIPHERAL(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC PLATFORM_PERIPHERAL(GPIO_TypeDef, GPIOC_BASE)
#define SYSCFG PLATFORM_PERIPHERAL(SYSCFG_TypeDef, SYSCFG_BASE)
#define EXTI PLATFORM_PERIPHERAL(EXTI_TypeDef, EXTI_BASE)
#define SPI1 PLATFORM_PERIPHERAL(SPI_TypeDef, SPI1_BASE)
#define USART2 PLATFORM_PERIPHERAL(USART_TypeDef, USART2_BASE)
#define SysTick PLATFORM_PERIPHERAL(SysTick_Type, SysTick_BASE)
#define NVIC PLATFORM_PERIPHERAL(NVIC_Type, NVIC_BASE)
#define SCB PLATFORM_PERIPHERAL(SCB_Type, SCB_BASE)

// ---------------------------------------------------------------------------
// Bit fields. NAME_Pos is the lowest bit, NAME_Msk the field in place, NAME
// the mask again (the form register code uses).
// ---------------------------------------------------------------------------
#define PLATFORM_FIELD(name, pos, width)                                                \
  constexpr uint32_t name##_Pos = (pos);                                                \
  constexpr uint32_t name##_Msk = (uint32_t)((((uint64_t)1 << (width)) - 1U) << (pos)); \
  constexpr uint32_t name = name##_Msk

// RCC
PLATFORM_FIELD(RCC_CR_MSION, 0, 1);
PLATFORM_FIELD(RCC_CR_MSIRDY, 1, 1);
PLATFORM_FIELD(RCC_CR_MSIPLLEN, 2, 1);
PLATFORM_FIELD(RCC_CR_MSIRGSEL, 3, 1);
PLATFORM_FIELD(RCC_CR_MSIRANGE, 4, 4);
PLATFORM_FIELD(RCC_CR_HSION, 8, 1);
PLATFORM_FIELD(RCC_CR_HSIRDY, 10, 1);
PLATFORM_FIELD(RCC_CR_HSEON, 16, 1);
PLATFORM_FIELD(RCC_CR_HSERDY, 17, 1);
PLATFORM_FIELD(RCC_CR_HSEBYP, 18, 1);
PLATFORM_FIELD(RCC_CR_CSSON, 19, 1);
PLATFORM_FIELD(RCC_CR_PLLON, 24, 1);
PLATFORM_FIELD(RCC_CR_PLLRDY, 25, 1);
PLATFORM_FIELD(RCC_CR_PLLSAI1ON, 26, 1);
PLATFORM_FIELD(RCC_CR_PLLSAI1RDY, 27, 1);
PLATFORM_FIELD(RCC_CR_PLLSAI2ON, 28, 1);
PLATFORM_FIELD(RCC_CR_PLLSAI2RDY, 29, 1);

PLATFORM_FIELD(RCC_CFGR_SW, 0, 2);
PLATFORM_FIELD(RCC_CFGR_SWS, 2, 2);
PLATFORM_FIELD(RCC_CFGR_HPRE, 4, 4);
PLATFORM_FIELD(RCC_CFGR_PPRE1, 8, 3);
PLATFORM_FIELD(RCC_CFGR_PPRE2, 11, 3);
PLATFORM_FIELD(RCC_CFGR_MCOSEL, 24, 3);
PLATFORM_FIELD(RCC_CFGR_MCOPRE, 28, 3);

PLATFORM_FIELD(RCC_PLLCFGR_PLLSRC, 0, 2);
PLATFORM_FIELD(RCC_PLLCFGR_PLLM, 4, 3);
PLATFORM_FIELD(RCC_PLLCFGR_PLLN, 8, 7);
PLATFORM_FIELD(RCC_PLLCFGR_PLLPEN, 16, 1);
PLATFORM_FIELD(RCC_PLLCFGR_PLLP, 17, 1);
PLATFORM_FIELD(RCC_PLLCFGR_PLLQEN, 20, 1);
PLATFORM_FIELD(RCC_PLLCFGR_PLLQ, 21, 2);
PLATFORM_FIELD(RCC_PLLCFGR_PLLREN, 24, 1);
PLATFORM_FIELD(RCC_PLLCFGR_PLLR, 25, 2);

PLATFORM_FIELD(RCC_AHB2ENR_GPIOAEN, 0, 1);
PLATFORM_FIELD(RCC_AHB2ENR_GPIOBEN, 1, 1);
PLATFORM_FIELD(RCC_AHB2ENR_GPIOCEN, 2, 1);
PLATFORM_FIELD(RCC_APB1ENR1_USART2EN, 17, 1);
PLATFORM_FIELD(RCC_APB1ENR1_PWREN, 28, 1);
PLATFORM_FIELD(RCC_APB2ENR_SYSCFGEN, 0, 1);
PLATFORM_FIELD(RCC_APB2ENR_SPI1EN, 12, 1);

PLATFORM_FIELD(RCC_CCIPR_USART2SEL, 2, 2);
PLATFORM_FIELD(RCC_BDCR_LSERDY, 1, 1);
PLATFORM_FIELD(RCC_CSR_MSISRANGE, 8, 4);

// FLASH
PLATFORM_FIELD(FLASH_ACR_LATENCY, 0, 3);

// PWR
PLATFORM_FIELD(PWR_CR1_VOS, 9, 2);
PLATFORM_FIELD(PWR_SR2_VOSF, 10, 1);

// SYSCFG: each EXTICR field selects the port of one EXTI line.
PLATFORM_FIELD(SYSCFG_EXTICR1_EXTI0, 0, 3);

// SPI
PLATFORM_FIELD(SPI_CR1_CPHA, 0, 1);
PLATFORM_FIELD(SPI_CR1_CPOL, 1, 1);
PLATFORM_FIELD(SPI_CR1_MSTR, 2, 1);
PLATFORM_FIELD(SPI_CR1_BR, 3, 3);
PLATFORM_FIELD(SPI_CR1_SPE, 6, 1);
PLATFORM_FIELD(SPI_CR1_LSBFIRST, 7, 1);
PLATFORM_FIELD(SPI_CR1_SSI, 8, 1);
PLATFORM_FIELD(SPI_CR1_SSM, 9, 1);
PLATFORM_FIELD(SPI_CR1_RXONLY, 10, 1);
PLATFORM_FIELD(SPI_CR1_CRCL, 11, 1);  // CRC length on this chip
PLATFORM_FIELD(SPI_CR1_CRCNEXT, 12, 1);
PLATFORM_FIELD(SPI_CR1_CRCEN, 13, 1);
PLATFORM_FIELD(SPI_CR1_BIDIOE, 14, 1);
PLATFORM_FIELD(SPI_CR1_BIDIMODE, 15, 1);

PLATFORM_FIELD(SPI_CR2_RXDMAEN, 0, 1);
PLATFORM_FIELD(SPI_CR2_TXDMAEN, 1, 1);
PLATFORM_FIELD(SPI_CR2_SSOE, 2, 1);
PLATFORM_FIELD(SPI_CR2_NSSP, 3, 1);
PLATFORM_FIELD(SPI_CR2_FRF, 4, 1);
PLATFORM_FIELD(SPI_CR2_ERRIE, 5, 1);
PLATFORM_FIELD(SPI_CR2_RXNEIE, 6, 1);
PLATFORM_FIELD(SPI_CR2_TXEIE, 7, 1);
PLATFORM_FIELD(SPI_CR2_DS, 8, 4);
PLATFORM_FIELD(SPI_CR2_FRXTH, 12, 1);

PLATFORM_FIELD(SPI_SR_RXNE, 0, 1);
PLATFORM_FIELD(SPI_SR_TXE, 1, 1);
PLATFORM_FIELD(SPI_SR_CRCERR, 4, 1);
PLATFORM_FIELD(SPI_SR_MODF, 5, 1);
PLATFORM_FIELD(SPI_SR_OVR, 6, 1);
PLATFORM_FIELD(SPI_SR_BSY, 7, 1);
PLATFORM_FIELD(SPI_SR_FRE, 8, 1);
PLATFORM_FIELD(SPI_SR_FRLVL, 9, 2);
PLATFORM_FIELD(SPI_SR_FTLVL, 11, 2);

// USART
PLATFORM_FIELD(USART_CR1_UE, 0, 1);
PLATFORM_FIELD(USART_CR1_RE, 2, 1);
PLATFORM_FIELD(USART_CR1_TE, 3, 1);
PLATFORM_FIELD(USART_CR1_TXEIE, 7, 1);
PLATFORM_FIELD(USART_CR1_PS, 9, 1);
PLATFORM_FIELD(USART_CR1_PCE, 10, 1);
PLATFORM_FIELD(USART_CR1_M0, 12, 1);
PLATFORM_FIELD(USART_CR1_OVER8, 15, 1);
PLATFORM_FIELD(USART_CR1_M1, 28, 1);

PLATFORM_FIELD(USART_CR2_CLKEN, 11, 1);
PLATFORM_FIELD(USART_CR2_STOP, 12, 2);
PLATFORM_FIELD(USART_CR2_LINEN, 14, 1);

PLATFORM_FIELD(USART_CR3_IREN, 1, 1);
PLATFORM_FIELD(USART_CR3_HDSEL, 3, 1);
PLATFORM_FIELD(USART_CR3_SCEN, 5, 1);
PLATFORM_FIELD(USART_CR3_RTSE, 8, 1);
PLATFORM_FIELD(USART_CR3_CTSE, 9, 1);

PLATFORM_FIELD(USART_ISR_RXNE, 5, 1);
PLATFORM_FIELD(USART_ISR_TC, 6, 1);
PLATFORM_FIELD(USART_ISR_TXE, 7, 1);

// SysTick (Armv7-M SYST_*)
PLATFORM_FIELD(SysTick_CTRL_ENABLE, 0, 1);
PLATFORM_FIELD(SysTick_CTRL_TICKINT, 1, 1);
PLATFORM_FIELD(SysTick_CTRL_CLKSOURCE, 2, 1);
PLATFORM_FIELD(SysTick_CTRL_COUNTFLAG, 16, 1);
PLATFORM_FIELD(SysTick_LOAD_RELOAD, 0, 24);
PLATFORM_FIELD(SysTick_VAL_CURRENT, 0, 24);

// SCB
PLATFORM_FIELD(SCB_AIRCR_SYSRESETREQ, 2, 1);
PLATFORM_FIELD(SCB_AIRCR_PRIGROUP, 8, 3);
PLATFORM_FIELD(SCB_AIRCR_VECTKEY, 16, 16);
PLATFORM_FIELD(SCB_CPACR_CP10, 20, 2);
PLATFORM_FIELD(SCB_CPACR_CP11, 22, 2);
PLATFORM_FIELD(SCB_VTOR_TBLOFF, 7, 25);

#undef PLATFORM_FIELD
