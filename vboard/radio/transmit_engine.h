// The nRF24L01+ as a PTX: one transaction from TX settling to TX_DS or
// MAX_RT, with the ACK wait, the retransmissions and the TIRQ delay of TX_DS.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/core/clock.h"
#include "vboard/core/time.h"
#include "vboard/core/timer.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/chip_control.h"
#include "vboard/radio/chip_state.h"

namespace vboard::radio {

class TransmitEngine {
 public:
  TransmitEngine(const std::string& name, VirtualClock& clock, Trace& trace, Air& air,
                 AirClient& radio, ChipState& state, ChipControl& chip);

  // Takes the next payload (or the reused one) through TX settling onto the air.
  void start(Picoseconds t);
  // The ACK wait of the current attempt has not run out.
  bool ackWindowOpen() const { return windowTimer_.pending(); }
  void ackReceived(const Transmission& packet, Picoseconds t);
  void noAckReceived(Picoseconds t);
  // The engine's own timers and a TX_DS still waiting for TIRQ.
  void cancel();

 private:
  void schedule(Timer& timer, Picoseconds when, std::function<void(Picoseconds)> action);
  void sendAttempt(Picoseconds t);
  void packetSent(Picoseconds t);
  void ackWindowClosed(Picoseconds t);
  void finish(Picoseconds t);
  Picoseconds tirq() const;
  void setFlagsAfterTirq(std::uint8_t flags, Picoseconds t);

  const std::string& name_;
  VirtualClock& clock_;
  Trace& trace_;
  Air& air_;
  AirClient& radio_;
  ChipState& s_;
  ChipControl& chip_;
  Timer windowTimer_;  // end of the ACK wait
  Timer listenTimer_;  // end of the minimum RX time for the ACK
  Timer irqTimer_;     // TX_DS (and an ACK payload's RX_DR) TIRQ after the packet
};

}  // namespace vboard::radio
