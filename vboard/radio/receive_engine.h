// What the nRF24L01+ hears: a packet matched by channel, rate, address,
// CRC length and format, received to its end (collisions, cuts and leaving RX
// spoil it), its width checked, stored in the RX FIFO once (duplicates told by
// PID and CRC), and as a PRX the ACK it sends back. An ACK heard while
// waiting for one goes to the transmit engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vboard/core/time.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/chip_control.h"
#include "vboard/radio/chip_state.h"
#include "vboard/radio/transmit_engine.h"

namespace vboard::radio {

class ReceiveEngine {
 public:
  ReceiveEngine(const std::string& name, Trace& trace, Air& air, AirClient& radio, ChipState& state,
                ChipControl& chip, TransmitEngine& transmit)
      : name_(name),
        trace_(trace),
        air_(air),
        radio_(radio),
        s_(state),
        chip_(chip),
        transmit_(transmit) {}

  // In RX mode, where a packet's start is heard.
  bool hearing() const;
  void packetStarts(const Transmission& packet);
  void packetEnds(const Transmission& packet);

 private:
  std::optional<unsigned> matchPipe(const Frame& frame) const;
  void take(const Transmission& packet, unsigned pipe, Picoseconds t);
  void sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
               Picoseconds t);

  const std::string& name_;
  Trace& trace_;
  Air& air_;
  AirClient& radio_;
  ChipState& s_;
  ChipControl& chip_;
  TransmitEngine& transmit_;
};

}  // namespace vboard::radio
