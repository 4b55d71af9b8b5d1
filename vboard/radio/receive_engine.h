// What the nRF24L01+ hears: a packet matched by channel, rate, address,
// CRC length and format, received to its end (collisions, cuts and leaving RX
// spoil it), its width checked, stored in the RX FIFO once (duplicates told by
// PID and CRC), and as a PRX the ACK it sends back. An ACK heard while
// waiting for one goes to the transmit engine.
//
// On an air with a path loss model every packet arrives with its power here:
// the demodulator locks on the first packet for us heard above the
// sensitivity, every other signal is interference to it, the bits it gets
// wrong are flipped and the CRC is checked over what was read, as the
// silicon does. What became of each packet for us goes to the air's
// reception reports. Without a path loss model a packet is heard perfectly
// unless another one for us overlaps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vboard/core/time.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/chip_control.h"
#include "vboard/radio/chip_state.h"
#include "vboard/radio/demodulator.h"
#include "vboard/radio/power_detector.h"
#include "vboard/radio/transmit_engine.h"

namespace vboard::radio {

class ReceiveEngine {
 public:
  ReceiveEngine(const std::string& name, Trace& trace, Air& air, AirClient& radio, ChipState& state,
                ChipControl& chip, TransmitEngine& transmit);

  // In RX mode, where a packet's start is heard.
  bool hearing() const;
  void packetStarts(const Transmission& packet, const Arrival& arrival);
  void packetEnds(const Transmission& packet);
  // A signal on the air from before the radio started to hear.
  void signalPresent(const Transmission& packet, const Arrival& arrival) {
    if (arrival.powerDbm) {
      demodulator_.signalStarts(packet, *arrival.powerDbm);
      detector_.signal(packet, *arrival.powerDbm);
    }
  }

  // The received power detector's register (RPD). On the perfect link it is
  // 0 from each start of RX mode and 1 from each packet stored. On the
  // physical air it follows the detector from the start of a receive
  // period, and latches at a valid packet or at the period's end.
  // RX mode begins: a new receive period, or (`newPeriod` false: a PRX back
  // from its ACK) the one under way if there is one.
  void rxModeBegins(Picoseconds t, bool newPeriod);
  void receivePeriodEnds(Picoseconds t);
  // RPD as read at `t`; sampleRpd puts it in the register.
  std::uint8_t rpdAt(Picoseconds t) const;
  void sampleRpd(Picoseconds t);

 private:
  std::optional<unsigned> matchPipe(const Frame& frame) const;
  // The physical air: whether the demodulator locks on the packet.
  void hear(const Transmission& packet, double powerDbm, unsigned pipe);
  // Whether `packet`, starting now, takes the demodulator from the locked
  // one: within its first bit, and stronger by the capture ratio.
  bool takesOver(const Transmission& packet, double powerDbm) const;
  // The physical air: what the demodulator made of the locked packet. Gives
  // the packet as read when it passed the CRC.
  std::optional<Transmission> judge(const Transmission& packet, const Demodulation& heard,
                                    unsigned pipe);
  // The perfect link: what a test's flipped bits make of the packet.
  std::optional<Transmission> judgeInjected(const Transmission& packet, unsigned pipe);
  // No power on a perfect link.
  void report(const Transmission& packet, Picoseconds t, ReceptionOutcome outcome,
              std::optional<double> powerDbm, std::string text,
              const Demodulation* heard = nullptr);
  // The packet is done with: a PTX's ACK wait or a PRX's FIFO.
  void conclude(const Transmission& packet, bool ok, unsigned pipe);
  void take(const Transmission& packet, unsigned pipe, Picoseconds t);
  // RPD takes the detector's value at `t` and holds it.
  void latchRpd(Picoseconds t);
  void sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
               PacketRef answering, Picoseconds t);

  const std::string& name_;
  Trace& trace_;
  Air& air_;
  AirClient& radio_;
  ChipState& s_;
  ChipControl& chip_;
  TransmitEngine& transmit_;
  Demodulator demodulator_;
  PowerDetector detector_;
  // The locked packet's power here (the physical air only).
  double lockedPowerDbm_ = 0;
};

}  // namespace vboard::radio
