// A logic analyser on the transceiver's SPI wires: decodes each CSN-framed
// transaction in mode 0 (MOSI and MISO sampled on SCK's rising edge), with or
// without a chip on the bus.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/core/net.h"
#include "vboard/core/trace.h"

namespace vboard {

class SpiMonitor {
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
  void onCsn(bool level, Picoseconds t);
  void onSck(bool level);

  Trace& trace_;
  Net& mosi_;
  Net& miso_;
  bool selected_;
  int bits_ = 0;
  std::uint8_t mosiByte_ = 0;
  std::uint8_t misoByte_ = 0;
  SpiTransaction current_;
  std::vector<SpiTransaction> transactions_;
  bool recording_ = false;
  std::uint64_t count_ = 0;
};

}  // namespace vboard
