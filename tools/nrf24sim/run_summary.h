// The summary nrf24sim prints on standard error at the end of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "event_log.h"
#include "vboard/core/trace.h"

namespace nrf24sim {

// What the run itself knows at its end.
struct RunEnd {
  vboard::Picoseconds virtualTime = 0;
  double wallSeconds = 0;
  std::string stopped;  // why it ended before its time ("interrupted"); empty: it ran it all
  std::uint64_t delivered = 0;
  double behindSeconds = 0;                    // --realtime: the most it lagged the wall clock
  long peakMemoryKb = 0;                       // printed when above 0 (--verbose)
  std::optional<vboard::emu::CpuFigures> cpu;  // a run of the image on the emulated core
  std::string energy;                          // the energy figures' lines
};

// The emulated core's figures: instructions and stack; SysTick handler runs;
// where the core's time went.
std::string cpuText(const vboard::emu::CpuFigures& figures);

// "0.78x", "4.7x", "212x": two significant digits at least.
std::string speedText(double virtualSeconds, double wallSeconds);

class RunSummary {
 public:
  // `transmitter` names the board's radio: its packets and the
  // acknowledgements sent back to it are counted.
  explicit RunSummary(std::string transmitter) : transmitter_(std::move(transmitter)) {}

  // Every trace event of the run, console characters included.
  void onEvent(const vboard::TraceEvent& event);

  std::string render(const RunEnd& end) const;

  unsigned frames() const { return ok_ + maxRt_ + timeout_ + other_; }
  unsigned ok() const { return ok_; }
  unsigned maxRetransmit() const { return maxRt_; }
  unsigned timeouts() const { return timeout_; }
  std::uint64_t packets() const { return packets_; }  // data packets from the transmitter

 private:
  void consoleLine(const std::string& line);

  std::string transmitter_;
  ConsoleLines console_;
  unsigned ok_ = 0, maxRt_ = 0, timeout_ = 0, other_ = 0;
  std::uint64_t packets_ = 0, packetsLost_ = 0, acks_ = 0, acksLost_ = 0;
  std::uint64_t warnings_ = 0;
  std::string firstWarning_;
};

}  // namespace nrf24sim
