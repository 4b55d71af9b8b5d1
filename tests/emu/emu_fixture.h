// Runs ARM images on the emulated core for the tests: the flashed image, the
// firmware variants and the hand-written core images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "vboard/world/simulation.h"

namespace emutest {

// Builds a test image's path from its bare name, e.g. "faults" gives NRF24_EMU_IMAGES +
// "/faults.elf".
inline std::string testImage(const std::string& name) {
  return std::string(NRF24_EMU_IMAGES) + "/" + name + ".elf";
}
inline std::string flashedImage() { return NRF24_STM32_ELF; }

struct Emulated {
  explicit Emulated(const std::string& path, const vboard::BoardOptions& options = {})
      : sim(options, vboard::ArmImagePath{path}) {}

  vboard::emu::Emulator& cpu() { return sim.emulator(); }
  vboard::Trace& trace() { return sim.board().trace(); }

  // A name missing from the image fails the test, yet returns 0 so the caller can carry on.
  std::uint32_t symbol(const std::string& name) {
    const auto address = cpu().image().symbol(name);
    EXPECT_TRUE(address.has_value()) << name << " is not in the image";
    return address.value_or(0);
  }
  // Assembles four bytes little-endian; after a failed read the zero-filled buffer gives 0.
  std::uint32_t word(std::uint32_t address) {
    std::uint8_t bytes[4] = {};
    EXPECT_TRUE(cpu().readMemory(address, bytes)) << std::hex << address;
    // The top byte is widened to 32 bits before the 24-bit shift, keeping it out of int's sign
    // bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
  }
  std::uint32_t word(const std::string& name) { return word(symbol(name)); }
  // Writes the value little-endian: the low byte goes to `address`, the high byte to `address +
  // 3`.
  void setWord(std::uint32_t address, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    EXPECT_TRUE(cpu().writeMemory(address, bytes));
  }

  vboard::Simulation sim;
};

}  // namespace emutest
