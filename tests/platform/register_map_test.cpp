// The platform layer's register map held against the register facts taken
// from the maker's SVD (hw/: bases, register offsets, bit fields, interrupt
// numbers) and the core registers against the Armv7-M addresses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ll.h"
#include "register_facts.h"

namespace {

// Loads the table once, on the first call; the static locals keep the result and the error for
// every later test. When loading fails, the failure is printed on each call but the load is not
// retried.
const facts::Device* device() {
  static std::string error;
  static const std::optional<facts::Device> loaded = facts::load(NRF24_REGISTER_FACTS, error);
  if (!loaded) std::printf("register facts not available: %s\n", error.c_str());
  return loaded ? &*loaded : nullptr;
}

// Fails the current test through ASSERT_NE, which returns from the test body, when the table did
// not load; otherwise it binds dev. It therefore only works in a function that returns void, such
// as a TEST body.
#define NEED_FACTS()                                                       \
  const facts::Device* facts_device = device();                            \
  ASSERT_NE(facts_device, nullptr) << "cannot read " NRF24_REGISTER_FACTS; \
  const facts::Device& dev = *facts_device

using platform::address_of;

// Each base is the address of the struct's first member. That equals the peripheral base only if
// the member sits at offset 0, which RegisterOffsetsMatchTheSvd checks separately.
TEST(RegisterMap, PeripheralBasesMatchTheSvd) {
  NEED_FACTS();
  const struct {
    const char* name;
    std::uint32_t base;
  } bases[] = {{"RCC", address_of(RCC->CR)},           {"FLASH", address_of(FLASH->ACR)},
               {"PWR", address_of(PWR->CR1)},          {"GPIOA", address_of(GPIOA->MODER)},
               {"GPIOB", address_of(GPIOB->MODER)},    {"GPIOC", address_of(GPIOC->MODER)},
               {"SYSCFG", address_of(SYSCFG->MEMRMP)}, {"EXTI", address_of(EXTI->IMR1)},
               {"SPI1", address_of(SPI1->CR1)},        {"USART2", address_of(USART2->CR1)}};
  for (const auto& b : bases) {
    const auto p = dev.peripherals.find(b.name);
    ASSERT_NE(p, dev.peripherals.end()) << b.name;
    EXPECT_EQ(b.base, p->second.base) << b.name;
  }
}

// Every register of the SVD's peripheral must sit at its offset in the struct,
// and the struct must hold nothing the SVD does not have.
struct RegisterEntry {
  // Only one instance per block type needs listing, since every instance shares the same struct
  // and offsets.
  const char* peripheral;  // SVD name of one instance
  const char* name;        // SVD register name
  std::size_t offset;      // offsetof in the platform struct
};

// offsetof accepts an array element such as AFR[1] and gives that element's offset.
#define REG(periph, type, member, svd_name) \
  { periph, svd_name, offsetof(type, member) }

// Most SVD names equal the member names. Array members map to numbered SVD names, e.g. AFR[0] to
// AFRL and EXTICR[0] to EXTICR1.
const RegisterEntry kRegisters[] = {
    REG("RCC", RCC_TypeDef, CR, "CR"),
    REG("RCC", RCC_TypeDef, ICSCR, "ICSCR"),
    REG("RCC", RCC_TypeDef, CFGR, "CFGR"),
    REG("RCC", RCC_TypeDef, PLLCFGR, "PLLCFGR"),
    REG("RCC", RCC_TypeDef, PLLSAI1CFGR, "PLLSAI1CFGR"),
    REG("RCC", RCC_TypeDef, PLLSAI2CFGR, "PLLSAI2CFGR"),
    REG("RCC", RCC_TypeDef, CIER, "CIER"),
    REG("RCC", RCC_TypeDef, CIFR, "CIFR"),
    REG("RCC", RCC_TypeDef, CICR, "CICR"),
    REG("RCC", RCC_TypeDef, AHB1RSTR, "AHB1RSTR"),
    REG("RCC", RCC_TypeDef, AHB2RSTR, "AHB2RSTR"),
    REG("RCC", RCC_TypeDef, AHB3RSTR, "AHB3RSTR"),
    REG("RCC", RCC_TypeDef, APB1RSTR1, "APB1RSTR1"),
    REG("RCC", RCC_TypeDef, APB1RSTR2, "APB1RSTR2"),
    REG("RCC", RCC_TypeDef, APB2RSTR, "APB2RSTR"),
    REG("RCC", RCC_TypeDef, AHB1ENR, "AHB1ENR"),
    REG("RCC", RCC_TypeDef, AHB2ENR, "AHB2ENR"),
    REG("RCC", RCC_TypeDef, AHB3ENR, "AHB3ENR"),
    REG("RCC", RCC_TypeDef, APB1ENR1, "APB1ENR1"),
    REG("RCC", RCC_TypeDef, APB1ENR2, "APB1ENR2"),
    REG("RCC", RCC_TypeDef, APB2ENR, "APB2ENR"),
    REG("RCC", RCC_TypeDef, AHB1SMENR, "AHB1SMENR"),
    REG("RCC", RCC_TypeDef, AHB2SMENR, "AHB2SMENR"),
    REG("RCC", RCC_TypeDef, AHB3SMENR, "AHB3SMENR"),
    REG("RCC", RCC_TypeDef, APB1SMENR1, "APB1SMENR1"),
    REG("RCC", RCC_TypeDef, APB1SMENR2, "APB1SMENR2"),
    REG("RCC", RCC_TypeDef, APB2SMENR, "APB2SMENR"),
    REG("RCC", RCC_TypeDef, CCIPR, "CCIPR"),
    REG("RCC", RCC_TypeDef, BDCR, "BDCR"),
    REG("RCC", RCC_TypeDef, CSR, "CSR"),

    REG("FLASH", FLASH_TypeDef, ACR, "ACR"),
    REG("FLASH", FLASH_TypeDef, PDKEYR, "PDKEYR"),
    REG("FLASH", FLASH_TypeDef, KEYR, "KEYR"),
    REG("FLASH", FLASH_TypeDef, OPTKEYR, "OPTKEYR"),
    REG("FLASH", FLASH_TypeDef, SR, "SR"),
    REG("FLASH", FLASH_TypeDef, CR, "CR"),
    REG("FLASH", FLASH_TypeDef, ECCR, "ECCR"),
    REG("FLASH", FLASH_TypeDef, OPTR, "OPTR"),
    REG("FLASH", FLASH_TypeDef, PCROP1SR, "PCROP1SR"),
    REG("FLASH", FLASH_TypeDef, PCROP1ER, "PCROP1ER"),
    REG("FLASH", FLASH_TypeDef, WRP1AR, "WRP1AR"),
    REG("FLASH", FLASH_TypeDef, WRP1BR, "WRP1BR"),
    REG("FLASH", FLASH_TypeDef, PCROP2SR, "PCROP2SR"),
    REG("FLASH", FLASH_TypeDef, PCROP2ER, "PCROP2ER"),
    REG("FLASH", FLASH_TypeDef, WRP2AR, "WRP2AR"),
    REG("FLASH", FLASH_TypeDef, WRP2BR, "WRP2BR"),

    REG("PWR", PWR_TypeDef, CR1, "CR1"),
    REG("PWR", PWR_TypeDef, CR2, "CR2"),
    REG("PWR", PWR_TypeDef, CR3, "CR3"),
    REG("PWR", PWR_TypeDef, CR4, "CR4"),
    REG("PWR", PWR_TypeDef, SR1, "SR1"),
    REG("PWR", PWR_TypeDef, SR2, "SR2"),
    REG("PWR", PWR_TypeDef, SCR, "SCR"),
    REG("PWR", PWR_TypeDef, PUCRA, "PUCRA"),
    REG("PWR", PWR_TypeDef, PDCRA, "PDCRA"),
    REG("PWR", PWR_TypeDef, PUCRB, "PUCRB"),
    REG("PWR", PWR_TypeDef, PDCRB, "PDCRB"),
    REG("PWR", PWR_TypeDef, PUCRC, "PUCRC"),
    REG("PWR", PWR_TypeDef, PDCRC, "PDCRC"),
    REG("PWR", PWR_TypeDef, PUCRD, "PUCRD"),
    REG("PWR", PWR_TypeDef, PDCRD, "PDCRD"),
    REG("PWR", PWR_TypeDef, PUCRE, "PUCRE"),
    REG("PWR", PWR_TypeDef, PDCRE, "PDCRE"),
    REG("PWR", PWR_TypeDef, PUCRF, "PUCRF"),
    REG("PWR", PWR_TypeDef, PDCRF, "PDCRF"),
    REG("PWR", PWR_TypeDef, PUCRG, "PUCRG"),
    REG("PWR", PWR_TypeDef, PDCRG, "PDCRG"),
    REG("PWR", PWR_TypeDef, PUCRH, "PUCRH"),
    REG("PWR", PWR_TypeDef, PDCRH, "PDCRH"),

#define GPIO_REGS(port)                                                                     \
  REG(port, GPIO_TypeDef, MODER, "MODER"), REG(port, GPIO_TypeDef, OTYPER, "OTYPER"),       \
      REG(port, GPIO_TypeDef, OSPEEDR, "OSPEEDR"), REG(port, GPIO_TypeDef, PUPDR, "PUPDR"), \
      REG(port, GPIO_TypeDef, IDR, "IDR"), REG(port, GPIO_TypeDef, ODR, "ODR"),             \
      REG(port, GPIO_TypeDef, BSRR, "BSRR"), REG(port, GPIO_TypeDef, LCKR, "LCKR"),         \
      REG(port, GPIO_TypeDef, AFR[0], "AFRL"), REG(port, GPIO_TypeDef, AFR[1], "AFRH"),     \
      REG(port, GPIO_TypeDef, BRR, "BRR"), REG(port, GPIO_TypeDef, ASCR, "ASCR")
    GPIO_REGS("GPIOA"),
    GPIO_REGS("GPIOB"),
    GPIO_REGS("GPIOC"),
#undef GPIO_REGS

    REG("SYSCFG", SYSCFG_TypeDef, MEMRMP, "MEMRMP"),
    REG("SYSCFG", SYSCFG_TypeDef, CFGR1, "CFGR1"),
    REG("SYSCFG", SYSCFG_TypeDef, EXTICR[0], "EXTICR1"),
    REG("SYSCFG", SYSCFG_TypeDef, EXTICR[1], "EXTICR2"),
    REG("SYSCFG", SYSCFG_TypeDef, EXTICR[2], "EXTICR3"),
    REG("SYSCFG", SYSCFG_TypeDef, EXTICR[3], "EXTICR4"),
    REG("SYSCFG", SYSCFG_TypeDef, SCSR, "SCSR"),
    REG("SYSCFG", SYSCFG_TypeDef, CFGR2, "CFGR2"),
    REG("SYSCFG", SYSCFG_TypeDef, SWPR, "SWPR"),
    REG("SYSCFG", SYSCFG_TypeDef, SKR, "SKR"),

    REG("EXTI", EXTI_TypeDef, IMR1, "IMR1"),
    REG("EXTI", EXTI_TypeDef, EMR1, "EMR1"),
    REG("EXTI", EXTI_TypeDef, RTSR1, "RTSR1"),
    REG("EXTI", EXTI_TypeDef, FTSR1, "FTSR1"),
    REG("EXTI", EXTI_TypeDef, SWIER1, "SWIER1"),
    REG("EXTI", EXTI_TypeDef, PR1, "PR1"),
    REG("EXTI", EXTI_TypeDef, IMR2, "IMR2"),
    REG("EXTI", EXTI_TypeDef, EMR2, "EMR2"),
    REG("EXTI", EXTI_TypeDef, RTSR2, "RTSR2"),
    REG("EXTI", EXTI_TypeDef, FTSR2, "FTSR2"),
    REG("EXTI", EXTI_TypeDef, SWIER2, "SWIER2"),
    REG("EXTI", EXTI_TypeDef, PR2, "PR2"),

    REG("SPI1", SPI_TypeDef, CR1, "CR1"),
    REG("SPI1", SPI_TypeDef, CR2, "CR2"),
    REG("SPI1", SPI_TypeDef, SR, "SR"),
    REG("SPI1", SPI_TypeDef, DR, "DR"),
    REG("SPI1", SPI_TypeDef, CRCPR, "CRCPR"),
    REG("SPI1", SPI_TypeDef, RXCRCR, "RXCRCR"),
    REG("SPI1", SPI_TypeDef, TXCRCR, "TXCRCR"),

    REG("USART2", USART_TypeDef, CR1, "CR1"),
    REG("USART2", USART_TypeDef, CR2, "CR2"),
    REG("USART2", USART_TypeDef, CR3, "CR3"),
    REG("USART2", USART_TypeDef, BRR, "BRR"),
    REG("USART2", USART_TypeDef, GTPR, "GTPR"),
    REG("USART2", USART_TypeDef, RTOR, "RTOR"),
    REG("USART2", USART_TypeDef, RQR, "RQR"),
    REG("USART2", USART_TypeDef, ISR, "ISR"),
    REG("USART2", USART_TypeDef, ICR, "ICR"),
    REG("USART2", USART_TypeDef, RDR, "RDR"),
    REG("USART2", USART_TypeDef, TDR, "TDR"),
};
#undef REG

// One past the last register of each struct: a struct larger than its
// peripheral's last register would hide a misplaced reserved gap.
const struct {
  const char* peripheral;
  std::size_t size;
} kStructSizes[] = {{"RCC", sizeof(RCC_TypeDef)},       {"FLASH", sizeof(FLASH_TypeDef)},
                    {"PWR", sizeof(PWR_TypeDef)},       {"GPIOA", sizeof(GPIO_TypeDef)},
                    {"SYSCFG", sizeof(SYSCFG_TypeDef)}, {"EXTI", sizeof(EXTI_TypeDef)},
                    {"SPI1", sizeof(SPI_TypeDef)},      {"USART2", sizeof(USART_TypeDef)}};

// ASSERT_NE stops the whole test at the first peripheral or register the table lacks; offset
// mismatches are only reported and the loop continues.
TEST(RegisterMap, RegisterOffsetsMatchTheSvd) {
  NEED_FACTS();
  for (const RegisterEntry& r : kRegisters) {
    const auto p = dev.peripherals.find(r.peripheral);
    ASSERT_NE(p, dev.peripherals.end()) << r.peripheral;
    const auto reg = p->second.registers.find(r.name);
    ASSERT_NE(reg, p->second.registers.end()) << r.peripheral << "." << r.name << " not in the SVD";
    EXPECT_EQ(r.offset, reg->second.offset) << r.peripheral << "." << r.name;
  }
}

// Checks two things per peripheral. Every SVD register must have an entry in kRegisters, and the
// struct's size must end exactly one past the last register.
TEST(RegisterMap, StructsCoverEveryRegisterOfTheirPeripheral) {
  NEED_FACTS();
  for (const auto& s : kStructSizes) {
    const auto p = dev.peripherals.find(s.peripheral);
    ASSERT_NE(p, dev.peripherals.end()) << s.peripheral;
    // Every register is counted as 4 bytes wide, whatever its size field says. A last register at
    // offset 0x18 gives end 0x1C, so the struct must be exactly 0x1C bytes.
    std::uint32_t end = 0;
    for (const auto& [name, reg] : p->second.registers) {
      bool listed = false;
      for (const RegisterEntry& r : kRegisters) {
        // The match needs both the same peripheral name and the same register name. That is why
        // kStructSizes names GPIOA, one of the ports listed in kRegisters, for the shared
        // GPIO_TypeDef.
        listed = listed || (std::string(r.peripheral) == s.peripheral && name == r.name);
      }
      EXPECT_TRUE(listed) << s.peripheral << "." << name << " has no member in the platform struct";
      end = std::max(end, reg.offset + 4);
    }
    EXPECT_EQ(s.size, end) << s.peripheral;
  }
}

// Bit fields: the position and the mask in place of each device.h constant.
struct FieldEntry {
  const char* peripheral;
  const char* reg;
  const char* field;
  std::uint32_t pos;
  std::uint32_t msk;
};

// Pastes _Pos and _Msk onto the constant's name, so each entry needs both macros to be defined for
// that constant.
#define FLD(periph, reg, field, constant) \
  { periph, reg, field, constant##_Pos, constant##_Msk }

// Lists only the fields the platform uses. The test compares their positions and masks, not the
// full set of SVD fields.
const FieldEntry kFields[] = {
    FLD("RCC", "CR", "MSION", RCC_CR_MSION),
    FLD("RCC", "CR", "MSIRDY", RCC_CR_MSIRDY),
    FLD("RCC", "CR", "MSIPLLEN", RCC_CR_MSIPLLEN),
    FLD("RCC", "CR", "MSIRGSEL", RCC_CR_MSIRGSEL),
    FLD("RCC", "CR", "MSIRANGE", RCC_CR_MSIRANGE),
    FLD("RCC", "CR", "HSION", RCC_CR_HSION),
    FLD("RCC", "CR", "HSIRDY", RCC_CR_HSIRDY),
    FLD("RCC", "CR", "HSEON", RCC_CR_HSEON),
    FLD("RCC", "CR", "HSERDY", RCC_CR_HSERDY),
    FLD("RCC", "CR", "HSEBYP", RCC_CR_HSEBYP),
    FLD("RCC", "CR", "CSSON", RCC_CR_CSSON),
    FLD("RCC", "CR", "PLLON", RCC_CR_PLLON),
    FLD("RCC", "CR", "PLLRDY", RCC_CR_PLLRDY),
    FLD("RCC", "CR", "PLLSAI1ON", RCC_CR_PLLSAI1ON),
    FLD("RCC", "CR", "PLLSAI1RDY", RCC_CR_PLLSAI1RDY),
    FLD("RCC", "CR", "PLLSAI2ON", RCC_CR_PLLSAI2ON),
    FLD("RCC", "CR", "PLLSAI2RDY", RCC_CR_PLLSAI2RDY),
    FLD("RCC", "CFGR", "SW", RCC_CFGR_SW),
    FLD("RCC", "CFGR", "SWS", RCC_CFGR_SWS),
    FLD("RCC", "CFGR", "HPRE", RCC_CFGR_HPRE),
    FLD("RCC", "CFGR", "PPRE1", RCC_CFGR_PPRE1),
    FLD("RCC", "CFGR", "PPRE2", RCC_CFGR_PPRE2),
    FLD("RCC", "CFGR", "MCOSEL", RCC_CFGR_MCOSEL),
    FLD("RCC", "CFGR", "MCOPRE", RCC_CFGR_MCOPRE),
    FLD("RCC", "PLLCFGR", "PLLSRC", RCC_PLLCFGR_PLLSRC),
    FLD("RCC", "PLLCFGR", "PLLM", RCC_PLLCFGR_PLLM),
    FLD("RCC", "PLLCFGR", "PLLN", RCC_PLLCFGR_PLLN),
    FLD("RCC", "PLLCFGR", "PLLPEN", RCC_PLLCFGR_PLLPEN),
    FLD("RCC", "PLLCFGR", "PLLP", RCC_PLLCFGR_PLLP),
    FLD("RCC", "PLLCFGR", "PLLQEN", RCC_PLLCFGR_PLLQEN),
    FLD("RCC", "PLLCFGR", "PLLQ", RCC_PLLCFGR_PLLQ),
    FLD("RCC", "PLLCFGR", "PLLREN", RCC_PLLCFGR_PLLREN),
    FLD("RCC", "PLLCFGR", "PLLR", RCC_PLLCFGR_PLLR),
    FLD("RCC", "AHB2ENR", "GPIOAEN", RCC_AHB2ENR_GPIOAEN),
    FLD("RCC", "AHB2ENR", "GPIOBEN", RCC_AHB2ENR_GPIOBEN),
    FLD("RCC", "AHB2ENR", "GPIOCEN", RCC_AHB2ENR_GPIOCEN),
    FLD("RCC", "APB1ENR1", "USART2EN", RCC_APB1ENR1_USART2EN),
    FLD("RCC", "APB1ENR1", "PWREN", RCC_APB1ENR1_PWREN),
    FLD("RCC", "APB2ENR", "SYSCFGEN", RCC_APB2ENR_SYSCFGEN),
    FLD("RCC", "APB2ENR", "SPI1EN", RCC_APB2ENR_SPI1EN),
    FLD("RCC", "CCIPR", "USART2SEL", RCC_CCIPR_USART2SEL),
    FLD("RCC", "BDCR", "LSERDY", RCC_BDCR_LSERDY),
    FLD("RCC", "CSR", "MSISRANGE", RCC_CSR_MSISRANGE),

    FLD("FLASH", "ACR", "LATENCY", FLASH_ACR_LATENCY),
    FLD("PWR", "CR1", "VOS", PWR_CR1_VOS),
    FLD("PWR", "SR2", "VOSF", PWR_SR2_VOSF),
    FLD("SYSCFG", "EXTICR1", "EXTI0", SYSCFG_EXTICR1_EXTI0),

    FLD("SPI1", "CR1", "CPHA", SPI_CR1_CPHA),
    FLD("SPI1", "CR1", "CPOL", SPI_CR1_CPOL),
    FLD("SPI1", "CR1", "MSTR", SPI_CR1_MSTR),
    FLD("SPI1", "CR1", "BR", SPI_CR1_BR),
    FLD("SPI1", "CR1", "SPE", SPI_CR1_SPE),
    FLD("SPI1", "CR1", "LSBFIRST", SPI_CR1_LSBFIRST),
    FLD("SPI1", "CR1", "SSI", SPI_CR1_SSI),
    FLD("SPI1", "CR1", "SSM", SPI_CR1_SSM),
    FLD("SPI1", "CR1", "RXONLY", SPI_CR1_RXONLY),
    FLD("SPI1", "CR1", "CRCL", SPI_CR1_CRCL),
    FLD("SPI1", "CR1", "CRCNEXT", SPI_CR1_CRCNEXT),
    FLD("SPI1", "CR1", "CRCEN", SPI_CR1_CRCEN),
    FLD("SPI1", "CR1", "BIDIOE", SPI_CR1_BIDIOE),
    FLD("SPI1", "CR1", "BIDIMODE", SPI_CR1_BIDIMODE),
    FLD("SPI1", "CR2", "RXDMAEN", SPI_CR2_RXDMAEN),
    FLD("SPI1", "CR2", "TXDMAEN", SPI_CR2_TXDMAEN),
    FLD("SPI1", "CR2", "SSOE", SPI_CR2_SSOE),
    FLD("SPI1", "CR2", "NSSP", SPI_CR2_NSSP),
    FLD("SPI1", "CR2", "FRF", SPI_CR2_FRF),
    FLD("SPI1", "CR2", "ERRIE", SPI_CR2_ERRIE),
    FLD("SPI1", "CR2", "RXNEIE", SPI_CR2_RXNEIE),
    FLD("SPI1", "CR2", "TXEIE", SPI_CR2_TXEIE),
    FLD("SPI1", "CR2", "DS", SPI_CR2_DS),
    FLD("SPI1", "CR2", "FRXTH", SPI_CR2_FRXTH),
    FLD("SPI1", "SR", "RXNE", SPI_SR_RXNE),
    FLD("SPI1", "SR", "TXE", SPI_SR_TXE),
    FLD("SPI1", "SR", "CRCERR", SPI_SR_CRCERR),
    FLD("SPI1", "SR", "MODF", SPI_SR_MODF),
    FLD("SPI1", "SR", "OVR", SPI_SR_OVR),
    FLD("SPI1", "SR", "BSY", SPI_SR_BSY),
    FLD("SPI1", "SR", "FRE", SPI_SR_FRE),
    FLD("SPI1", "SR", "FRLVL", SPI_SR_FRLVL),
    FLD("SPI1", "SR", "FTLVL", SPI_SR_FTLVL),

    FLD("USART2", "CR1", "UE", USART_CR1_UE),
    FLD("USART2", "CR1", "RE", USART_CR1_RE),
    FLD("USART2", "CR1", "TE", USART_CR1_TE),
    FLD("USART2", "CR1", "TXEIE", USART_CR1_TXEIE),
    FLD("USART2", "CR1", "PS", USART_CR1_PS),
    FLD("USART2", "CR1", "PCE", USART_CR1_PCE),
    FLD("USART2", "CR1", "M0", USART_CR1_M0),
    FLD("USART2", "CR1", "OVER8", USART_CR1_OVER8),
    FLD("USART2", "CR1", "M1", USART_CR1_M1),
    FLD("USART2", "CR2", "CLKEN", USART_CR2_CLKEN),
    FLD("USART2", "CR2", "STOP", USART_CR2_STOP),
    FLD("USART2", "CR2", "LINEN", USART_CR2_LINEN),
    FLD("USART2", "CR3", "IREN", USART_CR3_IREN),
    FLD("USART2", "CR3", "HDSEL", USART_CR3_HDSEL),
    FLD("USART2", "CR3", "SCEN", USART_CR3_SCEN),
    FLD("USART2", "CR3", "RTSE", USART_CR3_RTSE),
    FLD("USART2", "CR3", "CTSE", USART_CR3_CTSE),
    FLD("USART2", "ISR", "RXNE", USART_ISR_RXNE),
    FLD("USART2", "ISR", "TC", USART_ISR_TC),
    FLD("USART2", "ISR", "TXE", USART_ISR_TXE),
};
#undef FLD

// Where the SVD names a field differently from this chip's reference manual.
const facts::Field* find_field(const facts::Register& reg, const std::string& peripheral,
                               const std::string& reg_name, const std::string& field) {
  // The exact name is tried first, so the aliases below are consulted only when the SVD lacks this
  // chip's name.
  if (auto f = reg.fields.find(field); f != reg.fields.end()) return &f->second;
  const struct {
    const char *peripheral, *reg, *ours, *svd;
  } aliases[] = {
      // CR1 bit 11 is DFF on the older SPI the SVD describes, CRC length here.
      {"SPI1", "CR1", "CRCL", "DFF"},
      // SR bit 8 is the frame format error flag (TI mode).
      {"SPI1", "SR", "FRE", "TIFRFE"},
  };
  // An alias applies only to its own peripheral and register; the same field name under another
  // register is not rewritten.
  for (const auto& a : aliases) {
    if (peripheral == a.peripheral && reg_name == a.reg && field == a.ours) {
      if (auto f = reg.fields.find(a.svd); f != reg.fields.end()) return &f->second;
    }
  }
  return nullptr;
}

// For each field, the expected mask is built from the facts' width and offset and compared with
// the header's _Msk. The header's _Pos must equal the offset.
TEST(RegisterMap, BitFieldsMatchTheSvd) {
  NEED_FACTS();
  for (const FieldEntry& f : kFields) {
    const std::string where = std::string(f.peripheral) + "." + f.reg + "." + f.field;
    const auto p = dev.peripherals.find(f.peripheral);
    ASSERT_NE(p, dev.peripherals.end()) << where;
    const auto reg = p->second.registers.find(f.reg);
    ASSERT_NE(reg, p->second.registers.end()) << where;
    const facts::Field* field = find_field(reg->second, f.peripheral, f.reg, f.field);
    ASSERT_NE(field, nullptr) << where << " not in the SVD";
    // The shift is done in 64 bits so that a width of 32 never shifts a 32-bit value by its own
    // width. For example, FRLVL at offset 9 with width 2 gives 0x600.
    const std::uint32_t msk =
        static_cast<std::uint32_t>(((std::uint64_t{1} << field->width) - 1) << field->offset);
    EXPECT_EQ(f.pos, field->offset) << where;
    EXPECT_EQ(f.msk, msk) << where;
  }
}

TEST(RegisterMap, InterruptNumbersMatchTheSvd) {
  NEED_FACTS();
  // The header's priority bit count must match the table's device row.
  EXPECT_EQ(__NVIC_PRIO_BITS, dev.nvicPrioBits);
  const struct {
    IRQn_Type irq;
    const char* svd_name;
  } named[] = {{WWDG_IRQn, "WWDG"},   {FLASH_IRQn, "FLASH"},     {RCC_IRQn, "RCC"},
               {EXTI0_IRQn, "EXTI0"}, {EXTI4_IRQn, "EXTI4"},     {EXTI9_5_IRQn, "EXTI9_5"},
               {SPI1_IRQn, "SPI1"},   {USART2_IRQn, "USART2"},   {EXTI15_10_IRQn, "EXTI15_10"},
               {TIM7_IRQn, "TIM7"},   {LPUART1_IRQn, "LPUART1"}, {LCD_IRQn, "LCD"},
               {RNG_IRQn, "RNG"},     {FPU_IRQn, "FPU"}};
  for (const auto& n : named) {
    // The cast is needed because the table keys interrupts by std::uint32_t, not by IRQn_Type.
    const auto it = dev.interrupts.find(static_cast<std::uint32_t>(n.irq));
    ASSERT_NE(it, dev.interrupts.end()) << n.svd_name;
    EXPECT_EQ(it->second, n.svd_name);
  }
  // 79 is a hole; the SVD's 82 (CRS) belongs to other members of the family.
  EXPECT_EQ(dev.interrupts.count(79), 0u);
  // Every interrupt the table lists, apart from CRS, must fall below DEVICE_IRQ_COUNT.
  for (const auto& [number, name] : dev.interrupts) {
    if (name == "CRS") continue;
    EXPECT_LT(number, DEVICE_IRQ_COUNT) << name << " would fall outside the vector table";
  }
}

// The core's registers are architectural (Armv7-M), not in the SVD.
TEST(RegisterMap, CoreRegistersAtTheirArchitecturalAddresses) {
  // These expected addresses come from the architecture, not from the loaded facts, so this test
  // runs without NEED_FACTS.
  const struct {
    const char* name;
    std::uint32_t ours;
    std::uint32_t architecture;
  } regs[] = {
      {"SYST_CSR", address_of(SysTick->CTRL), 0xE000E010},
      {"SYST_RVR", address_of(SysTick->LOAD), 0xE000E014},
      {"SYST_CVR", address_of(SysTick->VAL), 0xE000E018},
      {"SYST_CALIB", address_of(SysTick->CALIB), 0xE000E01C},
      {"NVIC_ISER0", address_of(NVIC->ISER[0]), 0xE000E100},
      {"NVIC_ISER2", address_of(NVIC->ISER[2]), 0xE000E108},
      {"NVIC_ICER0", address_of(NVIC->ICER[0]), 0xE000E180},
      {"NVIC_ISPR0", address_of(NVIC->ISPR[0]), 0xE000E200},
      {"NVIC_ICPR0", address_of(NVIC->ICPR[0]), 0xE000E280},
      {"NVIC_IABR0", address_of(NVIC->IABR[0]), 0xE000E300},
      {"NVIC_IPR0", address_of(NVIC->IPR[0]), 0xE000E400},
      {"NVIC_IPR byte 6 (EXTI0)", address_of(NVIC->IPR[6]), 0xE000E406},
      {"STIR", address_of(NVIC->STIR), 0xE000EF00},
      {"CPUID", address_of(SCB->CPUID), 0xE000ED00},
      {"ICSR", address_of(SCB->ICSR), 0xE000ED04},
      {"VTOR", address_of(SCB->VTOR), 0xE000ED08},
      {"AIRCR", address_of(SCB->AIRCR), 0xE000ED0C},
      {"SCR", address_of(SCB->SCR), 0xE000ED10},
      {"CCR", address_of(SCB->CCR), 0xE000ED14},
      {"SHPR1", address_of(SCB->SHPR[0]), 0xE000ED18},
      {"SHPR3 byte 3 (SysTick)", address_of(SCB->SHPR[11]), 0xE000ED23},
      {"SHCSR", address_of(SCB->SHCSR), 0xE000ED24},
      {"CFSR", address_of(SCB->CFSR), 0xE000ED28},
      {"HFSR", address_of(SCB->HFSR), 0xE000ED2C},
      {"CPACR", address_of(SCB->CPACR), 0xE000ED88},
  };
  // Each address comes from address_of on the platform's own core structs.
  for (const auto& r : regs) EXPECT_EQ(r.ours, r.architecture) << r.name;

  const struct {
    const char* name;
    std::uint32_t pos, msk, arch_pos, arch_width;
  } fields[] = {
      {"SYST_CSR.ENABLE", SysTick_CTRL_ENABLE_Pos, SysTick_CTRL_ENABLE_Msk, 0, 1},
      {"SYST_CSR.TICKINT", SysTick_CTRL_TICKINT_Pos, SysTick_CTRL_TICKINT_Msk, 1, 1},
      {"SYST_CSR.CLKSOURCE", SysTick_CTRL_CLKSOURCE_Pos, SysTick_CTRL_CLKSOURCE_Msk, 2, 1},
      {"SYST_CSR.COUNTFLAG", SysTick_CTRL_COUNTFLAG_Pos, SysTick_CTRL_COUNTFLAG_Msk, 16, 1},
      {"SYST_RVR.RELOAD", SysTick_LOAD_RELOAD_Pos, SysTick_LOAD_RELOAD_Msk, 0, 24},
      {"SYST_CVR.CURRENT", SysTick_VAL_CURRENT_Pos, SysTick_VAL_CURRENT_Msk, 0, 24},
      {"AIRCR.PRIGROUP", SCB_AIRCR_PRIGROUP_Pos, SCB_AIRCR_PRIGROUP_Msk, 8, 3},
      {"AIRCR.VECTKEY", SCB_AIRCR_VECTKEY_Pos, SCB_AIRCR_VECTKEY_Msk, 16, 16},
      {"CPACR.CP10", SCB_CPACR_CP10_Pos, SCB_CPACR_CP10_Msk, 20, 2},
      {"CPACR.CP11", SCB_CPACR_CP11_Pos, SCB_CPACR_CP11_Msk, 22, 2},
      {"VTOR.TBLOFF", SCB_VTOR_TBLOFF_Pos, SCB_VTOR_TBLOFF_Msk, 7, 25},
  };
  // The expected mask is built in 64 bits, as in BitFieldsMatchTheSvd. For example, TBLOFF at
  // position 7 with width 25 gives 0xFFFFFF80.
  for (const auto& f : fields) {
    EXPECT_EQ(f.pos, f.arch_pos) << f.name;
    EXPECT_EQ(f.msk,
              static_cast<std::uint32_t>(((std::uint64_t{1} << f.arch_width) - 1) << f.arch_pos))
        << f.name;
  }
}

// On the host each peripheral is an object whose registers hold their own
// addresses: instances of one block type stand apart, and a register made
// outside any block holds 0 (an unmapped access on the board), never an
// address taken from wherever it happens to live.
TEST(RegisterMap, HostRegistersHoldTheirSiliconAddresses) {
  // Two instances of the same block type must be separate objects, or they would share registers
  // and addresses.
  EXPECT_NE(static_cast<const void*>(GPIOA), static_cast<const void*>(GPIOB));
  // The expected value is the port's base plus the member's offset, so this checks a non-first
  // instance and an array member together.
  EXPECT_EQ(address_of(GPIOB->AFR[1]), 0x48000424u);
  EXPECT_EQ(address_of(GPIOC->ASCR), 0x4800082Cu);
  EXPECT_EQ(address_of(EXTI->PR2), 0x40010434u);
  // IPR entries are single bytes, so entry 239 sits 239 (0xEF) bytes above IPR0: 0xE000E400 + 0xEF
  // = 0xE000E4EF.
  EXPECT_EQ(address_of(NVIC->IPR[239]), 0xE000E4EFu);
  // A Register that belongs to no peripheral object reports address 0.
  const platform::Register<std::uint32_t> stray;
  EXPECT_EQ(address_of(stray), 0u);
}

}  // namespace
