#include "vboard/radio/transmit_engine.h"

#include <algorithm>
#include <utility>

#include "vboard/radio/chip_timing.h"
#include "vboard/radio/text.h"

namespace vboard::radio {

TransmitEngine::TransmitEngine(const std::string& name, VirtualClock& clock, Trace& trace, Air& air,
                               AirClient& radio, ChipState& state, ChipControl& chip)
    : name_(name),
      clock_(clock),
      trace_(trace),
      air_(air),
      radio_(radio),
      s_(state),
      chip_(chip),
      windowTimer_(clock),
      listenTimer_(clock),
      irqTimer_(clock) {}

void TransmitEngine::schedule(Timer& timer, Picoseconds when,
                              std::function<void(Picoseconds)> action) {
  timer.start(when, [this, action = std::move(action)] { action(clock_.now()); });
}

void TransmitEngine::cancel() {
  windowTimer_.cancel();
  listenTimer_.cancel();
  irqTimer_.cancel();
  s_.pendingFlags = 0;
}

void TransmitEngine::start(Picoseconds t) {
  Transaction tr;
  if (s_.reuse) {
    tr.entry = *s_.lastSent;
    tr.reuse = true;
    s_.reuseArmed = false;  // each reuse transmission needs its own CE pulse
  } else {
    auto& front = s_.txFifo.front();
    if (!front.pid) {
      // A new payload from the SPI: the next packet id.
      s_.pidCounter = (s_.pidCounter + 1) & 3;
      front.pid = s_.pidCounter;
    }
    tr.entry = front;
  }
  tr.expectAck = (s_.regs[kEnAa] & 0x01) && !tr.entry.noAck;
  s_.regs[kObserveTx] &= 0xF0;  // ARC_CNT counts the retransmissions of this packet
  const RegisterFile& r = s_.regs;
  if (tr.expectAck && !s_.warnedArd) {
    const Picoseconds ackTime =
        bitsToTime(packetBits(r.addressWidth(), 0, r.crcBytes()), r.rateKbps());
    if (r.ard() < kSettleTime + ackTime) {
      s_.warnedArd = true;
      trace_.warning(
          t, name_,
          format("ARD %.0f us is shorter than RX settling plus an empty ACK (%.0f us) "
                 "at %u kbps: no ACK can arrive in time",
                 toMicroseconds(r.ard()), toMicroseconds(kSettleTime + ackTime), r.rateKbps()));
    }
  }
  s_.tx = std::move(tr);
  s_.settleFromCeRise = s_.ce && t - s_.lastCeRise < kMinCeHigh;
  chip_.setState(RadioState::TxSettling, t);
  chip_.scheduleStep(t + chip_.onCrystal(kSettleTime),
                     [this](Picoseconds when) { sendAttempt(when); });
}

void TransmitEngine::sendAttempt(Picoseconds t) {
  auto& tr = *s_.tx;
  chip_.setState(RadioState::Transmitting, t);
  Frame frame;
  frame.channel = s_.regs[kRfCh];
  frame.rateKbps = s_.regs.rateKbps();
  frame.address = s_.regs.txAddressMsbFirst();
  frame.payload = tr.entry.payload;
  frame.pid = tr.entry.pid.value_or(0);
  frame.noAck = tr.entry.noAck;
  frame.crcBytes = s_.regs.crcBytes();
  frame.packetControl = !s_.regs.plainShockBurst();
  frame.crystal = chip_.crystal();
  frame.powerDbm = s_.regs.txPowerDbm();
  if (!frame.packetControl) {
    frame.pid = 0;  // no field to carry them
    frame.noAck = false;
  }
  ++tr.attempts;
  s_.regs[kObserveTx] =
      static_cast<std::uint8_t>((s_.regs[kObserveTx] & 0xF0) | std::min(tr.attempts - 1, 15u));
  const Transmission& packet =
      air_.transmit(radio_, name_, std::move(frame), t, std::nullopt, tr.attempts > 1);
  tr.airId = packet.id;
  chip_.scheduleStep(packet.end, [this](Picoseconds when) { packetSent(when); });
}

void TransmitEngine::packetSent(Picoseconds t) {
  auto& tr = *s_.tx;
  tr.airId.reset();
  tr.lastEnd = t;
  if (!tr.expectAck) {
    // No ACK expected: the packet is done as soon as it is out.
    s_.lastSent = tr.entry;
    if (!tr.reuse) s_.removeTxEntry(tr.entry.serial);
    setFlagsAfterTirq(kTxDs, t);
    finish(t);
    return;
  }
  // ARD runs from the end of the packet. Our reading of the datasheet: it
  // covers the ACK wait (RX settling, then listening), and the TX settling of
  // a retransmission comes after it, so a retransmission starts ARD + 130 us
  // after the end of the packet before it. That is what makes its numbers
  // agree: "ARD must be at least the start-up time plus the ACK's air time"
  // (250 us fits a 5-byte ACK payload at 1 Mbps), and 250 kbps needs 500 us.
  // An ACK whose address was heard inside the window is received to its end.
  s_.ackListenLapsed = false;
  chip_.setState(RadioState::AckWait, t);
  tr.windowEnd = t + chip_.onCrystal(s_.regs.ard());
  chip_.scheduleStep(t + chip_.onCrystal(kSettleTime), [this](Picoseconds when) {
    s_.ackListening = true;
    ++s_.rxEpoch;
    chip_.receivePeriodBegins(when);
    chip_.reportActivity(when);
    // Only the supply current follows this: an ACK heard later is still taken.
    schedule(listenTimer_, when + chip_.onCrystal(kAckListenTime), [this](Picoseconds end) {
      s_.ackListenLapsed = true;
      // ESB's RX time-out ends the receive period, unless an ACK is coming in.
      if (!s_.receiving) chip_.receivePeriodEnds(end);
      chip_.reportActivity(end);
    });
    air_.startListening(radio_);
  });
  schedule(windowTimer_, tr.windowEnd, [this](Picoseconds when) { ackWindowClosed(when); });
}

void TransmitEngine::ackWindowClosed(Picoseconds t) {
  if (s_.receiving) return;  // an ACK is coming in: its end decides
  noAckReceived(t);
}

void TransmitEngine::noAckReceived(Picoseconds t) {
  auto& tr = *s_.tx;
  chip_.cancelStep();
  windowTimer_.cancel();
  listenTimer_.cancel();
  s_.ackListening = false;
  s_.receiving.reset();
  ++s_.rxEpoch;
  chip_.receivePeriodEnds(t);
  const unsigned retransmits = s_.regs[kSetupRetr] & 0x0F;
  if (tr.attempts - 1 < retransmits) {
    chip_.setState(RadioState::TxSettling, t);
    s_.settleFromCeRise = false;
    chip_.scheduleStep(t + chip_.onCrystal(kSettleTime),
                       [this](Picoseconds when) { sendAttempt(when); });
    return;
  }
  // Retransmissions exhausted: the payload stays in the TX FIFO.
  const unsigned lost = std::min((s_.regs[kObserveTx] >> 4) + 1, 15);
  s_.regs[kObserveTx] = static_cast<std::uint8_t>((lost << 4) | (s_.regs[kObserveTx] & 0x0F));
  chip_.raiseFlags(kMaxRt, t);
  finish(t);
}

void TransmitEngine::ackReceived(const Transmission& packet, Picoseconds t) {
  auto& tr = *s_.tx;
  chip_.cancelStep();
  windowTimer_.cancel();
  listenTimer_.cancel();
  s_.ackListening = false;
  s_.lastSent = tr.entry;
  if (!tr.reuse) s_.removeTxEntry(tr.entry.serial);
  std::uint8_t flags = kTxDs;
  if (!packet.frame.payload.empty()) {
    if (s_.rxFifo.size() < kFifoDepth) {
      s_.rxFifo.push_back(RxEntry{0, packet.frame.payload, packet.from, packet.id});
      flags |= kRxDr;
    } else {
      trace_.info(t, name_, "ACK payload lost: the RX FIFO is full");
    }
  }
  setFlagsAfterTirq(flags, t);
  finish(t);
}

void TransmitEngine::finish(Picoseconds t) {
  s_.tx.reset();
  chip_.setState(RadioState::StandbyI, t);
  chip_.evaluate(t);
}

Picoseconds TransmitEngine::tirq() const {
  // TIRQ, from the end of the packet to the IRQ: 8.2 us at 1 Mbit/s and
  // 6.0 us at 2 Mbit/s. Both fit exactly a fixed 3.8 us plus 4.4 bit periods,
  // so 250 kbit/s, which the datasheet leaves out, gets 3.8 + 17.6 = 21.4 us.
  // The same delay follows a received ACK: the ESB cycle (Table 18) ends with
  // TIRQ after TACK, and Figure 14 draws it there.
  switch (s_.regs.rateKbps()) {
    case 2000:
      return 6000 * kNanosecond;
    case 1000:
      return 8200 * kNanosecond;
    default:
      return 21400 * kNanosecond;
  }
}

void TransmitEngine::setFlagsAfterTirq(std::uint8_t flags, Picoseconds t) {
  // A second packet done within TIRQ of the first (not possible at these
  // settling times) would merge its flags into the pending ones.
  s_.pendingFlags |= flags;
  schedule(irqTimer_, t + chip_.onCrystal(tirq()),
           [this](Picoseconds when) { chip_.raiseFlags(std::exchange(s_.pendingFlags, 0), when); });
}

}  // namespace vboard::radio
