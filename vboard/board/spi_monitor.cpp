#include "vboard/board/spi_monitor.h"

namespace vboard {

SpiMonitor::SpiMonitor(Trace& trace, Net& csn, Net& sck, Net& mosi, Net& miso)
    : trace_(trace), mosi_(mosi), miso_(miso), selected_(!csn.level()) {
  // A chip select that starts low (a floating line before the pin is set up)
  // frames the first transaction from the start, with no falling edge.
  csn.onChange([this](bool level, Picoseconds t) { onCsn(level, t); });
  sck.onChange([this](bool level, Picoseconds) { onSck(level); });
}

void SpiMonitor::onCsn(bool level, Picoseconds t) {
  if (!level) {
    selected_ = true;
    bits_ = 0;
    current_.mosi.clear();
    current_.miso.clear();
    return;
  }
  if (!selected_) return;
  selected_ = false;
  ++count_;
  if (trace_.active()) trace_.emit(t, kTraceSource, current_);
  if (recording_) transactions_.push_back(current_);
}

void SpiMonitor::onSck(bool level) {
  if (!selected_ || !level) return;
  mosiByte_ = static_cast<std::uint8_t>((mosiByte_ << 1) | (mosi_.level() ? 1 : 0));
  misoByte_ = static_cast<std::uint8_t>((misoByte_ << 1) | (miso_.level() ? 1 : 0));
  if (++bits_ == 8) {
    current_.mosi.push_back(mosiByte_);
    current_.miso.push_back(misoByte_);
    bits_ = 0;
  }
}

}  // namespace vboard
