// The nRF24L01+ as an SPI slave: command bytes in, register and FIFO
// operations on the chip's state out. What a command reads is latched when its
// command byte is complete; what it writes takes effect when CSN rises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/core/spi_slave_port.h"
#include "vboard/core/time.h"
#include "vboard/core/trace.h"
#include "vboard/radio/chip_control.h"
#include "vboard/radio/chip_state.h"
#include "vboard/radio/chip_timing.h"

namespace vboard::radio {

class CommandDecoder final : public SpiSlave {
 public:
  CommandDecoder(const std::string& name, Trace& trace, ChipState& state, ChipControl& chip)
      : name_(name), trace_(trace), s_(state), chip_(chip) {}

  std::uint8_t selected(Picoseconds t) override;
  std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds t) override;
  void deselected(unsigned bits, Picoseconds t) override;
  void violation(SpiViolation v, Picoseconds measured, Picoseconds t) override;
  void clockedUnframed(Picoseconds t) override;

 private:
  void latchReadData(const Command& command, Picoseconds t);
  std::uint8_t nextOutByte() const;
  void execute(const Command& command, Picoseconds t);
  void readRegisterDone(std::uint8_t address, Picoseconds t);
  void writeRegister(std::uint8_t address, const std::vector<std::uint8_t>& data, Picoseconds t);
  void pushTxPayload(const Command& command, Picoseconds t);

  const std::string& name_;
  Trace& trace_;
  ChipState& s_;
  ChipControl& chip_;
};

}  // namespace vboard::radio
