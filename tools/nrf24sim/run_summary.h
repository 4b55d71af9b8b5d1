// The summary nrf24sim prints on standard error at the end of a run.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/core/trace.h"
#include "vboard/native/native_front_end.h"

namespace nrf24sim {

class RunSummary {
 public:
  void consoleLine(const std::string& line);
  void onEvent(const vboard::TraceEvent& event);

  std::string render(vboard::Picoseconds virtualTime, double wallSeconds,
                     vboard::native::NativeFrontEnd::Stop stop, const vboard::Trace& trace,
                     const std::string& haltReason, unsigned delivered) const;

  unsigned frames() const { return ok_ + maxRt_ + timeout_ + other_; }
  unsigned ok() const { return ok_; }
  unsigned maxRetransmit() const { return maxRt_; }
  unsigned timeouts() const { return timeout_; }

 private:
  unsigned ok_ = 0, maxRt_ = 0, timeout_ = 0, other_ = 0;
  unsigned packets_ = 0, packetsLost_ = 0, acks_ = 0, acksLost_ = 0;
  unsigned warnings_ = 0;
  std::string firstWarning_;
};

}  // namespace nrf24sim
