// A logic analyser on SPI wires: decodes each CSN-framed transaction in mode
// 0 (MOSI and MISO sampled on SCK's rising edge), whoever drives the bus.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/core/net.h"
#include "vboard/core/spi_slave_port.h"
#include "vboard/core/trace.h"

namespace vboard {

class SpiMonitor final : private SpiSlave {
 public:
  // The trace source of its transactions (chips report their own view too).
  static constexpr const char* kTraceSource = "spi";

  SpiMonitor(Trace& trace, Net& csn, Net& sck, Net& mosi, Net& miso);

  // Keep the decoded transactions (tests); the trace gets them either way.
  void setRecording(bool on) { recording_ = on; }
  const std::vector<SpiTransaction>& transactions() const { return transactions_; }
  void clear() { transactions_.clear(); }
  std::uint64_t count() const { return count_; }

 private:
  std::uint8_t selected(Picoseconds t) override;
  std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds t) override;
  void deselected(unsigned bits, Picoseconds t) override;

  Trace& trace_;
  SpiTransaction current_;
  std::vector<SpiTransaction> transactions_;
  bool recording_ = false;
  std::uint64_t count_ = 0;
  SpiSlavePort port_;
};

}  // namespace vboard
