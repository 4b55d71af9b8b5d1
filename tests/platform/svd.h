// A small reader for CMSIS-SVD register maps: just enough XML (elements,
// attributes, text, comments) to list peripherals, registers, fields and
// interrupts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace svd {

struct Field {
  std::uint32_t offset = 0;
  std::uint32_t width = 0;
};

struct Register {
  std::uint32_t offset = 0;
  std::uint32_t reset = 0;     // resetValue
  std::uint32_t writable = 0;  // bits of the fields whose access is not read-only
  std::map<std::string, Field> fields;
};

struct Peripheral {
  std::uint32_t base = 0;
  std::map<std::string, Register> registers;  // derivedFrom already resolved
};

struct Device {
  std::uint32_t nvic_prio_bits = 0;
  std::map<std::string, Peripheral> peripherals;
  std::map<std::uint32_t, std::string> interrupts;  // number -> name
};

// nullopt with a reason in `error` if the file cannot be read or parsed.
std::optional<Device> load(const std::string& path, std::string& error);

}  // namespace svd
