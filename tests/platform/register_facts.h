// Our fact table of the STM32L476 registers (hw/stm32l476_registers.csv),
// generated from the maker's SVD by scripts/register_facts.py: peripheral
// bases, registers with their reset values and access masks, bit fields and
// interrupt numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace facts {

struct Field {
  std::uint32_t offset = 0;
  std::uint32_t width = 0;
};

struct Register {
  std::uint32_t offset = 0;  // from the peripheral's base
  std::uint32_t size = 32;   // bits
  std::uint32_t reset = 0;
  std::uint32_t resetMask = 0;
  std::uint32_t writable = 0;     // bits of the fields a write may change
  std::uint32_t write1Clear = 0;  // of those, the ones marked cleared by a 1
  std::uint32_t readOnly = 0;     // bits of the read-only fields
  std::map<std::string, Field> fields;
};

struct Peripheral {
  std::uint32_t base = 0;
  std::map<std::string, Register> registers;
};

struct Device {
  std::uint32_t nvicPrioBits = 0;
  std::map<std::string, Peripheral> peripherals;
  std::map<std::uint32_t, std::string> interrupts;  // number -> name
};

// nullopt with "file:line: reason" in `error` if the table cannot be read or
// a row is not one of the table's kinds of fact.
std::optional<Device> load(const std::string& path, std::string& error);

}  // namespace facts
