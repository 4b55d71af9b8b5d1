#include "vboard/core/spi_monitor.h"

namespace vboard {

// A chip select that starts low (a floating line before the pin is set up)
// frames the first transaction from the start, with no falling edge.
SpiMonitor::SpiMonitor(Trace& trace, Net& csn, Net& sck, Net& mosi, Net& miso)
    : trace_(trace), port_(*this, csn, sck, mosi, miso, nullptr, {}, true) {}

std::uint8_t SpiMonitor::selected(Picoseconds) {
  current_.mosi.clear();
  current_.miso.clear();
  return 0;
}

std::uint8_t SpiMonitor::byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds) {
  current_.mosi.push_back(mosi);
  current_.miso.push_back(miso);
  return 0;
}

void SpiMonitor::deselected(unsigned, Picoseconds t) {
  ++count_;
  if (trace_.active()) trace_.emit(t, kTraceSource, current_);
  if (recording_) transactions_.push_back(current_);
}

}  // namespace vboard
