// The MCU models' declared registers held against the register facts taken
// from the maker's SVD (hw/): every register the SVD lists for a modelled
// peripheral is declared, at its reset value, with the bits a write may
// change. Where the reference manual and the SVD disagree the model follows
// the manual, and the exception is listed here with its reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "register_facts.h"
#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/stm32l476.h"

namespace {

using vboard::mcu::RegisterDevice;
using vboard::mcu::RegisterLayout;

const facts::Device* device() {
  static std::string error;
  static const std::optional<facts::Device> loaded = facts::load(NRF24_REGISTER_FACTS, error);
  if (!loaded) std::printf("register facts not available: %s\n", error.c_str());
  return loaded ? &*loaded : nullptr;
}

struct Exception {
  const char* peripheral;
  const char* reg;
  bool resetValue;  // else the writable mask
  std::uint32_t model;
  const char* why;
};

// Every place the model departs from the SVD on purpose.
const Exception kExceptions[] = {
    {"GPIOA", "MODER", true, 0xABFFFFFF,
     "the SVD's GPIO reset values belong to another family: on the STM32L476 every pin leaves "
     "reset in analog mode except the debug pins PA13-PA15 (RM0351 8.4.1)"},
    {"GPIOA", "OSPEEDR", true, 0x0C000000, "PA13 leaves reset at very high speed (RM0351 8.4.3)"},
    {"GPIOB", "MODER", true, 0xFFFFFEBF,
     "analog except PB3 and PB4, the debug pins (RM0351 8.4.1)"},
    {"GPIOB", "OSPEEDR", true, 0x00000000, "PB3 leaves reset at low speed (RM0351 8.4.3)"},
    {"GPIOC", "MODER", true, 0xFFFFFFFF, "every pin of port C leaves reset analog (RM0351 8.4.1)"},
    {"RCC", "CFGR", false, 0x7700BFF3,
     "MCOPRE (bits 28-30) is read-write, as the MCO prescaler must be; the SVD marks it "
     "read-only (RM0351 6.4.3)"},
    {"SPI1", "CR2", true, 0x0700,
     "DS resets to 0111, 8-bit frames, and the reserved sizes read back as 8 bits (RM0351 42.6.2)"},
};

const Exception* exceptionFor(const std::string& peripheral, const std::string& reg,
                              bool resetValue) {
  for (const auto& e : kExceptions) {
    if (peripheral == e.peripheral && reg == e.reg && e.resetValue == resetValue) return &e;
  }
  return nullptr;
}

TEST(ModelRegisters, ResetValuesAndWritableBitsMatchTheSvd) {
  const facts::Device* facts_device = device();
  ASSERT_NE(facts_device, nullptr) << "cannot read " NRF24_REGISTER_FACTS;
  vboard::VirtualClock clock;
  vboard::Trace trace;
  vboard::mcu::Stm32l476 mcu(clock, trace);
  const struct {
    const char* peripheral;
    RegisterDevice& model;
  } models[] = {
      {"RCC", mcu.rcc()},       {"FLASH", mcu.flash()},   {"PWR", mcu.pwr()},
      {"GPIOA", mcu.gpio('A')}, {"GPIOB", mcu.gpio('B')}, {"GPIOC", mcu.gpio('C')},
      {"SYSCFG", mcu.syscfg()}, {"EXTI", mcu.exti()},     {"SPI1", mcu.spi1()},
      {"USART2", mcu.usart2()},
  };
  for (const auto& m : models) {
    const auto p = facts_device->peripherals.find(m.peripheral);
    ASSERT_NE(p, facts_device->peripherals.end()) << m.peripheral;
    const auto declared = m.model.registers();
    for (const auto& [name, reg] : p->second.registers) {
      const std::string where = std::string(m.peripheral) + "." + name;
      const RegisterLayout* layout = nullptr;
      for (const auto& d : declared) {
        if (d.offset == reg.offset) layout = &d;
      }
      if (layout == nullptr) {
        ADD_FAILURE() << where << " is not declared by the model";
        continue;
      }
      if (const Exception* e = exceptionFor(m.peripheral, name, true)) {
        EXPECT_EQ(layout->reset, e->model) << where << ": " << e->why;
      } else {
        EXPECT_EQ(layout->reset, reg.reset) << where << " reset value";
      }
      // A bit a write can change: stored, or cleared by a 1 (the SVD marks
      // both read-write and does not say which).
      const std::uint32_t writable = layout->writable | layout->clearOnOne;
      if (const Exception* e = exceptionFor(m.peripheral, name, false)) {
        EXPECT_EQ(writable, e->model) << where << ": " << e->why;
      } else {
        EXPECT_EQ(writable, reg.writable) << where << " writable bits";
      }
    }
  }
}

TEST(ModelRegisters, EveryExceptionIsStillNeeded) {
  const facts::Device* facts_device = device();
  ASSERT_NE(facts_device, nullptr) << "cannot read " NRF24_REGISTER_FACTS;
  for (const auto& e : kExceptions) {
    const auto& regs = facts_device->peripherals.at(e.peripheral).registers;
    const auto r = regs.find(e.reg);
    ASSERT_NE(r, regs.end()) << e.peripheral << "." << e.reg;
    EXPECT_NE(e.resetValue ? r->second.reset : r->second.writable, e.model)
        << e.peripheral << "." << e.reg << " now agrees with the SVD: drop the exception";
  }
}

}  // namespace
